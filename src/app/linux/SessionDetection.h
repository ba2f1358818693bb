#pragma once

#include "app/linux/SessionKind.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The variables of the process environment the session choice reads. Kept as plain values so the
// choice is a pure function of them.
struct SessionEnvironment {
    QString forced;         // LUMORA_SESSION: x11, wayland or none; wins over everything else
    QString sessionType;    // XDG_SESSION_TYPE, as set by the login manager
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString display;        // DISPLAY (an X server, or Xwayland inside a Wayland session)
    QString qtPlatform;     // QT_QPA_PLATFORM, when the user chose Qt's platform plugin

    static SessionEnvironment fromProcess();
};

// Shown on stderr, and in an alert where a window can still be shown, when there is no session.
inline constexpr const char* kNoSessionMessage = "Lumora needs a graphical desktop session (X11 or Wayland).";

// The session named by LUMORA_SESSION; absent when it is unset or names no session kind.
std::optional<SessionKind> forcedSession(const QString& value);

// The login manager's word comes first, as long as the display it names is there: a Wayland
// session usually also sets DISPLAY for Xwayland, and that must not make it an X11 one. Without
// a usable word (ssh, a headless X server, "tty") whichever display is set decides, Wayland first.
SessionKind detectSession(const SessionEnvironment& env);

// The Qt platform plugin to request before QApplication exists, or absent to leave Qt's own
// choice. On Wayland, Lumora's windows go through Xwayland when it is there: windows placed
// through it land where they are asked to, native Wayland ones are placed by the compositor.
// A plugin the user set is never overridden.
std::optional<QByteArray> qtPlatformFor(SessionKind kind, const SessionEnvironment& env);

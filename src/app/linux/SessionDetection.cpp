/*
 * Reads the session variables into a plain struct, derives the session kind from it, and from both
 * the Qt platform plugin. The last two steps use only what they are passed, so a caller can alter
 * a field and ask again.
 */
#include "app/linux/SessionDetection.h"

QString sessionKindName(SessionKind kind) {
    switch (kind) {
    case SessionKind::X11:
        return QStringLiteral("x11");
    case SessionKind::Wayland:
        return QStringLiteral("wayland");
    case SessionKind::None:
        break;
    }
    return QStringLiteral("none");
}

SessionEnvironment SessionEnvironment::fromProcess() {
    return SessionEnvironment{qEnvironmentVariable("LUMORA_SESSION"),
                              qEnvironmentVariable("XDG_SESSION_TYPE"),
                              qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("DISPLAY"),
                              qEnvironmentVariable("QT_QPA_PLATFORM")};
}

std::optional<SessionKind> forcedSession(const QString& value) {
    const QString word = value.trimmed().toLower();
    // Matching against sessionKindName keeps one spelling for both directions: " Wayland " is
    // accepted, an empty or unknown word is not.
    for (SessionKind kind : {SessionKind::X11, SessionKind::Wayland, SessionKind::None})
        if (word == sessionKindName(kind))
            return kind;
    return std::nullopt;
}

SessionKind detectSession(const SessionEnvironment& env) {
    // A forced kind is returned without looking at the display variables; a forced none ends the
    // choice even where a display is set.
    if (const std::optional<SessionKind> forced = forcedSession(env.forced))
        return *forced;
    const bool wayland = !env.waylandDisplay.trimmed().isEmpty();
    const bool x11 = !env.display.trimmed().isEmpty();
    const QString type = env.sessionType.trimmed().toLower();
    // Type "wayland" with only DISPLAY set fails both typed checks and ends as X11 below.
    if (type == QLatin1String("wayland") && wayland)
        return SessionKind::Wayland;
    if (type == QLatin1String("x11") && x11)
        return SessionKind::X11;
    if (wayland)
        return SessionKind::Wayland;
    if (x11)
        return SessionKind::X11;
    return SessionKind::None;
}

std::optional<QByteArray> qtPlatformFor(SessionKind kind, const SessionEnvironment& env) {
    if (!env.qtPlatform.isEmpty())
        return std::nullopt;
    switch (kind) {
    case SessionKind::X11:
        return QByteArrayLiteral("xcb");
    case SessionKind::Wayland:
        // The plugin can differ from the session: with WAYLAND_DISPLAY and DISPLAY both set, a
        // Wayland session gets xcb.
        return env.display.trimmed().isEmpty() ? QByteArrayLiteral("wayland") : QByteArrayLiteral("xcb");
    case SessionKind::None:
        break;
    }
    return std::nullopt;
}

#pragma once

#include "app/linux/PlatformServices.h"
#include "app/linux/SessionDetection.h"
#include "platform/base/OwnPlaybackSilence.h"

#include <memory>

class QGuiApplication;

// The one place that picks the implementation of every platform service for the session.
class VideoEncoderChooser;

namespace PlatformLoader {

// What must happen before QApplication exists: the session's kind, the Qt platform plugin (set in
// the environment, where Qt reads it) and whether the display Qt will open answers at all, so a
// dead or missing display ends in a message rather than in Qt's abort.
struct Launch {
    SessionKind session = SessionKind::None;
    // The message for the user when there is nothing to run in; empty otherwise.
    QString problem;
    // Whether an alert can still be shown for the problem (a display is there, only not used).
    bool canShowAlert = false;
};
Launch prepare(const SessionEnvironment& env);

// The single-instance channel of this user and session's display.
QString instanceName(SessionKind session, const SessionEnvironment& env);

// Builds every service for an X11 or a Wayland session; call it once the application exists.
PlatformServices load(SessionKind session, QGuiApplication& app);

// The recorder's services alone, for tools that record without the windows. Recording system
// audio silences `ownPlayback` meanwhile.
Recorder::Services recorderServices(SessionKind session,
                                    std::shared_ptr<OwnPlaybackSilence> ownPlayback = nullptr,
                                    std::shared_ptr<VideoEncoderChooser> encoders = nullptr);
// Runs once before any of Lumora's windows is shown (see PlatformServices::prepareScreenCapture).
void prepareScreenCapture(SessionKind session);

} // namespace PlatformLoader

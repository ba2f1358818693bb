#pragma once

#include "capture/api/AudioSource.h"
#include "capture/api/CaptureService.h"

#include <QString>

#include <memory>
#include <optional>

// Screen capture on an X11 display (Composite, Render, Damage, XFixes, MIT-SHM).
class X11CaptureService final : public CaptureService {
public:
    // `audioSources` may be null: such a service captures no audio. `displayName` empty: $DISPLAY.
    explicit X11CaptureService(std::shared_ptr<AudioSourceFactory> audioSources, QString displayName = QString());

    Result<ShareableContent> shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly) override;
    std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& config,
                                              StreamDelegate* delegate) override;

    // Redirects the screen's windows into pixmaps of their own for the rest of the process, on a
    // connection kept for that. Call it at launch, before the first window is shown: a window
    // mapped before redirection keeps pixels of the windows that covered it until it repaints,
    // which can put an excluded window's pixels into a recording. Streams work without it (they
    // redirect when they start). Calling it again does nothing.
    static std::optional<Error> prepareEarly(const QString& displayName = QString());

private:
    const std::shared_ptr<AudioSourceFactory> m_audioSources;
    const QString m_displayName;
};

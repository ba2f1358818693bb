#pragma once

#include "capture/api/AudioSource.h"
#include "capture/api/CaptureService.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class ConsentedSessions;
class RestoreTokens;
class ScreenCastClient;

// Screen capture in a Wayland session: the desktop portal shares a monitor, PipeWire carries
// its pictures (WaylandCaptureStream); audio comes from the sound server as on X11.
//
// The displays are Qt's screens as the application knows them, with the identifiers the panel
// and the settings use; `displays` is called from the recorder's control thread, so it must be
// safe there (the application hands in a snapshot kept up to date on the main thread). The
// portal offers no way to leave windows out, so the content lists no windows and no
// applications: the whole monitor is recorded, Lumora's own windows included.
class WaylandCaptureService final : public CaptureService {
public:
    struct Parts {
        std::shared_ptr<ScreenCastClient> portal;
        std::shared_ptr<RestoreTokens> tokens;
        std::function<std::vector<CaptureDisplay>()> displays;
        std::shared_ptr<AudioSourceFactory> audio; // may be null: no audio then
        std::chrono::milliseconds firstFrameGrace{1000};
        std::shared_ptr<ConsentedSessions> consented; // may be null
        // Why the screen cast cannot work now (PipeWire is gone), asked before the portal is;
        // empty: not asked.
        std::function<std::optional<Error>()> checkDaemon;
        bool placesAreReal = true; // whether the portal reports where the shared monitor is
    };

    explicit WaylandCaptureService(Parts parts);

    Result<ShareableContent> shareableContent(bool excludingDesktopWindows,
                                              bool onScreenWindowsOnly) override;
    std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& config,
                                              StreamDelegate* delegate) override;
    void interruptStarts() override;

private:
    const Parts m_parts;
};

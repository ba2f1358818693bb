#pragma once

#include "platform/export/ExportRequest.h"
#include "platform/export/ExportSession.h"
#include "platform/export/VideoRoute.h"

#include <atomic>
#include <thread>

// Runs one export on a thread of its own. The output is written under a temporary name next
// to the destination and renamed into place only when it is complete, so a failed or
// cancelled export leaves no half-written file behind.
class FFmpegExportSession final : public ExportSession {
public:
    explicit FFmpegExportSession(ExportRequest request);
    ~FFmpegExportSession() override;

    void start(Completion completion) override;
    float progress() const override { return m_progress.load(std::memory_order_relaxed); }
    void cancel() override { m_cancelled.store(true, std::memory_order_relaxed); }

    // The video is copied as it is when nothing asks for re-encoding: no range, H.264 already,
    // and a picture that fits the bounds; a trimmed range of such a source copies all but its
    // ends. Known once the export has looked at the source.
    VideoRoute videoRoute() const { return m_route.load(std::memory_order_relaxed); }
    bool copiedVideo() const { return videoRoute() == VideoRoute::Copy; }

private:
    void advance(float progress);

    const ExportRequest m_request;
    std::atomic<float> m_progress{0.0f};
    std::atomic<bool> m_cancelled{false};
    std::atomic<VideoRoute> m_route{VideoRoute::Encode};
    std::thread m_thread; // started once by start(), joined by the destructor
};

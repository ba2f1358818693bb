/*
 * Hands the request to an ExportJob on a worker thread; cancellation, progress and route cross
 * between threads as atomics.
 */
#include "platform/export/FFmpegExportSession.h"

#include "platform/export/ExportJob.h"
#include "platform/ffmpeg/FfmpegLog.h"

FFmpegExportSession::FFmpegExportSession(ExportRequest request)
    : m_request(std::move(request)) {
    ffmpeg::quietLogs();
}

FFmpegExportSession::~FFmpegExportSession() {
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void FFmpegExportSession::start(Completion completion) {
    // Still joinable after the job ends, so a second start does nothing.
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this, completion = std::move(completion)] {
        ExportJob job(
            m_request, m_cancelled, [this](float p) { advance(p); }, m_route);
        ExportOutcome outcome = job.run();
        // Comes before the completion, so a callback that reads progress() finds 1.
        if (outcome.status == ExportStatus::Completed)
            advance(1.0f);
        if (completion)
            completion(outcome);
    });
}

void FFmpegExportSession::advance(float progress) {
    float current = m_progress.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so 0.4 arriving after 0.6 is dropped.
    while (progress > current &&
           !m_progress.compare_exchange_weak(current, progress, std::memory_order_relaxed)) {
    }
}

#pragma once

#include "platform/export/ExportAudioMix.h"
#include "platform/export/ExportDemuxer.h"
#include "platform/export/ExportMuxer.h"
#include "platform/export/ExportRequest.h"
#include "platform/export/ExportSession.h"
#include "platform/export/ExportVideoPath.h"
#include "platform/export/PacketQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// One run of an export, on the session's thread. That thread opens the source and the output,
// then reads the picture's packets (ExportDemuxer) while a worker of its own carries them
// (ExportVideoPath); another worker reads and mixes the sound (ExportAudioMix) by itself, and
// both write to the one ExportMuxer. The first error any of them meets stops the others.
class ExportJob final {
public:
    ExportJob(const ExportRequest& request, const std::atomic<bool>& cancelled,
              std::function<void(float)> advance, std::atomic<VideoRoute>& route);

    ExportOutcome run();

private:
    std::optional<Error> prepare();
    std::optional<Error> transcode();
    std::optional<int64_t> packetBound() const;
    double soundEnd() const;
    bool stopped() const { return m_cancelled.load(std::memory_order_relaxed) || m_failed.load(); }
    void fail(Error error);
    void reportTime(double outSeconds);

    const ExportRequest& m_request;
    const std::atomic<bool>& m_cancelled;
    const std::function<void(float)> m_advance; // any thread
    std::atomic<VideoRoute>& m_routeSeen;

    QString m_temporary;
    ExportDemuxer m_demuxer;
    ExportVideoPath m_video;
    ExportAudioMix m_audio;
    std::unique_ptr<ExportMuxer> m_muxer;

    // Packets waiting for the video worker. Small, so the picture keeps close to the sound on
    // the timeline and the muxer's interleaving buffer stays small too.
    static constexpr size_t kQueuedPackets = 64;
    PacketQueue m_videoQueue{kQueuedPackets};

    std::mutex m_errorMutex; // m_error, set by whichever thread fails first
    std::optional<Error> m_error;
    std::atomic<bool> m_failed{false};
};

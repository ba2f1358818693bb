#pragma once

#include "platform/base/Error.h"
#include "platform/export/ExportTimeline.h"
#include "platform/export/PacketQueue.h"
#include "platform/export/VideoReencoder.h"
#include "platform/export/VideoRoute.h"
#include "platform/ffmpeg/FfmpegHandles.h"

#include <QSize>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

struct AVStream;

class ExportDemuxer;
class ExportMuxer;

// Carries the source's picture into the export: copies the packets, smart cuts a trimmed range
// (re-encodes its ends, copies the groups between) or decodes, scales and re-encodes it all. The
// job's thread sets it up (setUp, addStream) before the workers start; from then on it belongs
// to the video worker's thread, which runs run(). A smart cut's tail is encoded meanwhile on a
// thread of its own, reading the source through a second handle: m_tail and m_tailPackets are
// that thread's until the video worker takes m_tailDone.
class ExportVideoPath final {
public:
    ExportVideoPath(const ExportDemuxer& demuxer, QSize bounds, ExportProgress progress);
    ~ExportVideoPath();

    // Looks for the picture and chooses how to carry it; without one, present() stays false.
    std::optional<Error> setUp();
    bool present() const { return m_in != nullptr; }
    int streamIndex() const { return m_streamIndex; }
    VideoRoute route() const { return m_route; }
    std::optional<Error> addStream(ExportMuxer& muxer);

    // Takes the packets until the queue ends; `damaged` (the demuxer's) tells a source cut short.
    std::optional<Error> run(PacketQueue& queue, const std::function<bool()>& stopped,
                             const std::atomic<bool>& damaged);

private:
    VideoSourceFacts sourceFacts() const;
    std::optional<Error> openEncoder(ffmpeg::CodecPtr& encoder, int parameterSets, bool globalHeader) const;
    std::optional<Error> joinParameterSets(ffmpeg::CodecPtr& head, ffmpeg::CodecPtr& tail);

    std::optional<Error> takePackets(PacketQueue& queue, const std::function<bool()>& stopped,
                                     const std::atomic<bool>& damaged);
    std::optional<Error> copyAll(AVPacket* packet);
    std::optional<Error> onCutPacket(AVPacket* packet);
    std::optional<Error> copyPacket(AVPacket* packet, double seconds);
    std::optional<Error> encodeTail(const std::function<bool()>& stopped);
    std::optional<Error> takeTail();
    std::optional<Error> writeTailPackets();

    const ExportDemuxer& m_demuxer;
    const ExportTimeline& m_timeline;
    const QSize m_bounds;
    const ExportProgress m_progress;
    ExportMuxer* m_muxer = nullptr;

    AVStream* m_in = nullptr;
    int m_streamIndex = -1;
    AVStream* m_out = nullptr;
    VideoRoute m_route = VideoRoute::Encode;
    double m_frameSeconds = 1.0 / 30;
    int64_t m_copyOffset = 0; // container start in the video stream's ticks
    QSize m_outputSize;

    // A smart cut re-encodes the head with m_reencoder, copies m_span, then writes the tail that
    // m_tail encoded meanwhile with an encoder whose parameter sets sit beside the source's and
    // the head's.
    enum class CutPhase { Head, Copy, Tail };
    CutPhase m_phase = CutPhase::Head;
    CopySpan m_span;
    std::unique_ptr<VideoReencoder> m_reencoder; // the whole picture, or a smart cut's head
    std::unique_ptr<VideoReencoder> m_tail;
    // The tail's packets wait here until the copied groups are written: at most the frames after
    // the last key frame in the range, one group of pictures of the source.
    std::vector<ffmpeg::PacketPtr> m_tailPackets;
    std::future<std::optional<Error>> m_tailDone;
    std::atomic<bool> m_tailAbandoned{false}; // the video worker gave up: the tail stops too
};

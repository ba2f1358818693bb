#pragma once

#include "platform/base/Error.h"
#include "platform/export/ExportSession.h"
#include "platform/export/ExportTimeline.h"
#include "platform/export/PacketQueue.h"
#include "platform/export/TimeRange.h"
#include "platform/ffmpeg/FfmpegHandles.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

struct AVFormatContext;
struct AVStream;

// Reads the source's packets and hands each to the queue of the path that takes its stream
// (the picture; the sound is read track by track, see TrackReader),
// stopping each stream a little past the range's end. Lives on the job's thread: it opens the
// source, the paths look at its streams while they are set up, then readPackets() runs there
// while the workers drain the queues. damaged() is written before the queues are closed and read
// by the workers after that; the rest is the job thread's alone.
class ExportDemuxer final {
public:
    // Packets are read this far past the end of a range, so that frames a decoder hands out late
    // (reordered or frame-threaded) still arrive before the decoder is drained.
    static constexpr double kReadPastEnd = 0.5;

    std::optional<Error> open(const QString& source, const std::optional<TimeRange>& range);

    AVFormatContext* context() const { return m_input.get(); }
    const QString& source() const { return m_source; }
    const ExportTimeline& timeline() const { return m_timeline; }
    // Seconds on the movie's own timeline of a stamp of `stream`.
    double seconds(const AVStream* stream, int64_t stamp) const;
    std::vector<double> keyFrameSeconds(const AVStream* stream) const;
    // Where the stream ends on the movie's timeline, as its track's length says; infinity when
    // unknown.
    double streamEnd(const AVStream* stream) const;
    // How many packets the source holds in all, when its index lists every one (a QuickTime
    // movie's does; a Matroska file's lists only some).
    std::optional<int64_t> indexedPackets(const AVStream* stream) const;

    // A stream's packets go to `queue`; reading a stream ends once its packets (by decoding time
    // when `byDecodeTime`, else by presentation time) lie well past the range.
    void route(int streamIndex, PacketQueue& queue, bool byDecodeTime);
    // Reads from the range's start until every routed stream is done, the source ends, or
    // `stopped` says so; the streams nobody takes are skipped unread. Closes the queues when the
    // reading came to its end, aborts them else.
    std::optional<Error> readPackets(const std::function<bool()>& stopped);
    // For a source whose tracks were all read elsewhere: where that reading ended.
    void noteReadEnd(double seconds);

    // The source stopped reading well before its index says it ends.
    const std::atomic<bool>& damaged() const { return m_damaged; }
    std::optional<ExportShortfall> shortfall() const;

private:
    void snapToFrames();
    void seekToRangeStart();
    void notePacketEnd(const AVPacket& packet);
    bool endsEarly() const;
    void closeQueues(bool abort);

    struct Route {
        int streamIndex = -1;
        PacketQueue* queue = nullptr;
        bool byDecodeTime = false;
        bool reading = true;
    };

    QString m_source;
    ffmpeg::InputPtr m_input;
    ExportTimeline m_timeline;
    double m_sourceDuration = 0;                                 // as the recording's index says
    double m_readEnd = -std::numeric_limits<double>::infinity(); // end of the last packet read
    std::atomic<bool> m_damaged{false};
    std::vector<Route> m_routes;
};

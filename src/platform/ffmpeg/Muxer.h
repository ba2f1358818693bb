#pragma once

#include "platform/ffmpeg/FfmpegHandles.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct AVIOContext;
struct AVStream;

namespace ffmpeg {

class FileSink;
class OutputSink;

// One movie file being written through libavformat, for the recorder's writer and the exporter
// alike. Calls return 0 or an AVERROR code; wording them for the user is the caller's. Not
// thread-safe: its owner serialises the calls (both owners hold a lock around their writes).
class Muxer final {
public:
    Muxer();
    ~Muxer();

    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    // Makes the container of the format (a libavformat short name such as "mp4" or "mov") for
    // `path`; the format opens the path again itself only to move an MP4's index to the front.
    int prepare(const char* format, const QString& path);
    // True when encoders must put their parameter sets in the stream header.
    bool wantsGlobalHeader() const;
    // Adds a track for an opened encoder, taking its time base as a hint (the QuickTime muxers
    // make it the track's timescale). Null on failure. Before `open` only.
    AVStream* addStream(const AVCodecContext& encoder);
    // Adds a track whose packets are copied from `source`, in its time base. Null on failure.
    AVStream* addCopiedStream(const AVStream& source);
    int streamCount() const;
    AVStream* stream(int index) const;

    // The format's options, such as {"movflags", "+faststart"}; a later value for a key replaces an
    // earlier one.
    using Options = std::vector<std::pair<const char*, const char*>>;
    // Writes the header into `sink`, which stays the caller's and must outlive the open file.
    // Without `seekable` nothing written is ever rewritten.
    int open(OutputSink& sink, bool seekable, const Options& options);
    // Writes the header into the file at `path`, created or emptied here.
    int openFile(const QString& path, const Options& options);

    // Writes one packet whose timestamps are in its stream's time base. `Interleave::ByTime`
    // lets libavformat order the tracks' packets by time; `AsWritten` writes each at once.
    enum class Interleave { ByTime, AsWritten };
    int write(AVPacket& packet, Interleave interleave);
    // Hands what sits in the I/O buffer to the sink; the first error of the output so far.
    int flush();
    // A fragmented movie: ends the fragment under way now, and writes the header first when
    // the format still held it back.
    int cutFragment();
    // Writes the trailer (the index) and flushes it.
    int finish();
    // Lets go of the output; `flushBuffered` hands what the buffer still holds to the sink first.
    // A file opened by `openFile` is closed: the error of closing it, or 0.
    int close(bool flushBuffered);

private:
    int startWriting(OutputSink& sink, bool seekable, const Options& options);
    static int writeOut(void* opaque, uint8_t* data, int size);
    static int64_t seekTo(void* opaque, int64_t offset, int whence);

    OutputPtr m_context;
    AVIOContext* m_io = nullptr; // freed in close
    OutputSink* m_sink = nullptr;
    int m_ownFd = -1; // the file of `openFile`
    std::unique_ptr<FileSink> m_ownFile;
};

} // namespace ffmpeg

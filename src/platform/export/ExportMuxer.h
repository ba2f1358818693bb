#pragma once

#include "platform/base/Error.h"
#include "platform/ffmpeg/Muxer.h"

#include <QString>

#include <mutex>
#include <optional>

struct AVCodecContext;
struct AVPacket;
struct AVStream;

// The MP4 an export writes, through the shared ffmpeg::Muxer. The job's thread prepares it,
// each path adds its stream, and the job writes the header before the workers start; then the
// video and audio workers write packets from their own threads (write() takes turns under
// m_mutex), and once they have been joined the job's thread finishes the file.
class ExportMuxer final {
public:
    // `path` is the temporary file written; `destination` names the file in messages.
    ExportMuxer(QString path, QString destination);

    std::optional<Error> prepare();
    // Null when out of memory.
    AVStream* addStream(const AVCodecContext& encoder);
    AVStream* addCopiedStream(const AVStream& source);
    bool wantsGlobalHeader() const { return m_muxer.wantsGlobalHeader(); }
    // The index goes to the front of the file. Given a bound on how many packets all streams
    // together will hold, it is written into room kept for it there; without one, the finished
    // file is rewritten to move the index in front, which costs a second pass over all of it.
    std::optional<Error> writeHeader(std::optional<int64_t> packets);
    std::optional<Error> write(AVPacket* packet);
    std::optional<Error> finish();
    void close() { m_muxer.close(false); }

    Error writeError(int code) const;

private:
    const QString m_path;
    const QString m_destination;
    ffmpeg::Muxer m_muxer;
    std::mutex m_mutex; // m_muxer once the header is written
};

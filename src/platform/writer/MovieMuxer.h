#pragma once

#include "capture/api/MovieWriter.h"
#include "platform/base/Error.h"
#include "platform/writer/FfmpegHandles.h"
#include "platform/writer/WriterState.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// One movie file being written. The encoding threads of all inputs hand their packets here;
// the muxer's mutex owns the format context, so packets of several threads are interleaved
// by one owner. A failed write is recorded in the shared writer state and every later
// packet is ignored.
class MovieMuxer final {
public:
    MovieMuxer(QString path, MovieFileType type, std::shared_ptr<WriterState> state);
    ~MovieMuxer();

    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    // Prepares the container; the error when the format is not available.
    [[nodiscard]] std::optional<Error> prepare();
    // True when encoders must put their parameter sets in the stream header.
    bool wantsGlobalHeader() const;
    // Adds a track for an opened encoder; its index for `write`. Before `open` only.
    int addStream(const AVCodecContext& encoder);
    // Creates the file and writes the header. On failure nothing is left on disk.
    [[nodiscard]] std::optional<Error> open();

    // Writes one packet with timestamps in its encoder's time base; safe from any thread.
    void write(int stream, AVPacket& packet);
    // Writes the index and closes the file.
    [[nodiscard]] std::optional<Error> finish();
    // Closes the file as it is, without an index.
    void abandon();

private:
    void closeFile();

    const QString m_path;
    const MovieFileType m_type;
    const std::shared_ptr<WriterState> m_state;

    std::mutex m_mutex; // guards everything below
    OutputContextPtr m_context;
    std::vector<std::pair<int, int>> m_encoderTimeBases; // per stream: numerator, denominator
    bool m_fileOpen = false;
    bool m_headerWritten = false;
    bool m_failed = false;
};

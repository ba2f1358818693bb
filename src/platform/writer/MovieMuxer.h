#pragma once

#include "capture/api/MovieWriter.h"
#include "platform/base/Error.h"
#include "platform/ffmpeg/FileSink.h"
#include "platform/ffmpeg/Muxer.h"
#include "platform/ffmpeg/OutputSink.h"
#include "platform/writer/WriterState.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class DiskWriter;
class PacketInterleaver;
class MovieJournal;
class TakeMarkers;
struct AVCodecContext;
struct AVPacket;

// One movie file being written. The encoding threads of all inputs hand their packets here;
// the muxer's mutex owns the format context, so packets of several threads are interleaved
// by one owner, in time order (PacketInterleaver), each track's sound stored beside the picture
// of the same moment however late it reached the writer. A failed write is recorded in the shared writer state and every later
// packet is ignored.
//
// A QuickTime take is written as fragments of at most a second, each handed to the kernel as it
// completes by a thread of the muxer's own (DiskWriter) that flushes them to the disk about once
// a second, so a process that dies keeps a playable file up to its last fragment. Finishing turns the file
// into a standard movie in place (FragmentedMovie). While the file is being written it is marked as a take in
// progress, so a take the process never finished is found at the next launch.
//
// The container itself is an ffmpeg::Muxer; this class is its sink for a take's fragments.
class MovieMuxer final : private ffmpeg::OutputSink {
public:
    MovieMuxer(QString path, MovieFileType type, std::shared_ptr<WriterState> state,
               std::shared_ptr<TakeMarkers> markers = nullptr);
    ~MovieMuxer() override;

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
    // Writes the index and closes the file. A take finished on the way out of a dying process
    // stays listed, so the next launch can tell the user about it.
    enum class Ending { Normal, ProcessExit };
    [[nodiscard]] std::optional<Error> finish(Ending ending = Ending::Normal);
    // Closes the file as it is. A take that failed stays marked, to be finished at the next launch.
    void abandon();
    // After a failure: closes the file with what reached it and makes that a standard movie when
    // there is room for the index; otherwise (the error says why) the take stays listed.
    std::optional<Error> salvage();
    // Where the file is once finished or salvaged (its folder may have been renamed meanwhile);
    // nothing when it was deleted.
    std::optional<QString> location() const;
    // Whether finishing or salvaging left a standard movie there.
    bool standard() const;

    // How often what reached the kernel is flushed to the disk.
    static constexpr auto kSyncInterval = std::chrono::milliseconds(1000);

private:
    // The first error of the file's writes (an errno), or 0. closeOutput leaves the descriptor
    // open, for finishing through it.
    int closeOutput(bool flushBuffered);
    int closeFile(bool flushBuffered);
    // Makes the closed output a standard movie through the descriptor.
    std::optional<Error> finishThroughDescriptor();
    // Notes where the file is, closes it, and lists it where it is now unless it was finished
    // (or deleted).
    void settle(bool finished, Ending ending);
    std::optional<QString> locate() const;
    // After a failed open: nothing of the take stays, on disk or listed.
    void forget(bool device);
    // Packets in time order from the interleaver into the format; all of them once `draining`.
    void writeInterleaved(bool draining);
    void writeOut(int stream, AVPacket& packet);
    // Where the muxer's bytes go: through the disk writer for a fragmented take, else the file.
    // The header that goes out while a track has no sample gets that track's priming edit here.
    int write(const uint8_t* data, size_t size) override;
    // At the file's position, through the disk writer and the journal.
    int put(const uint8_t* data, size_t size);
    int64_t seek(int64_t offset, int whence) override;
    // Whether the format holds the take's first fragment back for a track still without a
    // sample although a fragment's worth of `stream` is waiting. Under m_mutex.
    bool heldBackByEmptyTrack(int stream, const AVPacket& packet);
    // By track id, the priming (in the track's time base) of each primed track still without a
    // sample. Under m_mutex.
    std::map<uint32_t, uint64_t> primingOfEmptyTracks() const;

    const QString m_path;
    const MovieFileType m_type;
    const std::shared_ptr<WriterState> m_state;
    const std::shared_ptr<TakeMarkers> m_markers;

    mutable std::mutex m_mutex; // guards everything below but the sync thread's fields
    ffmpeg::Muxer m_muxer;
    std::vector<std::pair<int, int>> m_encoderTimeBases; // per stream: numerator, denominator
    std::vector<std::optional<int64_t>> m_firstDts;      // per stream, until the file has a byte
    std::vector<int64_t> m_priming;                      // per stream, in its encoder's time base
    std::map<uint32_t, uint64_t> m_leadingEdits;         // for the header under way, by track id
    std::unique_ptr<PacketInterleaver> m_interleaver;    // from open() on
    int m_fd = -1;
    std::unique_ptr<ffmpeg::FileSink> m_file;
    bool m_headerWritten = false;
    bool m_failed = false;
    bool m_marked = false;
    bool m_fragmented = false; // a QuickTime take into a regular file
    std::optional<QString> m_location; // once finished or salvaged
    bool m_standard = false;

    // A regular file's bytes go through the disk writer; the muxer keeps the file's positions.
    std::unique_ptr<DiskWriter> m_disk;
    uint64_t m_position = 0;
    uint64_t m_end = 0;
    int64_t m_shift = 0; // what the header grew by: the file's positions minus the muxer's
    std::unique_ptr<MovieJournal> m_journal; // what finishing needs of what went to the disk writer
};

#pragma once

#include "capture/api/MovieWriter.h"

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FfmpegWriterInput;
class MovieMuxer;
class TakeMarkers;
class VideoEncoderChooser;
class WriterState;

// A movie file written with libavformat from real-time inputs, each encoding on a thread of
// its own. The calls that set the writer up (inputs, start, session times) come from one
// thread at a time; `status` and `error` may be read from any thread.
class FfmpegMovieWriter final : public MovieWriter {
public:
    // Without a chooser the writer tries the machine's encoders for itself.
    FfmpegMovieWriter(QString path, MovieFileType type, std::shared_ptr<TakeMarkers> markers = nullptr,
                      std::shared_ptr<VideoEncoderChooser> chooser = nullptr);
    ~FfmpegMovieWriter() override;

    FfmpegMovieWriter(const FfmpegMovieWriter&) = delete;
    FfmpegMovieWriter& operator=(const FfmpegMovieWriter&) = delete;

    const QString& path() const { return m_path; }

    std::shared_ptr<WriterInput> makeVideoInput(const VideoEncoderSettings& settings) override;
    std::shared_ptr<WriterInput> makeAudioInput(const AudioEncoderSettings& settings) override;
    bool canAddInput(const WriterInput& input) const override;
    void addInput(std::shared_ptr<WriterInput> input) override;

    bool startWriting() override;
    WriterStatus status() const override;
    std::optional<Error> error() const override;

    void startSession(MediaTime sourceTime) override;
    void endSession(MediaTime sourceTime) override;
    void finishWriting(std::function<void()> completion) override;
    void cancelWriting() override;
    std::optional<WrittenFile> writtenFile() const override;

    // For a process that is ending now: drops the samples still queued, writes what the encoders
    // hold and finishes the file, on the calling thread. A finish already under way
    // is given a few seconds instead.
    void finishForExit();

    // How long an exit waits for a finish that was already under way.
    static constexpr auto kExitFinishWait = std::chrono::seconds(3);

private:
    bool canAddLocked(const WriterInput& input) const;
    void stopEverything();

    const QString m_path;
    const MovieFileType m_type;
    const std::shared_ptr<WriterState> m_state;
    const std::shared_ptr<TakeMarkers> m_markers;
    const std::shared_ptr<VideoEncoderChooser> m_chooser;

    mutable std::mutex m_mutex; // guards the fields below
    std::vector<std::shared_ptr<FfmpegWriterInput>> m_inputs;
    std::shared_ptr<MovieMuxer> m_muxer;
    bool m_started = false;
    bool m_finishing = false;
    // Drains the inputs, writes the index and runs the completion.
    std::thread m_finisher;
};

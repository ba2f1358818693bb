#pragma once

#include "capture/api/MovieWriter.h"

#include <atomic>
#include <mutex>
#include <vector>

// Records what the recorder asks of a writer; each knob makes one step fail.
class FakeWriterInput final : public WriterInput {
public:
    explicit FakeWriterInput(MediaType type, int channels = 0) : m_type(type), channels(channels) {}
    MediaType mediaType() const override { return m_type; }
    void setExpectsMediaDataInRealTime(bool rt) override { realTime = rt; }
    bool isReadyForMoreMediaData() const override { return ready; }
    bool append(const SampleBufferRef& sample) override {
        // A refused sample is not stored, so appended holds just the accepted ones. Neither ready
        // nor finished is looked at here: an append after markAsFinished still succeeds and shows
        // up in the list.
        if (!accepts)
            return false;
        appended.push_back(sample);
        return true;
    }
    void markAsFinished() override { finished = true; }

    // Times in seconds, in the order of appending rather than sorted, so a test can see samples
    // that came out of order.
    std::vector<double> appendedPTS() const {
        std::vector<double> out;
        for (const auto& s : appended)
            out.push_back(s->presentationTimeStamp().seconds());
        return out;
    }

    MediaType m_type;
    int channels;
    // Atomic so that a test can flip these two while another thread appends; the plain members
    // below have no such protection and are to be read once appending is over.
    std::atomic<bool> ready{true};
    std::atomic<bool> accepts{true};
    bool realTime = false;
    bool finished = false;
    std::vector<SampleBufferRef> appended;
};

class FakeMovieWriter final : public MovieWriter {
public:
    std::shared_ptr<WriterInput> makeVideoInput(const VideoEncoderSettings& settings) override {
        videoSettings = settings;
        video = std::make_shared<FakeWriterInput>(MediaType::Video);
        return video;
    }
    std::shared_ptr<WriterInput> makeAudioInput(const AudioEncoderSettings& settings) override {
        audioSettings.push_back(settings);
        auto input = std::make_shared<FakeWriterInput>(MediaType::Audio, settings.numberOfChannels);
        (settings.numberOfChannels == 1 ? mic : sys) = input;
        return input;
    }
    bool canAddInput(const WriterInput& input) const override {
        if (input.mediaType() == MediaType::Video)
            return acceptVideo;
        return static_cast<const FakeWriterInput&>(input).channels == 1 ? acceptMic : acceptSys;
    }
    void addInput(std::shared_ptr<WriterInput> input) override { added.push_back(std::move(input)); }
    bool startWriting() override {
        if (failStart)
            return false;
        m_status = WriterStatus::Writing;
        return true;
    }
    WriterStatus status() const override { return m_status; }
    std::optional<Error> error() const override { return startError; }
    void startSession(MediaTime t) override { sessionStart = t; }
    void endSession(MediaTime t) override { sessionEnd = t; }
    void finishWriting(std::function<void()> completion) override {
        finishCalled = true;
        if (m_status == WriterStatus::Writing) // as the real one, a writer that failed stays failed
            m_status = finishSucceeds ? WriterStatus::Completed : WriterStatus::Failed;
        completion();
    }
    void cancelWriting() override {
        cancelled = true;
        m_status = WriterStatus::Cancelled;
    }

    // What the real writer knows once finished; nothing: this writer can't tell.
    std::optional<WrittenFile> writtenFile() const override { return finishCalled ? written : std::nullopt; }
    void failWhileWriting() { m_status = WriterStatus::Failed; }

    bool acceptVideo = true, acceptMic = true, acceptSys = true;
    bool failStart = false;
    bool finishSucceeds = true;
    std::optional<WrittenFile> written;
    std::optional<Error> startError;

    VideoEncoderSettings videoSettings;
    std::vector<AudioEncoderSettings> audioSettings;
    std::shared_ptr<FakeWriterInput> video, mic, sys;
    std::vector<std::shared_ptr<WriterInput>> added;
    // Stays invalid until startSession is called, which tells a session never started from one
    // started at zero.
    MediaTime sessionStart = MediaTime::invalid();
    MediaTime sessionEnd = MediaTime::invalid();
    bool finishCalled = false;
    bool cancelled = false;

private:
    std::atomic<WriterStatus> m_status{WriterStatus::Unknown};
};

// What the recorder owns: the fake itself stays with the factory, so a test can look at it after
// the recorder has let go.
class ForwardingMovieWriter final : public MovieWriter {
public:
    explicit ForwardingMovieWriter(std::shared_ptr<FakeMovieWriter> w) : m_w(std::move(w)) {}
    std::shared_ptr<WriterInput> makeVideoInput(const VideoEncoderSettings& s) override { return m_w->makeVideoInput(s); }
    std::shared_ptr<WriterInput> makeAudioInput(const AudioEncoderSettings& s) override { return m_w->makeAudioInput(s); }
    bool canAddInput(const WriterInput& input) const override { return m_w->canAddInput(input); }
    void addInput(std::shared_ptr<WriterInput> input) override { m_w->addInput(std::move(input)); }
    bool startWriting() override { return m_w->startWriting(); }
    WriterStatus status() const override { return m_w->status(); }
    std::optional<Error> error() const override { return m_w->error(); }
    void startSession(MediaTime t) override { m_w->startSession(t); }
    void endSession(MediaTime t) override { m_w->endSession(t); }
    void finishWriting(std::function<void()> completion) override { m_w->finishWriting(std::move(completion)); }
    void cancelWriting() override { m_w->cancelWriting(); }
    std::optional<WrittenFile> writtenFile() const override { return m_w->writtenFile(); }

private:
    std::shared_ptr<FakeMovieWriter> m_w;
};

class FakeMovieWriterFactory final : public MovieWriterFactory {
public:
    Result<std::unique_ptr<MovieWriter>> create(const QString& path, MovieFileType type) override {
        lastPath = path;
        lastType = type;
        // The path and type are noted even when creation fails, but writers and last stay as they
        // were.
        if (createError)
            return *createError;
        auto w = std::make_shared<FakeMovieWriter>();
        // Runs before the writer is handed out, so the knobs are in place for the recorder's first
        // call.
        configure(*w);
        writers.push_back(w);
        last = w.get();
        return std::unique_ptr<MovieWriter>(std::make_unique<ForwardingMovieWriter>(w));
    }
    std::vector<std::shared_ptr<FakeMovieWriter>> writers;

    std::function<void(FakeMovieWriter&)> configure = [](FakeMovieWriter&) {};
    std::optional<Error> createError;
    // Not owning; the entry in writers keeps the object alive. Null until a create succeeds.
    FakeMovieWriter* last = nullptr;
    QString lastPath;
    MovieFileType lastType = MovieFileType::MPEG4;
};

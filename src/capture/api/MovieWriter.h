#pragma once

#include "platform/base/Error.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

enum class MediaType { Video, Audio };
enum class VideoCodec { H264, HEVC };

// Profile names a video input may be given.
inline const QString kVideoProfileH264HighAutoLevel = QStringLiteral("H264_High_AutoLevel");

struct VideoEncoderSettings {
    VideoCodec codec = VideoCodec::H264;
    int width = 0;
    int height = 0;
    double averageBitRate = 0;       // bits per second
    int expectedSourceFrameRate = 0; // frames per second
    int maxKeyFrameInterval = 0;     // frames
    bool allowFrameReordering = false;
    std::optional<QString> profileLevel; // only set for H.264
};

struct AudioEncoderSettings {
    uint32_t formatID = kAudioFormatMPEG4AAC;
    int sampleRate = 48000;
    int numberOfChannels = 2;
    int encoderBitRate = 192000;
};

// One track's input. Samples are appended from one thread at a time (the recorder's queue).
class WriterInput {
public:
    virtual ~WriterInput() = default;
    virtual MediaType mediaType() const = 0;
    virtual void setExpectsMediaDataInRealTime(bool realTime) = 0;
    // False while the input's bounded queue is full: a real-time caller then drops the sample.
    virtual bool isReadyForMoreMediaData() const = 0;
    // True when the sample was taken (queued for encoding).
    [[nodiscard]] virtual bool append(const SampleBufferRef& sample) = 0;
    // No more samples for this track.
    virtual void markAsFinished() = 0;
};

// Numbered like the platform's writer statuses; only Writing and Completed are looked at.
enum class WriterStatus { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

enum class MovieFileType { QuickTimeMovie, MPEG4 };

// What finishing left on the disk.
struct WrittenFile {
    std::optional<QString> path; // where the file is now (its folder may have moved); nothing: deleted
    bool standard = false;       // a finished movie, not only the part that reached the disk
};

// Writes one movie file from real-time inputs; each input encodes on a thread of its own.
class MovieWriter {
public:
    virtual ~MovieWriter() = default;

    virtual std::shared_ptr<WriterInput> makeVideoInput(const VideoEncoderSettings& settings) = 0;
    virtual std::shared_ptr<WriterInput> makeAudioInput(const AudioEncoderSettings& settings) = 0;
    virtual bool canAddInput(const WriterInput& input) const = 0;
    virtual void addInput(std::shared_ptr<WriterInput> input) = 0;

    // Opens the file and the encoders; false (and `error()`) when that fails.
    [[nodiscard]] virtual bool startWriting() = 0;
    virtual WriterStatus status() const = 0; // safe to read from any thread
    virtual std::optional<Error> error() const = 0;

    // The source time that becomes time 0 of the file.
    virtual void startSession(MediaTime sourceTime) = 0;
    // The source time at which every track of the file ends.
    virtual void endSession(MediaTime sourceTime) = 0;
    // Drains the inputs and writes the file's index; the completion runs on a writer thread once
    // `status()` is Completed or Failed.
    virtual void finishWriting(std::function<void()> completion) = 0;
    // Stops at once and abandons the output (the caller deletes the file).
    virtual void cancelWriting() = 0;
    // Known once finishWriting's completion ran. Nothing from a writer that can't tell: its file is
    // then judged by the status, at the path it was given.
    virtual std::optional<WrittenFile> writtenFile() const { return std::nullopt; }
};

class MovieWriterFactory {
public:
    virtual ~MovieWriterFactory() = default;
    virtual Result<std::unique_ptr<MovieWriter>> create(const QString& path, MovieFileType type) = 0;
};

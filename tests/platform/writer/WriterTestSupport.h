/*
 * Helpers shared by the writer tests: a clock, default encoder settings, and waits that turn the
 * writer's asynchronous readiness and completion into plain return values. Tests append through
 * appendWhenReady and end with finishAndWait.
 */
#pragma once

#include "capture/api/MovieWriter.h"

#include "WaitFor.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace WriterTest {

// An arbitrary point on the made-up host clock where sessions start.
inline MediaTime hostTime(double secondsAfterStart) {
    // The base is 7200 s, far from zero, so times not taken relative to the session's start would
    // stand out in the file.
    return MediaTime::fromNanoseconds(7'200'000'000'000) + MediaTime::fromSeconds(secondsAfterStart);
}

inline VideoEncoderSettings videoSettings(VideoCodec codec = VideoCodec::H264, int width = 320,
                                          int height = 240, int fps = 30) {
    VideoEncoderSettings s;
    s.codec = codec;
    s.width = width;
    s.height = height;
    // Bits per pixel times pixels per second: 320 × 240 × 30 × 0.11 gives 253440 bit/s for H.264.
    s.averageBitRate = double(width * height * fps) * (codec == VideoCodec::HEVC ? 0.07 : 0.11);
    s.expectedSourceFrameRate = fps;
    s.maxKeyFrameInterval = 2 * fps;
    s.allowFrameReordering = false;
    if (codec == VideoCodec::H264)
        s.profileLevel = kVideoProfileH264HighAutoLevel;
    return s;
}

inline AudioEncoderSettings audioSettings(int channels) {
    AudioEncoderSettings s;
    s.numberOfChannels = channels;
    s.encoderBitRate = channels == 1 ? 128000 : 192000;
    return s;
}

// Appends as a producer that may wait (tests are not real time): waits for readiness first.
inline bool appendWhenReady(WriterInput& input, const SampleBufferRef& sample) {
    // False means either that the input was not ready within 20 s or that append refused the
    // sample.
    if (!waitFor([&] { return input.isReadyForMoreMediaData(); }, std::chrono::seconds(20)))
        return false;
    return input.append(sample);
}

struct Finished {
    bool called = false;
    bool onCallerThread = false;
};

// Finishes the writer and waits for its completion.
inline Finished finishAndWait(MovieWriter& writer, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    // Shared and captured by value, because the callback may still run after the deadline has
    // passed and this function has returned.
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto sameThread = std::make_shared<std::atomic<bool>>(false);
    const std::thread::id caller = std::this_thread::get_id();
    writer.finishWriting([called, sameThread, caller] {
        // Stored before `called`, so whoever sees `called` set also reads the final thread result.
        sameThread->store(std::this_thread::get_id() == caller);
        called->store(true);
    });
    Finished result;
    result.called = waitFor([&] { return called->load(); }, deadline);
    result.onCallerThread = sameThread->load();
    return result;
}

} // namespace WriterTest

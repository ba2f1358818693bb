#include "RecorderFixture.h"
#include "WaitFor.h"

#include <cmath>
#include <limits>

namespace {

class RecorderRouting : public RecorderFixture {
protected:
    void listenToLevels() {
        recorder->onMicLevel = [this](float level) { levels.push_back(level); };
    }
    // Level reports are posted to the main thread; let them arrive.
    void flushMain() { QCoreApplication::processEvents(); }
    // Filled on the main thread, where the tests also read it, so it needs no lock.
    std::vector<float> levels;
};

// A frame that carries no status at all counts as incomplete, like Idle or Blank; the failure text
// prints -1 for it.
TEST(RecorderFrameStatus, OnlyAFrameMarkedCompleteCounts) {
    const struct {
        std::optional<FrameStatus> status;
        bool complete;
    } cases[] = {
        {std::nullopt, false},           {FrameStatus::Complete, true}, {FrameStatus::Idle, false},
        {FrameStatus::Blank, false},     {FrameStatus::Suspended, false}, {FrameStatus::Started, false},
        {FrameStatus::Stopped, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Recorder::isCompleteFrame(*Samples::frame(1.0, c.status)), c.complete)
            << (c.status ? static_cast<int>(*c.status) : -1);
    }
}

// The expected level is (20 * log10(peak) + 50) / 50, held between 0 and 1. A peak of 0.1 is -20
// dB and gives 30 / 50 = 0.6; 0.01 is -40 dB and gives 0.2; 0.00316 is about -50 dB, the bottom of
// the scale. A peak of 2.0 is held at 1, and zero and NaN must both come out as 0.
TEST(RecorderLevel, DecibelScaleFromMinusFiftyToZero) {
    const struct {
        float peak;
        float level;
    } cases[] = {{1.0f, 1.0f}, {0.1f, 0.6f}, {0.01f, 0.2f}, {0.00316f, 0.0f}, {0.0f, 0.0f}, {2.0f, 1.0f},
                 {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(Recorder::levelForPeak(c.peak), c.level, 1e-3) << "peak " << c.peak;
}

TEST_F(RecorderRouting, IncompleteFramesAndEarlyAudioAreDroppedAndDoNotStartTheSession) {
    startRecording();
    deliver(Samples::floatAudio(0.5, Samples::sine(0.1f)), StreamOutputType::Microphone);
    deliver(Samples::floatAudio(0.5, Samples::sine(0.1f, 960), 2), StreamOutputType::Audio);
    deliver(Samples::frame(0.6, FrameStatus::Idle), StreamOutputType::Screen);
    deliver(Samples::frame(0.7, std::nullopt), StreamOutputType::Screen);
    recorder->syncOnWriterQueue([&] { EXPECT_FALSE(recorder->sessionStartedOnQueue()); });
    EXPECT_TRUE(writer().video->appended.empty());
    EXPECT_TRUE(writer().mic->appended.empty());
    EXPECT_TRUE(writer().sys->appended.empty());

    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    deliver(Samples::floatAudio(1.01, Samples::sine(0.1f)), StreamOutputType::Microphone);
    EXPECT_EQ(writer().video->appendedPTS(), std::vector<double>{1.0});
    EXPECT_EQ(writer().mic->appendedPTS(), std::vector<double>{1.01});
    // The session time is that of the first complete frame, not of the audio at 0.5 or the
    // incomplete frames at 0.6 and 0.7.
    EXPECT_NEAR(writer().sessionStart.seconds(), 1.0, 1e-9);
}

TEST_F(RecorderRouting, SessionStartsAtTheFirstCompleteFrameEvenWhenTheInputIsNotReady) {
    startRecording();
    // The frame at 2.0 sets the session start although it is never appended. The last video time
    // is a separate value that moves only when the input takes a frame, so a busy input (2.0) and
    // a refusing one (2.1) both leave it invalid.
    writer().video->ready = false;
    deliver(Samples::frame(2.0), StreamOutputType::Screen);
    EXPECT_NEAR(writer().sessionStart.seconds(), 2.0, 1e-9);
    EXPECT_TRUE(writer().video->appended.empty());
    recorder->syncOnWriterQueue([&] { EXPECT_FALSE(recorder->lastVideoPTSOnQueue().isValid()); });

    writer().video->ready = true;
    writer().video->accepts = false;
    deliver(Samples::frame(2.1), StreamOutputType::Screen);
    recorder->syncOnWriterQueue([&] { EXPECT_FALSE(recorder->lastVideoPTSOnQueue().isValid()); });

    writer().video->accepts = true;
    deliver(Samples::frame(2.2), StreamOutputType::Screen);
    deliver(Samples::frame(2.15), StreamOutputType::Screen); // out of order: handed on unchanged
    // Last means last appended, not latest: 2.15 replaces the 2.2 before it.
    recorder->syncOnWriterQueue([&] { EXPECT_NEAR(recorder->lastVideoPTSOnQueue().seconds(), 2.15, 1e-9); });
    EXPECT_NEAR(writer().sessionStart.seconds(), 2.0, 1e-9);
}

// With system audio off there is no such input, so a stray buffer of that type must be dropped
// without touching it.
TEST_F(RecorderRouting, AudioIsDroppedWhenItsInputIsMissingOrBusy) {
    startRecording(/*mic*/ true, /*sys*/ false);
    EXPECT_EQ(writer().sys, nullptr);
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    deliver(Samples::floatAudio(1.0, Samples::sine(0.1f, 960), 2), StreamOutputType::Audio);
    writer().mic->ready = false;
    deliver(Samples::floatAudio(1.01, Samples::sine(0.1f)), StreamOutputType::Microphone);
    EXPECT_TRUE(writer().mic->appended.empty());
}

// A failure stops the level meter as well as the writing, unlike a pause, during which levels are
// still reported.
TEST_F(RecorderRouting, AFailedWriterTakesNothingAndMeasuresNothing) {
    listenToLevels();
    startRecording();
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    writer().failWhileWriting();
    clock->set(5.0);
    deliver(Samples::frame(1.1), StreamOutputType::Screen);
    deliver(Samples::floatAudio(1.1, Samples::sine(0.1f)), StreamOutputType::Microphone);
    flushMain();
    EXPECT_EQ(writer().video->appended.size(), 1u);
    EXPECT_TRUE(levels.empty());
}

TEST_F(RecorderRouting, AWriterThatFailsMidTakeIsReportedOnceLikeAStreamThatStopped) {
    std::vector<Error> reported;
    recorder->onUnexpectedStop = [&](const Error& e) { reported.push_back(e); };
    startRecording();
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    writer().startError = Error::lumora("The disk is full.");
    writer().failWhileWriting();
    deliver(Samples::frame(1.1), StreamOutputType::Screen);
    deliver(Samples::floatAudio(1.1, Samples::sine(0.1f)), StreamOutputType::Microphone);
    ASSERT_TRUE(waitFor([&] { return !reported.empty(); }));
    // Both buffers met the failed writer. Flushing lets a second report, had one been posted,
    // arrive before the count is checked.
    flushMain();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].message, "The disk is full.");
    EXPECT_EQ(recorder->stopAndWait(), std::nullopt) << "nothing playable to hand back";
}

// A microphone whose stream is open but sends nothing: after three seconds without a buffer (told
// by whatever else arrives, the screen's ticks) the meter is told so, once; the next buffer's
// level puts it back. A take without a microphone is never told.
TEST_F(RecorderRouting, AMicrophoneThatSendsNothingForThreeSecondsIsSaidInTheMeter) {
    for (const bool mic : {true, false}) {
        SCOPED_TRACE(mic ? "with a microphone" : "without one");
        makeRecorder();
        levels.clear();
        listenToLevels();
        clock->set(1.0);
        startRecording(mic);
        deliver(Samples::frame(1.0), StreamOutputType::Screen);
        if (mic)
            deliver(Samples::floatAudio(1.0, std::vector<float>(480, 0.1f)), StreamOutputType::Microphone);
        clock->set(3.9);
        deliver(Samples::frame(3.9), StreamOutputType::Screen);
        clock->set(4.1);
        deliver(Samples::frame(4.1), StreamOutputType::Screen);
        deliver(Samples::frame(4.2), StreamOutputType::Screen);
        drain();
        flushMain();
        const std::vector<float> silent(mic ? 1 : 0, Recorder::kNoMicSound);
        std::vector<float> reported;
        std::copy_if(levels.begin(), levels.end(), std::back_inserter(reported),
                     [](float l) { return l < 0; });
        EXPECT_EQ(reported, silent);
        if (!mic)
            continue;
        clock->set(4.3);
        deliver(Samples::floatAudio(4.3, std::vector<float>(480, 0.1f)), StreamOutputType::Microphone);
        ASSERT_TRUE(waitFor([&] { return !levels.empty() && levels.back() >= 0; }));
        EXPECT_NEAR(levels.back(), 0.6f, 1e-3);
    }
}

TEST_F(RecorderRouting, MicrophoneLevelKeepsMovingWhilePausedAndUsesAnEightyMillisecondSlot) {
    listenToLevels();
    startRecording();
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    pauseAt(2.0);

    clock->set(2.0);
    deliver(Samples::floatAudio(2.0, std::vector<float>(480, 0.1f)), StreamOutputType::Microphone);
    ASSERT_TRUE(waitFor([&] { return levels.size() == 1; }));
    EXPECT_NEAR(levels[0], 0.6f, 1e-3);
    EXPECT_TRUE(writer().mic->appended.empty()) << "paused: measured but not written";

    // The buffer at 2.05 comes 50 ms after the report at 2.0 and is skipped, loud as it is. It
    // does not restart the slot: 2.081 is 81 ms after the last report and is measured, though only
    // 31 ms after the skipped buffer.
    clock->set(2.05); // inside the slot
    deliver(Samples::floatAudio(2.05, std::vector<float>(480, 1.0f)), StreamOutputType::Microphone);
    clock->set(2.081);
    deliver(Samples::floatAudio(2.081, std::vector<float>(480, 0.01f)), StreamOutputType::Microphone);
    ASSERT_TRUE(waitFor([&] { return levels.size() == 2; }));
    flushMain();
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_NEAR(levels[1], 0.2f, 1e-3);
}

TEST_F(RecorderRouting, UnmeasurableBuffersReportNothingButStillUseTheSlot) {
    listenToLevels();
    startRecording();
    double t = 10.0;
    // Steps of 100 ms are longer than the 80 ms slot, so a buffer stamped with next() is never
    // skipped for coming too early.
    const auto next = [&] {
        t += 0.1;
        clock->set(t);
        return t;
    };
    // Integer PCM: no report, and the next buffer inside the slot is skipped too.
    deliver(Samples::floatAudio(next(), std::vector<float>(480, 1.0f), 1, kAudioFormatLinearPCM, 0),
            StreamOutputType::Microphone);
    clock->set(t + 0.05);
    deliver(Samples::floatAudio(t + 0.05, std::vector<float>(480, 1.0f)), StreamOutputType::Microphone);
    // Fewer than four bytes: nothing.
    deliver(Samples::rawAudio(next(), {1, 2, 3}), StreamOutputType::Microphone);
    flushMain();
    EXPECT_TRUE(levels.empty());

    // Four to nineteen bytes: only the first sample counts.
    std::vector<float> few = {0.1f, 1.0f, 1.0f, 1.0f};
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(few.data()), reinterpret_cast<uint8_t*>(few.data()) + 16);
    deliver(Samples::rawAudio(next(), bytes), StreamOutputType::Microphone);
    ASSERT_TRUE(waitFor([&] { return levels.size() == 1; }));
    EXPECT_NEAR(levels[0], 0.6f, 1e-3);

    // Every fourth sample only: loud samples between them are not seen.
    std::vector<float> strided(16, 1.0f);
    for (size_t i = 0; i < strided.size(); i += 4)
        strided[i] = 0.01f;
    deliver(Samples::floatAudio(next(), strided), StreamOutputType::Microphone);
    ASSERT_TRUE(waitFor([&] { return levels.size() == 2; }));
    EXPECT_NEAR(levels[1], 0.2f, 1e-3);
}

} // namespace

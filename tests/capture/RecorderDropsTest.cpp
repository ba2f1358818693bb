/*
 * Plays takes with faults switched on between samples, then compares the recorder's drop counts
 * with what was lost. Each delivery returns after the writer queue has handled it, so a flag
 * changed on the next line affects later samples only. Writer losses come from the track flags,
 * capture losses from the number placed on the fake stream, and the total adds the two per track.
 */
#include "RecorderFixture.h"
#include "WaitFor.h"

namespace {

using RecorderDrops = RecorderFixture;

// What the file lost, per track and per place; what was deliberately not written (paused,
// before the first complete frame, idle frames, tracks the writer refused) is not a loss.
TEST_F(RecorderDrops, OnlySamplesTheWriterWasNotReadyForOrRefusedAreCountedPerTrack) {
    startRecording();
    deliver(Samples::floatAudio(0.5, Samples::sine(0.1f)),
            StreamOutputType::Microphone); // before the session
    deliver(Samples::frame(0.6, FrameStatus::Idle), StreamOutputType::Screen);
    deliver(Samples::frame(1.0), StreamOutputType::Screen);

    // Frames 1.1 and 1.2 meet an unready track and 1.3 a refusing one: the 3 video losses expected
    // below.
    writer().video->ready = false;
    deliver(Samples::frame(1.1), StreamOutputType::Screen);
    deliver(Samples::frame(1.2), StreamOutputType::Screen);
    writer().video->ready = true;
    writer().video->accepts = false;
    deliver(Samples::frame(1.3), StreamOutputType::Screen);
    writer().video->accepts = true;
    deliver(Samples::frame(1.4), StreamOutputType::Screen);

    writer().mic->ready = false;
    deliver(Samples::floatAudio(1.4, Samples::sine(0.1f)), StreamOutputType::Microphone);
    writer().sys->accepts = false;
    deliver(Samples::floatAudio(1.4, Samples::sine(0.1f, 960), 2), StreamOutputType::Audio);
    deliver(Samples::floatAudio(1.45, Samples::sine(0.1f, 960), 2), StreamOutputType::Audio);

    pauseAt(2.0);
    // Were the paused frame offered to the writer, this would make it a fourth video loss.
    writer().video->ready = false;
    deliver(Samples::frame(2.1), StreamOutputType::Screen); // paused: not written on purpose
    resumeAt(3.0);

    stream().drops = TrackDrops{.video = 4};
    ASSERT_TRUE(recorder->stopAndWait());
    EXPECT_EQ(writer().video->appendedPTS(), (std::vector<double>{1.0, 1.4}));
    const DropCounts drops = recorder->lastDrops();
    EXPECT_EQ(drops.writer, (TrackDrops{.video = 3, .microphone = 1, .systemAudio = 2}));
    EXPECT_EQ(drops.capture, (TrackDrops{.video = 4}));
    EXPECT_EQ(drops.total(), (TrackDrops{.video = 7, .microphone = 1, .systemAudio = 2}));
}

TEST_F(RecorderDrops, TheStopCompletionSeesThisTakesCountsAndTheNextTakeStartsFromZero) {
    const auto stopAsynchronously = [&] {
        std::optional<DropCounts> seen;
        recorder->stop([&](std::optional<QString>) { seen = recorder->lastDrops(); });
        // The completion is posted to the event loop, which runs during this wait. On a timeout
        // the lambda returns zero counts, so this check is what fails.
        EXPECT_TRUE(waitFor([&] { return seen.has_value(); }));
        return seen.value_or(DropCounts{});
    };

    startRecording();
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    writer().video->ready = false;
    deliver(Samples::frame(1.1), StreamOutputType::Screen);
    stream().drops = TrackDrops{.video = 2};
    EXPECT_EQ(stopAsynchronously(), (DropCounts{.capture = {.video = 2}, .writer = {.video = 1}}));

    // No fault is set in this take: the first one's 2 capture losses and 1 writer loss would show
    // here if carried over.
    startRecording();
    deliver(Samples::frame(5.0), StreamOutputType::Screen);
    const DropCounts second = stopAsynchronously();
    EXPECT_FALSE(second.any()) << "writer " << second.writer.video << ", capture " << second.capture.video;
}

} // namespace

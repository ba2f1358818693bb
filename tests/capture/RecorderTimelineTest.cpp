#include "RecorderFixture.h"

namespace {

using State = Recorder::State;

// For Pause and Resume rows `written` is not looked at, so they leave it empty.
struct Step {
    enum Kind { Frame, Mic, System, Pause, Resume } kind;
    double at;                    // host seconds
    State state;                  // recorder state afterwards
    double offset;                // seconds, on the writer queue
    std::optional<double> written; // retimed PTS appended, or nothing when dropped
};

class RecorderTimeline : public RecorderFixture {
protected:
    // Compares the input's sample count before and after the delivery, which tells a written
    // sample from a dropped one. The sample cases reach into writer(), so the recording must have
    // been started.
    void run(const Step& step) {
        FakeWriterInput* input = nullptr;
        size_t before = 0;
        switch (step.kind) {
        case Step::Frame:
            input = writer().video.get();
            before = input->appended.size();
            // Frames also set the host clock to their own time. The audio cases leave the clock
            // alone and rely on the stamp in the sample.
            clock->set(step.at);
            deliver(Samples::frame(step.at), StreamOutputType::Screen);
            break;
        case Step::Mic:
            input = writer().mic.get();
            before = input->appended.size();
            deliver(Samples::floatAudio(step.at, Samples::sine(0.1f)), StreamOutputType::Microphone);
            break;
        case Step::System:
            input = writer().sys.get();
            before = input->appended.size();
            // 960 interleaved values over 2 channels make 480 frames, 10 ms like the microphone
            // sample.
            deliver(Samples::floatAudio(step.at, Samples::sine(0.1f, 960), 2), StreamOutputType::Audio);
            break;
        case Step::Pause:
            pauseAt(step.at);
            break;
        case Step::Resume:
            resumeAt(step.at);
            break;
        }
        EXPECT_EQ(recorder->state(), step.state);
        recorder->syncOnWriterQueue([&] { EXPECT_NEAR(recorder->offsetOnQueue().seconds(), step.offset, 1e-9); });
        if (!input)
            return;
        if (step.written) {
            // Stops here on a mismatch because back() needs a non-empty list. It leaves only this
            // helper, so the caller goes on with its next step.
            ASSERT_EQ(input->appended.size(), before + 1);
            EXPECT_NEAR(input->appended.back()->presentationTimeStamp().seconds(), *step.written, 1e-9);
        } else {
            EXPECT_EQ(input->appended.size(), before);
        }
    }
};

TEST_F(RecorderTimeline, WorkedExampleWritesEveryRowAtItsRetimedTime) {
    clock->set(9.9);
    startRecording();
    // The pause from 11.0 to 15.0 makes the offset 4.0, so the frame at 15.2 is written at 11.2.
    // The offset changes at the resume, not during the pause, and a frame stamped exactly at the
    // pause time is already dropped.
    const std::vector<Step> steps = {
        {Step::Frame, 10.0, State::recording, 0, 10.0},
        {Step::Mic, 10.02, State::recording, 0, 10.02},
        {Step::Frame, 10.5, State::recording, 0, 10.5},
        {Step::Pause, 11.0, State::paused, 0, {}},
        {Step::Frame, 11.0, State::paused, 0, {}},
        {Step::Mic, 12.0, State::paused, 0, {}},
        {Step::System, 13.0, State::paused, 0, {}},
        {Step::Frame, 14.99, State::paused, 0, {}},
        {Step::Resume, 15.0, State::recording, 4.0, {}},
        {Step::Frame, 15.2, State::recording, 4.0, 11.2},
        {Step::System, 15.21, State::recording, 4.0, 11.21},
        {Step::Frame, 19.95, State::recording, 4.0, 15.95},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "step at " << step.at);
        run(step);
    }
    // The session starts at the first frame's time, not at 9.9 when the recording was started.
    EXPECT_NEAR(writer().sessionStart.seconds(), 10.0, 1e-9);
    recorder->syncOnWriterQueue([&] { EXPECT_NEAR(recorder->lastVideoPTSOnQueue().seconds(), 15.95, 1e-9); });

    // The bar shows 6.0 s just before the stop (wall clock in step with the host clock).
    clock->set(20.0);
    // Elapsed time counts from the start at 9.9, which gives 6.1 s.
    EXPECT_NEAR(recorder->elapsed(), 20.0 - 9.9 - 4.0, 1e-6);

    FakeMovieWriter& w = writer();
    const std::optional<QString> file = recorder->stopAndWait();
    EXPECT_EQ(file, destination());
    // The stop time on the shifted timeline is 20.0 - 4.0 = 16.0, a little after the last frame at
    // 15.95.
    EXPECT_NEAR(w.sessionEnd.seconds(), 16.0, 1e-9);
    EXPECT_NEAR(w.sessionEnd.seconds() - w.sessionStart.seconds(), 6.0, 1e-9);
    EXPECT_TRUE(w.video->finished && w.mic->finished && w.sys->finished);
    EXPECT_EQ(recorder->elapsed(), 0);
}

TEST_F(RecorderTimeline, StoppingWhilePausedEndsWhereThePauseBegan) {
    clock->set(9.9);
    startRecording();
    for (const Step& step : std::vector<Step>{
             {Step::Frame, 10.0, State::recording, 0, 10.0},
             {Step::Pause, 11.0, State::paused, 0, {}},
             {Step::Resume, 15.0, State::recording, 4.0, {}},
             {Step::Frame, 15.2, State::recording, 4.0, 11.2},
             {Step::Pause, 18.0, State::paused, 4.0, {}},
         })
        run(step);
    // Seven seconds pass within the second pause. They must show neither in the elapsed time, 4.1
    // s, nor in the session end.
    clock->set(25.0);
    EXPECT_NEAR(recorder->elapsed(), (18.0 - 9.9) - 4.0, 1e-6); // stands still while paused
    FakeMovieWriter& w = writer();
    EXPECT_EQ(recorder->stopAndWait(), destination());
    // The end comes from the pause at 18.0 less the earlier offset of 4.0, not from the clock at
    // 25.0.
    EXPECT_NEAR(w.sessionEnd.seconds(), 14.0, 1e-9);
}

// The pauses last 4.0 s and 2.5 s, so the offset grows to 6.5 and the frame at 10.0 lands at 3.5.
TEST_F(RecorderTimeline, TwoPausesAddUpAndShiftLaterSamples) {
    startRecording();
    run({Step::Frame, 1.0, State::recording, 0, 1.0});
    run({Step::Pause, 2.0, State::paused, 0, {}});
    run({Step::Resume, 6.0, State::recording, 4.0, {}});
    run({Step::Pause, 7.0, State::paused, 4.0, {}});
    run({Step::Resume, 9.5, State::recording, 6.5, {}});
    run({Step::Frame, 10.0, State::recording, 6.5, 3.5});
    run({Step::Mic, 10.01, State::recording, 6.5, 3.51});
}

TEST_F(RecorderTimeline, LastAcceptedFrameAfterTheComputedEndWins) {
    startRecording();
    run({Step::Frame, 5.0, State::recording, 0, 5.0});
    clock->set(4.0); // the host clock read at stop lies before the last frame
    FakeMovieWriter& w = writer();
    recorder->stopAndWait();
    // The clock alone would give an end of 4.0, which would leave the frame already written at 5.0
    // outside the session.
    EXPECT_NEAR(w.sessionEnd.seconds(), 5.0, 1e-9);
}

TEST_F(RecorderTimeline, RetimingMovesPtsAndValidDtsOnlyAndCopiesOnlyWhenShifted) {
    startRecording();
    const SampleBufferRef first = Samples::frame(1.0, FrameStatus::Complete, Samples::at(0.9));
    deliver(first, StreamOutputType::Screen);
    // Compares pointers, so an equal copy would fail.
    EXPECT_EQ(writer().video->appended.back(), first) << "no copy while the offset is zero";

    // From here on the offset is 1.0 s.
    pauseAt(2.0);
    resumeAt(3.0);
    const SampleBufferRef withDts = Samples::frame(4.0, FrameStatus::Complete, Samples::at(3.9));
    const SampleBufferRef withoutDts = Samples::frame(4.5);
    deliver(withDts, StreamOutputType::Screen);
    deliver(withoutDts, StreamOutputType::Screen);
    // Entry 0 is the unshifted first frame; the two retimed ones follow at 1 and 2.
    const auto& out = writer().video->appended;
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(out[1], withDts);
    EXPECT_EQ(out[1]->payload(), withDts->payload()) << "a retimed copy shares the payload";
    EXPECT_NEAR(out[1]->timingInfo()[0].presentationTimeStamp.seconds(), 3.0, 1e-9);
    EXPECT_NEAR(out[1]->timingInfo()[0].decodeTimeStamp.seconds(), 2.9, 1e-9);
    EXPECT_EQ(out[1]->timingInfo()[0].duration, MediaTime::make(1, 60));
    // An unset decode time has to stay unset rather than turn into a shifted number.
    EXPECT_FALSE(out[2]->timingInfo()[0].decodeTimeStamp.isValid());
    EXPECT_NEAR(out[2]->presentationTimeStamp().seconds(), 3.5, 1e-9);
}

// The writer takes a small step between a buffer's stamp and the previous one's end for jitter,
// unless the buffer says its track's timeline broke before it.
TEST_F(RecorderTimeline, SoundAfterAResumeOrALostBufferIsMarkedAsFollowingABreak) {
    const auto mic = [](double pts, Continuity continuity = Continuity::Continuous) {
        const SampleBufferRef s = Samples::floatAudio(pts, Samples::sine(0.1f));
        return SampleBuffer::copyWithNewTiming(*s, s->timingInfo(), continuity);
    };
    startRecording();
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    deliver(mic(1.0), StreamOutputType::Microphone);
    deliver(mic(1.01, Continuity::AfterBreak), StreamOutputType::Microphone); // re-anchored at the source
    writer().mic->ready = false;
    deliver(mic(1.02), StreamOutputType::Microphone);
    writer().mic->ready = true;
    deliver(mic(1.03), StreamOutputType::Microphone);
    deliver(mic(1.04), StreamOutputType::Microphone);
    deliver(Samples::floatAudio(1.0, Samples::sine(0.1f, 960), 2), StreamOutputType::Audio);
    pauseAt(1.05);
    resumeAt(2.0);
    deliver(mic(2.0), StreamOutputType::Microphone);
    deliver(mic(2.01), StreamOutputType::Microphone);
    deliver(Samples::floatAudio(2.0, Samples::sine(0.1f, 960), 2), StreamOutputType::Audio);

    const auto marks = [](const FakeWriterInput& input) {
        std::vector<bool> out;
        for (const SampleBufferRef& s : input.appended)
            out.push_back(s->continuity() == Continuity::AfterBreak);
        return out;
    };
    EXPECT_EQ(writer().mic->appendedPTS(), (std::vector<double>{1.0, 1.01, 1.03, 1.04, 1.05, 1.06}));
    EXPECT_EQ(marks(*writer().mic), (std::vector<bool>{false, true, true, false, true, false}));
    EXPECT_EQ(marks(*writer().sys), (std::vector<bool>{false, true}));
}

TEST_F(RecorderTimeline, PauseAndResumeOutsideTheirStatesChangeNothing) {
    // With no recording running, all three calls must leave the recorder idle.
    recorder->pause();
    recorder->resume();
    recorder->cancelAndWait();
    EXPECT_EQ(recorder->state(), State::idle);
    EXPECT_EQ(recorder->elapsed(), 0);

    clock->set(1.0);
    startRecording();
    recorder->resume(); // while recording
    EXPECT_EQ(recorder->state(), State::recording);
    pauseAt(2.0);
    pauseAt(3.0); // second pause does nothing: the first pause's time stands
    resumeAt(5.0);
    // 5.0 - 2.0 = 3.0; had the second pause replaced the first, the offset would be 2.0.
    recorder->syncOnWriterQueue([&] { EXPECT_NEAR(recorder->offsetOnQueue().seconds(), 3.0, 1e-9); });
    clock->set(6.0);
    EXPECT_NEAR(recorder->elapsed(), 5.0 - 3.0, 1e-6);
}

} // namespace

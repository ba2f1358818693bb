// How a capture stream's samples reach its outputs: to every output of their type, on its queue,
// a bounded number of frames waiting, drops counted per track, and nothing after stop.

#include "capture/api/StreamDelivery.h"
#include "platform/base/SerialQueue.h"

#include "Samples.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Accepts everything and does nothing. The tests need it only as the stream that outputs are told
// a sample came from, which they check by address.
class NullStream final : public CaptureStream {
public:
    std::optional<Error> addStreamOutput(StreamOutput*, StreamOutputType, SerialQueue*) override {
        return {};
    }
    std::optional<Error> startCapture() override { return {}; }
    std::optional<Error> stopCapture() override { return {}; }
    TrackDrops droppedSamples() const override { return {}; }
};

// A source the test feeds by hand.
class HandSource final : public AudioSource {
public:
    // Keeps the buffer handler and ignores the error handler, so this source cannot report a
    // failure later.
    std::optional<Error> start(BufferHandler onBuffer, ErrorHandler) override {
        std::lock_guard lock(m_mutex);
        m_onBuffer = std::move(onBuffer);
        return std::nullopt;
    }
    // Takes the same lock as send(), so it waits for a buffer being handed over and none follows
    // once it has returned. The count lets a test see that the source was stopped exactly once.
    void stop() override {
        std::lock_guard lock(m_mutex);
        m_onBuffer = nullptr;
        ++stops;
    }
    // Calls the handler with the lock held, so the handler must not call stop() on this source:
    // the mutex is not recursive. Before start() and after stop() it sends nothing.
    void send(double pts) {
        std::lock_guard lock(m_mutex);
        if (m_onBuffer)
            m_onBuffer(Samples::floatAudio(pts, {0.f}));
    }
    int stops = 0;

private:
    std::mutex m_mutex;
    BufferHandler m_onBuffer;
};

// Hands each source to the caller and keeps only a bare pointer for the test to feed it through.
// That pointer is good only while the caller keeps the source alive.
class HandSources final : public AudioSourceFactory {
public:
    std::unique_ptr<AudioSource> makeSystemAudioSource(int, int) override { return make(system); }
    std::unique_ptr<AudioSource> makeMicrophoneSource(const std::optional<QString>&) override {
        return make(microphone);
    }
    HandSource* system = nullptr;
    HandSource* microphone = nullptr;
    int made = 0;
    // While set, both factory methods return null, as if the source could not be had.
    bool refuse = false;

private:
    // `kept` refers to one of the two members above, so a second source of the same kind replaces
    // the pointer to the first.
    std::unique_ptr<AudioSource> make(HandSource*& kept) {
        if (refuse)
            return nullptr;
        ++made;
        auto source = std::make_unique<HandSource>();
        kept = source.get();
        return source;
    }
};

// Records what arrived, with the queue it arrived on.
class Recording final : public StreamOutput {
public:
    explicit Recording(SerialQueue& queue)
        : m_queue(queue) {}
    void streamDidOutputSampleBuffer(CaptureStream& stream, const SampleBufferRef& sample,
                                     StreamOutputType type) override {
        // Samples arrive on a queue's thread while the test thread reads, hence the lock. Whether
        // the queue is current can only be asked during the call, so the answer is stored with the
        // sample.
        std::lock_guard lock(m_mutex);
        m_received.push_back({&stream, sample, type, m_queue.isCurrent()});
    }
    struct Received {
        CaptureStream* stream;
        SampleBufferRef sample;
        StreamOutputType type;
        bool onItsQueue;
    };
    // Returns a copy, which the test can walk through without holding the lock.
    std::vector<Received> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    size_t count(StreamOutputType type) const {
        std::lock_guard lock(m_mutex);
        return std::count_if(m_received.begin(), m_received.end(),
                             [type](const Received& r) { return r.type == type; });
    }

private:
    SerialQueue& m_queue;
    mutable std::mutex m_mutex;
    std::vector<Received> m_received;
};

// Holds a queue's thread until released, so that blocks pile up behind it.
class Gate {
public:
    explicit Gate(SerialQueue& queue) {
        // The block holds its own share of the future and does not refer to the gate. If a test
        // returns early and the gate is destroyed unopened, the broken promise also ends the wait,
        // so the queue is not stuck.
        queue.async([opened = m_open.get_future().share()] { opened.wait(); });
    }
    // May be called once; a second set_value() would throw.
    void open() { m_open.set_value(); }

private:
    std::promise<void> m_open;
};

// `screen` and `sound` share the writer queue while `mirror` has its own, so tests can hold one
// queue and let the other run. The queues are declared before the recordings that keep references
// to them.
class StreamDeliveryTest : public ::testing::Test {
protected:
    HandSources sources;
    NullStream stream;
    SerialQueue writer{"test.writer"};
    SerialQueue other{"test.other"};
    Recording screen{writer};
    Recording mirror{other};
    Recording sound{writer};
};

TEST_F(StreamDeliveryTest, HandsEachSampleToEveryOutputOfItsTypeOnThatOutputsQueue) {
    StreamDelivery delivery(stream, 8, &sources);
    // addOutput() returns an error or nothing, so false means the output was accepted.
    ASSERT_FALSE(delivery.addOutput(&screen, StreamOutputType::Screen, &writer));
    ASSERT_FALSE(delivery.addOutput(&mirror, StreamOutputType::Screen, &other));
    ASSERT_FALSE(delivery.addOutput(&sound, StreamOutputType::Microphone, &writer));
    ASSERT_FALSE(delivery.addOutput(&mirror, StreamOutputType::Microphone, &other));
    delivery.start();

    // If this sample were let through, the microphone counts below would be 2 instead of 1.
    delivery.deliverAudio(Samples::floatAudio(0, {0.f}), StreamOutputType::Microphone); // audio not open yet
    ASSERT_FALSE(delivery.startAudio(StreamConfiguration{}, nullptr, nullptr));
    EXPECT_EQ(sources.made, 1) << "one microphone, however many outputs take it; no system audio";
    ASSERT_TRUE(sources.microphone);
    const SampleBufferRef frame = Samples::frame(1);
    delivery.deliverScreen(frame);
    sources.microphone->send(1);
    delivery.deliverAudio(Samples::floatAudio(1, {0.f}), StreamOutputType::Audio); // nobody takes it
    // Waits for the queued blocks, so the recordings can be read below without draining the queues
    // first.
    delivery.stop();
    EXPECT_EQ(sources.microphone->stops, 1);

    // `mirror` also takes the microphone, so only the first entry is compared: the frame was
    // delivered before the audio and a serial queue keeps that order.
    for (const Recording* output : {&screen, &mirror}) {
        const auto got = output->received();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].sample, frame);
        EXPECT_EQ(got[0].type, StreamOutputType::Screen);
        EXPECT_EQ(got[0].stream, &stream);
        EXPECT_TRUE(got[0].onItsQueue);
    }
    for (const Recording* output : {&sound, &mirror}) {
        ASSERT_EQ(output->count(StreamOutputType::Microphone), 1u);
        EXPECT_TRUE(output->received().back().onItsQueue);
    }
    EXPECT_EQ(screen.received().size(), 1u);
    EXPECT_EQ(sound.received().size(), 1u);
    EXPECT_EQ(delivery.dropped(), TrackDrops{});
}

TEST_F(StreamDeliveryTest, RefusesOutputsWithoutAQueueAfterTheStartOrForAudioItCantCapture) {
    // Without a source factory, audio outputs are refused but screen outputs are still accepted.
    StreamDelivery silent(stream, 8, nullptr);
    EXPECT_TRUE(silent.addOutput(nullptr, StreamOutputType::Screen, &writer));
    EXPECT_TRUE(silent.addOutput(&screen, StreamOutputType::Screen, nullptr));
    EXPECT_TRUE(silent.addOutput(&sound, StreamOutputType::Audio, &writer));
    EXPECT_FALSE(silent.addOutput(&screen, StreamOutputType::Screen, &writer));
    silent.start();
    EXPECT_TRUE(silent.addOutput(&mirror, StreamOutputType::Screen, &other));
    silent.deliverScreen(Samples::frame(0));
    silent.stop();
    EXPECT_EQ(mirror.received().size(), 0u);

    StreamDelivery delivery(stream, 8, &sources);
    ASSERT_FALSE(delivery.addOutput(&sound, StreamOutputType::Audio, &writer));
    delivery.start();
    // Set after the output was accepted, so the failure shows up in startAudio() and not in
    // addOutput().
    sources.refuse = true;
    const std::optional<Error> failed = delivery.startAudio(StreamConfiguration{}, nullptr, nullptr);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->message.contains("system audio"));
    EXPECT_FALSE(delivery.audioOpen());
}

TEST_F(StreamDeliveryTest, FramesBeyondTheQueueDepthAreDroppedAndCountedPerTrack) {
    constexpr int kDepth = 3;
    StreamDelivery delivery(stream, kDepth, &sources);
    ASSERT_FALSE(delivery.addOutput(&screen, StreamOutputType::Screen, &writer));
    ASSERT_FALSE(delivery.addOutput(&sound, StreamOutputType::Audio, &writer));
    delivery.start();
    ASSERT_FALSE(delivery.startAudio(StreamConfiguration{}, nullptr, nullptr));

    // With the writer held, no frame finishes and each accepted one keeps its place. Being
    // declared after the delivery, the gate is also released first if an assertion returns early.
    Gate gate(writer);
    int offered = 0;
    for (int i = 0; i < 10; ++i) {
        // Reserves a place for a frame. The first three calls succeed; the other seven return
        // false and are counted as dropped video.
        if (delivery.takeScreenFrame()) {
            delivery.deliverScreen(Samples::frame(i));
            ++offered;
        }
        sources.system->send(i); // audio is never held back
    }
    EXPECT_EQ(offered, kDepth);
    EXPECT_EQ(delivery.screenFramesInFlight(), kDepth);
    // Drops noticed outside the delivery can be added to a track's count by hand.
    delivery.countDropped(StreamOutputType::Microphone);
    // Has to come before stop(), which waits for the blocks behind the gate.
    gate.open();
    delivery.stop();

    EXPECT_EQ(screen.count(StreamOutputType::Screen), size_t(kDepth));
    EXPECT_EQ(sound.count(StreamOutputType::Audio), 10u);
    // Ten frames less a depth of three leaves seven dropped. All ten audio samples were queued, so
    // system audio stays at zero.
    EXPECT_EQ(delivery.dropped(), (TrackDrops{.video = 10 - kDepth, .microphone = 1, .systemAudio = 0}));
    EXPECT_EQ(delivery.screenFramesInFlight(), 0);
    EXPECT_TRUE(delivery.takeScreenFrame() == false) << "a stopped delivery takes nothing";
    EXPECT_EQ(delivery.dropped().video, 10 - kDepth) << "nor counts what comes after the stop";
}

TEST_F(StreamDeliveryTest, StopLetsWhatIsQueuedArriveAndNothingAfter) {
    StreamDelivery delivery(stream, 8, &sources);
    ASSERT_FALSE(delivery.addOutput(&screen, StreamOutputType::Screen, &writer));
    ASSERT_FALSE(delivery.addOutput(&mirror, StreamOutputType::Screen, &other));
    ASSERT_FALSE(delivery.addOutput(&sound, StreamOutputType::Audio, &writer));
    delivery.start();
    ASSERT_FALSE(delivery.startAudio(StreamConfiguration{}, nullptr, nullptr));
    // Holds only the writer queue; `mirror` can receive its frames meanwhile.
    Gate gate(writer);
    delivery.deliverScreen(Samples::frame(0));
    delivery.deliverScreen(Samples::frame(1));
    sources.system->send(1);

    // Runs on a thread of its own because stop() blocks until the gate opens, and this thread has
    // to open it.
    std::future<void> stopped = std::async(std::launch::async, [&] { delivery.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "stop waits for the queued frames";
    gate.open();
    stopped.get();
    EXPECT_EQ(screen.received().size(), 2u);
    EXPECT_EQ(mirror.received().size(), 2u);
    EXPECT_EQ(sound.received().size(), 1u);
    EXPECT_EQ(sources.system->stops, 1) << "the sources stop with the delivery";

    delivery.deliverScreen(Samples::frame(2));
    delivery.deliverAudio(Samples::floatAudio(2, {0.f}), StreamOutputType::Audio);
    delivery.stop(); // twice is fine
    // Drains both queues, so a sample queued after the stop would have arrived by now and would
    // show in the counts.
    writer.sync([] {});
    other.sync([] {});
    EXPECT_EQ(screen.received().size(), 2u);
    EXPECT_EQ(mirror.received().size(), 2u);
    EXPECT_EQ(sound.received().size(), 1u);
}

TEST_F(StreamDeliveryTest, StoppedFromAnOutputsOwnQueueSkipsWhatIsQueuedBehindIt) {
    StreamDelivery delivery(stream, 8, &sources);
    ASSERT_FALSE(delivery.addOutput(&screen, StreamOutputType::Screen, &writer));
    delivery.start();
    // Fixes the order: the stop is queued first and the frame second, before either can run.
    Gate gate(writer);
    std::promise<void> stopped;
    // The block uses locals by reference, so the test waits for `stopped` before it goes on.
    writer.async([&] {
        delivery.stop(); // would deadlock if it waited for its own queue
        stopped.set_value();
    });
    // The delivery is still running at this point, so the frame is accepted and has to be skipped
    // later, when its block runs.
    delivery.deliverScreen(Samples::frame(0)); // queued behind the stop
    gate.open();
    stopped.get_future().get();
    writer.sync([] {});
    EXPECT_EQ(screen.received().size(), 0u);
    // A skipped frame must still give back its place.
    EXPECT_EQ(delivery.screenFramesInFlight(), 0);
}

TEST_F(StreamDeliveryTest, BlocksStillQueuedWhenTheDeliveryIsGoneReachNoOutput) {
    Gate gate(writer);
    {
        // Destroyed without stop() while the gate is closed, so its destructor must not wait for
        // the queue, and the block left behind must not rely on the delivery still being there.
        StreamDelivery delivery(stream, 8, &sources);
        ASSERT_FALSE(delivery.addOutput(&screen, StreamOutputType::Screen, &writer));
        delivery.start();
        delivery.deliverScreen(Samples::frame(0));
    }
    gate.open();
    // Lets the leftover block run before the count is checked.
    writer.sync([] {});
    EXPECT_EQ(screen.received().size(), 0u);
}

} // namespace

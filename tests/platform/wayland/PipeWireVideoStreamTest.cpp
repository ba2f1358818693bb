// The PipeWire consumer against a synthetic video node on a private daemon (scripts/pipewire-session).

#include "platform/wayland/PipeWireVideoStream.h"
#include "platform/media/HostClock.h"

#include "SyntheticVideoNode.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Received {
    uint32_t index; // the producer's frame number, read back from the pixels
    int64_t pts;
    int64_t arrival;
    bool placeholder;
    bool rowsIntact; // every row carries its own row number: stride and size were right
    int lostBefore;  // pictures the sink was told of as lost before this one
};

// Records what the stream delivers and lets the test wait for it.
class RecordingSink final : public PipeWireVideoStream::Sink {
public:
    // Row checks make sense only if the output has the producer's size: the marks are compared
    // with the output's own row number, and a scaled picture has other rows at those places.
    explicit RecordingSink(bool checkRows)
        : m_checkRows(checkRows) {}

    // Run on the PipeWire thread after each frame is recorded, before the stream goes on.
    void onEachFrame(std::function<void(const Received&)> hook) { m_hook = std::move(hook); }

    bool pipeWireWantsFrame() override { return true; }
    void pipeWireFrame(const PipeWireVideoStream::Frame& frame) override {
        const uint8_t* pixels = frame.payload->planes().front().data;
        Received r{SyntheticPicture::frameIndex(pixels),
                   frame.ptsNanoseconds,
                   HostClock::nowNanoseconds(),
                   frame.placeholder,
                   true,
                   m_lost};
        if (m_checkRows) {
            for (int y = 0; y < frame.format.height; y += 7) {
                const uint8_t* row = pixels + size_t(y) * frame.format.bytesPerRow;
                const uint8_t* last = row + (frame.format.width - 1) * 4;
                if (SyntheticPicture::rowMark(row) != (y & 0xff) ||
                    SyntheticPicture::rowMark(last) != (y & 0xff) ||
                    SyntheticPicture::frameIndex(last) != r.index)
                    r.rowsIntact = false;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_frames.push_back(r);
            m_changed.notify_all();
        }
        if (m_hook)
            m_hook(r);
    }
    void pipeWireFrameLost() override { ++m_lost; }
    void pipeWireEnded(const Error& error) override {
        std::lock_guard lock(m_mutex);
        m_ended = error;
        m_changed.notify_all();
    }

    bool waitForFrames(size_t count, std::chrono::milliseconds deadline = 10s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, deadline, [&] { return m_frames.size() >= count; });
    }
    std::optional<Error> waitForEnd(std::chrono::milliseconds deadline = 10s) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, deadline, [&] { return m_ended.has_value(); });
        return m_ended;
    }
    std::vector<Received> frames() const {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    int lost() const { return m_lost; }

private:
    const bool m_checkRows;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Received> m_frames;
    std::optional<Error> m_ended;
    std::function<void(const Received&)> m_hook;
    std::atomic<int> m_lost{0};
};

// Waits until the node is registered with the daemon.
uint32_t registeredNode(const SyntheticVideoNode& node) {
    // The id reads 0 until the daemon has registered the node. After ten seconds the wait gives up
    // and 0 is what the caller gets.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (node.nodeID() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return node.nodeID();
}

PipeWireVideoStream::Config consumerFor(const SyntheticVideoNode& node, int width, int height) {
    PipeWireVideoStream::Config config;
    // Can block for as long as the registration takes. The id has to be known before the stream is
    // opened, since the configuration names its source by it.
    config.nodeID = registeredNode(node);
    config.outputWidth = width;
    config.outputHeight = height;
    config.allowDmaBuf = false;
    return config;
}

} // namespace

TEST(PipeWireVideoStream, DeliversEveryPictureAtTheProducersRateStampedWhenItWasCaptured) {
    SyntheticVideoNode node({});
    RecordingSink sink(false);
    auto opened = PipeWireVideoStream::open(consumerFor(node, 640, 360), &sink);
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    // At 60 Hz, 90 frames are about one and a half seconds, long enough for a single late frame to
    // weigh little in the rate.
    ASSERT_TRUE(sink.waitForFrames(90))
        << "sent " << node.framesSent() << ", delivered " << sink.frames().size();
    opened.value()->stop();

    // The node is still alive here, so its log may hold frames that were never delivered. That
    // does no harm: the checks below look up delivered frames in the log, not the other way round.
    const std::vector<Received> frames = sink.frames();
    const std::vector<SyntheticVideoNode::Sent> sent = node.sent();
    // The rate the frames carry is the rate the producer sent at, whatever the machine's load
    // made of its 60 Hz timer.
    std::map<uint32_t, int64_t> sentAt;
    for (const SyntheticVideoNode::Sent& s : sent)
        sentAt[s.index] = s.hostTime;
    const double span = double(frames.back().pts - frames.front().pts);
    const double producerSpan = double(sentAt[frames.back().index] - sentAt[frames.front().index]);
    // n frames span n - 1 intervals: 90 frames at 60 Hz cover 89 intervals, about 1.483 s. The
    // producer's rate uses frame numbers instead of a count, so one lost frame lowers only this
    // side, by about 1%, which the 5% margin absorbs.
    const double rate = double(frames.size() - 1) / span * 1e9;
    const double producerRate = double(frames.back().index - frames.front().index) / producerSpan * 1e9;
    EXPECT_NEAR(rate, producerRate, producerRate * 0.05);
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GT(frames[i].pts, frames[i - 1].pts) << "frame " << i;
        EXPECT_GT(frames[i].index, frames[i - 1].index) << "frame " << i;
    }
    // A producer on the host clock keeps its capture times: each stamp is the one it sent.
    size_t matched = 0;
    // A delivered frame with no entry in the log would pass through the inner loop without any
    // check. Counting the matches turns that into a failure.
    for (const Received& r : frames) {
        for (const SyntheticVideoNode::Sent& s : sent) {
            if (s.index == r.index) {
                EXPECT_EQ(r.pts, s.pts) << "frame " << r.index;
                ++matched;
            }
        }
    }
    EXPECT_EQ(matched, frames.size());
    // Hardly anything lost between a 60 Hz producer and an idle consumer.
    EXPECT_GE(double(frames.size()), 0.95 * double(frames.back().index - frames.front().index + 1));
    // A producer that sends pictures at once must have its own first picture delivered, not the
    // placeholder meant for a silent one.
    EXPECT_FALSE(frames.front().placeholder);
}

// The PipeWire thread wakes up late, as it does on a loaded machine: a frame callback holds it
// until the producer has run out of buffers, so several pictures wait queued. Only the newest of
// them is read; the older ones are counted and the sink is told of them as lost.
// A producer that numbers its pictures, or one that leaves the number at 0.
class PipeWireLateWakeUp : public ::testing::TestWithParam<bool> {};

TEST_P(PipeWireLateWakeUp, ReadsTheNewestPictureAndCountsTheOnesItSkipped) {
    const bool numbered = GetParam();
    SyntheticVideoNode::Config producer;
    producer.numbered = numbered;
    SyntheticVideoNode node(producer);
    RecordingSink sink(false);
    std::optional<uint32_t> held;
    int sentWhileHeld = 0;
    bool producerStarved = false;
    sink.onEachFrame([&](const Received& r) {
        if (held || r.index < 3)
            return;
        held = r.index;
        const int starvedBefore = node.ticksWithoutBuffer();
        // Two pictures behind this one, then a tick that found no free buffer: by then both
        // have long reached our queue.
        producerStarved = node.waitForTick(
            [&](int sent, int withoutBuffer) {
                sentWhileHeld = sent;
                return sent >= int(r.index) + 3 && withoutBuffer > starvedBefore;
            },
            5s);
    });
    PipeWireVideoStream::Config config = consumerFor(node, 320, 180);
    config.firstFrameGrace = 60s; // no placeholder: every frame is a picture the node sent
    auto opened = PipeWireVideoStream::open(config, &sink);
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    ASSERT_TRUE(sink.waitForFrames(8))
        << "sent " << node.framesSent() << ", delivered " << sink.frames().size();
    opened.value()->stop();
    ASSERT_TRUE(producerStarved) << "sent " << node.framesSent() << ", held " << held.value_or(0);

    const std::vector<Received> frames = sink.frames();
    const PipeWireVideoStream::Statistics stats = opened.value()->statistics();
    size_t woke = 0;
    while (woke < frames.size() && frames[woke].index != *held)
        ++woke;
    ++woke;
    ASSERT_LT(woke, frames.size()) << "nothing delivered after the hold";
    // The producer sent nothing more until we gave a buffer back, which may just have let one
    // more picture in before the wake-up looked.
    EXPECT_GE(frames[woke].index, uint32_t(sentWhileHeld - 1)) << "the wake-up read a stale picture";
    EXPECT_GE(frames[woke].index - *held, 2u);
    // PipeWire may lose a picture before it reaches our queue (after the burst of buffers the
    // wake-up hands back). Numbered, every picture sent is delivered or reported lost; without
    // numbers, only the skipped ones are, and never more than were sent.
    for (size_t i = 1; i < frames.size(); ++i) {
        const int missing = int(frames[i].index - frames[i - 1].index) - 1;
        const int reported = frames[i].lostBefore - frames[i - 1].lostBefore;
        EXPECT_TRUE(numbered ? reported == missing : reported <= missing)
            << reported << " reported lost between " << frames[i - 1].index << " and " << frames[i].index;
    }
    EXPECT_GE(stats.supersededBuffers, 1);
    EXPECT_EQ(stats.supersededBuffers + stats.lostUpstream, sink.lost());
    if (!numbered) {
        EXPECT_EQ(stats.lostUpstream, 0);
    }
    EXPECT_EQ(stats.framesDropped, 0);
    EXPECT_EQ(stats.framesDelivered, int64_t(frames.size()));
    EXPECT_EQ(stats.buffers, stats.framesDelivered + stats.supersededBuffers);
}

INSTANTIATE_TEST_SUITE_P(Numbering, PipeWireLateWakeUp, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Numbered" : "Unnumbered");
                         });

// DRM format modifiers (drm_fourcc.h): the linear layout, and one we cannot read by mapping.
constexpr uint64_t kLinear = 0;
constexpr uint64_t kIntelXTiled = (uint64_t(0x01) << 56) | 1;

// A producer that has only GPU buffers to give: linear DMA-BUFs, no shared memory.
SyntheticVideoNode::Config dmaBufOnly(SyntheticVideoNode::Config producer, uint64_t modifier = kLinear) {
    producer.sharedMemory = false;
    producer.dmaBuf = SyntheticVideoNode::Config::DmaBufOffer{modifier, true};
    return producer;
}

struct LayoutCase {
    const char* name;
    SyntheticVideoNode::Memory memory;
    bool dmaBuf; // the producer offers only linear DMA-BUFs, which the consumer accepts
    int padding;
    bool chunkStrideZero;
    int chunkOffset;
    int outputWidth;
    int outputHeight;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class PipeWireLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PipeWireLayouts, PicturesArriveWhole) {
    const LayoutCase& c = GetParam();
    SyntheticVideoNode::Config producer;
    producer.memory = c.memory;
    producer.padding = c.padding;
    producer.chunkStrideZero = c.chunkStrideZero;
    producer.chunkOffset = c.chunkOffset;
    if (c.dmaBuf)
        producer = dmaBufOnly(producer);
    SyntheticVideoNode node(producer);
    const bool sameSize = c.outputWidth == producer.width && c.outputHeight == producer.height;
    RecordingSink sink(sameSize);
    PipeWireVideoStream::Config config = consumerFor(node, c.outputWidth, c.outputHeight);
    config.allowDmaBuf = c.dmaBuf;
    auto opened = PipeWireVideoStream::open(config, &sink);
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    ASSERT_TRUE(sink.waitForFrames(10));
    opened.value()->stop();
    for (const Received& r : sink.frames()) {
        EXPECT_TRUE(r.rowsIntact) << "frame " << r.index;
        EXPECT_LT(r.index, uint32_t(node.framesSent()));
    }
    const PipeWireVideoStream::Statistics stats = opened.value()->statistics();
    EXPECT_EQ(stats.corruptBuffers, 0);
    EXPECT_EQ(stats.dmaBuf, c.dmaBuf);
    EXPECT_EQ(node.sendsDmaBuf(), c.dmaBuf);
}

INSTANTIATE_TEST_SUITE_P(
    Strides, PipeWireLayouts,
    ::testing::Values(
        LayoutCase{"MemFdPacked", SyntheticVideoNode::Memory::MemFd, false, 0, false, 0, 640, 360},
        LayoutCase{"MemFdChunkStrideZero", SyntheticVideoNode::Memory::MemFd, false, 0, true, 0, 640, 360},
        LayoutCase{"MemFdPaddedRows", SyntheticVideoNode::Memory::MemFd, false, 64, false, 0, 640, 360},
        LayoutCase{"MemPtrPaddedRows", SyntheticVideoNode::Memory::MemPtr, false, 256, false, 0, 640, 360},
        LayoutCase{"MemPtrChunkStrideZero", SyntheticVideoNode::Memory::MemPtr, false, 0, true, 0, 640, 360},
        LayoutCase{"ScaledDownPadded", SyntheticVideoNode::Memory::MemFd, false, 64, false, 0, 320, 180},
        LayoutCase{"DmaBufPaddedRows", SyntheticVideoNode::Memory::MemFd, true, 64, false, 0, 640, 360},
        LayoutCase{"DmaBufChunkStrideZero", SyntheticVideoNode::Memory::MemFd, true, 0, true, 0, 640, 360},
        // A plane that starts past the buffer's first page, as a GPU allocation may place it.
        LayoutCase{"DmaBufAtAnOffset", SyntheticVideoNode::Memory::MemFd, true, 64, false, 8192 + 256, 640,
                   360},
        LayoutCase{"DmaBufScaledDown", SyntheticVideoNode::Memory::MemFd, true, 64, false, 0, 320, 180}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

class PipeWireRenegotiation : public ::testing::TestWithParam<bool> {};

TEST_P(PipeWireRenegotiation, KeepsItsFrameSizeWhenTheProducerRenegotiatesAnother) {
    const bool dmaBuf = GetParam();
    SyntheticVideoNode node(dmaBuf ? dmaBufOnly({}) : SyntheticVideoNode::Config{});
    RecordingSink sink(false);
    PipeWireVideoStream::Config config = consumerFor(node, 640, 360);
    config.allowDmaBuf = dmaBuf;
    auto opened = PipeWireVideoStream::open(config, &sink);
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    ASSERT_TRUE(sink.waitForFrames(10));
    const int before = node.framesSent();
    node.resize(800, 450);
    // Pictures sent after the change, copied out at the old frame size.
    bool after = false;
    for (size_t want = sink.frames().size() + 1; !after && sink.waitForFrames(want, 5s); ++want)
        after = sink.frames().back().index > uint32_t(before + 5);
    ASSERT_TRUE(after) << "no picture after the size change";
    opened.value()->stop();
    const PipeWireVideoStream::Statistics stats = opened.value()->statistics();
    EXPECT_EQ(stats.sourceWidth, 800);
    EXPECT_EQ(stats.sourceHeight, 450);
    EXPECT_GE(stats.formatChanges, 2);
    EXPECT_EQ(stats.corruptBuffers, 0);
    EXPECT_EQ(stats.dmaBuf, dmaBuf);
}

INSTANTIATE_TEST_SUITE_P(Memory, PipeWireRenegotiation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DmaBuf" : "SharedMemory";
                         });

// What the consumer takes when a producer offers several kinds of buffer, and what it says
// when it can take none.
struct OfferCase {
    const char* name;
    bool sharedMemory;                                             // offered by the producer
    std::optional<SyntheticVideoNode::Config::DmaBufOffer> dmaBuf; // offered too, before it
    bool consumerAllowsDmaBuf;
    enum Outcome { SharedMemory, DmaBuf, Refused } outcome;
    const char* says = nullptr; // what a refusal's message names
};

void PrintTo(const OfferCase& c, std::ostream* os) {
    *os << c.name;
}

class PipeWireOffers : public ::testing::TestWithParam<OfferCase> {};

TEST_P(PipeWireOffers, TakesTheCheapestReadableBufferOrRefusesClearly) {
    const OfferCase& c = GetParam();
    SyntheticVideoNode::Config producer;
    producer.sharedMemory = c.sharedMemory;
    producer.dmaBuf = c.dmaBuf;
    SyntheticVideoNode node(producer);
    RecordingSink sink(true);
    PipeWireVideoStream::Config config = consumerFor(node, producer.width, producer.height);
    config.allowDmaBuf = c.consumerAllowsDmaBuf;
    config.firstFrameGrace = 60s; // no placeholder: every frame seen is a picture that was read
    const auto started = std::chrono::steady_clock::now();
    auto opened = PipeWireVideoStream::open(config, &sink);
    if (c.outcome == OfferCase::Refused) {
        ASSERT_FALSE(opened) << "streamed " << (opened.value()->statistics().dmaBuf ? "DMA-BUFs" : "memory");
        EXPECT_TRUE(opened.error().message.contains(QLatin1String(c.says)))
            << opened.error().message.toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - started, config.startTimeout / 2)
            << "a refusal is known at once, not by waiting for the start to time out";
        EXPECT_TRUE(sink.frames().empty());
        return;
    }
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    ASSERT_TRUE(sink.waitForFrames(5));
    opened.value()->stop();
    const bool dmaBuf = c.outcome == OfferCase::DmaBuf;
    EXPECT_EQ(opened.value()->statistics().dmaBuf, dmaBuf);
    EXPECT_EQ(node.sendsDmaBuf(), dmaBuf);
    for (const Received& r : sink.frames())
        EXPECT_TRUE(r.rowsIntact) << "frame " << r.index;
}

using Offer = SyntheticVideoNode::Config::DmaBufOffer;
INSTANTIATE_TEST_SUITE_P(
    Negotiation, PipeWireOffers,
    ::testing::Values(
        // Already mapped once and in cached memory, where a DMA-BUF is mapped per buffer, synced
        // per frame and may be write-combined GPU memory that the CPU reads slowly.
        OfferCase{"SharedMemoryOverLinearDmaBuf", true, Offer{kLinear, true}, true, OfferCase::SharedMemory},
        OfferCase{"SharedMemoryOverTiledDmaBuf", true, Offer{kIntelXTiled, true}, true,
                  OfferCase::SharedMemory},
        OfferCase{"LinearDmaBufWhenThatIsAll", false, Offer{kLinear, true}, true, OfferCase::DmaBuf},
        OfferCase{"OnlyTiledDmaBuf", false, Offer{kIntelXTiled, true}, true, OfferCase::Refused,
                  "no format Lumora can read"},
        OfferCase{"OnlyDmaBufToAConsumerRefusingThem", false, Offer{kLinear, true}, false, OfferCase::Refused,
                  "no format Lumora can read"},
        OfferCase{"DmaBufTheExporterWillNotMap", false, Offer{kLinear, true, false}, true, OfferCase::Refused,
                  "mapping a DMA-BUF failed"},
        // A producer that does not mark its modifier mandatory matches our shared-memory format
        // with a tiled layout attached; reading that as rows would be garbage.
        OfferCase{"TiledModifierNotMarkedMandatory", false, Offer{kIntelXTiled, false}, true,
                  OfferCase::Refused, "DRM format modifier 0x0100000000000001"}),
    [](const ::testing::TestParamInfo<OfferCase>& info) { return info.param.name; });

TEST(PipeWireVideoStream, MapsAProducersOwnClockOntoTheHostClockKeepingItsSpacing) {
    SyntheticVideoNode::Config producer;
    producer.clock = SyntheticVideoNode::Clock::OwnFromZero;
    SyntheticVideoNode node(producer);
    RecordingSink sink(false);
    auto opened = PipeWireVideoStream::open(consumerFor(node, 640, 360), &sink);
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    ASSERT_TRUE(sink.waitForFrames(30));
    opened.value()->stop();
    const std::vector<Received> frames = sink.frames();
    // Keyed by frame number, so a lost frame cannot shift the comparison of the later ones.
    std::map<uint32_t, int64_t> producerTime;
    for (const SyntheticVideoNode::Sent& s : node.sent())
        producerTime[s.index] = s.pts;
    for (size_t i = 0; i < frames.size(); ++i) {
        // The arrival is read inside the sink, after the stream has stamped the frame, so a stamp
        // above it would lie in the future. The next check allows at most 100 ms the other way.
        EXPECT_LE(frames[i].pts, frames[i].arrival);
        EXPECT_GT(frames[i].pts, frames[i].arrival - 100'000'000) << "stamp far from its arrival";
        if (i > 0) {
            EXPECT_GT(frames[i].pts, frames[i - 1].pts);
        }
    }
    // Past the first few (while the offset settles on the least delayed buffer) the spacing of
    // the stamps is the producer's.
    for (size_t i = 6; i < frames.size(); ++i) {
        // Uses the numbers actually delivered: if frame 11 is lost between 10 and 12, the
        // producer's step is about 33 ms and the stamps must be that far apart too, within 2 ms.
        const int64_t producerStep = producerTime[frames[i].index] - producerTime[frames[i - 1].index];
        EXPECT_NEAR(double(frames[i].pts - frames[i - 1].pts), double(producerStep), 2e6) << "frame " << i;
    }
}

TEST(PipeWireVideoStream, AStillProducerStillGetsTheTakeAFirstFrame) {
    SyntheticVideoNode::Config producer;
    producer.still = true;
    SyntheticVideoNode node(producer);
    RecordingSink sink(false);
    PipeWireVideoStream::Config config = consumerFor(node, 320, 180);
    config.firstFrameGrace = 300ms;
    // Taken before the stream opens, so the 300 ms of grace cannot run out earlier than this time
    // plus 300 ms, however long opening takes.
    const int64_t openedAt = HostClock::nowNanoseconds();
    auto opened = PipeWireVideoStream::open(config, &sink);
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    ASSERT_TRUE(sink.waitForFrames(1));
    const Received first = sink.frames().front();
    EXPECT_TRUE(first.placeholder);
    EXPECT_GE(first.pts, openedAt + 300'000'000);
    opened.value()->stop();
    // Exactly one: the placeholder is not repeated while the producer stays silent.
    EXPECT_EQ(sink.frames().size(), 1u);
    EXPECT_TRUE(opened.value()->statistics().placeholderSent);
}

TEST(PipeWireVideoStream, TellsTheSinkWhenTheNodeGoesAway) {
    SyntheticVideoNode node({});
    RecordingSink sink(false);
    auto opened = PipeWireVideoStream::open(consumerFor(node, 640, 360), &sink);
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    // Frames must be flowing first; otherwise the node's end could show up as a failed start
    // instead of as a report to the sink.
    ASSERT_TRUE(sink.waitForFrames(3));
    node.destroy();
    const std::optional<Error> ended = sink.waitForEnd();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->message.contains(QStringLiteral("screen"))) << ended->message.toStdString();
    opened.value()->stop();
}

// The remote a portal hands over is a socket to the daemon; when the daemon goes, or the
// desktop behind the remote, the connection closes under a running stream.
TEST(PipeWireVideoStream, TellsTheSinkWhenItsRemoteClosesMidStreamAndStillStops) {
    SyntheticVideoNode node({});
    const QByteArray path = qgetenv("PIPEWIRE_RUNTIME_DIR") + "/pipewire-0";
    const int remote = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(remote, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly smaller, so at least one zero byte of the cleared address remains after the path as
    // its terminator.
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::connect(remote, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << path.constData();
    // Shutting down acts on the connection itself and so reaches the stream's descriptor as well.
    // Closing this duplicate alone would not, because the other descriptor keeps the socket open.
    const int severed = fcntl(remote, F_DUPFD_CLOEXEC, 0); // the same connection, kept by the test

    RecordingSink sink(false);
    PipeWireVideoStream::Config config = consumerFor(node, 320, 180);
    config.remoteFd = remote;
    auto opened = PipeWireVideoStream::open(config, &sink);
    ASSERT_TRUE(opened) << opened.error().message.toStdString();
    ASSERT_TRUE(sink.waitForFrames(3));
    ::shutdown(severed, SHUT_RDWR);
    const std::optional<Error> ended = sink.waitForEnd();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->message.contains(QLatin1String("went away"))) << ended->message.toStdString();
    // Stopping must also return when the connection is already dead.
    opened.value()->stop();
    ::close(severed);
}

TEST(PipeWireVideoStream, FailsWithAMessageWhenTheRemoteIsDeadOrTheNodeNeverStreams) {
    {
        // A connected pair gives a valid descriptor whose peer is gone, so the failure comes from
        // the connection and the node id never matters.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ::close(pair[1]); // the daemon side is gone before we start
        RecordingSink sink(false);
        PipeWireVideoStream::Config config;
        config.remoteFd = pair[0];
        config.nodeID = 12345;
        config.outputWidth = 64;
        config.outputHeight = 64;
        config.startTimeout = 3s;
        auto opened = PipeWireVideoStream::open(config, &sink);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().message.contains(QStringLiteral("PipeWire")))
            << opened.error().message.toStdString();
    }
    {
        RecordingSink sink(false);
        PipeWireVideoStream::Config config;
        config.nodeID = 987654; // no such node
        config.outputWidth = 64;
        config.outputHeight = 64;
        config.startTimeout = 1s;
        // Here no remote is given and only the node is missing, so the one-second start limit has
        // to end the wait. Five seconds leave room for a slow machine.
        const auto started = std::chrono::steady_clock::now();
        auto opened = PipeWireVideoStream::open(config, &sink);
        ASSERT_FALSE(opened);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the wait is bounded";
    }
}

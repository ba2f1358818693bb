// Copy-out cost and first-frame latency of the PipeWire consumer.
//
// usage (inside scripts/pipewire-session): lumora-bench-pipewire [seconds]
// For each case a synthetic BGRx node at 60 fps streams to the consumer; reported are the frames
// delivered against those sent, the consumer's copy-out time per frame (mean and worst, from the
// stream's own statistics), and the time from open() to the first picture. The median copy-out
// comes from the same copy routine run over one mapped frame a few hundred times, beside the
// routine it replaced.

#include "platform/media/HostClock.h"
#include "platform/wayland/FramePool.h"
#include "platform/wayland/PictureCopy.h"
#include "platform/wayland/PipeWireVideoStream.h"

#include "SyntheticVideoNode.h"

#include <libyuv/planar_functions.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

class CountingSink final : public PipeWireVideoStream::Sink {
public:
    bool pipeWireWantsFrame() override { return true; }
    void pipeWireFrame(const PipeWireVideoStream::Frame&) override { ++frames; }
    void pipeWireFrameLost() override {}
    void pipeWireEnded(const Error&) override { ended = true; }
    std::atomic<int> frames{0};
    std::atomic<bool> ended{false};
};

struct Case {
    const char* name;
    int sourceWidth, sourceHeight, padding;
    int outputWidth, outputHeight;
};

struct Spread {
    double median, p95, worst;
};

Spread spreadOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

// The copy routine alone over a frame in shared memory, as a producer's MemFd buffer maps, into
// frames taken in turn as the pool hands them out. Beside it, in the same run and interleaved
// with it so that both see the same load, the routine it replaced: libyuv's row copy.
void medianCopy(const Case& c) {
    const int stride = c.sourceWidth * 4 + c.padding;
    const size_t bytes = size_t(stride) * c.sourceHeight;
    const int fd = memfd_create("bench-frame", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0)
        return;
    auto* source = static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    for (size_t i = 0; i < bytes; ++i)
        source[i] = uint8_t(i * 7);
    constexpr int kPoolFrames = 11; // the stream's pool at the recorder's queue depth
    const std::shared_ptr<FramePool> pool =
        FramePool::create(size_t(c.outputWidth) * c.outputHeight * 4, kPoolFrames);
    std::vector<std::shared_ptr<FramePool::Frame>> frames;
    for (int i = 0; i < kPoolFrames; ++i)
        frames.push_back(pool->acquire());
    const SourcePicture picture{source, bytes, c.sourceWidth, c.sourceHeight, stride};
    const bool scaled = c.sourceWidth != c.outputWidth || c.sourceHeight != c.outputHeight;
    std::vector<double> now;
    std::vector<double> before;
    for (int i = 0; i < 300; ++i) {
        uint8_t* out = frames[i % kPoolFrames]->data();
        int64_t t0 = HostClock::nowNanoseconds();
        PictureCopy::copyInto(picture, out, c.outputWidth, c.outputHeight);
        now.push_back(double(HostClock::nowNanoseconds() - t0) / 1e6);
        if (scaled)
            continue;
        out = frames[(i + kPoolFrames / 2) % kPoolFrames]->data();
        t0 = HostClock::nowNanoseconds();
        libyuv::ARGBCopy(source, stride, out, c.outputWidth * 4, c.outputWidth, c.outputHeight);
        before.push_back(double(HostClock::nowNanoseconds() - t0) / 1e6);
    }
    const Spread n = spreadOf(now);
    std::printf("  copy routine alone: median %.2f ms, p95 %.2f ms, worst %.2f ms\n", n.median, n.p95,
                n.worst);
    if (!before.empty()) {
        const Spread b = spreadOf(before);
        std::printf("  libyuv row copy (the routine before): median %.2f ms, p95 %.2f ms, worst %.2f ms\n",
                    b.median, b.p95, b.worst);
    }
    munmap(source, bytes);
    ::close(fd);
}

void run(const Case& c, double seconds) {
    SyntheticVideoNode::Config node;
    node.width = c.sourceWidth;
    node.height = c.sourceHeight;
    node.padding = c.padding;
    SyntheticVideoNode producer(node);
    while (producer.nodeID() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a benchmark, not a test: polling is fine
    CountingSink sink;
    PipeWireVideoStream::Config config;
    config.nodeID = producer.nodeID();
    config.outputWidth = c.outputWidth;
    config.outputHeight = c.outputHeight;
    config.allowDmaBuf = false;
    const int sentBefore = producer.framesSent();
    auto opened = PipeWireVideoStream::open(config, &sink);
    if (!opened) {
        std::printf("%s: %s\n", c.name, opened.error().message.toUtf8().constData());
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    opened.value()->stop();
    const PipeWireVideoStream::Statistics s = opened.value()->statistics();
    const int sent = producer.framesSent() - sentBefore;
    std::printf(
        "%s: %d of %d frames delivered (%.1f %%); copy-out mean %.2f ms, worst %.2f ms; first frame %.1f ms "
        "after open\n",
        c.name, sink.frames.load(), sent, 100.0 * sink.frames.load() / std::max(1, sent),
        double(s.copyNanosecondsTotal) / std::max<int64_t>(1, s.framesDelivered) / 1e6,
        double(s.copyNanosecondsMax) / 1e6, double(s.firstFrameNanoseconds) / 1e6);
    medianCopy(c);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const Case cases[] = {
        {"1920x1080 SHM, packed, copied as is", 1920, 1080, 0, 1920, 1080},
        {"1920x1080 SHM, padded rows, copied as is", 1920, 1080, 256, 1920, 1080},
        {"2560x1440 SHM scaled to 1920x1080", 2560, 1440, 0, 1920, 1080},
    };
    for (const Case& c : cases)
        run(c, seconds);
    return 0;
}

#include "platform/writer/PacketInterleaver.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>
#include <map>

namespace {

constexpr int64_t kWindow = 1000;
constexpr int64_t kUnstarted = 500;
constexpr int64_t kStep = 20; // every track delivers a packet this often, stamped at its own time

// The picture (track 0) arrives on time; track 1 delivers its packets `lag` after their time,
// in bursts of `burst`, or never when `lag` is negative.
struct Case {
    const char* name;
    int64_t lag;
    int64_t burst;
    int64_t maxSpread; // between the tracks' latest packets at any point of the written order
    int64_t maxHeld;   // of the picture, what waits in memory at any moment
};

class PacketInterleaverTest : public ::testing::TestWithParam<Case> {};

TEST_P(PacketInterleaverTest, WritesInTimeOrderWithinTheWindowAndNeverLosesAPacket) {
    const Case c = GetParam();
    PacketInterleaver interleaver(2, kWindow, kUnstarted);
    std::map<int, int64_t> written;            // latest stamp written, by track
    std::map<int, std::vector<int64_t>> order; // stamps written, by track
    int64_t spread = 0, held = 0, pictureIn = 0;
    const auto take = [&](bool draining) {
        while (auto next = interleaver.pop(draining)) {
            const int64_t at = next->packet->pts;
            order[next->track].push_back(at);
            written[next->track] = at;
            // The end of the take, where the late track never delivers its last stretch, is not judged.
            if (written.size() == 2 && !draining)
                spread = std::max(spread, std::abs(written[0] - written[1]));
        }
    };
    const auto push = [&](int track, int64_t at) {
        ffmpeg::PacketPtr packet = ffmpeg::makePacket();
        packet->pts = at;
        interleaver.push(track, at, std::move(packet));
    };
    constexpr int64_t kEnd = 6000;
    for (int64_t now = 0; now <= kEnd; now += kStep) {
        push(0, now);
        pictureIn = now;
        if (c.lag >= 0 && now >= c.lag && (now - c.lag) % c.burst == 0)
            for (int64_t at = now - c.lag - c.burst + kStep; at <= now - c.lag; at += kStep)
                if (at >= 0)
                    push(1, at);
        take(false);
        held = std::max(held, pictureIn - (written.count(0) ? written[0] : -kStep));
    }
    take(true);
    EXPECT_LE(spread, c.maxSpread);
    EXPECT_LE(held, c.maxHeld);
    for (const auto& [track, stamps] : order)
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << "track " << track;
    EXPECT_EQ(order[0].size(), size_t(kEnd / kStep + 1)) << "every picture packet is written";
    if (c.lag >= 0) {
        EXPECT_EQ(order[1].size(), size_t((kEnd - c.lag) / c.burst * c.burst / kStep + 1)) << "every sound packet";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lags, PacketInterleaverTest,
    ::testing::Values(Case{"OnTime", 0, kStep, kStep, 2 * kStep},
                      Case{"BurstsWithinTheWindow", 200, 600, kStep, 800 + kStep},
                      // Until its first packet the late track is waited for only kUnstarted.
                      Case{"LateByLessThanTheWindow", 900, kStep, 900 - kUnstarted, 900 + kStep},
                      // Beyond the window the picture goes on: the late track lands only what it
                      // is late beyond the window from it.
                      Case{"LateBeyondTheWindow", 1800, 400, 800 + 400 + 3 * kStep, kWindow + 2 * kStep},
                      Case{"NeverSends", -1, kStep, 0, kUnstarted + 2 * kStep}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Runs inside a headless session: its PulseAudio has the null sink "speakers" as default.

#include "platform/playback/PlaybackEngine.h"
#include "platform/playback/PulseAudioOutput.h"

#include "TestMovies.h"
#include "WaitFor.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace testmovies;

namespace {

TEST(PlaybackSound, BothTracksReachTheSpeakersTogether) {
    QTemporaryDir dir;
    QString path = dir.filePath("rec.mov");
    ASSERT_EQ(makeMovie(path, MovieSpec{.seconds = 2.0, .tones = {{300, 1}, {1200, 2}}}), QString());

    // What the speakers play, as heard on their monitor.
    QProcess monitor;
    monitor.start("parec", {"--device=speakers.monitor", "--format=float32le", "--rate=48000", "--channels=2",
                            "--latency-msec=20", "--raw"});
    ASSERT_TRUE(monitor.waitForStarted(10'000));
    QByteArray raw;
    // Listening once the monitor delivers (silence, so far).
    ASSERT_TRUE(waitFor([&] {
        raw += monitor.readAllStandardOutput();
        return !raw.isEmpty();
    }, std::chrono::seconds(10)));

    PlaybackEngine player(std::make_unique<PulseAudioOutput>());
    ASSERT_TRUE(player.open(path)) << player.errorString().toStdString();
    ASSERT_TRUE(player.hasSound()) << "the session's speakers are there";
    QSignalSpy frames(&player, &PlaybackEngine::frameChanged);
    player.play();
    ASSERT_TRUE(waitFor([&] { return !player.isPlaying(); }, std::chrono::seconds(20)));
    EXPECT_GT(frames.count(), 10);

    // Keep listening until a second and a half of sound has come through (the sink's latency
    // puts the end of the sound after the end of the picture).
    waitFor([&] {
        raw += monitor.readAllStandardOutput();
        return raw.size() >= qsizetype(48000 * 2 * sizeof(float) * 3 / 2) &&
               QByteArray(raw.right(4800 * 8)).count('\0') == 4800 * 8;
    }, std::chrono::seconds(10));
    monitor.terminate();
    monitor.waitForFinished(10'000);
    raw += monitor.readAllStandardOutput();

    std::vector<float> heard(size_t(raw.size()) / sizeof(float));
    std::memcpy(heard.data(), raw.constData(), heard.size() * sizeof(float));
    // Only the stretch that sounds: the capture also holds silence before and after.
    auto loud = [](float v) { return std::abs(v) > 1e-4f; };
    auto first = std::find_if(heard.begin(), heard.end(), loud);
    auto last = std::find_if(heard.rbegin(), heard.rend(), loud).base();
    ASSERT_LT(first, last) << "nothing was heard";
    size_t begin = size_t(first - heard.begin()) & ~size_t(1);
    heard = std::vector<float>(heard.begin() + std::ptrdiff_t(begin), last);
    heard.resize(heard.size() & ~size_t(1));
    ASSERT_GT(heard.size(), 48000u * 2) << "a second of sound at least";
    for (int channel : {0, 1}) {
        EXPECT_GT(toneAmplitude(heard, channel, 300), 0.05) << "microphone track, channel " << channel;
        EXPECT_GT(toneAmplitude(heard, channel, 1200), 0.05) << "system audio track, channel " << channel;
    }
}

} // namespace

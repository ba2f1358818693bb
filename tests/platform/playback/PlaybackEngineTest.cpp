/*
 * Plays small generated movies through PlaybackEngine while the test acts as the sound device. The
 * fixture writes a movie into its temporary directory and builds an engine around a
 * FakeAudioOutput whose state it shares, so a test can drain sound and inspect the stream.
 * Pictures arrive asynchronously, which is why checks on frames sit behind waitFor. Generated
 * tones and a brightness ramp let the tests tell which track was heard and which frame is shown.
 */
#include "platform/playback/PlaybackEngine.h"

#include "FakeAudioOutput.h"
#include "TestMovies.h"
#include "WaitFor.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testmovies;

namespace {

class PlaybackEngineTest : public ::testing::Test {
protected:
    // A failed generation is recorded but does not stop the test; the path is returned regardless
    // and opening it is left to fail.
    QString movie(const QString& name, const MovieSpec& spec) {
        QString path = m_dir.filePath(name);
        QString problem = makeMovie(path, spec);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        return path;
    }
    // Each call replaces m_audio, so it refers to the latest engine's output and is null until the
    // first call. The engine owns the fake, while the shared state stays readable from the test.
    std::unique_ptr<PlaybackEngine> engine(bool deviceAvailable = true) {
        m_audio = std::make_shared<FakeAudioOutput::State>();
        m_audio->available = deviceAvailable;
        return std::make_unique<PlaybackEngine>(std::make_unique<FakeAudioOutput>(m_audio));
    }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeAudioOutput::State> m_audio;
};

// Mean of the green channel, which carries the luma of a grey picture.
double meanGrey(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qGreen(image.pixel(x, y));
    return sum / (image.width() * image.height());
}

TEST_F(PlaybackEngineTest, OpensPausedOnTheFirstPictureAndNeverStartsByItself) {
    QString path = movie("rec.mov", MovieSpec{.seconds = 1.0});
    auto player = engine();
    ASSERT_TRUE(player->open(path)) << player->errorString().toStdString();
    EXPECT_NEAR(player->duration(), 1.0, 0.05);
    EXPECT_EQ(player->videoSize(), QSize(320, 240));
    EXPECT_EQ(player->audioTrackCount(), 2);
    // open() returning true does not mean that a picture is there yet.
    ASSERT_TRUE(waitFor([&] { return !player->currentFrame().isNull(); }));
    EXPECT_EQ(player->currentFrame().size(), QSize(320, 240));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->position(), 0.0);
    // drain() returns 0 for a suspended stream, so a nonzero result would mean that opening had
    // resumed the sound.
    EXPECT_EQ(FakeAudioOutput::drain(*m_audio, 4800), 0) << "the sound stays suspended";
}

TEST_F(PlaybackEngineTest, PlaysBothAudioTracksTogetherAndStopsAtTheEnd) {
    QString path = movie("rec.mov", MovieSpec{.seconds = 1.0, .tones = {{440, 1}, {1000, 2}}});
    auto player = engine();
    ASSERT_TRUE(player->open(path));
    QSignalSpy frames(player.get(), &PlaybackEngine::frameChanged);
    player->play();
    EXPECT_TRUE(player->isPlaying());
    // Nothing else pulls from the fake output, so the wait itself has to drain it for sound to be
    // consumed.
    ASSERT_TRUE(waitFor([&] {
        FakeAudioOutput::drain(*m_audio, 1024);
        return !player->isPlaying();
    }));
    EXPECT_NEAR(player->position(), 1.0, 0.05);
    EXPECT_GT(frames.count(), 5) << "pictures kept coming while playing";
    ASSERT_GT(m_audio->played.size(), 48000u / 2) << "half a second of sound at least";
    // Each tone sits on its own track, yet both must be present in both channels, which proves
    // mixing rather than one track per side.
    for (int channel : {0, 1}) {
        EXPECT_GT(toneAmplitude(m_audio->played, channel, 440), 0.04) << "microphone";
        EXPECT_GT(toneAmplitude(m_audio->played, channel, 1000), 0.04) << "system audio";
    }
    EXPECT_TRUE(m_audio->suspended);
}

TEST_F(PlaybackEngineTest, SeekingWhilePausedShowsThePictureAtTheTarget) {
    constexpr int fps = 25;
    QString path = movie("ramp.mov", MovieSpec{.seconds = 2.0, .fps = fps, .picture = "ramp", .tones = {}});
    auto player = engine();
    ASSERT_TRUE(player->open(path));
    // The targets jump forwards and backwards and include 1.96, the start of the last of 50
    // frames, and 0.0, the first.
    for (double target : {1.2, 0.52, 1.96, 0.0}) {
        player->seek(target);
        ASSERT_TRUE(waitFor([&] { return std::abs(player->frameTime() - target) < 1e-6; })) << target;
        // The small addend keeps a product that lands just under a whole number from being cut to
        // the frame before. For 1.2 the result is frame 30.
        int frame = int(target * fps + 1e-9);
        // The ramp brightens by 4 luma steps per frame, about 4.66 after scaling by 255/219, so a
        // tolerance of 2 still tells neighbouring frames apart. Frame 30 is expected at about
        // 139.7.
        EXPECT_NEAR(meanGrey(player->currentFrame()), 4.0 * frame * 255.0 / 219.0, 2.0) << "at " << target;
        EXPECT_FALSE(player->isPlaying());
        EXPECT_DOUBLE_EQ(player->position(), target);
    }
}

TEST_F(PlaybackEngineTest, WithoutASoundDeviceThePicturePlaysAlone) {
    QString path = movie("rec.mov", MovieSpec{.seconds = 0.6});
    auto player = engine(/*deviceAvailable=*/false);
    ASSERT_TRUE(player->open(path));
    EXPECT_FALSE(player->hasSound());
    QSignalSpy frames(player.get(), &PlaybackEngine::frameChanged);
    player->play();
    // No draining here: the fake refused to start, so playback has to advance and reach its end
    // without anyone pulling sound.
    ASSERT_TRUE(waitFor([&] { return !player->isPlaying(); }));
    EXPECT_GT(frames.count(), 3);
    EXPECT_NEAR(player->position(), 0.6, 0.05);
}

TEST_F(PlaybackEngineTest, PlayingStaysInsideTheBounds) {
    QString path = movie("rec.mov", MovieSpec{.seconds = 2.0, .tones = {}});
    auto player = engine();
    ASSERT_TRUE(player->open(path));
    player->setBounds(0.5, 0.9);
    player->play(); // from 0, outside the bounds: starts at their start
    ASSERT_TRUE(waitFor([&] { return !player->isPlaying(); }));
    // The position ends exactly on the upper bound, while the picture shown must be from before
    // it: frames belong to the range from 0.5 up to but excluding 0.9.
    EXPECT_NEAR(player->position(), 0.9, 1e-6);
    EXPECT_GE(player->frameTime(), 0.5);
    EXPECT_LT(player->frameTime(), 0.9);
}

// An idle engine lets its decoder and sound stream go, keeps the picture, and picks up where it
// stood: a play or a seek after idling shows the right pictures and sound again.
TEST_F(PlaybackEngineTest, IdlingReleasesTheDecoderAndPlaybackPicksUpWhereItStood) {
    constexpr int fps = 25;
    QString path =
        movie("ramp.mov", MovieSpec{.seconds = 2.0, .fps = fps, .picture = "ramp", .tones = {{440, 1}}});
    auto player = engine();
    ASSERT_TRUE(player->open(path));
    player->seek(1.2);
    ASSERT_TRUE(waitFor([&] { return std::abs(player->frameTime() - 1.2) < 1e-6; }));
    const QImage shown = player->currentFrame();

    // The limit follows the engine's own constant plus 5 seconds of slack, so changing the idle
    // time does not break the test.
    ASSERT_TRUE(waitFor([&] { return !player->isDecoderOpen(); },
                        std::chrono::milliseconds(PlaybackEngine::kIdleReleaseMs + 5000)))
        << "a paused engine keeps its decoder";
    EXPECT_FALSE(m_audio->running) << "nor the sound stream";
    EXPECT_EQ(player->currentFrame(), shown) << "the picture on screen stays";
    EXPECT_DOUBLE_EQ(player->position(), 1.2);
    EXPECT_TRUE(player->hasVideo());
    EXPECT_EQ(player->audioTrackCount(), 1);

    player->play();
    EXPECT_TRUE(player->isDecoderOpen());
    // Waits for a picture later than 1.2, since the kept one would satisfy a check for 1.2 without
    // any decoding.
    ASSERT_TRUE(waitFor([&] {
        FakeAudioOutput::drain(*m_audio, 1024);
        return player->frameTime() > 1.2 + 1e-6;
    }));
    EXPECT_LT(player->frameTime(), 1.7) << "it went on from 1.2 s, not from the start";
    EXPECT_GT(m_audio->played.size(), 0u) << "with sound";
    player->pause();

    // Releases at once instead of sitting out the idle time again. The seek that follows therefore
    // starts without an open decoder.
    player->releaseIdle();
    EXPECT_FALSE(player->isDecoderOpen());
    player->seek(0.52);
    ASSERT_TRUE(waitFor([&] { return std::abs(player->frameTime() - 0.52) < 1e-6; }));
    // 0.52 s at 25 fps is frame 13, a grey of about 60.5.
    EXPECT_NEAR(meanGrey(player->currentFrame()), 4.0 * 13 * 255.0 / 219.0, 2.0)
        << "the exact picture after a seek";
}

TEST_F(PlaybackEngineTest, AFileThatIsNoMovieIsRefusedWithAReason) {
    QString path = m_dir.filePath("junk.mov");
    QFile junk(path);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The file exists and can be read, so the refusal must come from its content and not from a
    // missing path.
    junk.write(QByteArray(1000, 'x'));
    junk.close();
    auto player = engine();
    EXPECT_FALSE(player->open(path));
    EXPECT_TRUE(player->errorString().contains(path));
    player->play(); // harmless
    EXPECT_FALSE(player->isPlaying());
}

} // namespace

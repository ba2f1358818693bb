#include "CrashEndToEnd.h"

#include <unistd.h>

using namespace CrashEndToEnd;

namespace {

class LumoraKilled : public Session {};

// kill -9 mid-take (a crash, the out-of-memory killer): what reached the disk plays as it is, up
// to its last fragment, and the next launch finishes it into a standard movie and reviews it.
TEST_F(LumoraKilled, AKilledTakePlaysAndTheNextLaunchRecoversIt) {
    launch();
    startTake();
    const QString file = take();
    ASSERT_FALSE(file.isEmpty());
    ASSERT_TRUE(waitFor([&] { return listed().size() == 1; })) << "a take is listed while it is written";
    constexpr double kSeconds = 8;
    recordFor(kSeconds);
    ::kill(static_cast<pid_t>(m_lumora.processId()), SIGKILL);
    ASSERT_TRUE(m_lumora.waitForFinished(20000));

    const Playable left = playable(file);
    EXPECT_GE(left.videoSeconds, kSeconds - 2)
        << "at most the last fragment and the encoder's delay are lost";
    EXPECT_EQ(left.audioChannels, (std::vector<int>{1, 2})) << "microphone and system audio";
    EXPECT_TRUE(left.decodesCleanly) << left.decodeErrors.toStdString();
    ASSERT_EQ(listed().size(), 1u);

    expectRecoveredAtNextLaunch(file);
    const Playable recovered = playable(file);
    EXPECT_GE(recovered.videoSeconds, left.videoSeconds - 0.05);
    EXPECT_EQ(recovered.audioChannels, (std::vector<int>{1, 2}));
    EXPECT_TRUE(recovered.decodesCleanly) << recovered.decodeErrors.toStdString();
}

// Killed before its first fragment reached the disk (during the countdown, or in the take's first
// second): the file is empty, nothing was recorded, and the next launch removes it without a word.
TEST_F(LumoraKilled, AnEmptyTakeIsRemovedQuietlyAtTheNextLaunch) {
    launch();
    startTake();
    const QString file = take();
    ASSERT_FALSE(file.isEmpty());
    ASSERT_TRUE(waitFor([&] { return listed().size() == 1; })) << "a take is listed while it is written";
    ::kill(static_cast<pid_t>(m_lumora.processId()), SIGKILL);
    ASSERT_TRUE(m_lumora.waitForFinished(20000));
    if (QFileInfo(file).size() != 0)
        GTEST_SKIP() << "the first fragment reached the disk before the kill";

    launch();
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(file) && listed().empty(); }, 30s))
        << "the empty take was left behind";
    waitForPanel();
    const qint64 pid = m_lumora.processId();
    EXPECT_FALSE(waitFor([&] { return hasWindowNamed(pid, "could not be recovered"); }, 3s))
        << "an empty take is no recording to tell about";
}

} // namespace

namespace {

// Lumora with its recordings folder on a tmpfs of the given size, private to it (a mount
// namespace of its own); the test looks into it through the process.
class LumoraOnASmallDisk : public Session {
protected:
    void launchOnDisk(const char* size) {
        QDir().mkpath(m_folder);
        m_lumora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_lumora.start("unshare", {"-m", "--propagation", "private", "sh", "-c",
                                   "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && exec \"$3\"", "sh", size,
                                   m_folder, QStringLiteral(LUMORA_BINARY)});
        ASSERT_TRUE(m_lumora.waitForStarted());
        // The shell execs Lumora once the disk is there: the same process.
        waitForPanel();
    }
    // A path inside Lumora's mount namespace, as this process can read it.
    QString seen(const QString& path) const {
        return QStringLiteral("/proc/%1/root%2").arg(m_lumora.processId()).arg(path);
    }
    QString inside(const QString& program, const QStringList& args, QString* errors = nullptr) {
        return run("nsenter",
                   QStringList{"-t", QString::number(m_lumora.processId()), "-m", "--", program} + args,
                   errors);
    }
    // Another application painting every frame, so that the take has pictures to keep.
    void paintEveryFrame() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        m_animation.setProcessEnvironment(env);
        m_animation.start(QStringLiteral(LUMORA_TEST_ANIMATION),
                          {"--mode", "full", "--geometry", "640x360+600+300"});
        ASSERT_TRUE(m_animation.waitForStarted());
    }
    QStringList takesInside() {
        return inside("ls", {m_folder}).split('\n', Qt::SkipEmptyParts).filter(".mov");
    }
};

// Not room for a short take and the reserve: the start is refused and nothing is created.
TEST_F(LumoraOnASmallDisk, StartIsRefusedWithoutRoomForAShortTake) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a private tmpfs needs root";
    launchOnDisk("60M");
    QProcess::execute("xdotool", {"key", "ctrl+alt+r"});
    ASSERT_TRUE(
        waitFor([&] { return hasWindowNamed(m_lumora.processId(), "Couldn't start recording"); }, 20s));
    EXPECT_TRUE(takesInside().isEmpty());
}

// The disk fills up mid-take: the take is stopped while the reserve is still there, saved and
// reviewed, and the file plays.
TEST_F(LumoraOnASmallDisk, TakeIsStoppedAndSavedBeforeTheDiskIsFull) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a private tmpfs needs root";
    launchOnDisk("300M");
    QProcess::execute("xdotool", {"key", "ctrl+alt+r"});
    ASSERT_TRUE(waitFor([&] { return !takesInside().isEmpty(); }, 20s)) << "the take did not start";
    recordFor(2.0);
    // Something else fills the disk until 40 MB are left, under the reserve of a 1080p60 take.
    const QStringList fs = inside("stat", {"-f", "-c", "%a %S", m_folder}).split(' ');
    ASSERT_EQ(fs.size(), 2);
    const qint64 free = fs[0].toLongLong() * fs[1].trimmed().toLongLong();
    inside("fallocate", {"-l", QString::number(free - 40'000'000), m_folder + "/filler"});
    const qint64 pid = m_lumora.processId();
    ASSERT_TRUE(waitFor([&] { return hasWindowNamed(pid, "Recording stopped"); }, 20s)) << "not stopped";
    const QString name = takesInside().first();
    EXPECT_TRUE(waitFor([&] { return hasWindowNamed(pid, QFileInfo(name).completeBaseName()); }, 20s))
        << "no review";

    QString errors;
    const QJsonObject info =
        QJsonDocument::fromJson(
            inside("ffprobe", {"-v", "error", "-of", "json", "-show_format", m_folder + "/" + name}).toUtf8())
            .object();
    EXPECT_GT(info["format"].toObject()["duration"].toString().toDouble(), 1.5);
    inside("ffmpeg", {"-v", "error", "-nostdin", "-i", m_folder + "/" + name, "-map", "0", "-f", "null", "-"},
           &errors);
    QStringList lines = errors.split('\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString& line) {
        return line.contains("to muxer") || line.contains("Last message repeated");
    });
    EXPECT_TRUE(lines.isEmpty()) << errors.toStdString();
}

// The disk is filled to the last byte mid-take, so the take can't be finished: Lumora says so
// instead of "Nothing was recorded", keeps the take listed, and once room is freed finishes and
// reviews it without a relaunch.
TEST_F(LumoraOnASmallDisk, ATakeThatCantBeFinishedForLackOfRoomIsFinishedOnceThereIsRoom) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a private tmpfs needs root";
    launchOnDisk("120M");
    paintEveryFrame();
    QProcess::execute("xdotool", {"key", "ctrl+alt+r"});
    ASSERT_TRUE(waitFor([&] { return !takesInside().isEmpty(); }, 20s)) << "the take did not start";
    const qint64 pid = m_lumora.processId();
    EXPECT_TRUE(waitFor([&] { return hasWindowNamed(pid, "Little room left on the disk"); }, 10s))
        << "the start did not say how long fits";
    recordFor(3.0);
    const QString take = m_folder + "/" + takesInside().first();
    // Something else takes every byte left.
    inside("sh", {"-c",
                  "fallocate -l $(( $(stat -f -c '%a*%S' \"$1\") - 1000000 )) \"$1/filler\"; "
                  "dd if=/dev/zero of=\"$1/rest\" bs=4k 2>/dev/null; true",
                  "sh", m_folder});
    ASSERT_TRUE(waitFor([&] { return hasWindowNamed(pid, "Recording stopped"); }, 20s)) << "not stopped";
    const QString base = QFileInfo(take).completeBaseName();
    EXPECT_FALSE(hasWindowNamed(pid, base)) << "an unfinished take is not reviewed as if it were finished";
    EXPECT_EQ(listed().size(), 1u) << "listed until it is finished";
    const auto waiting = FragmentedMovie::inspect(seen(take));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting.value().layout, FragmentedMovie::Layout::Fragmented);
    EXPECT_GE(waiting.value().fragments, 1) << "what was recorded is on the disk";

    inside("rm", {m_folder + "/filler", m_folder + "/rest"});
    EXPECT_TRUE(waitFor([&] { return hasWindowNamed(pid, base); }, 20s))
        << "not reviewed once there was room";
    EXPECT_TRUE(waitFor([&] { return hasWindowNamed(pid, "The recording is finished"); }, 10s));
    EXPECT_EQ(layoutOf(seen(take)), FragmentedMovie::Layout::Standard);
    EXPECT_TRUE(listed().empty());
    const Playable finished = playable(seen(take));
    EXPECT_GT(finished.videoSeconds, 1.5) << "at most the fragment under way when the disk filled is lost";
    EXPECT_TRUE(finished.decodesCleanly) << finished.decodeErrors.toStdString();
}

} // namespace

namespace {

class LumoraFolderMoved : public Session {};

// The recordings folder is renamed mid-take: the take is finished where the folder went and
// reviewed there, rather than "Nothing was recorded", and nothing stays listed.
TEST_F(LumoraFolderMoved, ATakeIsFinishedAndReviewedWhereItsFolderWent) {
    launch();
    startTake();
    const QString file = take();
    ASSERT_FALSE(file.isEmpty());
    recordFor(2.0);
    const QString moved = m_folder + " (moved)";
    QDir(moved).removeRecursively();
    ASSERT_TRUE(QDir().rename(m_folder, moved));
    recordFor(1.0);
    QProcess::execute("xdotool", {"key", "ctrl+alt+r"});
    const qint64 pid = m_lumora.processId();
    EXPECT_TRUE(waitFor([&] { return hasWindowNamed(pid, QFileInfo(file).completeBaseName()); }, 20s))
        << "no review";
    EXPECT_TRUE(waitFor([&] { return hasWindowNamed(pid, "The recording was saved elsewhere"); }, 10s));
    EXPECT_FALSE(hasWindowNamed(pid, "Nothing was recorded"));
    const QString now = moved + "/" + QFileInfo(file).fileName();
    EXPECT_EQ(layoutOf(now), FragmentedMovie::Layout::Standard);
    EXPECT_GT(playable(now).videoSeconds, 2.5);
    EXPECT_TRUE(listed().empty());
    QDir(moved).removeRecursively();
}

} // namespace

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
    QString inside(const QString& program, const QStringList& args, QString* errors = nullptr) {
        return run("nsenter",
                   QStringList{"-t", QString::number(m_lumora.processId()), "-m", "--", program} + args,
                   errors);
    }
    QStringList takesInside() {
        return inside("ls", {m_folder}).split('\n', Qt::SkipEmptyParts).filter(".mov");
    }
};

// Not room for two minutes and the reserve: the start is refused and nothing is created.
TEST_F(LumoraOnASmallDisk, StartIsRefusedWithoutRoomForTwoMinutes) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a private tmpfs needs root";
    launchOnDisk("150M");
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

} // namespace

// The real lumora binary in the headless GNOME session, from a first launch: the welcome window
// grants screen recording through the desktop's own dialog (the session's agent answers it), the
// command-line remote records, pauses and stops a take of the moving test client, the next take
// starts from the remembered grant without a dialog, and a take outlives the compositor.
#include "CrashEndToEnd.h"
#include "EndToEnd.h"
#include "WaitFor.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace EndToEnd;

// The test outlives the session's compositor (and Xwayland with it), so it must not be one of
// their clients: its Qt runs offscreen, set before main() makes the application.
const bool kOffscreen = qputenv("QT_QPA_PLATFORM", "offscreen");


// The session's compositor: the mutter that scripts/wayland-session (this test's parent) started.
pid_t sessionCompositor() {
    const QString parent = QString::number(getppid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...
        const QString line = QString::fromLatin1(stat.readAll());
        const QStringList rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (line.contains("(mutter)") && rest.size() > 1 && rest[1] == parent)
            return static_cast<pid_t>(pid.toInt());
    }
    return 0;
}

// What the session's dialog answerer wrote in its log so far: one line per dialog it saw, one
// per cast the portal started without showing one.
int agentLines(const QString& what) {
    QFile log(qEnvironmentVariable("LUMORA_SESSION_DIR") + "/logs/agent.log");
    return log.open(QIODevice::ReadOnly) ? static_cast<int>(log.readAll().count(what.toUtf8())) : 0;
}
int dialogsSeen() {
    return agentLines("dialog seen after");
}
int castsWithoutDialog() {
    return agentLines("a cast started without a dialog");
}

// Where the compositor shows an X11 window of that name, its frame left out.
std::optional<QRect> placeOf(const QString& name) {
    const QString id =
        run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"}).section('\n', 0, 0);
    if (id.isEmpty())
        return std::nullopt;
    const QString info = run("xwininfo", {"-id", id});
    const auto number = [&](const char* label) {
        return QRegularExpression(QString::fromLatin1(label) + ":\\s+(-?\\d+)")
            .match(info)
            .captured(1)
            .toInt();
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                 number("Height"));
}

// The mean colour of an area of the picture at a time of the file.
std::optional<QColor> meanColour(const QString& file, double seconds, const QRect& area) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-ss", QString::number(seconds), "-i", file, "-frames:v", "1", "-vf",
                  QStringLiteral("crop=%1:%2:%3:%4,scale=1:1:flags=area")
                      .arg(area.width())
                      .arg(area.height())
                      .arg(area.x())
                      .arg(area.y()),
                  "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return std::nullopt;
    const QByteArray rgb = ffmpeg.readAllStandardOutput();
    if (rgb.size() != 3)
        return std::nullopt;
    return QColor(static_cast<uchar>(rgb[0]), static_cast<uchar>(rgb[1]), static_cast<uchar>(rgb[2]));
}

class LumoraWaylandTake : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Lumora";
        m_settings =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Lumora/settings.json";
        // Not onboarded: the welcome window comes first.
        QDir().mkpath(QFileInfo(m_settings).absolutePath());
        QSaveFile f(m_settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"countdown", false}, {"cameraOn", false}, {"systemAudio", true}})
                    .toJson());
        ASSERT_TRUE(f.commit());
        m_tone = run("pactl", {"load-module", "module-sine", "sink=speakers", "frequency=660"}).trimmed();
    }
    void TearDown() override {
        for (QProcess* p : {&m_lumora, &m_animation}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
        if (!m_tone.isEmpty())
            QProcess::execute("pactl", {"unload-module", m_tone});
    }
    QJsonObject settings() const {
        QFile f(m_settings);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject{};
    }
    QStringList recordings() const { return QDir(m_folder).entryList({"*.mov"}, QDir::Files, QDir::Name); }
    qint64 pid() const { return m_lumora.processId(); }
    bool hasReviewOf(const QString& file) const {
        const QString base = QFileInfo(file).completeBaseName();
        return hasWindow(pid(), [&](const XWindow& w) { return w.name.contains(base); });
    }
    // The take's file grows once pictures and sound reach the writer.
    bool grows(const QString& file) const {
        const qint64 before = QFileInfo(m_folder + "/" + file).size();
        return waitFor([&] { return QFileInfo(m_folder + "/" + file).size() > before; }, 30s);
    }

    QProcess m_lumora, m_animation;
    QString m_folder, m_settings, m_tone;
};

TEST_F(LumoraWaylandTake,
       WelcomeGrantsThroughTheDialogThenRemoteTakesNeedNoDialogAndOneOutlivesTheCompositor) {
    // The moving client, away from the middle of the monitor where the dialog and the welcome
    // window open.
    const QProcessEnvironment desktop = desktopEnvironment();
    m_animation.setProcessEnvironment(desktop);
    m_animation.start(QStringLiteral(LUMORA_TEST_ANIMATION), {"--mode", "full", "--geometry", "480x270+0+0"});
    ASSERT_TRUE(m_animation.waitForStarted());
    std::optional<QRect> animation;
    ASSERT_TRUE(waitFor([&] { return (animation = placeOf("Lumora test animation")).has_value(); }, 30s))
        << "the moving client did not show";

    m_lumora.setProcessEnvironment(desktop);
    m_lumora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
    ASSERT_TRUE(m_lumora.waitForStarted());
    QString welcome;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const XWindow& w : visibleWindows(pid()))
                if (w.size.width() == 460)
                    welcome = w.id;
            return !welcome.isEmpty();
        },
        60s)) // a first launch with ASan on a loaded machine
        << "no welcome window";

    // The keyboard path to the screen row's button: back from "Start using Lumora", which has
    // the focus.
    QProcess::execute("xdotool", {"windowactivate", "--sync", welcome});
    QProcess::execute("xdotool", {"key", "--clearmodifiers", "shift+Tab", "space"});
    ASSERT_TRUE(waitFor([&] { return !settings()["screenCastRestoreTokens"].toObject().isEmpty(); }, 120s))
        << "the grant was not kept";
    EXPECT_EQ(dialogsSeen(), 1);
    QProcess::execute("xdotool", {"windowactivate", "--sync", welcome});
    QProcess::execute("xdotool", {"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(waitFor([&] { return settings()["onboarded"].toBool(); }, 20s)) << "the welcome did not end";

    EXPECT_EQ(lumora({"--toggle-recording"}, desktop).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return !recordings().isEmpty(); }, 30s)) << "the remote did not start a take";
    QElapsedTimer clock;
    clock.start();
    const QString name = recordings().first();
    ASSERT_TRUE(grows(name)) << "nothing reached the file";
    const Window pause = remote(clock, "--toggle-pause", desktop);
    recordFor(1.5);
    const Window resume = remote(clock, "--toggle-pause", desktop);
    recordFor(2.0);
    const Window stop = remote(clock, "--toggle-recording", desktop);
    ASSERT_TRUE(waitFor([&] { return hasReviewOf(name); }, 30s)) << "the take was not stopped into a review";

    const QString file = m_folder + "/" + name;
    const QJsonObject info = probe(file);
    int video = 0, mono = 0, stereo = 0;
    for (const QJsonValue& v : info["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        video += s["codec_name"] == "h264" && s["width"].toInt() == 1920 && s["height"].toInt() == 1080;
        const bool aac48k = s["codec_name"] == "aac" && s["sample_rate"] == "48000";
        mono += aac48k && s["channels"].toInt() == 1;
        stereo += aac48k && s["channels"].toInt() == 2;
    }
    EXPECT_EQ(info["streams"].toArray().size(), 3);
    EXPECT_EQ(video, 1);
    EXPECT_EQ(mono, 1) << "the microphone";
    EXPECT_EQ(stereo, 1) << "the system audio";
    const double duration = info["format"].toObject()["duration"].toString().toDouble();
    expectRecordedTime(duration, pause, resume, stop);

    // The client's pixels in the file: bright colours that change from picture to picture, where
    // the desktop behind it is a still dark blue. A corner of its window, clear of the frame number
    // (its moving bar may cross the corner and mix in the opposite hue).
    const QRect corner(animation->topLeft() + QPoint(12, 12), QSize(8, 8));
    // A loaded machine paints the client slowly: any change beyond the encoder's noise counts.
    std::vector<QColor> colours;
    QString seen;
    for (const double part : {0.15, 0.4, 0.65, 0.9}) {
        const double at = part * duration;
        const std::optional<QColor> colour = meanColour(file, at, corner);
        ASSERT_TRUE(colour) << "the picture at " << at << " s did not decode";
        EXPECT_GT(colour->value(), 130)
            << "not the client's colours at " << at << " s: " << colour->name().toStdString();
        colours.push_back(*colour);
        seen += QStringLiteral(" %1").arg(colour->name());
    }
    int widest = 0;
    for (const QColor& a : colours)
        for (const QColor& b : colours)
            widest = std::max(widest, std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                          std::abs(a.blue() - b.blue()));
    EXPECT_GT(widest, 24) << "the client did not move in the file:" << seen.toStdString();

    // The next take from the remembered grant: the portal shows no dialog.
    EXPECT_EQ(lumora({"--toggle-recording"}, desktop).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return recordings().size() == 2; }, 30s)) << "no second take";
    const QString next = recordings().last() == name ? recordings().first() : recordings().last();
    ASSERT_TRUE(grows(next));
    EXPECT_EQ(lumora({"--toggle-recording"}, desktop).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return hasReviewOf(next); }, 30s));
    EXPECT_TRUE(waitFor([] { return castsWithoutDialog() >= 1; }, 10s)) << "the grant was not restored";
    EXPECT_EQ(dialogsSeen(), 1) << "a dialog was shown again";
    EXPECT_FALSE(probe(m_folder + "/" + next)["streams"].toArray().isEmpty());
    EXPECT_EQ(m_lumora.state(), QProcess::Running);

    // The compositor goes away mid-take, and Xwayland with it: the take is finished and kept.
    const pid_t compositor = sessionCompositor();
    ASSERT_GT(compositor, 0) << "no compositor of this session";
    const QStringList before = recordings();
    EXPECT_EQ(lumora({"--toggle-recording"}, desktop).exitCode, 0);
    QString last;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QString& f : recordings())
                if (!before.contains(f))
                    last = f;
            return !last.isEmpty();
        },
        30s));
    QElapsedTimer recording;
    recording.start();
    ASSERT_TRUE(grows(last));
    recordFor(2.0);
    const double recorded = recording.elapsed() / 1000.0;
    ::kill(compositor, SIGKILL);
    ASSERT_TRUE(m_lumora.waitForFinished(30000)) << "Lumora outlived its desktop";
    const QString lost = m_folder + "/" + last;
    EXPECT_EQ(CrashEndToEnd::layoutOf(lost), FragmentedMovie::Layout::Standard) << "finished on the way out";
    const CrashEndToEnd::Playable kept = CrashEndToEnd::playable(lost);
    EXPECT_GE(kept.videoSeconds, recorded - 1.0);
    EXPECT_EQ(kept.audioChannels, (std::vector<int>{1, 2}));
    EXPECT_TRUE(kept.decodesCleanly) << kept.decodeErrors.toStdString();
    EXPECT_EQ(TakeMarkers(TakeMarkers::defaultFolder()).entries().size(), 1u)
        << "listed until the user has been told";
}

} // namespace

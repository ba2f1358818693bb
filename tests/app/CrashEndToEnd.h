/*
 * Drives the built lumora program as a child process, watches its windows through xdotool, and
 * judges the movie files it leaves with ffprobe, ffmpeg and FragmentedMovie. The fixture empties
 * the takes folder, writes the settings and loads a test tone before each test, then kills what
 * still runs afterwards. The steps build on each other: launch, startTake, some recorded time, the
 * end of the process, then expectRecoveredAtNextLaunch. Both launches share the one m_lumora
 * object, so the first process must have ended before the second starts.
 */
#pragma once

// The real lumora binary inside the test's own headless session: what a user keeps when the
// process or its display goes away mid-take.
#include "WaitFor.h"

#include "platform/writer/FragmentedMovie.h"
#include "platform/writer/TakeMarkers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <signal.h>

namespace CrashEndToEnd {

using namespace std::chrono_literals;

// Blocks for at most two minutes and ignores the exit code. A program that cannot start gives an
// empty string, which callers read as nothing found.
inline QString run(const QString& program, const QStringList& args, QString* errors = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    if (errors)
        *errors = QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline QStringList windowNames(qint64 pid) {
    QStringList names;
    const QStringList ids = run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), ""})
                                .split('\n', Qt::SkipEmptyParts);
    // The ids come one per line. Empty pieces were dropped, so the newline after the last id does
    // not become a window to ask about.
    for (const QString& id : ids)
        names << run("xdotool", {"getwindowname", id}).trimmed();
    return names;
}

inline bool hasWindowNamed(qint64 pid, const QString& part) {
    for (const QString& name : windowNames(pid)) {
        if (name.contains(part))
            return true;
    }
    return false;
}

// Lets wall-clock time pass: what is recorded is time itself.
inline void recordFor(double seconds) {
    // For 2.5 seconds the deadline is 2500 ms and the limit given to waitFor is 3500 ms, so the
    // deadline ends the wait and not the limit.
    QDeadlineTimer until(static_cast<qint64>(seconds * 1000));
    waitFor([&] { return until.hasExpired(); },
            std::chrono::milliseconds(static_cast<qint64>(seconds * 1000) + 1000));
}

// What a player sees in the file: seconds of video, the audio tracks' channel counts.
struct Playable {
    // Stays 0 when there is no video stream or ffprobe gives no duration for it.
    double videoSeconds = 0;
    std::vector<int> audioChannels;
    bool decodesCleanly = false;
    QString decodeErrors;
};

// Works in two passes: ffprobe reads what the file claims about its streams, then ffmpeg decodes
// it all to show that the data behind the claims is there. Output that is not JSON becomes an
// empty object, which leaves the duration at 0 and the channel list empty.
inline Playable playable(const QString& file) {
    Playable p;
    const QJsonObject info =
        QJsonDocument::fromJson(
            run("ffprobe", {"-v", "error", "-of", "json", "-show_streams", "-show_format", file}).toUtf8())
            .object();
    for (const QJsonValue& v : info["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (s["codec_type"] == "video")
            p.videoSeconds = s["duration"].toString().toDouble();
        else if (s["codec_type"] == "audio")
            p.audioChannels.push_back(s["channels"].toInt());
    }
    // Every packet decoded; errors go to stderr.
    QProcess decode;
    // Mapping input 0 selects all of its streams. By default ffmpeg picks one stream per type, and
    // damage in a second audio track would go unnoticed.
    decode.start("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0", "-f", "null", "-"});
    decode.waitForFinished(120000);
    // The null muxer's own complaints about frame times closer than its time base are not
    // decoding errors.
    QStringList errors = QString::fromUtf8(decode.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // ffmpeg folds repeats of a line into "Last message repeated". Dropping that line hides no
    // real error, because the message it repeats is still in the list.
    errors.removeIf([](const QString& line) {
        return line.contains("to muxer") || line.contains("Last message repeated");
    });
    p.decodeErrors = errors.join('\n');
    // Both conditions count, since ffmpeg can report damaged packets and still exit with 0.
    p.decodesCleanly = decode.exitCode() == 0 && p.decodeErrors.isEmpty();
    // Sorted so that the order of the tracks does not matter: channels read as 2, 1 become 1, 2.
    std::sort(p.audioChannels.begin(), p.audioChannels.end());
    return p;
}

// Answers Unreadable both for a file that cannot be inspected and for one that still holds
// fragments, whatever layout was found. Standard therefore also means that no fragments are left.
inline FragmentedMovie::Layout layoutOf(const QString& file) {
    const auto facts = FragmentedMovie::inspect(file);
    if (!facts || facts.value().fragments > 0)
        return FragmentedMovie::Layout::Unreadable;
    return facts.value().layout;
}

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Lumora";
        // take() returns the first movie by name, so one left from an earlier test could be
        // mistaken for the new take.
        QDir(m_folder).removeRecursively();
        const QString settings =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Lumora/settings.json";
        QDir().mkpath(QFileInfo(settings).absolutePath());
        // QSaveFile replaces the settings only on commit, so a failed write stops the test without
        // leaving half a file.
        QSaveFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"onboarded", true},
                                          {"countdown", false},
                                          {"cameraOn", false},
                                          {"micOn", true},
                                          {"systemAudio", true}})
                    .toJson());
        ASSERT_TRUE(f.commit());
        // pactl prints the index of the loaded module, which TearDown needs to unload it. An empty
        // string means there is nothing to unload.
        m_tone = run("pactl", {"load-module", "module-sine", "sink=speakers", "frequency=660"}).trimmed();
    }
    void TearDown() override {
        if (m_animation.state() != QProcess::NotRunning) {
            m_animation.kill();
            m_animation.waitForFinished();
        }
        if (m_lumora.state() != QProcess::NotRunning) {
            m_lumora.kill();
            m_lumora.waitForFinished();
        }
        // The module lives in the sound server, not in the test process, and would go on playing
        // into later tests.
        if (!m_tone.isEmpty())
            QProcess::execute("pactl", {"unload-module", m_tone});
    }
    // The environment is taken by value because a variable is removed from it. A failed assertion
    // leaves only this function, not the test that called it.
    void launch(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
        env.remove("QT_QPA_PLATFORM"); // the test's own, not Lumora's
        m_lumora.setProcessEnvironment(env);
        m_lumora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
        ASSERT_TRUE(m_lumora.waitForStarted());
    }
    // Starts a take with the hot key once the panel is up, with another application painting
    // every frame so there is always something to record.
    void startTake() {
        // A key pressed before lumora has registered its hot keys would be lost.
        waitForPanel();
        // A later take in the same test keeps using the animation that is already running.
        if (m_animation.state() == QProcess::NotRunning) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove("QT_QPA_PLATFORM"); // on the session's display, whatever the test's Qt uses
            m_animation.setProcessEnvironment(env);
            m_animation.start(QStringLiteral(LUMORA_TEST_ANIMATION),
                              {"--mode", "full", "--geometry", "640x360+600+300"});
            EXPECT_TRUE(m_animation.waitForStarted());
        }
        QProcess::execute("xdotool", {"key", "ctrl+alt+r"});
        EXPECT_TRUE(waitFor([&] { return !recordings().isEmpty(); }, 15s)) << "no recording started";
    }
    // The control panel is up once launching (hot keys included) is done.
    void waitForPanel() {
        const qint64 pid = m_lumora.processId();
        EXPECT_TRUE(waitFor(
            [&] {
                const QStringList ids =
                    run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), ""})
                        .split('\n', Qt::SkipEmptyParts);
                for (const QString& id : ids) {
                    const QRegularExpressionMatch m = QRegularExpression("Geometry: (\\d+)x(\\d+)")
                                                          .match(run("xdotool", {"getwindowgeometry", id}));
                    // The panel is recognised by size alone: 308 wide and at least 560 high, so
                    // 308x600 matches and 640x600 does not.
                    if (m.hasMatch() && m.captured(1).toInt() == 308 && m.captured(2).toInt() >= 560)
                        return true;
                }
                return false;
            },
            30s))
            << "the control panel did not show";
    }
    // Hidden files are not listed, as QDir leaves them out unless asked.
    QStringList recordings() const { return QDir(m_folder).entryList({"*.mov"}, QDir::Files, QDir::Name); }
    QString take() const {
        return recordings().isEmpty() ? QString() : m_folder + "/" + recordings().first();
    }
    std::vector<TakeMarkers::Entry> listed() const {
        return TakeMarkers(TakeMarkers::defaultFolder()).entries();
    }

    // After the take was cut short: the next launch finishes it, opens its review window and
    // says so; nothing stays listed.
    void
    expectRecoveredAtNextLaunch(const QString& file,
                                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        launch(env);
        const qint64 pid = m_lumora.processId();
        // Only the last suffix is removed, so "a.b.mov" is looked for as "a.b" in the window
        // titles.
        const QString base = QFileInfo(file).completeBaseName();
        EXPECT_TRUE(waitFor([&] { return hasWindowNamed(pid, base); }, 60s)) << "no review window";
        EXPECT_TRUE(
            waitFor([&] { return hasWindowNamed(pid, "recovered a recording that was interrupted"); }, 10s))
            << "the user was not told";
        // The file is examined only after the windows have been waited for; earlier, recovery
        // could still be working on it.
        EXPECT_EQ(layoutOf(file), FragmentedMovie::Layout::Standard);
        EXPECT_TRUE(listed().empty());
        // Hidden files are included here, so a leftover working file whose name contains
        // "recovering" is found even if it starts with a dot.
        EXPECT_TRUE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden).filter("recovering").isEmpty());
    }

    QProcess m_lumora;
    QProcess m_animation;
    QString m_folder, m_tone;
};

} // namespace CrashEndToEnd

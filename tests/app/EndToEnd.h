#pragma once

// What the tests of the real lumora binary share: the desktop's windows as xdotool sees them,
// the command-line remote, time that passes while recording, and what ffprobe reads in a take.
#include "WaitFor.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace EndToEnd {

// What Lumora and the session's other clients run with when the test's own Qt is offscreen (a
// test that outlives the session's compositor or PipeWire must be no client of theirs): the
// session's display, not the test's platform.
inline QProcessEnvironment desktopEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    return env;
}

inline QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

struct XWindow {
    QString id;
    QString name;
    QSize size;
};

inline std::vector<XWindow> visibleWindows(qint64 pid) {
    std::vector<XWindow> out;
    const QStringList ids = run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), ""})
                                .split('\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        XWindow w{id, run("xdotool", {"getwindowname", id}).trimmed(), {}};
        const QRegularExpressionMatch m =
            QRegularExpression("Geometry: (\\d+)x(\\d+)").match(run("xdotool", {"getwindowgeometry", id}));
        if (m.hasMatch())
            w.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
        out.push_back(w);
    }
    return out;
}

inline bool hasWindow(qint64 pid, const std::function<bool(const XWindow&)>& match) {
    for (const XWindow& w : visibleWindows(pid))
        if (match(w))
            return true;
    return false;
}

inline bool isControlPanel(const XWindow& w) {
    return w.size.width() == 308 && w.size.height() >= 560;
}

// Lets wall-clock time pass: what is recorded is time itself.
inline void recordFor(double seconds) {
    QDeadlineTimer until(static_cast<qint64>(seconds * 1000));
    waitFor([&] { return until.hasExpired(); },
            std::chrono::milliseconds(static_cast<qint64>(seconds * 1000) + 1000));
}

inline QJsonObject probe(const QString& file) {
    return QJsonDocument::fromJson(
               run("ffprobe", {"-v", "error", "-of", "json", "-show_streams", "-show_format", file}).toUtf8())
        .object();
}

// A further start of lumora, as a key bound in the desktop's settings runs it.
struct Outcome {
    int exitCode = -1;
    QString out, err;
};

inline Outcome lumora(const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LUMORA_BINARY), args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// A remote command reaches the running Lumora at some moment while it runs: the seconds, on the
// take's clock, between which that was.
struct Window {
    double from = 0, to = 0;
};

inline Window remote(const QElapsedTimer& clock, const char* option,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    Window w{clock.elapsed() / 1000.0, 0};
    const Outcome outcome = lumora({option}, env);
    w.to = clock.elapsed() / 1000.0;
    EXPECT_EQ(outcome.exitCode, 0) << option << ": " << outcome.err.toStdString();
    return w;
}

// The recorded time is the time before the pause plus the time after the resume, give or take
// what starting and finishing the take add or cut.
inline void expectRecordedTime(double duration, const Window& pause, const Window& resume,
                               const Window& stop) {
    const double shortest = pause.from + (stop.from - resume.to);
    const double longest = pause.to + (stop.to - resume.from);
    EXPECT_GE(duration, shortest - 0.3);
    EXPECT_LE(duration, longest + 0.3) << "the pause was not left out";
}

} // namespace EndToEnd

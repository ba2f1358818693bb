#pragma once

// The real lumora binary inside a headless Wayland session, and its windows as Xwayland shows
// them, for the tests of each compositor's session.

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

inline QString runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Where the compositor put the windows of a name, seen through Xwayland: the compositors move
// the X11 windows they manage to where they show them.
inline std::vector<QRect> windowsNamed(const QString& name) {
    std::vector<QRect> frames;
    for (const QString& id : runTool("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"})
                                 .split('\n', Qt::SkipEmptyParts)) {
        const QString info = runTool("xwininfo", {"-id", id});
        const auto number = [&](const char* label) {
            return QRegularExpression(QString::fromLatin1(label) + ":\\s+(-?\\d+)")
                .match(info)
                .captured(1)
                .toInt();
        };
        // A window closed between the search and the look has no size.
        const QRect frame(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                          number("Height"));
        if (!frame.isEmpty())
            frames.push_back(frame);
    }
    return frames;
}

// The first window of a name whose frame passes `wanted`.
template <typename Wanted> std::optional<QRect> windowNamed(const QString& name, Wanted wanted) {
    for (const QRect& frame : windowsNamed(name))
        if (wanted(frame))
            return frame;
    return std::nullopt;
}

inline std::optional<QRect> windowNamed(const QString& name, int width) {
    return windowNamed(name, [width](const QRect& frame) { return width < 0 || frame.width() == width; });
}

// Starts with Lumora already onboarded and the camera bubble on, no countdown unless a test
// writes the settings again; the binary is
// killed when a test leaves it running.
class LumoraInSession : public ::testing::Test {
protected:
    void SetUp() override { writeSettings(false); }
    static void writeSettings(bool countdown) {
        const QString settings =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Lumora/settings.json";
        QDir().mkpath(QFileInfo(settings).absolutePath());
        QSaveFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"onboarded", true}, {"cameraOn", true}, {"countdown", countdown}})
                    .toJson());
        ASSERT_TRUE(f.commit());
    }
    void TearDown() override {
        if (m_lumora.state() != QProcess::NotRunning) {
            m_lumora.kill();
            m_lumora.waitForFinished();
        }
    }
    static int lumora(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(LUMORA_BINARY), args);
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QProcess m_lumora;
};

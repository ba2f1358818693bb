// The real lumora binary inside the headless Wayland session (GNOME: mutter with Xwayland, the
// desktop portal without global shortcuts): where its windows land, and the command-line remote.
#include "WaitFor.h"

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

namespace {

using namespace std::chrono_literals;

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Where the compositor put the windows of a name, seen through Xwayland: mutter moves the X11
// windows it manages to where it shows them.
std::vector<QRect> windowsNamed(const QString& name) {
    std::vector<QRect> frames;
    for (const QString& id : run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"})
                                 .split('\n', Qt::SkipEmptyParts)) {
        const QString info = run("xwininfo", {"-id", id});
        const auto number = [&](const char* label) {
            return QRegularExpression(QString::fromLatin1(label) + ":\\s+(-?\\d+)")
                .match(info)
                .captured(1)
                .toInt();
        };
        frames.emplace_back(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                            number("Height"));
    }
    return frames;
}

std::optional<QRect> windowNamed(const QString& name, int width) {
    for (const QRect& frame : windowsNamed(name))
        if (width < 0 || frame.width() == width)
            return frame;
    return std::nullopt;
}

class LumoraOnWayland : public ::testing::Test {
protected:
    void SetUp() override {
        const QString settings =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Lumora/settings.json";
        QDir().mkpath(QFileInfo(settings).absolutePath());
        QSaveFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"onboarded", true}, {"cameraOn", true}, {"countdown", false}})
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

TEST_F(LumoraOnWayland, WindowsLandWhereAskedAndTheRemoteReachesTheRunningLumora) {
    m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
    ASSERT_TRUE(m_lumora.waitForStarted());
    std::optional<QRect> panel;
    ASSERT_TRUE(waitFor([&] { return (panel = windowNamed("Lumora", 308)).has_value(); }, 30s))
        << "no control panel";
    // 24 px in from the top-right corner of the 1920 x 1080 monitor.
    EXPECT_EQ(panel->topLeft(), QPoint(1920 - 308 - 24, 24));
    std::optional<QRect> bubble;
    ASSERT_TRUE(waitFor([&] { return (bubble = windowNamed("Camera", -1)).has_value(); }, 20s))
        << "no camera bubble";
    // 40 px in from the bottom-left corner.
    EXPECT_EQ(bubble->topLeft(), QPoint(40, 1080 - 40 - bubble->height()));

    EXPECT_EQ(lumora({"--toggle-pause"}), 0) << "the remote did not reach the running Lumora";
    EXPECT_EQ(lumora({}), 0);
    EXPECT_EQ(m_lumora.state(), QProcess::Running);
}

} // namespace

// The real lumora binary on headless sway with two outputs, the portal's wlroots backend set to
// share the second (HEADLESS-2, 1280 x 1024 right of the 1920 x 1080 first) as a person picking
// it would. That backend says (0, 0) for every output: a take asked for on the panel's display
// (the first) must record the second at its own size and with its picture, the countdown and the
// bar there, the panel showing it as chosen and its restore token filed under it.
#include "WaitFor.h"
#include "XwaylandLumora.h"

#include <QColor>
#include <QJsonArray>

namespace {

using namespace std::chrono_literals;

const QRect kSecond(1920, 0, 1280, 1024);

QString moviesFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Lumora";
}

QJsonObject settings() {
    QFile f(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            "/Lumora/settings.json");
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// The take's picture size and the mean colour of its first frame's top-left 32 x 32 corner, as
// FFmpeg reads them.
struct TakeLook {
    QSize size;
    QColor corner;
};
TakeLook look(const QString& file) {
    const QStringList wh = runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "stream=width,height", "-of", "csv=p=0", file})
                               .trimmed()
                               .split(',');
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", file, "-vf", "crop=32:32:0:0,scale=1:1", "-frames:v", "1",
                            "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ffmpeg.waitForFinished(30000);
    const QByteArray rgb = ffmpeg.readAllStandardOutput();
    TakeLook seen;
    if (wh.size() == 2)
        seen.size = QSize(wh[0].toInt(), wh[1].toInt());
    if (rgb.size() == 3)
        seen.corner = QColor(uchar(rgb[0]), uchar(rgb[1]), uchar(rgb[2]));
    return seen;
}

class LumoraOnTwoSwayOutputs : public LumoraInSession {};

TEST_F(LumoraOnTwoSwayOutputs, TheOutputThePortalSharesIsRecordedAtItsSizeWithTheBarOnItAndItsTokenUnderIt) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(true));
    m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
    ASSERT_TRUE(m_lumora.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return windowNamed("Lumora", 308).has_value(); }, 30s)) << "no panel";

    ASSERT_EQ(lumora({"--toggle-recording"}), 0);
    std::optional<QRect> countdown;
    const auto isCountdown = [](const QRect& frame) { return frame.width() == frame.height(); };
    ASSERT_TRUE(waitFor([&] { return (countdown = windowNamed("Lumora", isCountdown)).has_value(); }, 30s))
        << "no countdown";
    EXPECT_TRUE(kSecond.contains(*countdown))
        << "the countdown is at " << countdown->x() << "," << countdown->y();
    std::optional<QRect> bar;
    const auto isBar = [](const QRect& frame) { return frame.height() < 100; };
    ASSERT_TRUE(waitFor([&] { return (bar = windowNamed("Lumora", isBar)).has_value(); }, 30s)) << "no bar";
    EXPECT_TRUE(kSecond.contains(*bar)) << "the bar is at " << bar->x() << "," << bar->y();

    QString take;
    ASSERT_TRUE(waitFor(
        [&] {
            const QStringList files = QDir(moviesFolder()).entryList({"*.mov"}, QDir::Files);
            return !files.isEmpty() &&
                   QFileInfo(moviesFolder() + "/" + (take = files.front())).size() > 100000;
        },
        60s))
        << "the take did not record";
    ASSERT_EQ(lumora({"--toggle-recording"}), 0);
    const QString base = QFileInfo(take).completeBaseName();
    ASSERT_TRUE(waitFor([&] { return windowNamed(base, -1).has_value(); }, 60s)) << "no review window";

    const TakeLook seen = look(moviesFolder() + "/" + take);
    ASSERT_TRUE(seen.size.isValid());
    EXPECT_NEAR(double(seen.size.width()) / seen.size.height(), 1280.0 / 1024.0, 0.01)
        << "recorded at " << seen.size.width() << "x" << seen.size.height();
    // The second output's background, #602040, not the first's #204060.
    EXPECT_NEAR(seen.corner.red(), 0x60, 12);
    EXPECT_NEAR(seen.corner.blue(), 0x40, 12) << "corner " << seen.corner.name().toStdString();

    const QJsonObject stored = settings();
    const QJsonObject tokens = stored["screenCastRestoreTokens"].toObject();
    ASSERT_TRUE(stored.contains("displayID")) << "the panel does not show the display recorded as chosen";
    const QString chosen = QString::number(stored["displayID"].toDouble(), 'f', 0);
    EXPECT_EQ(tokens.keys(), QStringList{chosen}) << "the token is not under the display recorded";
}

} // namespace

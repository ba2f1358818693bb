#include "settings/Prefs.h"
#include "settings/PrefsNotifier.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("config/Lumora/settings.json"));
        Prefs::useStoreFile(path);
    }
    void writeStore(const QByteArray& contents) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    QJsonObject storedObject() {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(PrefsTest, AnEmptyStoreReadsAsTheDefaultsAndWritesNothing) {
    EXPECT_TRUE(Prefs::cameraOn());
    EXPECT_EQ(Prefs::cameraID(), std::nullopt);
    EXPECT_TRUE(Prefs::micOn());
    EXPECT_EQ(Prefs::micID(), std::nullopt);
    EXPECT_FALSE(Prefs::systemAudio());
    EXPECT_EQ(Prefs::quality(), 1);
    EXPECT_TRUE(Prefs::countdown());
    EXPECT_TRUE(Prefs::showCursorClicks());
    EXPECT_EQ(Prefs::bubbleShape(), BubbleShape::circle);
    EXPECT_EQ(Prefs::bubbleSize(), 1);
    EXPECT_EQ(Prefs::displayID(), std::nullopt);
    EXPECT_FALSE(Prefs::onboarded());
    EXPECT_FALSE(QFile::exists(path)) << "reading never writes";
}

TEST_F(PrefsTest, ValuesOfTheWrongKindReadAsTheDefault) {
    writeStore(R"({"countdown": "no", "cameraOn": 0, "quality": "2", "bubbleSize": 1.5,
                   "cameraID": 17, "displayID": "3", "showCursorClicks": false})");
    EXPECT_TRUE(Prefs::countdown());
    EXPECT_TRUE(Prefs::cameraOn());
    EXPECT_EQ(Prefs::quality(), 1);
    EXPECT_EQ(Prefs::bubbleSize(), 1);
    EXPECT_EQ(Prefs::cameraID(), std::nullopt);
    EXPECT_EQ(Prefs::displayID(), std::nullopt);
    EXPECT_TRUE(Prefs::showCursorClicks()) << "the key is \"showClicks\"";
}

TEST_F(PrefsTest, ShapeRawValuesOutsideTheCasesReadAsCircle) {
    const struct {
        int raw;
        BubbleShape shape;
    } cases[] = {{0, BubbleShape::circle}, {1, BubbleShape::rounded}, {2, BubbleShape::wide},
                 {3, BubbleShape::circle}, {7, BubbleShape::circle}, {-1, BubbleShape::circle}};
    for (const auto& c : cases) {
        writeStore(QStringLiteral(R"({"bubbleShape": %1})").arg(c.raw).toUtf8());
        EXPECT_EQ(Prefs::bubbleShape(), c.shape) << c.raw;
    }
    EXPECT_EQ(BubbleShapes::fromRawValue(3), std::nullopt);
    EXPECT_EQ(BubbleShapes::fromRawValue(-1), std::nullopt);
}

TEST_F(PrefsTest, WritesKeepKindsAndAbsentRemovesTheKey) {
    Prefs::setCameraID(QStringLiteral("usb-cam"));
    Prefs::setShowCursorClicks(false);
    Prefs::setDisplayID(0u);
    Prefs::setQuality(2);
    Prefs::setBubbleShape(BubbleShape::wide);
    Prefs::setOnboarded(true);
    QJsonObject o = storedObject();
    EXPECT_TRUE(o.value("cameraID").isString());
    EXPECT_TRUE(o.value("showClicks").isBool());
    EXPECT_FALSE(o.contains("showCursorClicks"));
    EXPECT_TRUE(o.value("displayID").isDouble());
    EXPECT_EQ(o.value("bubbleShape").toInt(), 2);
    EXPECT_EQ(Prefs::displayID(), std::optional<uint32_t>(0u)) << "0 is a value, not absent";
    EXPECT_EQ(Prefs::quality(), 2);
    EXPECT_TRUE(Prefs::onboarded());

    Prefs::setCameraID(std::nullopt);
    Prefs::setDisplayID(std::nullopt);
    o = storedObject();
    EXPECT_FALSE(o.contains("cameraID"));
    EXPECT_FALSE(o.contains("displayID"));
    EXPECT_EQ(Prefs::cameraID(), std::nullopt) << "absent, not empty text";

    Prefs::setDisplayID(4294967295u);
    EXPECT_EQ(Prefs::displayID(), std::optional<uint32_t>(4294967295u));
}

TEST_F(PrefsTest, ACorruptStoreReadsAsEmptyAndIsKeptAsideBeforeTheNextWrite) {
    const QByteArray garbage = "{\"micOn\": false, \"quality\": 2";
    writeStore(garbage);
    EXPECT_TRUE(Prefs::micOn());
    EXPECT_EQ(Prefs::quality(), 1);
    Prefs::setQuality(0);
    EXPECT_EQ(Prefs::quality(), 0);
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"settings.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);
}

TEST_F(PrefsTest, RecordingsFolderIsCreatedOnReadAndReturnedEvenWhenItCannotBe) {
    const QString home = dir.filePath("home");
    qputenv("XDG_VIDEOS_DIR", QFile::encodeName(home + "/Movies"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("xdg")));
    qputenv("HOME", QFile::encodeName(home));
    const QString folder = Prefs::recordingsFolder();
    EXPECT_TRUE(folder.endsWith("/Lumora"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(Prefs::recordingsFolder(), folder);

    // A file where the folder should be: creation fails, the location is still returned.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(Prefs::recordingsFolder(), folder);
    EXPECT_FALSE(QFileInfo(folder).isDir());
}

TEST_F(PrefsTest, TheChangeNotificationReachesObserversAtOnceOnTheMainThread) {
    int received = 0;
    QObject observer;
    QObject::connect(Prefs::notifier(), &PrefsNotifier::prefsChanged, &observer, [&] { ++received; });
    Prefs::postPrefsChanged();
    EXPECT_EQ(received, 1);
    EXPECT_STREQ(Prefs::prefsChanged, "LumoraPrefsChanged");
}

} // namespace

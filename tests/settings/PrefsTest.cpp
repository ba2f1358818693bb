/*
 * Checks how settings are read from and written to a JSON file, including damaged, odd, replaced
 * and unreadable files. The fixture points the static Prefs functions at a path in a fresh
 * temporary folder; tests then plant a file, read through Prefs, change values and inspect the
 * file directly. The permission tests run their scenario in a child process when started as root,
 * and bring its failures back as text.
 */
#include "settings/Prefs.h"
#include "settings/PrefsNotifier.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Each test gets its own folder, which QTemporaryDir deletes at the end. The folders config/Lumora
// do not exist at first, so a test that does not call writeStore starts without a file.
class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("config/Lumora/settings.json"));
        Prefs::useStoreFile(path);
    }
    // The file is closed when `f` goes out of scope, so the contents are on disk before the next
    // read through Prefs.
    void writeStore(const QByteArray& contents) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    // Reads the file without Prefs, to see what was really stored. A missing file and invalid JSON
    // both give an empty object.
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
    // Nothing is converted: the text "2" is not the number 2, 0 is not false, and 1.5 is not
    // rounded. Each wrong value differs from the default in meaning, so a conversion would show.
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
        // The file changes between reads within one test, so each pass also needs Prefs to notice
        // the new contents.
        writeStore(QStringLiteral(R"({"bubbleShape": %1})").arg(c.raw).toUtf8());
        EXPECT_EQ(Prefs::bubbleShape(), c.shape) << c.raw;
    }
    // The conversion itself reports an unknown number as no value; falling back to circle happens
    // when the setting is read.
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
    // Checks the JSON kinds in the file, since a value of the wrong kind would read as the default
    // next time.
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

    // The largest 32-bit unsigned value does not fit a signed int, but a JSON number, held as a
    // double, keeps it exactly.
    Prefs::setDisplayID(4294967295u);
    EXPECT_EQ(Prefs::displayID(), std::optional<uint32_t>(4294967295u));
}

TEST_F(PrefsTest, ACorruptStoreReadsAsEmptyAndIsKeptAsideBeforeTheNextWrite) {
    // The closing brace is missing. Both values differ from the defaults, so the reads below would
    // reveal it if part of the broken text were used.
    const QByteArray garbage = "{\"micOn\": false, \"quality\": 2";
    writeStore(garbage);
    EXPECT_TRUE(Prefs::micOn());
    EXPECT_EQ(Prefs::quality(), 1);
    // The first write after the failed read is what moves the damaged file aside; the new value
    // then goes to a new file.
    Prefs::setQuality(0);
    EXPECT_EQ(Prefs::quality(), 0);
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"settings.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The copy must match byte for byte, so nothing the user had is lost.
    EXPECT_EQ(kept.readAll(), garbage);
}

TEST_F(PrefsTest, RecordingsFolderIsCreatedOnReadAndReturnedEvenWhenItCannotBe) {
    const QString home = dir.filePath("home");
    // All three variables point into the temporary folder, so a lookup through them ends there.
    qputenv("XDG_VIDEOS_DIR", QFile::encodeName(home + "/Movies"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("xdg")));
    qputenv("HOME", QFile::encodeName(home));
    const QString folder = Prefs::recordingsFolder();
    EXPECT_TRUE(folder.endsWith("/Lumora"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(Prefs::recordingsFolder(), folder);

    // A file where the folder should be: creation fails, the location is still returned.
    QDir(folder).removeRecursively();
    // A plain file now has the folder's name, so the folder cannot be created.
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
    // No event loop runs in between, so the count can be 1 on the next line only if the signal is
    // delivered directly.
    Prefs::postPrefsChanged();
    EXPECT_EQ(received, 1);
    EXPECT_STREQ(Prefs::prefsChanged, "LumoraPrefsChanged");
}

// Files that are not a small regular file are never opened or read: the store reads as empty
// at once (a FIFO would block an open, a device would be read until memory runs out), and the
// odd file is moved aside, not written through, when the first change is saved.
TEST_F(PrefsTest, OddFilesReadAsEmptyWithoutBeingReadAndAreSetAsideOnTheFirstWrite) {
    const QString folder = QFileInfo(path).absolutePath();
    // `plant` puts the odd file at `path` and returns whether that worked, so a failed setup is
    // not taken for a failed test.
    const struct {
        const char* name;
        std::function<bool()> plant;
    } cases[] = {
        {"symlink to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), path); }},
        {"symlink to /dev/urandom", [&] { return QFile::link(QStringLiteral("/dev/urandom"), path); }},
        {"dangling symlink",
         [&] { return QFile::link(dir.filePath(QStringLiteral("elsewhere.json")), path); }},
        {"FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"directory", [&] { return QDir().mkpath(path); }},
        {"50 MB file",
         [&] {
             // Begins like ordinary settings and is then stretched to 50 MB, so its size is what
             // marks it as odd.
             QFile f(path);
             return f.open(QIODevice::WriteOnly) && f.write("{\"quality\": 2, \"pad\": \"") > 0 &&
                    f.resize(50 * 1024 * 1024);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, including its set-aside file; otherwise the count
        // of one below would fail from the second case on.
        QDir(folder).removeRecursively();
        QFile::remove(dir.filePath(QStringLiteral("elsewhere.json")));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(c.plant());
        Prefs::useStoreFile(path);

        EXPECT_EQ(Prefs::quality(), 1);
        EXPECT_TRUE(Prefs::micOn());
        Prefs::setQuality(0);
        EXPECT_EQ(Prefs::quality(), 0);

        // isFile follows links, so a link to a regular file would pass without the second test.
        const QFileInfo stored(path);
        EXPECT_TRUE(stored.isFile() && !stored.isSymLink());
        EXPECT_EQ(storedObject().value("quality").toInt(-1), 0);
        // QDir::System is needed to list FIFOs, device links and dangling links, which a plain
        // listing leaves out.
        EXPECT_EQ(QDir(folder).entryList({"settings.json.corrupt-*"}, QDir::AllEntries | QDir::System).size(),
                  1);
        // Opening the dangling link for writing would have created its target, so the target's
        // absence shows that the link was not followed.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("elsewhere.json"))))
            << "never written through a link";
    }
}

TEST_F(PrefsTest, TheFileIsReadAgainWhenAnotherProcessChangesIt) {
    writeStore(R"({"quality": 2})");
    EXPECT_EQ(Prefs::quality(), 2);

    // Another process replaces the file: the next read sees it.
    const QString other = path + QStringLiteral(".new");
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"quality": 0, "micOn": false})");
    }
    // rename swaps in the finished file in one step, so a reader meets either the old contents or
    // the new, not a half-written file.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_EQ(Prefs::quality(), 0);
    EXPECT_FALSE(Prefs::micOn());

    // Our own writes do not make the next read parse the file again, and keep other keys.
    Prefs::setCountdown(false);
    // micOn came from the other process. It has to survive our own change to countdown, both in
    // memory and in the file.
    EXPECT_FALSE(Prefs::micOn());
    EXPECT_FALSE(Prefs::countdown());
    EXPECT_EQ(storedObject().value("micOn"), QJsonValue(false));
}

// Permission problems are not corruption: the file is kept, changes hold for the run and the
// user is told once. Root reads everything, so the scenario runs as an unprivileged user.
class SettingsPermissionTest : public PrefsTest {
protected:
    using Scenario = std::function<std::string(std::vector<QString>& reports)>;

    // Returns the failures of the scenario ("" when it held), run without root's privileges.
    std::string runUnprivileged(const Scenario& scenario) {
        // The handler refers to the local `reports`, so it is cleared before that vector goes
        // away.
        const auto runHere = [&] {
            std::vector<QString> reports;
            Prefs::useStoreFile(path);
            Prefs::setProblemHandler([&](const QString& message) { reports.push_back(message); });
            std::string failures = scenario(reports);
            Prefs::setProblemHandler({});
            return failures;
        };
        if (::geteuid() != 0)
            return runHere();
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("config"))).constData(), 0755);
        // Carries the failure text from the child to the parent.
        int channel[2];
        if (::pipe(channel) != 0)
            return "no pipe";
        // Dropped privileges cannot be regained, so they are dropped in a child and the test
        // process stays root.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            std::string failures;
            // The group goes first: once the user id is no longer root, the process may not change
            // its group.
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                failures = "cannot drop privileges";
            else
                failures = runHere();
            // The child then leaves through _exit, which runs no destructors, so it does not
            // delete the temporary folder the parent still uses.
            [[maybe_unused]] const ssize_t written = ::write(channel[1], failures.data(), failures.size());
            ::_exit(0);
        }
        ::close(channel[1]);
        std::string failures;
        char buffer[512];
        // Reads until the child's end of the pipe closes, which works because the parent has
        // closed its own write end. Reading before waitpid also keeps the child from blocking on a
        // full pipe.
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            failures.append(buffer, static_cast<size_t>(n));
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal may have sent nothing, which would look like success; the
        // added text makes the result non-empty.
        if (!WIFEXITED(status))
            failures += " (the scenario crashed)";
        return failures;
    }
    void chmodPath(const QString& p, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
    }
    // Runs in the test process, so under root it can read a file the scenario could not.
    QByteArray storedBytes() {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(SettingsPermissionTest, AnUnreadableFileIsKeptAndReportedOnceAndChangesHoldForTheRun) {
    const QByteArray original = R"({"quality": 2, "micOn": false})";
    writeStore(original);
    // When the test runs as root, the scenario's user cannot read the 0600 file but could replace
    // it, because the folder is open to everyone. That the file survives is therefore the settings
    // code's doing, not the folder's.
    chmodPath(QFileInfo(path).absolutePath(), 0777);
    chmodPath(path, 0600);
    const std::string failures = runUnprivileged([](std::vector<QString>& reports) {
        std::string f;
        // The file says 2 and false, so 1 and true show that nothing was taken from it.
        if (Prefs::quality() != 1 || !Prefs::micOn())
            f += "defaults not used; ";
        // The reads above are enough to cause the report; the two changes that follow must not add
        // another.
        if (reports.size() != 1 || !reports.front().contains(QStringLiteral("settings.json")))
            f += "the unreadable file was not reported once, by name; ";
        Prefs::setQuality(0);
        Prefs::setCountdown(false);
        if (Prefs::quality() != 0 || Prefs::countdown())
            f += "changes did not hold; ";
        if (reports.size() != 1)
            f += "reported more than once; ";
        return f;
    });
    EXPECT_EQ(failures, "");
    EXPECT_EQ(storedBytes(), original) << "the file is kept as it was";
    // Being unreadable does not count as corrupt, so no set-aside or temporary file may remain
    // beside it.
    EXPECT_TRUE(QDir(QFileInfo(path).absolutePath()).entryList({"settings.json.*"}).isEmpty());
}

TEST_F(SettingsPermissionTest, AReadOnlyFileOrFolderKeepsChangesForTheRunAndSaysTheyCannotBeSaved) {
    const QByteArray original = R"({"quality": 2})";
    // Under root, the first case stops the scenario's user from creating or replacing files in the
    // folder, while the second leaves the folder open and protects only the file. The second shows
    // that a read-only file must not be replaced just because the folder would allow it.
    const struct {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
    } cases[] = {{"read-only folder", 0755, 0644}, {"read-only file", 0777, 0444}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs before the modes are narrowed, and starts both cases from the same contents.
        writeStore(original);
        chmodPath(QFileInfo(path).absolutePath(), c.folderMode);
        chmodPath(path, c.fileMode);
        const std::string failures = runUnprivileged([](std::vector<QString>& reports) {
            std::string f;
            if (Prefs::quality() != 2)
                f += "the readable file was not read; ";
            // Reading works in both cases, so the trouble may be reported only once something has
            // to be saved.
            if (!reports.empty())
                f += "reported before any change; ";
            Prefs::setQuality(0);
            Prefs::setMicOn(false);
            if (Prefs::quality() != 0 || Prefs::micOn())
                f += "changes vanished; ";
            // Two settings were changed, yet a single message is expected.
            if (reports.size() != 1 || !reports.front().contains(QStringLiteral("can't save")))
                f += "not told once that settings cannot be saved; ";
            return f;
        });
        EXPECT_EQ(failures, "");
        EXPECT_EQ(storedBytes(), original);
    }
}

} // namespace

/*
 * Checks copying a file to the clipboard, showing it in a file manager and moving it to the trash,
 * each through the desktop mechanism it uses. The reveal tests start their own dbus-daemon and
 * connect to it by address, so the session's real file manager is never asked. Their results come
 * back through callbacks, which is why the tests wait for two outcomes before comparing anything.
 * The trash test points the data folder into a temporary directory and looks at the files left
 * there.
 */
#include "platform/desktop/FileManagerRevealer.h"
#include "platform/desktop/FreedesktopTrash.h"
#include "platform/desktop/QtFileClipboard.h"

#include "WaitFor.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Stands in for the file manager on a private bus and records what it was asked to show.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QStringList folders;
public slots:
    // The slot names are the D-Bus method names, since the object is registered with all its slots
    // exported. The second argument is accepted to match the call's signature and otherwise
    // ignored.
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
    void ShowFolders(const QStringList& uris, const QString&) { folders += uris; }
};

// A private D-Bus daemon for one test, ended by its process id when the test ends.
class PrivateBus {
public:
    // The daemon stays in the foreground so that it remains this object's child and can be ended
    // through it. It prints its address as a line on standard output. If it does not start or
    // prints nothing within ten seconds, the address stays empty, and the tests check for that
    // first.
    PrivateBus() {
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (m_daemon.waitForStarted(10'000) &&
            waitFor([&] { return m_daemon.canReadLine(); }, std::chrono::seconds(10)))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        // Asks the daemon to quit and gives it up to ten seconds, so that it has normally ended
        // before the QProcess is destroyed.
        m_daemon.terminate();
        m_daemon.waitForFinished(10'000);
    }
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

QString makeFile(const QTemporaryDir& dir, const QString& name) {
    QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("movie");
    return path;
}

TEST(QtFileClipboard, OffersTheFileAsAUriListAndAsACopiedFile) {
    QTemporaryDir dir;
    QString path = makeFile(dir, "Lumora 2026-01-02 at 10.00.00.mov");
    // The temporary object is gone after this statement, so the checks read what remains on the
    // application's clipboard.
    QtFileClipboard().copyFile(path);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls().front(), QUrl::fromLocalFile(path));
    QByteArray gnome = data->data("x-special/gnome-copied-files");
    EXPECT_EQ(gnome, "copy\n" + QUrl::fromLocalFile(path).toEncoded()) << "spaces are percent-encoded";
    EXPECT_TRUE(gnome.contains("%20"));
}

TEST(FileManagerRevealer, AsksTheFileManagerToShowTheFileSelectedOrTheFolder) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    // Two connections make the fake and the revealer separate peers, so the calls go through the
    // daemon as they would with a real file manager.
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), "fake-file-manager");
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "revealer");
    FakeFileManager manager;
    // The object is in place before the service name is claimed, so whoever finds the name also
    // finds something answering at the path.
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

    QTemporaryDir dir;
    QString path = makeFile(dir, "a b.mp4");
    int folderOpened = 0;
    std::vector<bool> outcomes;
    // The opener counts its calls and reports success. A fallback would therefore also give true
    // outcomes, and only the count of zero below shows that the file manager did the work.
    FileManagerRevealer revealer(client, [&](const QUrl&) { return ++folderOpened > 0; });
    revealer.reveal(path, [&](bool shown) { outcomes.push_back(shown); });
    revealer.openFolder(dir.path(), [&](bool shown) { outcomes.push_back(shown); });
    EXPECT_TRUE(waitFor([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(path).toString()});
    EXPECT_EQ(manager.folders, QStringList{QUrl::fromLocalFile(dir.path()).toString()});
    EXPECT_EQ(outcomes, (std::vector<bool>{true, true}));
    EXPECT_EQ(folderOpened, 0);
    // Qt keeps connections in a process-wide table under these names, so they are dropped here and
    // do not stay around for later tests.
    QDBusConnection::disconnectFromBus("fake-file-manager");
    QDBusConnection::disconnectFromBus("revealer");
}

TEST(FileManagerRevealer, OpensTheFolderWhenNoFileManagerAnswersAndSaysWhenNothingCould) {
    QTemporaryDir dir;
    QString path = makeFile(dir, "rec.mov");
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection lonely = QDBusConnection::connectToBus(bus.address(), "lonely");

    struct Case {
        const char* what;
        QDBusConnection bus;
        bool openerWorks;
    };
    // A name that was never connected yields a disconnected QDBusConnection, which covers a
    // desktop without any bus. The other two cases have a working bus on which nobody owns the
    // file manager's name.
    const Case cases[] = {
        {"no bus, a folder opener", QDBusConnection(QStringLiteral("not connected")), true},
        {"a bus without a file manager, a folder opener", lonely, true},
        {"a bus without a file manager, nothing opens folders", lonely, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QUrl> opened;
        std::vector<bool> outcomes;
        FileManagerRevealer revealer(c.bus, [&](const QUrl& folder) {
            opened.push_back(folder);
            return c.openerWorks;
        });
        revealer.reveal(path, [&](bool shown) { outcomes.push_back(shown); });
        revealer.openFolder(dir.path(), [&](bool shown) { outcomes.push_back(shown); });
        ASSERT_TRUE(waitFor([&] { return outcomes.size() == 2; }));
        // Revealing falls back to the folder that holds rec.mov, which is the same folder that
        // openFolder() was given, hence the same URL twice.
        EXPECT_EQ(opened,
                  (std::vector<QUrl>{QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(dir.path())}))
            << "the file's folder, then the folder itself";
        EXPECT_EQ(outcomes, (std::vector<bool>{c.openerWorks, c.openerWorks}));
    }
    QDBusConnection::disconnectFromBus("lonely");
}

TEST(FreedesktopTrash, MovesOnlyThatFileIntoTheTrash) {
    QTemporaryDir home;
    // Sends the trash into the temporary folder, so the user's own trash is not touched.
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QDir().mkpath(home.filePath("data"));
    QString recording = makeFile(home, "rec.mov");
    // Shares the base name with the recording, to show that a neighbouring export is left alone.
    QString exported = makeFile(home, "rec.mp4");
    FreedesktopTrash trash;
    EXPECT_TRUE(trash.moveToTrash(recording));
    EXPECT_FALSE(QFile::exists(recording));
    EXPECT_TRUE(QFile::exists(exported));
    EXPECT_TRUE(QFile::exists(home.filePath("data/Trash/files/rec.mov")));
    EXPECT_TRUE(QFile::exists(home.filePath("data/Trash/info/rec.mov.trashinfo")));
    EXPECT_FALSE(trash.moveToTrash(home.filePath("gone.mov")));
}

} // namespace

#include "DesktopServicesTest.moc"

/*
 * Moves files to the trash in a throwaway home folder and checks the resulting names, permissions
 * and info files exactly. The fixture points HOME and the working folder there before each test
 * and puts them back afterwards. These settings belong to the whole process, so tests using them
 * must not run side by side in it. A fixed clock makes the deletion date predictable.
 */
#include "platform/desktop/FreedesktopTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A brand-new account: an empty home, no XDG_DATA_HOME, started from the home folder (as a
// desktop session starts applications).
class TrashOnAnEmptyHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        home = m_root.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        m_savedHome = qgetenv("HOME");
        m_savedData = qgetenv("XDG_DATA_HOME");
        m_savedCwd = QDir::currentPath();
        qputenv("HOME", QFile::encodeName(home));
        // With this variable unset, the trash has to fall back to .local/share under HOME, the
        // place that trash() below spells out.
        qunsetenv("XDG_DATA_HOME");
        // A path wrongly taken as relative would then create its folders in the home, where the
        // first test's listing reveals them.
        QDir::setCurrent(home);
    }
    void TearDown() override {
        QDir::setCurrent(m_savedCwd);
        qputenv("HOME", m_savedHome);
        // An empty saved value stands for a variable that was not set, so it is removed again and
        // not set to an empty string.
        if (m_savedData.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_savedData);
    }

    // Creates missing parent folders, so tests can pass paths such as "a/rec.mov". Opening is
    // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    QString makeFile(const QString& relative, const QByteArray& contents = "movie") {
        const QString path = QDir(home).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }
    QString trash(const QString& relative) const { return home + "/.local/share/Trash/" + relative; }
    // A missing file reads as empty, so this only proves that a file exists when compared with
    // non-empty contents.
    QByteArray read(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // lstat() looks at the entry itself and not at a link's target. The mask drops the file type
    // and keeps the permission bits. A failed call gives 0, which cannot pass for 0700.
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    QString home;
    const QDateTime deleted = QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9));
    // Built before SetUp() runs, so the tests pass only if the environment is read when a file is
    // moved and not on construction.
    FreedesktopTrash bin{[this] { return deleted; }};

private:
    QTemporaryDir m_root;
    QByteArray m_savedHome, m_savedData;
    QString m_savedCwd;
};

TEST_F(TrashOnAnEmptyHome, CreatesTheTrashPrivatelyUnderTheDataFolderAndNothingElse) {
    const QString take = makeFile("Videos/Lumora/Lumora 2026-03-07 at 14.05.09.mov");
    ASSERT_TRUE(bin.moveToTrash(take));

    EXPECT_FALSE(QFile::exists(take));
    EXPECT_EQ(read(trash("files/Lumora 2026-03-07 at 14.05.09.mov")), QByteArray("movie"));
    for (const char* folder : {"", "files", "info"})
        EXPECT_EQ(modeOf(trash(folder)), 0700u) << "Trash/" << folder;
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({".local", "Videos"}))
        << "no stray files/ or info/ in the home (the working folder)";
}

TEST_F(TrashOnAnEmptyHome, TheInfoFileCarriesTheEncodedOriginalPathAndTheDeletionDate) {
    const QString take = makeFile(QStringLiteral("Vidéos/50% done #1.mov"));
    ASSERT_TRUE(bin.moveToTrash(take));
    // Each UTF-8 byte outside the plain set is encoded: é becomes %C3%A9, the percent sign %25, a
    // space %20 and # %23, while slashes stay. The info file's own name is not encoded.
    const QByteArray expected = "[Trash Info]\nPath=" + QFile::encodeName(home) +
                                "/Vid%C3%A9os/50%25%20done%20%231.mov\nDeletionDate=2026-03-07T14:05:09\n";
    EXPECT_EQ(read(trash("info/50% done #1.mov.trashinfo")), expected);
    // Cross-checks the expectation itself: its second line without the five characters of "Path="
    // must decode to the original path.
    EXPECT_EQ(QByteArray::fromPercentEncoding(expected.split('\n')[1].mid(5)), QFile::encodeName(take));
}

TEST_F(TrashOnAnEmptyHome, NamesAlreadyInTheTrashGetAUniqueName) {
    ASSERT_TRUE(bin.moveToTrash(makeFile("a/rec.mov", "first")));
    ASSERT_TRUE(bin.moveToTrash(makeFile("b/rec.mov", "second")));
    // A left-over info file without its file still holds the name.
    QFile stale(trash("info/rec 3.mov.trashinfo"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    ASSERT_TRUE(bin.moveToTrash(makeFile("c/rec.mov", "third")));
    ASSERT_TRUE(bin.moveToTrash(makeFile("d/notes", "fourth")));
    ASSERT_TRUE(bin.moveToTrash(makeFile("e/notes", "fifth")));

    // The third rec.mov finds the plain name and "rec 2" taken and "rec 3" held by the info file,
    // so it becomes "rec 4.mov". The number goes before the extension, or at the end when there is
    // none.
    const struct {
        const char* trashed;
        const char* original;
        const char* contents;
    } expected[] = {{"rec.mov", "a/rec.mov", "first"},
                    {"rec 2.mov", "b/rec.mov", "second"},
                    {"rec 4.mov", "c/rec.mov", "third"},
                    {"notes", "d/notes", "fourth"},
                    {"notes 2", "e/notes", "fifth"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.trashed);
        EXPECT_EQ(read(trash(QStringLiteral("files/") + e.trashed)), QByteArray(e.contents));
        // The line breaks on both sides make this match the whole Path line and not just part of a
        // longer path.
        EXPECT_TRUE(read(trash(QStringLiteral("info/") + e.trashed + ".trashinfo"))
                        .contains("\nPath=" +
                                  QFile::encodeName(home + "/" + e.original).toPercentEncoding("/") + "\n"));
    }
}

TEST_F(TrashOnAnEmptyHome, AMissingFileIsRefusedAndAnExistingTrashIsUsedAsItIs) {
    EXPECT_FALSE(bin.moveToTrash(home + "/gone.mov"));
    // The same object must follow the changed variable from here on.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    ASSERT_TRUE(QDir().mkpath(home + "/data/Trash/files"));
    ASSERT_TRUE(QDir().mkpath(home + "/data/Trash/info"));
    ASSERT_TRUE(bin.moveToTrash(makeFile("rec.mov")));
    EXPECT_TRUE(QFile::exists(home + "/data/Trash/files/rec.mov"));
    EXPECT_TRUE(QFile::exists(home + "/data/Trash/info/rec.mov.trashinfo"));
    // Covers the refused call too: it ran while the trash still belonged under .local, and it must
    // not have created one.
    EXPECT_FALSE(QFile::exists(home + "/.local"));
}

} // namespace

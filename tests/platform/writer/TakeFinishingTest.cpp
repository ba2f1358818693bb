#include "platform/writer/FfmpegMovieWriter.h"
#include "platform/writer/FragmentedMovie.h"
#include "platform/writer/TakeAwaitingRoom.h"
#include "platform/writer/TakeMarkers.h"
#include "platform/writer/TakeRecoverer.h"

#include "SyntheticSamples.h"
#include "TinyDisk.h"
#include "WriterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// A take is finished wherever its file went while it was recorded, and one that can't be
// finished for lack of room stays listed until there is room.
using namespace WriterTest;

namespace {

constexpr int kFps = 30;

struct Take {
    std::unique_ptr<MovieWriter> writer;
    std::shared_ptr<WriterInput> video;
};

Take startTake(const QString& path, std::shared_ptr<TakeMarkers> markers) {
    Take t;
    t.writer = std::make_unique<FfmpegMovieWriter>(path, MovieFileType::QuickTimeMovie, std::move(markers));
    t.video = t.writer->makeVideoInput(videoSettings(VideoCodec::H264, 320, 240, kFps));
    t.video->setExpectsMediaDataInRealTime(true);
    t.writer->addInput(t.video);
    if (t.writer->startWriting())
        t.writer->startSession(hostTime(0));
    return t;
}

// Seconds of changing pictures: at least one fragment a second reaches the disk.
bool feed(Take& t, double from, double to) {
    for (int frame = int(from * kFps); frame < int(to * kFps); ++frame) {
        if (!appendWhenReady(*t.video,
                             Synthetic::videoFrame(320, 240, hostTime(double(frame) / kFps), frame)))
            return false;
    }
    return true;
}

void endTake(Take& t, double seconds) {
    t.writer->endSession(hostTime(seconds));
    t.video->markAsFinished();
    finishAndWait(*t.writer);
}

bool listed(const TakeMarkers& markers, const QString& take) {
    for (const TakeMarkers::Entry& e : markers.entries()) {
        if (e.take == QFileInfo(take).absoluteFilePath())
            return true;
    }
    return false;
}

bool isStandardMovie(const QString& path) {
    const auto facts = FragmentedMovie::inspect(path);
    return facts && facts.value().layout == FragmentedMovie::Layout::Standard &&
           facts.value().fragments == 0 && !TakeRecoverer::verify(path);
}

} // namespace

// The folder renamed, replaced by a link to it or deleted, the take made read-only: the writer
// finishes the file it holds open, says where it is now, and lists nothing.
TEST(TakeFinishing, FinishesTheOpenFileWhereverItWent) {
    const struct {
        const char* name;
        // Given the take's folder, does it and returns where the take is now ("" when gone).
        std::function<QString(const QString& folder)> meanwhile;
    } cases[] = {{"folder renamed",
                  [](const QString& folder) {
                      QDir().rename(folder, folder + " (old)");
                      return folder + " (old)/take.mov";
                  }},
                 {"folder replaced by a link to it",
                  [](const QString& folder) {
                      QDir().rename(folder, folder + "-real");
                      QFile::link(folder + "-real", folder);
                      return folder + "-real/take.mov";
                  }},
                 {"take made read-only",
                  [](const QString& folder) {
                      QFile::setPermissions(folder + "/take.mov",
                                            QFileDevice::ReadOwner | QFileDevice::ReadGroup);
                      return folder + "/take.mov";
                  }},
                 {"folder deleted", [](const QString& folder) {
                      QDir(folder).removeRecursively();
                      return QString();
                  }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath("Recordings");
        ASSERT_TRUE(QDir().mkpath(folder));
        auto markers = std::make_shared<TakeMarkers>(dir.filePath("markers"));
        Take t = startTake(folder + "/take.mov", markers);
        ASSERT_EQ(t.writer->status(), WriterStatus::Writing);
        ASSERT_TRUE(feed(t, 0, 1.5));
        const QString now = c.meanwhile(folder);
        ASSERT_TRUE(feed(t, 1.5, 2.0));
        endTake(t, 2.0);

        const std::optional<WrittenFile> written = t.writer->writtenFile();
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(t.writer->status(), WriterStatus::Completed)
            << (t.writer->error() ? t.writer->error()->message.toStdString() : "");
        EXPECT_TRUE(markers->entries().empty()) << "nothing left to recover";
        if (now.isEmpty()) {
            EXPECT_EQ(written->path, std::nullopt) << "gone with its folder";
            continue;
        }
        ASSERT_TRUE(written->path.has_value());
        EXPECT_EQ(QFileInfo(*written->path).canonicalFilePath(), QFileInfo(now).canonicalFilePath());
        EXPECT_TRUE(written->standard);
        EXPECT_TRUE(isStandardMovie(now));
    }
}

// The disk is full when the take is stopped: its fragments are on the disk, but there is no room
// for the index. The take stays listed and as it was; once some room is freed it is finished in
// place, reads to its end, and is no longer listed.
TEST(TakeFinishing, AFinishWithoutRoomWaitsForRoom) {
    QTemporaryDir dir;
    const QString disk = dir.filePath("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    const QString take = disk + "/take.mov";
    const QString markerFolder = dir.filePath("markers");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Checked inside: the tiny disk goes away with this process's mount namespace.
        if (!TinyDisk::mount(disk, "2M"))
            _exit(77);
        auto markers = std::make_shared<TakeMarkers>(markerFolder);
        Take t = startTake(take, markers);
        if (t.writer->status() != WriterStatus::Writing || !feed(t, 0, 3.0))
            _exit(2);
        // Something else takes the rest of the disk.
        QFile filler(disk + "/filler");
        if (!filler.open(QIODevice::WriteOnly))
            _exit(2);
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        endTake(t, 3.0);
        const std::optional<Error> error = t.writer->error();
        const std::optional<WrittenFile> written = t.writer->writtenFile();
        if (t.writer->status() != WriterStatus::Failed || !error || error->kind != ErrorKind::NoRoom)
            _exit(3);
        if (!written || written->path != take || written->standard || !listed(*markers, take))
            _exit(4);
        const auto facts = FragmentedMovie::inspect(take);
        if (!facts || facts.value().layout != FragmentedMovie::Layout::Fragmented ||
            facts.value().fragments < 1)
            _exit(5);

        const TakeAwaitingRoom waiting(take, std::make_shared<FileSystemFreeSpace>(), markers);
        const QByteArray before = [&] {
            QFile f(take);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const std::optional<Error> stillFull = waiting.tryToFinish();
        QFile again(take);
        if (!stillFull || stillFull->kind != ErrorKind::NoRoom || !again.open(QIODevice::ReadOnly) ||
            again.readAll() != before || !listed(*markers, take))
            _exit(6);
        QFile::remove(disk + "/filler");
        if (waiting.tryToFinish() || !isStandardMovie(take) || listed(*markers, take))
            _exit(7);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine can't mount a tiny disk";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: didn't record, 3: not a failure for lack of room, 4: not left listed where it is, 5: no "
           "fragments "
           "kept, 6: touched or unlisted while the disk was full, 7: not finished once there was room";
}

// At launch: a take killed before anything was recorded (during the countdown or its first
// second) is an empty file, removed without a word; a take gone from a folder that is still there
// is no longer listed. A take that can't be finished is named, never its temporary copy.
TEST(TakeRecovery, EmptyAndMissingTakesGoQuietlyAndFailuresNameTheTake) {
    QTemporaryDir dir;
    auto markers = std::make_shared<TakeMarkers>(dir.filePath("markers"));
    const QString empty = dir.filePath("empty.mov");
    const QString missing = dir.filePath("missing.mov");
    const QString garbage = dir.filePath("garbage.mov");
    QFile(empty).open(QIODevice::WriteOnly);
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'g'));
    }
    for (const QString& take : {empty, missing, garbage})
        ASSERT_EQ(markers->mark(take), std::nullopt);

    const TakeRecoverer::Report later = TakeRecoverer(markers).recoverAll();
    EXPECT_TRUE(later.recovered.empty());
    ASSERT_EQ(later.failed.size(), 1u);
    EXPECT_EQ(later.failed[0].first, garbage);
    const QString& why = later.failed[0].second.message;
    EXPECT_FALSE(why.contains("recovering")) << why.toStdString();
    EXPECT_TRUE(why.contains("no movie header")) << why.toStdString();
    EXPECT_FALSE(QFile::exists(empty)) << "nothing was recorded: removed";
    const auto entries = markers->entries();
    ASSERT_EQ(entries.size(), 0u)
        << "the empty and the missing take are no longer listed; the garbage one is "
           "named once";
}

// A take that can't be recovered because its disk is read-only is not said to lack room.
TEST(TakeRecovery, AReadOnlyDiskIsNotCalledFull) {
    QTemporaryDir dir;
    const QString disk = dir.filePath("disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    const QString markerFolder = dir.filePath("markers");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!TinyDisk::mount(disk, "1M"))
            _exit(77);
        const QString take = disk + "/take.mov";
        QFile f(take);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(4096, 'x')) != 4096)
            _exit(2);
        f.close();
        auto markers = std::make_shared<TakeMarkers>(markerFolder);
        if (markers->mark(take))
            _exit(2);
        if (::mount(nullptr, QFile::encodeName(disk).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) !=
            0)
            _exit(77);
        const TakeRecoverer::Report report = TakeRecoverer(markers).recoverAll();
        if (report.failed.size() != 1)
            _exit(3);
        const QString why = report.failed[0].second.message;
        if (why.contains("room") || !why.contains("read-only", Qt::CaseInsensitive))
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine can't mount a tiny read-only disk";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: couldn't arrange, 3: not one failure, 4: the reason is untrue";
}

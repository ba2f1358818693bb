#include "platform/writer/FfmpegMovieWriter.h"
#include "platform/writer/FragmentedMovie.h"
#include "platform/writer/KeptBytes.h"
#include "platform/writer/MovieJournal.h"
#include "platform/writer/TakeMarkers.h"
#include "platform/writer/TakeRecoverer.h"
#include "platform/writer/WritersInFlight.h"

#include "MovieProbe.h"
#include "SyntheticSamples.h"
#include "TinyDisk.h"
#include "WriterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace WriterTest;

namespace {

constexpr double kTakeSeconds = 5.0;
constexpr double kSnapshotSeconds = 3.5;
constexpr int kFps = 30;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

struct Box {
    std::string type;
    qint64 offset = 0;
    qint64 size = 0;
};

// The top-level boxes of a movie, as a test sees them.
std::vector<Box> topBoxes(const QByteArray& b) {
    std::vector<Box> boxes;
    for (qint64 at = 0; b.size() - at >= 8;) {
        const auto* p = reinterpret_cast<const uint8_t*>(b.constData() + at);
        const qint64 size = qint64(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        if (size < 8 || at + size > b.size())
            break;
        boxes.push_back({std::string(b.constData() + at + 4, 4), at, size});
        at += size;
    }
    return boxes;
}

struct Take {
    std::unique_ptr<MovieWriter> writer;
    std::shared_ptr<WriterInput> video, mic, sys;
};

Take startTake(const QString& path, std::shared_ptr<TakeMarkers> markers = nullptr) {
    Take t;
    t.writer = std::make_unique<FfmpegMovieWriter>(path, MovieFileType::QuickTimeMovie, std::move(markers));
    t.video = t.writer->makeVideoInput(videoSettings(VideoCodec::H264, 320, 240, kFps));
    t.mic = t.writer->makeAudioInput(audioSettings(1));
    t.sys = t.writer->makeAudioInput(audioSettings(2));
    for (const auto& input : {t.video, t.mic, t.sys}) {
        input->setExpectsMediaDataInRealTime(true);
        t.writer->addInput(input);
    }
    if (t.writer->startWriting())
        t.writer->startSession(hostTime(0));
    return t;
}

// Feeds every track from `from` up to `to` seconds in time order, as a capture does; the
// microphone only when `withMic`, the system audio only when `withSys`.
bool feed(Take& t, double from, double to, bool withMic = true, bool withSys = true) {
    const auto tone = [](double s) { return float(0.1 * std::sin(2 * M_PI * 440 * s)); };
    int frame = int(std::lround(from * kFps));
    const int frameEnd = int(std::lround(to * kFps));
    for (int k = int(std::lround(from * 100)); k < int(std::lround(to * 100)); ++k) {
        const double s = k * 0.01;
        for (; frame < frameEnd && double(frame) / kFps < s + 0.01; ++frame) {
            if (!appendWhenReady(*t.video,
                                 Synthetic::videoFrame(320, 240, hostTime(double(frame) / kFps), frame)))
                return false;
        }
        if ((withMic &&
             !appendWhenReady(*t.mic, Synthetic::audioBuffer(48000, 1, false, hostTime(s), s, 480, tone))) ||
            (withSys &&
             !appendWhenReady(*t.sys, Synthetic::audioBuffer(48000, 2, false, hostTime(s), s, 480, tone))))
            return false;
    }
    for (; frame < frameEnd; ++frame) {
        if (!appendWhenReady(*t.video,
                             Synthetic::videoFrame(320, 240, hostTime(double(frame) / kFps), frame)))
            return false;
    }
    return true;
}

bool finishTake(Take& t, double end) {
    t.writer->endSession(hostTime(end));
    for (const auto& input : {t.video, t.mic, t.sys})
        input->markAsFinished();
    return finishAndWait(*t.writer).called && t.writer->status() == WriterStatus::Completed;
}

// Where the first video packet read after seeking to `seconds` sits, or -1.
double firstVideoAfterSeek(const QString& path, double seconds) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return -1;
    double found = -1;
    const int video = avformat_find_stream_info(context, nullptr) >= 0
                          ? av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    if (video >= 0) {
        const AVRational base = context->streams[video]->time_base;
        const int64_t target = int64_t(seconds * base.den / base.num);
        if (av_seek_frame(context, video, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            AVPacket* packet = av_packet_alloc();
            while (av_read_frame(context, packet) >= 0) {
                const bool hit = packet->stream_index == video;
                if (hit)
                    found = double(packet->pts) * base.num / base.den;
                av_packet_unref(packet);
                if (hit)
                    break;
            }
            av_packet_free(&packet);
        }
    }
    avformat_close_input(&context);
    return found;
}

// Whether the movie as it is on disk now plays `seconds` of video and of both sound tracks.
bool holdsAtLeast(const QString& path, double seconds) {
    const auto movie = probeMovie(path);
    if (!movie || movie->streams.size() != 3 || movie->streams[0].packets.empty())
        return false;
    const ProbedPacket& last = movie->streams[0].packets.back();
    const size_t audioPackets = size_t(seconds * 48000 / 1024);
    return last.pts + last.duration >= seconds && movie->streams[1].packets.size() >= audioPackets &&
           movie->streams[2].packets.size() >= audioPackets;
}

size_t videoPackets(const QString& path) {
    const auto movie = probeMovie(path);
    const ProbedStream* v = movie ? movie->firstOf("video") : nullptr;
    return v ? v->packets.size() : 0;
}

// One take shared by the tests: a copy of its file taken while it was being written (what a
// killed process leaves), then the file as a normal stop finishes it.
class CrashSafeTake : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        s_finished = s_dir->filePath("take.mov");
        s_snapshot = s_dir->filePath("snapshot.mov");
        Take t = startTake(s_finished);
        ASSERT_EQ(t.writer->status(), WriterStatus::Writing);
        ASSERT_TRUE(feed(t, 0, kSnapshotSeconds));
        // All but the last second and a half of what was fed must reach the disk while the take
        // goes on. A count of fragments does not say how much they hold (the first is cut early
        // when a track waits), and the writer may lag the feed on a busy machine: wait for that.
        ASSERT_TRUE(waitFor([] { return holdsAtLeast(s_finished, kSnapshotSeconds - 1.5); }));
        ASSERT_TRUE(QFile::copy(s_finished, s_snapshot));
        ASSERT_TRUE(feed(t, kSnapshotSeconds, kTakeSeconds + 0.2));
        ASSERT_TRUE(finishTake(t, kTakeSeconds));
    }
    static void TearDownTestSuite() { delete s_dir; }

    QString scratch(const char* name) const { return s_dir->filePath(QString::fromLatin1(name)); }

    static QTemporaryDir* s_dir;
    static QString s_finished;
    static QString s_snapshot;
};

QTemporaryDir* CrashSafeTake::s_dir = nullptr;
QString CrashSafeTake::s_finished;
QString CrashSafeTake::s_snapshot;

} // namespace

// A normal stop leaves a standard movie: one index, no fragments, every track from 0 to the end,
// and a seek lands on the key frame before the time asked for.
TEST_F(CrashSafeTake, FinishedTakeIsAStandardSeekableMovie) {
    const auto facts = FragmentedMovie::inspect(s_finished);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts.value().layout, FragmentedMovie::Layout::Standard);
    EXPECT_EQ(facts.value().fragments, 0);
    EXPECT_EQ(facts.value().tornBytes, 0);
    const std::vector<Box> boxes = topBoxes(readAll(s_finished));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().type, "moov") << "the index follows the media";
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.type == "moov"; }), 1);

    std::string error;
    const auto movie = probeMovie(s_finished, &error);
    ASSERT_TRUE(movie) << error;
    ASSERT_EQ(movie->streams.size(), 3u);
    EXPECT_EQ(movie->streams[0].packets.size(), size_t(kTakeSeconds * kFps));
    for (const ProbedStream& s : movie->streams) {
        SCOPED_TRACE(s.mediaType);
        EXPECT_NEAR(s.startTime, 0.0, 1e-3);
        EXPECT_NEAR(s.duration, kTakeSeconds, 1e-3);
    }
    EXPECT_EQ(TakeRecoverer::verify(s_finished), std::nullopt);

    // A seek lands on the last key frame at or before the time asked for.
    const auto keyFrameBefore = [&](double t) {
        double found = -1;
        for (const ProbedPacket& p : movie->streams[0].packets) {
            if (p.key && p.pts <= t + 1e-9)
                found = p.pts;
        }
        return found;
    };
    for (double t : {0.5, 2.5, 3.9, 4.9}) {
        SCOPED_TRACE(t);
        EXPECT_DOUBLE_EQ(firstVideoAfterSeek(s_finished, t), keyFrameBefore(t));
    }
}

// A track that sends nothing, for a while or at all, must not keep the take off the disk (the
// format holds its first fragment back until every track has a sample): the other tracks'
// fragments reach the file meanwhile. The track that was still empty when the header went out
// comes out as if it had been there from the start: from 0 to the end, the silent stretch as
// silence, its encoder's priming skipped; in the file as it is while recording, in what recovery
// makes of it, and in the finished take.
TEST(TakeWithSilentTrack, LateTrackComesOutAsIfPresentFromTheStart) {
    struct Case {
        const char* name;
        bool micEarly, micLate; // the microphone sends before / after the silent stretch
        bool sysEarly;
    };
    constexpr double kSilentSeconds = 2.5;
    constexpr double kEnd = 4.0;
    QByteArray headerOfEarlyTracks; // the initial header of the first case
    for (const Case& c : {Case{"every track from the start", true, true, true},
                          Case{"mic starts late", false, true, true}, Case{"mic never sends", false, false, true},
                          Case{"system audio starts late", true, true, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("take.mov");
        const QString killed = dir.filePath("killed.mov");
        Take t = startTake(path);
        ASSERT_EQ(t.writer->status(), WriterStatus::Writing);
        ASSERT_TRUE(feed(t, 0, kSilentSeconds, c.micEarly, c.sysEarly));
        EXPECT_TRUE(waitFor([&] {
            const auto facts = FragmentedMovie::inspect(path);
            return facts && facts.value().fragments >= 1;
        })) << "nothing of the take reached the disk while a track was silent";
        ASSERT_TRUE(feed(t, kSilentSeconds, kEnd + 0.2, c.micLate));
        // What a process killed now leaves: fragments past the silent stretch.
        ASSERT_TRUE(waitFor([&] {
            const auto facts = FragmentedMovie::inspect(path);
            return facts && facts.value().fragments >= 3;
        }));
        ASSERT_TRUE(QFile::copy(path, killed));
        const QByteArray written = readAll(killed);
        const std::vector<Box> boxes = topBoxes(written);
        ASSERT_GE(boxes.size(), 2u);
        ASSERT_EQ(boxes[1].type, "moov");
        const QByteArray header = written.mid(boxes[1].offset, boxes[1].size);
        if (headerOfEarlyTracks.isEmpty())
            headerOfEarlyTracks = header;
        EXPECT_EQ(header, headerOfEarlyTracks) << "the late track's header differs from an early one's";
        ASSERT_TRUE(finishTake(t, kEnd));

        std::string error;
        const auto movie = probeMovie(path, &error);
        ASSERT_TRUE(movie) << error;
        ASSERT_EQ(movie->streams.size(), 3u);
        EXPECT_EQ(movie->streams[0].packets.size(), size_t(kEnd * kFps));
        for (size_t i = 0; i < movie->streams.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(movie->streams[i].startTime, 0.0, 1e-6);
            EXPECT_NEAR(movie->streams[i].duration, kEnd, 1e-3);
        }
        EXPECT_EQ(TakeRecoverer::verify(path), std::nullopt);

        // The audio tracks of the killed take start alike, the late one too, as the file is (the
        // priming shows before 0 there) and once recovery finished it: every frame but the
        // priming plays. The movie's time scale is a millisecond.
        constexpr double kAudioFrame = 1024.0 / 48000;
        for (const bool recovered : {false, true}) {
            SCOPED_TRACE(recovered ? "killed take, recovered" : "killed take, as it is");
            if (recovered) {
                ASSERT_EQ(FragmentedMovie::finishInPlace(killed), std::nullopt);
            }
            const auto left = probeMovie(killed, &error);
            ASSERT_TRUE(left) << error;
            ASSERT_EQ(left->streams.size(), 3u);
            for (size_t i = 1; i < left->streams.size(); ++i) {
                const ProbedStream& s = left->streams[i];
                SCOPED_TRACE(i);
                if (s.packets.empty())
                    continue; // the microphone that never sent had nothing on the disk yet
                EXPECT_NEAR(s.startTime, recovered ? 0.0 : -kAudioFrame, 1e-6);
                if (recovered) {
                    EXPECT_NEAR(s.duration, double(s.packets.size() - 1) * kAudioFrame, 1e-3);
                }
            }
        }
    }
}

// The stack Qt Multimedia plays with reads the same file: its length, all three tracks, seekable.
TEST_F(CrashSafeTake, GStreamerReadsTheFinishedTake) {
    QProcess discoverer;
    discoverer.start(QStringLiteral("gst-discoverer-1.0"), {s_finished});
    if (!discoverer.waitForStarted())
        GTEST_SKIP() << "gst-discoverer-1.0 is not installed";
    ASSERT_TRUE(discoverer.waitForFinished(60000));
    const QString out = QString::fromUtf8(discoverer.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("Duration: 0:00:05.0"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Seekable: yes"))) << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("audio #")), 2) << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("video #")), 1) << out.toStdString();
}

// What a killed process leaves plays as it is, up to its last fragment, with every track.
TEST_F(CrashSafeTake, FileWhileRecordingPlaysAsItIs) {
    const auto facts = FragmentedMovie::inspect(s_snapshot);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts.value().layout, FragmentedMovie::Layout::Fragmented);
    std::string error;
    const auto movie = probeMovie(s_snapshot, &error);
    ASSERT_TRUE(movie) << error;
    ASSERT_EQ(movie->streams.size(), 3u);
    const ProbedStream& v = movie->streams[0];
    ASSERT_FALSE(v.packets.empty());
    const double videoEnd = v.packets.back().pts + v.packets.back().duration;
    EXPECT_GE(videoEnd, kSnapshotSeconds - 1.5) << "at most a fragment and the encoder's delay are missing";
    for (int i = 1; i <= 2; ++i)
        EXPECT_GE(movie->streams[size_t(i)].packets.size(), size_t((kSnapshotSeconds - 1.5) * 48000 / 1024));
}

// The file cut anywhere (the disk stopped mid-write): finishing keeps every complete fragment,
// turns the rest into free space and moves no byte of the media.
TEST_F(CrashSafeTake, CutAnywhereFinishesUpToTheLastCompleteFragment) {
    const QByteArray whole = readAll(s_snapshot);
    const std::vector<Box> boxes = topBoxes(whole);
    std::vector<size_t> moofs;
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].type == "moof")
            moofs.push_back(i);
    }
    ASSERT_GE(moofs.size(), 3u);
    const auto endOf = [&](size_t box) { return boxes[box].offset + boxes[box].size; };
    const Box& secondHeader = boxes[moofs[1]];
    const Box& secondData = boxes[moofs[1] + 1];
    struct Cut {
        const char* name;
        qint64 at;
        int fragmentsKept;
    };
    const Cut cuts[] = {
        {"after the header, before any fragment", boxes[moofs[0]].offset, 0},
        {"right after a fragment", endOf(moofs[0] + 1), 1},
        {"three bytes into the next box header", endOf(moofs[0] + 1) + 3, 1},
        {"inside a fragment's header", secondHeader.offset + secondHeader.size / 2, 1},
        {"just before a fragment's last byte", endOf(moofs[1] + 1) - 1, 1},
        {"inside a fragment's media", secondData.offset + secondData.size / 2, 1},
        {"right after the second fragment", endOf(moofs[1] + 1), 2},
        {"the whole file", whole.size(), int(moofs.size())},
    };
    // What each count of complete fragments plays, as the fragmented file itself reads.
    std::vector<size_t> framesWithFragments{0};
    for (size_t k = 0; k < moofs.size(); ++k) {
        const QString path = scratch("whole fragments.mov");
        QFile::remove(path);
        writeAll(path, whole.left(endOf(moofs[k] + 1)));
        framesWithFragments.push_back(videoPackets(path));
    }
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const QString path = scratch("cut.mov");
        QFile::remove(path);
        const QByteArray before = whole.left(cut.at);
        writeAll(path, before);

        ASSERT_EQ(FragmentedMovie::finishInPlace(path), std::nullopt);
        const auto facts = FragmentedMovie::inspect(path);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts.value().layout, FragmentedMovie::Layout::Standard);
        EXPECT_EQ(facts.value().fragments, 0);
        const QByteArray after = readAll(path);
        ASSERT_GE(after.size(), before.size()) << "nothing is removed";
        for (int f = 0; f < cut.fragmentsKept; ++f) {
            const Box& data = boxes[moofs[size_t(f)] + 1];
            EXPECT_EQ(after.mid(data.offset, data.size), before.mid(data.offset, data.size))
                << "fragment " << f << "'s media moved";
        }
        const size_t frames = videoPackets(path);
        if (cut.fragmentsKept == 0) {
            EXPECT_EQ(frames, 0u);
            EXPECT_NE(TakeRecoverer::verify(path), std::nullopt) << "a take without a frame is not a movie";
            continue;
        }
        EXPECT_EQ(TakeRecoverer::verify(path), std::nullopt);
        EXPECT_EQ(frames, framesWithFragments[size_t(cut.fragmentsKept)])
            << "every frame of the complete fragments";
    }
}

// Finishing is ordered so that a process dying half-way through it leaves a file that finishing
// again completes, to the very same bytes; a finished file stays as it is.
TEST_F(CrashSafeTake, FinishingAgainCompletesAnInterruptedFinish) {
    const QString once = scratch("once.mov");
    QFile::remove(once);
    ASSERT_TRUE(QFile::copy(s_snapshot, once));
    ASSERT_EQ(FragmentedMovie::finishInPlace(once), std::nullopt);
    const QByteArray finished = readAll(once);
    const QByteArray fragmented = readAll(s_snapshot);
    ASSERT_GT(finished.size(), fragmented.size());

    // The index appended, the old headers not yet turned into free space.
    const QString halfway = scratch("halfway.mov");
    writeAll(halfway, fragmented + finished.mid(fragmented.size()));
    const auto facts = FragmentedMovie::inspect(halfway);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts.value().layout, FragmentedMovie::Layout::Standard);
    EXPECT_GT(facts.value().fragments, 0);
    ASSERT_EQ(FragmentedMovie::finishInPlace(halfway), std::nullopt);
    EXPECT_EQ(readAll(halfway), finished);

    ASSERT_EQ(FragmentedMovie::finishInPlace(once), std::nullopt);
    EXPECT_EQ(readAll(once), finished);
}

// A normal stop finishes from what the writer kept of the file instead of reading it back; that
// must give the very bytes reading the file gives, however the writes were cut, and a writer
// that went back in the file must make finishing read it.
TEST_F(CrashSafeTake, FinishingFromWhatTheWriterKeptMatchesReadingTheFile) {
    const QByteArray fragmented = readAll(s_snapshot);
    const std::vector<Box> boxes = topBoxes(fragmented);
    const auto moofs =
        std::count_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.type == "moof"; });
    ASSERT_GE(moofs, 3);
    const Box& lastData = boxes.back();
    struct Case {
        const char* name;
        qint64 length; // of the file written
        qint64 piece;  // bytes per write
        bool rewrite;  // the first bytes written again at the end
        bool kept;     // finishing may use what was kept
    };
    const Case cases[] = {
        {"in one write", fragmented.size(), fragmented.size(), false, true},
        {"in the muxer's pieces", fragmented.size(), 256 * 1024, false, true},
        {"in pieces across every page", fragmented.size(), 4093, false, true},
        {"in pieces smaller than a box header", fragmented.size(), 3, false, true},
        {"cut inside the last fragment's media", lastData.offset + lastData.size / 2, 4093, false, true},
        {"cut inside a box header", lastData.offset + 5, 4093, false, true},
        {"with a write back in the file", fragmented.size(), 4093, true, false},
    };
    // Each case with the journal in memory and spilled to a file beside the take.
    QTemporaryDir spillFolder;
    std::vector<std::pair<Case, bool>> runs;
    for (const Case& c : cases)
        runs.insert(runs.end(), {{c, false}, {c, true}});
    size_t inMemory = 0; // what the case's journal held in memory without a spill file
    for (const auto& [c, spilled] : runs) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(spilled ? "spilled" : "in memory");
        const QByteArray bytes = fragmented.left(c.length);
        MovieJournal journal(spilled ? spillFolder.path() : QString());
        ASSERT_EQ(journal.spills(), spilled);
        for (qint64 at = 0; at < bytes.size(); at += c.piece) {
            const qint64 n = std::min(c.piece, bytes.size() - at);
            journal.append(uint64_t(at), reinterpret_cast<const uint8_t*>(bytes.constData() + at), size_t(n));
        }
        if (c.rewrite)
            journal.append(0, reinterpret_cast<const uint8_t*>(bytes.constData()), 8);
        // Spilled, memory keeps the list of boxes and the last pages written, not every header
        // and page: each fragment costs a page and its header less than in memory.
        if (!spilled)
            inMemory = journal.bytesInMemory();
        else if (c.kept) {
            EXPECT_LT(journal.bytesInMemory() + size_t(moofs) * MovieJournal::kPage, inMemory);
        }
        EXPECT_EQ(journal.usable(), c.kept);
        if (c.kept) {
            EXPECT_GE(journal.pages().size(), 2u) << "the initial header's page and the fragments'";
        }

        const QString fromDisk = scratch("read back.mov");
        const QString fromMemory = scratch("kept.mov");
        for (const QString& path : {fromDisk, fromMemory}) {
            QFile::remove(path);
            writeAll(path, bytes);
        }
        ASSERT_EQ(FragmentedMovie::finishInPlace(fromDisk), std::nullopt);
        ASSERT_EQ(FragmentedMovie::finishInPlace(fromMemory, &journal), std::nullopt);
        const QByteArray expected = readAll(fromDisk);
        ASSERT_GT(expected.size(), bytes.size());
        EXPECT_TRUE(readAll(fromMemory) == expected) << "the two ways of finishing differ";
        EXPECT_EQ(TakeRecoverer::verify(fromMemory), std::nullopt);
    }
}

// At launch: interrupted takes are finished in place, one that is not a movie is left exactly as
// it was and named, one that another Lumora is still writing is not touched.
TEST_F(CrashSafeTake, RecoveryFinishesInterruptedTakesAndLeavesTheRestAlone) {
    QTemporaryDir folder;
    auto markers = std::make_shared<TakeMarkers>(folder.filePath("markers"));
    const QString interrupted = folder.filePath("interrupted.mov");
    const QString alreadyFinished = folder.filePath("finished on exit.mov");
    const QString garbage = folder.filePath("garbage.mov");
    const QString stillWritten = folder.filePath("still written.mov");
    ASSERT_TRUE(QFile::copy(s_snapshot, interrupted));
    ASSERT_TRUE(QFile::copy(s_finished, alreadyFinished));
    ASSERT_TRUE(QFile::copy(s_snapshot, stillWritten));
    writeAll(garbage, QByteArray(4096, 'x'));
    for (const QString& take : {interrupted, garbage, alreadyFinished})
        ASSERT_EQ(markers->mark(take), std::nullopt);
    markers->markFinished(alreadyFinished);
    ASSERT_EQ(markers->mark(stillWritten), std::nullopt);
    // Rewritten as if our parent process (alive, this boot) were writing it.
    for (const TakeMarkers::Entry& e : markers->entries()) {
        if (e.take != QFileInfo(stillWritten).absoluteFilePath())
            continue;
        QJsonObject o{{"take", e.take},
                      {"stage", "recording"},
                      {"pid", qint64(getppid())},
                      {"boot", TakeMarkers::currentBoot()}};
        writeAll(e.marker, QJsonDocument(o).toJson());
    }
    const QDateTime interruptedTime = QFileInfo(interrupted).lastModified();
    const QByteArray finishedBytes = readAll(alreadyFinished);

    const TakeRecoverer::Report report = TakeRecoverer(markers).recoverAll();

    std::vector<QString> recovered = report.recovered;
    std::sort(recovered.begin(), recovered.end());
    EXPECT_EQ(recovered, (std::vector<QString>{QFileInfo(alreadyFinished).absoluteFilePath(),
                                               QFileInfo(interrupted).absoluteFilePath()}));
    EXPECT_EQ(TakeRecoverer::verify(interrupted), std::nullopt);
    EXPECT_GE(videoPackets(interrupted), videoPackets(s_snapshot));
    EXPECT_EQ(QFileInfo(interrupted).lastModified(), interruptedTime);
    EXPECT_EQ(readAll(alreadyFinished), finishedBytes);

    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].first, QFileInfo(garbage).absoluteFilePath());
    EXPECT_FALSE(report.failed[0].second.message.isEmpty());
    EXPECT_EQ(readAll(garbage), QByteArray(4096, 'x'));

    EXPECT_EQ(readAll(stillWritten), readAll(s_snapshot));
    ASSERT_EQ(markers->entries().size(), 1u) << "only the take still being written stays listed";
    EXPECT_EQ(markers->entries()[0].take, QFileInfo(stillWritten).absoluteFilePath());
    EXPECT_TRUE(QDir(folder.path())
                    .entryList({QStringLiteral(".*recovering*")}, QDir::Files | QDir::Hidden)
                    .isEmpty())
        << "no copy is left behind";
}

// Recovery finishes a take in place, as a stop does, so a take killed on a nearly full disk needs
// room only for its index. Without even that, the lack of room is the file system's fault, not the
// take's: the take stays as it was and listed, to be tried again at the next launch.
TEST_F(CrashSafeTake, RecoveryNeedsRoomOnlyForTheIndex) {
    struct Case {
        const char* name;
        bool fillTheDisk; // with the take's torn end
        bool recovered;
    };
    const Case cases[] = {{"room for a tenth of the take more", false, true},
                          {"no room at all", true, false}};
    const QByteArray bytes = readAll(s_snapshot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString disk = folder.filePath("disk");
        ASSERT_TRUE(QDir().mkpath(disk));
        const QString take = QDir(disk).filePath("interrupted.mov");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const QByteArray size = QByteArray::number(bytes.size() * 11 / 10 / 1024 + 1) + "k";
            if (!TinyDisk::mount(disk, size.constData()))
                _exit(77);
            auto markers = std::make_shared<TakeMarkers>(folder.filePath("markers"));
            QFile file(take);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size())
                _exit(2);
            // As a take that filled the disk: its torn end takes every byte left.
            while (c.fillTheDisk && file.write("f", 1) == 1) {
            }
            file.close();
            const QByteArray before = readAll(take);
            if (markers->mark(take))
                _exit(2);
            const TakeRecoverer::Report report = TakeRecoverer(markers).recoverAll();
            if (c.recovered) {
                if (report.recovered.size() != 1 || !report.failed.empty())
                    _exit(3);
                if (TakeRecoverer::verify(take) || !markers->entries().empty())
                    _exit(4);
            } else {
                if (!report.recovered.empty() || report.failed.size() != 1 ||
                    report.failed[0].second.kind != ErrorKind::FileSystem)
                    _exit(3);
                if (markers->entries().size() != 1)
                    _exit(4);
                if (readAll(take) != before)
                    _exit(5);
            }
            if (QDir(disk).entryList(QDir::Files | QDir::Hidden).size() != 1)
                _exit(6);
            if (!QDir(folder.filePath("markers")).entryList({QStringLiteral("*.kept*")}, QDir::Files).isEmpty())
                _exit(7);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "this machine can't mount a tiny disk";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no take to recover, 3: not the outcome expected, 4: not verified "
                                             "or listed wrongly, 5: take changed, 6: stray file, 7: kept bytes left";
    }
}

namespace {

// Where `type` occurs in `bytes` at or after `from`, as a box type (the four bytes after a size).
qint64 boxAt(const QByteArray& bytes, const char* type, qint64 from = 0) {
    const qint64 at = bytes.indexOf(type, from);
    return at < 4 ? -1 : at - 4;
}

// What an external decoder says about the whole movie: nothing when every sample decodes.
std::string decoderErrors(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    if (!ffmpeg.waitForFinished(60000))
        return "ffmpeg didn't finish";
    return ffmpeg.readAllStandardError().trimmed().toStdString();
}

double videoSeconds(const QString& path) {
    const auto movie = probeMovie(path);
    const ProbedStream* v = movie ? movie->firstOf("video") : nullptr;
    return v && !v->packets.empty() ? v->packets.back().pts + v->packets.back().duration : 0;
}

} // namespace

// Whatever a listed take turns out to be, recovery neither hangs nor fills the disk nor leaves a
// file behind; a take it recovers decodes without an error in a decoder of its own and lasts no
// longer than it was recorded; one it refuses is left as it was. The damage is what a killed
// process, a power loss on a delayed-allocation file system or a flipped bit leaves.
TEST_F(CrashSafeTake, RecoveryOfDamagedTakes) {
    const QByteArray whole = readAll(s_snapshot);
    const std::vector<Box> boxes = topBoxes(whole);
    std::vector<size_t> moofs;
    for (size_t i = 0; i + 1 < boxes.size(); ++i) {
        if (boxes[i].type == "moof" && boxes[i + 1].type == "mdat")
            moofs.push_back(i);
    }
    ASSERT_GE(moofs.size(), 3u);
    const Box& lastData = boxes[moofs.back() + 1];
    const Box& earlierData = boxes[moofs[moofs.size() - 2] + 1];
    const qint64 moovAt = boxAt(whole, "moov");
    ASSERT_GE(moovAt, 0);
    const qint64 videoMdhd = boxAt(whole, "mdhd", moovAt);
    ASSERT_GT(videoMdhd, 0);
    ASSERT_EQ(whole[videoMdhd + 8], 0) << "a version 0 media header";
    const auto be32 = [&](qint64 at) {
        return quint32(uint8_t(whole[at])) << 24 | quint32(uint8_t(whole[at + 1])) << 16 |
               quint32(uint8_t(whole[at + 2])) << 8 | uint8_t(whole[at + 3]);
    };
    const quint32 videoScale = be32(videoMdhd + 20);
    ASSERT_GT(videoScale, 0u);
    // The video track's decode time in a fragment half-way through: the first fragment
    // description after that fragment's header names the track (the video is track 1).
    const qint64 middleMoof = boxes[moofs[moofs.size() / 2]].offset;
    const qint64 tfhd = boxAt(whole, "tfhd", middleMoof);
    ASSERT_EQ(be32(tfhd + 12), 1u);
    const qint64 tfdt = boxAt(whole, "tfdt", tfhd);
    ASSERT_GT(tfdt, 0);
    const bool wideTime = whole[tfdt + 8] == 1;
    // The byte of the decode time whose bit, flipped, adds between 10 s and 40 minutes.
    int flipped = 0;
    while ((1ULL << (8 * flipped)) < 10ULL * videoScale)
        ++flipped;
    const qint64 flipAt = tfdt + 12 + (wideTime ? 7 : 3) - flipped;
    // The same bit in what the video samples of that fragment last: the fragment's default, or
    // the first sample's own.
    qint64 durationAt = -1;
    const quint32 tfhdFlags = be32(tfhd + 8) & 0xffffff;
    if (tfhdFlags & 0x8) {
        durationAt = tfhd + 16 + ((tfhdFlags & 0x1) ? 8 : 0) + ((tfhdFlags & 0x2) ? 4 : 0);
    } else {
        const qint64 trun = boxAt(whole, "trun", tfhd);
        const quint32 trunFlags = be32(trun + 8) & 0xffffff;
        ASSERT_TRUE(trunFlags & 0x100) << "no duration in the fragment";
        durationAt = trun + 16 + ((trunFlags & 0x1) ? 4 : 0) + ((trunFlags & 0x4) ? 4 : 0);
    }
    const qint64 durationFlipAt = durationAt + 3 - flipped;

    enum class Kind { Regular, Fifo, Sparse, Device };
    struct Case {
        const char* name;
        Kind kind;
        std::function<void(QByteArray&)> damage;
        bool recovered;
    };
    const auto zeroFrom = [](qint64 at) { return [at](QByteArray& b) { b.replace(at, b.size() - at, QByteArray(b.size() - at, '\0')); }; };
    const Case cases[] = {
        {"the last media zeroed from a block boundary", Kind::Regular,
         zeroFrom((lastData.offset + lastData.size / 2) / 4096 * 4096), true},
        {"zeroed from inside a sample of the fragment before", Kind::Regular,
         zeroFrom(earlierData.offset + earlierData.size / 3 + 5), true},
        {"a flipped bit in a fragment's decode time", Kind::Regular,
         [flipAt](QByteArray& b) { b[flipAt] = char(b[flipAt] ^ 0x01); }, true},
        {"a flipped bit in a sample's duration", Kind::Regular,
         [durationFlipAt](QByteArray& b) { b[durationFlipAt] = char(b[durationFlipAt] ^ 0x01); }, true},
        {"a zero time scale", Kind::Regular,
         [videoMdhd](QByteArray& b) { b.replace(videoMdhd + 20, 4, QByteArray(4, '\0')); }, false},
        {"a pipe", Kind::Fifo, nullptr, false},
        {"a file of holes", Kind::Sparse, nullptr, false},
        {"a device", Kind::Device, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        auto markers = std::make_shared<TakeMarkers>(folder.filePath("markers"));
        QString take = folder.filePath("take.mov");
        QByteArray bytes = whole;
        switch (c.kind) {
        case Kind::Regular:
            c.damage(bytes);
            writeAll(take, bytes);
            break;
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(take).constData(), 0600), 0);
            break;
        case Kind::Sparse: {
            QFile sparse(take);
            ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
            ASSERT_EQ(sparse.write(whole.left(boxes[moofs[0]].offset)), boxes[moofs[0]].offset);
            ASSERT_TRUE(sparse.resize(50LL << 30));
            break;
        }
        case Kind::Device:
            take = QStringLiteral("/dev/zero");
            break;
        }
        ASSERT_EQ(markers->mark(take), std::nullopt);

        const TakeRecoverer::Report report = TakeRecoverer(markers).recoverAll();

        EXPECT_TRUE(markers->entries().empty()) << "named once";
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size() <= 1u)
            << QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).join(",").toStdString();
        EXPECT_TRUE(QDir(folder.filePath("markers")).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << "nothing kept aside is left";
        if (c.recovered) {
            ASSERT_EQ(report.recovered.size(), 1u) << (report.failed.empty() ? std::string()
                                                          : report.failed[0].second.message.toStdString());
            EXPECT_EQ(TakeRecoverer::verify(take), std::nullopt);
            EXPECT_EQ(decoderErrors(take), "");
            EXPECT_GT(videoSeconds(take), 1.0);
            EXPECT_LE(videoSeconds(take), kSnapshotSeconds + 0.5) << "no longer than it was recorded";
            continue;
        }
        ASSERT_EQ(report.failed.size(), 1u);
        EXPECT_FALSE(report.failed[0].second.message.isEmpty());
        if (c.kind == Kind::Regular) {
            EXPECT_EQ(readAll(take), bytes) << "a take that can't be finished is left as it was";
        }
        if (c.kind == Kind::Sparse) {
            EXPECT_EQ(QFileInfo(take).size(), 50LL << 30);
        }
    }
}

// Recovery keeps aside the bytes it overwrites before writing any; a recovery cut short at any
// point (a crash, the power) is put back to the very bytes the take had, and done again at the
// next launch to the same result as one never interrupted.
TEST_F(CrashSafeTake, AnInterruptedRecoveryIsPutBackAndDoneAgain) {
    QTemporaryDir folder;
    const QString clean = folder.filePath("clean.mov");
    ASSERT_TRUE(QFile::copy(s_snapshot, clean));
    ASSERT_EQ(TakeRecoverer::recover(clean, folder.filePath("clean.kept")), std::nullopt);
    const QByteArray recovered = readAll(clean);
    const QByteArray original = readAll(s_snapshot);
    ASSERT_NE(recovered, original);

    for (const double writtenShare : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(writtenShare);
        const QString take = folder.filePath("take.mov");
        const QString kept = folder.filePath("take.kept");
        QFile::remove(take);
        ASSERT_TRUE(QFile::copy(s_snapshot, take));
        {
            const int fd = ::open(QFile::encodeName(take).constData(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const Result<FragmentedMovie::Plan> plan = FragmentedMovie::planRepair(fd, take, {});
            ASSERT_TRUE(plan);
            ASSERT_EQ(KeptBytes::keep(fd, plan.value(), kept), std::nullopt);
            FragmentedMovie::Plan part = plan.value();
            part.patches.resize(size_t(std::lround(writtenShare * double(part.patches.size()))));
            EXPECT_EQ(KeptBytes::apply(fd, part), std::nullopt);
            ::close(fd);
        }
        {
            const int fd = ::open(QFile::encodeName(take).constData(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::optional<Error> failure = KeptBytes::putBack(fd, kept);
            ::close(fd);
            ASSERT_EQ(failure, std::nullopt);
        }
        EXPECT_TRUE(readAll(take) == original) << "put back as it was";
        EXPECT_FALSE(QFile::exists(kept));

        // Interrupted again, then recovered: the next launch puts it back first.
        {
            const int fd = ::open(QFile::encodeName(take).constData(), O_RDWR | O_CLOEXEC);
            const Result<FragmentedMovie::Plan> plan = FragmentedMovie::planRepair(fd, take, {});
            ASSERT_TRUE(plan);
            ASSERT_EQ(KeptBytes::keep(fd, plan.value(), kept), std::nullopt);
            FragmentedMovie::Plan part = plan.value();
            part.patches.resize(size_t(std::lround(writtenShare * double(part.patches.size()))));
            EXPECT_EQ(KeptBytes::apply(fd, part), std::nullopt);
            ::close(fd);
        }
        ASSERT_EQ(TakeRecoverer::recover(take, kept), std::nullopt);
        EXPECT_TRUE(readAll(take) == recovered) << "the same as a recovery never interrupted";
        EXPECT_FALSE(QFile::exists(kept));
    }
}

// What a killed process or a power loss leaves, at points spread over the take: cut short there,
// or sized to its end with zeros from there (blocks the file system never wrote). Every take
// recovered from it decodes without an error in ffmpeg; one that isn't is left as it was.
TEST_F(CrashSafeTake, RecoveredTakesDecodeWithoutAnError) {
    const QByteArray whole = readAll(s_snapshot);
    const qint64 firstFragment = topBoxes(whole).size() > 2 ? topBoxes(whole)[2].offset : 0;
    ASSERT_GT(firstFragment, 0);
    constexpr int kPoints = 12;
    int recovered = 0;
    for (int k = 1; k <= kPoints; ++k) {
        const qint64 at = firstFragment + (whole.size() - firstFragment) * k / (kPoints + 1);
        for (const bool zeroed : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(zeroed ? "zeros" : "cut").arg(at).toStdString());
            QTemporaryDir folder;
            const QString take = folder.filePath("take.mov");
            QByteArray bytes = whole.left(at);
            if (zeroed)
                bytes += QByteArray(whole.size() - at, '\0');
            writeAll(take, bytes);
            const std::optional<Error> failure = TakeRecoverer::recover(take, folder.filePath("kept"));
            EXPECT_FALSE(QFile::exists(folder.filePath("kept")));
            if (failure) {
                EXPECT_EQ(readAll(take), bytes) << failure->message.toStdString();
                continue;
            }
            ++recovered;
            EXPECT_EQ(decoderErrors(take), "");
            EXPECT_LE(videoSeconds(take), kSnapshotSeconds + 0.5);
        }
    }
    EXPECT_GE(recovered, kPoints) << "most of them hold fragments that can be recovered";
}

// A take of one track has no other track to tell a true gap from a flipped bit: a decode time is
// believed only as far as the take can have lasted, from when it was listed to its last write.
TEST(TakeOfOneTrack, RecoveryBelievesNoDecodeTimeBeyondHowLongTheTakeLasted) {
    QTemporaryDir folder;
    const QString recording = folder.filePath("recording.mov");
    Take t;
    t.writer = std::make_unique<FfmpegMovieWriter>(recording, MovieFileType::QuickTimeMovie, nullptr);
    t.video = t.writer->makeVideoInput(videoSettings(VideoCodec::H264, 320, 240, kFps));
    t.video->setExpectsMediaDataInRealTime(true);
    t.writer->addInput(t.video);
    ASSERT_TRUE(t.writer->startWriting());
    t.writer->startSession(hostTime(0));
    ASSERT_TRUE(feed(t, 0, 4.0, false, false));
    ASSERT_TRUE(waitFor([&] { return videoPackets(recording) >= size_t(2 * kFps); }, std::chrono::seconds(30)));
    QByteArray bytes = readAll(recording);
    t.video->markAsFinished();
    t.writer->cancelWriting();

    const std::vector<Box> boxes = topBoxes(bytes);
    std::vector<qint64> moofs;
    for (const Box& b : boxes) {
        if (b.type == "moof")
            moofs.push_back(b.offset);
    }
    ASSERT_GE(moofs.size(), 2u);
    const qint64 tfdt = bytes.indexOf("tfdt", moofs[1]) - 4;
    ASSERT_GT(tfdt, 0);
    // Two minutes later than it was: the byte that carries it, whatever the time scale.
    const bool wide = bytes[tfdt + 8] == 1;
    const qint64 time = tfdt + 12;
    quint64 decodeTime = 0;
    for (int i = 0; i < (wide ? 8 : 4); ++i)
        decodeTime = decodeTime << 8 | uint8_t(bytes[time + i]);
    const qint64 mdhd = bytes.indexOf("mdhd") - 4;
    quint32 scale = 0;
    for (int i = 0; i < 4; ++i)
        scale = scale << 8 | uint8_t(bytes[mdhd + 20 + i]);
    ASSERT_GT(scale, 0u);
    decodeTime += 120ULL * scale;
    for (int i = (wide ? 8 : 4) - 1; i >= 0; --i, decodeTime >>= 8)
        bytes[time + i] = char(uint8_t(decodeTime));

    const QString take = folder.filePath("take.mov");
    writeAll(take, bytes);
    auto markers = std::make_shared<TakeMarkers>(folder.filePath("markers"));
    ASSERT_EQ(markers->mark(take), std::nullopt);
    // Its last write four seconds after it was listed.
    QFile written(take);
    ASSERT_TRUE(written.open(QIODevice::ReadWrite));
    ASSERT_TRUE(written.setFileTime(QFileInfo(markers->entries()[0].marker).lastModified().addSecs(4),
                                    QFileDevice::FileModificationTime));
    written.close();

    const TakeRecoverer::Report report = TakeRecoverer(markers).recoverAll();
    ASSERT_EQ(report.recovered.size(), 1u);
    const auto movie = probeMovie(take);
    ASSERT_TRUE(movie);
    const ProbedStream* video = movie->firstOf("video");
    ASSERT_TRUE(video && !video->packets.empty());
    EXPECT_LE(video->packets.back().pts + video->packets.back().duration, 4.5)
        << "no frame held for the two minutes a flipped bit claims";
}

// A take marked while it is written; a normal finish unlists it, a cancel too (its owner deletes
// the file), a failed one stays listed for the next launch.
namespace {

// The greatest distance in time between what the tracks read so far reach when the file is read
// front to back (every track's latest packet by position), from ffprobe's packet list.
double storedSpread(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "packet=stream_index,pos,dts_time",
                                            "-of", "csv=p=0", path});
    probe.waitForFinished(60'000);
    struct Stored {
        qint64 pos;
        int stream;
        double dts;
    };
    std::vector<Stored> packets;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(','); // stream, dts, pos
        if (fields.size() >= 3 && fields[2] != "N/A")
            packets.push_back({fields[2].toLongLong(), fields[0].toInt(), fields[1].toDouble()});
    }
    std::sort(packets.begin(), packets.end(), [](const Stored& a, const Stored& b) { return a.pos < b.pos; });
    std::map<int, double> latest;
    for (const Stored& p : packets)
        latest[p.stream];
    const size_t tracks = latest.size();
    latest.clear();
    double worst = 0;
    for (const Stored& p : packets) {
        latest[p.stream] = p.dts;
        if (latest.size() == tracks) {
            auto [low, high] = std::minmax_element(latest.begin(), latest.end(),
                                                   [](const auto& a, const auto& b) { return a.second < b.second; });
            worst = std::max(worst, high->second - low->second);
        }
    }
    return worst;
}

} // namespace

// A microphone that hands its sound over late, in blocks, still has it stored beside the picture
// of the same moment: a reader going through the file finds no track further from the others
// than one fragment (half a second) and the packet that ends it, however the microphone
// delivered within the writer's wait. (Packets written as they reach the writer lie 1.0-1.5 s
// apart here, even on time: the encoders hand them over at their own pace.)
TEST(TakeInterleaving, TracksLieWithinHalfASecondOfEachOtherInTheFile) {
    struct Case {
        const char* name;
        double lag, burst; // the microphone's sound of a moment arrives this late, in blocks this long
    };
    constexpr double kEnd = 3.0;
    constexpr double kMaxSpread = 0.5 + 1.0 / kFps + 0.005;
    for (const Case& c : {Case{"on time", 0.0, 0.01}, Case{"late in blocks", 0.6, 0.3},
                          Case{"late by most of the wait", 0.9, 0.1}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("take.mov");
        Take t = startTake(path);
        ASSERT_EQ(t.writer->status(), WriterStatus::Writing);
        const auto tone = [](double s) { return float(0.1 * std::sin(2 * M_PI * 440 * s)); };
        const auto micBuffer = [&](int k) {
            const double s = k * 0.01;
            return appendWhenReady(*t.mic, Synthetic::audioBuffer(48000, 1, false, hostTime(s), s, 480, tone));
        };
        int frame = 0, micSent = 0;
        const int blocks = int(std::lround(c.burst * 100));
        // Delivered as live sources deliver, each moment's samples at that moment: fed faster, the
        // sound (whose queue holds seconds) runs ahead of the picture's encoder by more than any
        // live take lets it.
        const auto started = std::chrono::steady_clock::now();
        for (int k = 0; k < int(kEnd * 100); ++k) {
            const double s = k * 0.01;
            std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(s)));
            for (; double(frame) / kFps < s + 0.01; ++frame)
                ASSERT_TRUE(appendWhenReady(*t.video, Synthetic::videoFrame(320, 240, hostTime(double(frame) / kFps), frame)));
            ASSERT_TRUE(appendWhenReady(*t.sys, Synthetic::audioBuffer(48000, 2, false, hostTime(s), s, 480, tone)));
            // A block goes out once its last sound is `lag` old.
            for (; micSent + blocks <= int(std::lround((s - c.lag) * 100)) + 1; micSent += blocks)
                for (int b = micSent; b < micSent + blocks; ++b)
                    ASSERT_TRUE(micBuffer(b));
        }
        for (; micSent < int(kEnd * 100); ++micSent)
            ASSERT_TRUE(micBuffer(micSent));
        ASSERT_TRUE(finishTake(t, kEnd));
        const double spread = storedSpread(path);
        EXPECT_LE(spread, kMaxSpread);
        std::printf("%s: tracks at most %.3f s apart in the file\n", c.name, spread);
    }
}

TEST(TakeMarking, ListedOnlyWhileItMayNeedRecovery) {
    QTemporaryDir folder;
    auto markers = std::make_shared<TakeMarkers>(folder.filePath("markers"));
    const auto listed = [&](const QString& take) {
        const auto entries = markers->entries();
        return std::any_of(entries.begin(), entries.end(),
                           [&](const auto& e) { return e.take == QFileInfo(take).absoluteFilePath(); });
    };
    const QString finished = folder.filePath("finished.mov");
    Take t = startTake(finished, markers);
    ASSERT_EQ(t.writer->status(), WriterStatus::Writing);
    EXPECT_TRUE(listed(finished));
    ASSERT_TRUE(feed(t, 0, 1.2));
    ASSERT_TRUE(finishTake(t, 1.0));
    EXPECT_FALSE(listed(finished));

    const QString cancelled = folder.filePath("cancelled.mov");
    Take c = startTake(cancelled, markers);
    ASSERT_TRUE(feed(c, 0, 0.5));
    c.writer->cancelWriting();
    EXPECT_FALSE(listed(cancelled));
}

// The toolkit ends the process with exit() when the X server goes away, from whatever thread
// noticed. The take is finished on the way out and stays listed as finished, so the next launch
// can say what happened.
TEST(TakeOnExit, ExitFinishesTheTake) {
    QTemporaryDir folder;
    const QString path = folder.filePath("exit.mov");
    const QString markerFolder = folder.filePath("markers");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Take t = startTake(path, std::make_shared<TakeMarkers>(markerFolder));
        if (t.writer->status() != WriterStatus::Writing || !feed(t, 0, 3.0))
            _exit(2);
        std::thread([] { std::exit(1); }).join();
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 1);
    const auto facts = FragmentedMovie::inspect(path);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts.value().layout, FragmentedMovie::Layout::Standard);
    EXPECT_EQ(TakeRecoverer::verify(path), std::nullopt);
    EXPECT_GE(videoPackets(path), size_t(2.0 * kFps)) << "what the encoders had was written";
    const auto entries = TakeMarkers(markerFolder).entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].stage, TakeMarkers::Stage::Finished);
}

// A disk that fills mid-take: the writer fails, and what reached the disk stays a playable movie.
TEST(TakeOnFullDisk, WhatWasWrittenIsKeptPlayable) {
    QTemporaryDir dir;
    const QString path = dir.filePath("full.mov");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!TinyDisk::mount(dir.path(), "600k"))
            _exit(77);
        Take t = startTake(path);
        if (t.writer->status() != WriterStatus::Writing)
            _exit(2);
        // Until the disk is full: hard-to-compress frames with both audio tracks, as a take has.
        const auto offer = [&](WriterInput& input, const SampleBufferRef& sample) {
            waitFor([&] {
                return input.isReadyForMoreMediaData() || t.writer->status() != WriterStatus::Writing;
            });
            input.append(sample);
        };
        const auto quiet = [](double) { return 0.0f; };
        int frame = 0;
        for (; t.writer->status() == WriterStatus::Writing && frame < kFps * 120; ++frame) {
            const double at = double(frame) / kFps;
            offer(*t.video, Synthetic::noiseFrame(320, 240, hostTime(at), unsigned(frame)));
            for (int k = int(std::ceil(at * 100)); k < int(std::ceil((at + 1.0 / kFps) * 100)); ++k) {
                const double s = k * 0.01;
                offer(*t.mic, Synthetic::audioBuffer(48000, 1, false, hostTime(s), s, 480, quiet));
                offer(*t.sys, Synthetic::audioBuffer(48000, 2, false, hostTime(s), s, 480, quiet));
            }
        }
        if (t.writer->status() != WriterStatus::Failed)
            _exit(3);
        t.writer->endSession(hostTime(double(frame) / kFps));
        for (const auto& input : {t.video, t.mic, t.sys})
            input->markAsFinished();
        finishAndWait(*t.writer);
        // Checked inside: the tiny disk goes away with this process's mount namespace. Without room
        // for the index the take stays fragmented, which plays and is finished at the next launch.
        const auto facts = FragmentedMovie::inspect(path);
        if (!facts || facts.value().layout == FragmentedMovie::Layout::Unreadable)
            _exit(5);
        _exit(videoPackets(path) >= size_t(kFps) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine can't mount a tiny disk";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: didn't start, 3: never failed, 4: less than a second kept, "
                                         "5: not a movie";
}

#include "RecorderFixture.h"

#include "WaitFor.h"

#include "capture/QualityPreset.h"

#include <QDir>
#include <QLocale>

#include <atomic>

namespace {

// A disk whose free space the test sets; counts how often it is asked.
class FakeFreeSpace final : public FreeSpace {
public:
    std::optional<uint64_t> bytesAvailable(const QString& folder) const override {
        lastFolder = folder;
        ++asked;
        return unknown ? std::nullopt : std::optional<uint64_t>(free.load());
    }
    std::atomic<uint64_t> free{uint64_t(1) << 40};
    std::atomic<bool> unknown{false};
    mutable std::atomic<int> asked{0};
    mutable QString lastFolder; // written before the watch starts, read after it stopped
};

class RecorderDiskSpace : public RecorderFixture {
protected:
    void SetUp() override {
        recorder.reset();
        capture = std::make_shared<FakeCaptureService>();
        writers = std::make_shared<FakeMovieWriterFactory>();
        clock = std::make_shared<ManualClock>();
        space = std::make_shared<FakeFreeSpace>();
        Recorder::Services services{capture, writers, clock};
        services.space = space;
        services.spaceCheckInterval = std::chrono::milliseconds(5);
        recorder = std::make_unique<Recorder>(services);
        recorder->onUnexpectedStop = [this](const Error& e) { reported.push_back(e); };
    }

    // What the fixture's options record (1920 × 1080 at 60 fps, both audio tracks) needs.
    Recorder::DiskBudget budget() {
        const QualityPreset preset = QualityPreset::forIndex(options().quality);
        return Recorder::diskBudget(options(), videoEncoderSettings(preset, VideoDimensions{1920, 1080}));
    }

    std::shared_ptr<FakeFreeSpace> space;
    std::vector<Error> reported;
};

} // namespace

TEST_F(RecorderDiskSpace, BudgetFollowsTheBitRateOfEveryTrack) {
    const Recorder::DiskBudget b = budget();
    // 1920 × 1080 × 60 × 0.11 bit/s of video, 128 and 192 kbit/s of audio.
    EXPECT_NEAR(b.bytesPerSecond, (13'685'760.0 + 128'000 + 192'000) / 8, 1);
    EXPECT_EQ(b.toStart(), uint64_t(b.bytesPerSecond * Recorder::kShortestTakeWithRoom) + b.reserve());
    EXPECT_LT(b.toStart(), 210'000'000u) << "209.7 MB, a minute and a half of this take, is enough to start";
    EXPECT_GE(b.reserve(), uint64_t(b.bytesPerSecond * 10)) << "room for the seconds until the take stops";
}

// A start needs room for a short take at the take's bit rate plus the reserve; refused below
// that with a message that says how much is free and where, and nothing is created. With room
// for little, the preparation says about how long fits.
TEST_F(RecorderDiskSpace, StartNeedsAShortTakeAndTheReserve) {
    const uint64_t need = budget().toStart();
    const double rate = budget().bytesPerSecond;
    struct Case {
        const char* name;
        std::optional<uint64_t> free;
        bool starts;
        std::optional<double> roomSeconds;
    };
    const Case cases[] = {
        {"one byte short", need - 1, false, std::nullopt},
        {"nearly empty", 1'000'000, false, std::nullopt},
        {"exactly enough", need, true, Recorder::kShortestTakeWithRoom},
        {"a minute and a half", budget().reserve() + uint64_t(rate * 90), true, 90.0},
        {"plenty", budget().reserve() + uint64_t(rate * 3600), true, std::nullopt},
        {"a disk that can't be asked", std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        space->unknown = !c.free.has_value();
        space->free = c.free.value_or(0);
        const PrepareOutcome prepared = recorder->prepareAndWait(options(), destination());
        if (c.starts) {
            ASSERT_TRUE(prepared.isReady());
            ASSERT_EQ(prepared.roomSeconds.has_value(), c.roomSeconds.has_value());
            if (c.roomSeconds) {
                EXPECT_NEAR(*prepared.roomSeconds, *c.roomSeconds, 0.5);
            }
            recorder->cancelAndWait();
            continue;
        }
        ASSERT_FALSE(prepared.isReady());
        const Error error = *prepared.error;
        EXPECT_EQ(error.kind, ErrorKind::NoRoom);
        EXPECT_TRUE(error.message.contains(QStringLiteral("enough free space")))
            << error.message.toStdString();
        EXPECT_FALSE(error.message.contains(QStringLiteral("recordings folder")))
            << "no setting that doesn't exist: " << error.message.toStdString();
        EXPECT_TRUE(error.message.contains(QDir(dir.path()).absolutePath())) << "names the folder";
        EXPECT_TRUE(error.message.contains(
            QLocale().formattedDataSize(qint64(*c.free), 1, QLocale::DataSizeSIFormat)))
            << "names the free space: " << error.message.toStdString();
        EXPECT_EQ(recorder->state(), Recorder::State::idle);
        EXPECT_EQ(writers->last, nullptr) << "no writer, no file";
    }
}

// While recording the disk is looked at on its own thread, at the given rate; once the space
// left falls under the reserve the take is stopped through the unexpected-stop path, once.
TEST_F(RecorderDiskSpace, TakeIsStoppedOnceTheReserveIsReached) {
    startRecording();
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    const int before = space->asked;
    ASSERT_TRUE(waitFor([&] { return space->asked >= before + 3; })) << "looked at again and again";
    EXPECT_TRUE(reported.empty()) << "plenty of room";

    space->free = budget().reserve() - 1;
    ASSERT_TRUE(waitFor([&] { return !reported.empty(); }));
    EXPECT_TRUE(reported[0].message.startsWith(QStringLiteral("The disk is almost full")))
        << reported[0].message.toStdString();
    EXPECT_FALSE(reported[0].message.contains(QStringLiteral("saved")))
        << "not before it is: " << reported[0].message.toStdString();
    EXPECT_EQ(recorder->state(), Recorder::State::recording)
        << "the controller stops it, as for any unexpected stop";

    const int afterReport = space->asked;
    clock->set(2.0);
    EXPECT_EQ(recorder->stopAndWait(), destination()) << "saved, not thrown away";
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(space->asked, afterReport) << "not looked at once it reported";
}

// Stopping ends the watch: nothing is looked at after the take, nothing is reported.
TEST_F(RecorderDiskSpace, NoWatchOutsideATake) {
    startRecording();
    ASSERT_TRUE(waitFor([&] { return space->asked >= 2; }));
    recorder->cancelAndWait();
    const int asked = space->asked;
    space->free = 0;
    QCoreApplication::processEvents();
    EXPECT_EQ(space->asked, asked);
    EXPECT_TRUE(reported.empty());
}

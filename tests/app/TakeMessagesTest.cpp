#include "FakeAppEnvironment.h"

#include "app/AppDelegate.h"
#include "settings/Prefs.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// What the user is told when a take can't start, stops, can't be finished or can't be thrown
// away: true for what happened, naming where the take is, and no advice that doesn't apply.
namespace {

using Kind = TakeOutcome::Kind;

class TakeMessages : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs::useStoreFile(dir.filePath("settings.json"));
        qputenv("XDG_VIDEOS_DIR", QFile::encodeName(dir.filePath("Videos")));
        qputenv("HOME", QFile::encodeName(dir.path()));
        env = std::make_shared<FakeAppEnvironment>();
        app = std::make_unique<AppDelegate>(env);
        Prefs::setOnboarded(true);
        app->applicationDidFinishLaunching();
    }
    FakeRecorder& recorder() { return *env->recorder; }
    void startRecording() {
        app->toggleRecording();
        ASSERT_TRUE(env->countdownDone);
        std::exchange(env->countdownDone, nullptr)(false);
        recorder().finishStart();
        QCoreApplication::processEvents();
    }
    bool reviewed(const QString& file) const { return env->log.has("review " + file); }
    std::string alerts() const {
        std::string all;
        for (const auto& [title, message] : env->alerts)
            all += "[" + title.toStdString() + "] " + message.toStdString() + "\n";
        return all;
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeAppEnvironment> env;
    std::unique_ptr<AppDelegate> app;
};

TakeOutcome outcome(Kind kind, const QString& file, std::optional<Error> error = std::nullopt,
                    double seconds = 0) {
    TakeOutcome take = TakeOutcome::at(kind, file, std::move(error));
    take.seconds = seconds;
    return take;
}

// The advice on capturing the display follows a failure to capture it, in the session's words;
// a disk without room or a file that can't be made gets none.
TEST_F(TakeMessages, StartFailuresGiveCaptureAdviceOnlyForCaptureFailures) {
    const QString advice = QStringLiteral("Check that the desktop lets applications share the screen.");
    const struct {
        const char* name;
        Error error;
        QString sessionAdvice;
        bool advised;
    } cases[] = {
        {"the capture refused", Error::of(ErrorKind::Capture, "The desktop shared no screen."), advice, true},
        {"a session with nothing to suggest", Error::of(ErrorKind::Capture, "No display found to record."),
         QString(), false},
        {"no room on the disk", Error::of(ErrorKind::NoRoom, "There isn't enough free space to record."),
         advice, false},
        {"the state folder refused", Error::lumora("The list of takes being recorded can't be written."),
         advice, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env->alerts.clear();
        env->advice = c.sessionAdvice;
        app->toggleRecording();
        recorder().finishPrepare(PrepareOutcome::failed(c.error));
        QCoreApplication::processEvents();
        ASSERT_EQ(env->alerts.size(), 1u);
        EXPECT_EQ(env->alerts[0].first, "Couldn't start recording");
        EXPECT_EQ(env->alerts[0].second,
                  c.advised ? c.error.message + QStringLiteral("\n\n") + c.sessionAdvice : c.error.message);
    }
}

// With room for little, the start says about how long fits; with plenty it says nothing.
TEST_F(TakeMessages, ALittleRoomIsToldAtTheStart) {
    const struct {
        std::optional<double> room;
        const char* said; // empty: no notice
    } cases[] = {{std::nullopt, ""},
                 {42.0, "room for about 42 seconds"},
                 {95.0, "room for about 2 minutes"},
                 {400.0, "room for about 7 minutes"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        env->notices.clear();
        app->toggleRecording();
        PrepareOutcome ready = PrepareOutcome::ready();
        ready.roomSeconds = c.room;
        recorder().finishPrepare(ready);
        if (*c.said == '\0') {
            EXPECT_TRUE(env->notices.empty());
        } else {
            ASSERT_EQ(env->notices.size(), 1u);
            EXPECT_TRUE(env->notices[0].second.contains(QString::fromUtf8(c.said)))
                << env->notices[0].second.toStdString();
            EXPECT_FALSE(env->notices[0].second.contains("folder setting"));
        }
        std::exchange(env->countdownDone, nullptr)(true);
        recorder().finishCancel();
    }
}

// Every way a stop can end: the review where there is a movie, else an alert that says what
// happened and where the take is; a stop by a failure says what stopped it first.
TEST_F(TakeMessages, AStoppedTakeIsToldAsItIs) {
    const QString take = QStringLiteral("/movies/Lumora take.mov");
    const QString moved = QStringLiteral("/elsewhere/Lumora take.mov");
    const Error full =
        Error::of(ErrorKind::NoRoom, "The disk is full: the recording “Lumora take.mov” could not "
                                     "be written completely.");
    const Error broken =
        Error::lumora("Couldn't finish the movie “/movies/Lumora take.mov”: Input/output error.");
    const struct {
        const char* name;
        TakeOutcome outcome;
        std::optional<Error> cause; // an unexpected stop
        QString review;             // empty: none
        QString title;              // empty: no alert
        QStringList said;
        QStringList notSaid;
    } cases[] = {
        {"finished", outcome(Kind::finished, take), std::nullopt, take, QString(), {}, {}},
        {"finished after a failure",
         outcome(Kind::finished, take),
         full,
         take,
         "Recording stopped",
         {full.message, "What was recorded is saved as “Lumora take.mov”."},
         {}},
        {"nothing recorded",
         outcome(Kind::nothing, QString()),
         std::nullopt,
         QString(),
         "Nothing was recorded",
         {"too short"},
         {}},
        {"nothing recorded before a failure",
         outcome(Kind::nothing, QString()),
         full,
         QString(),
         "Recording stopped",
         {full.message, "before anything was recorded"},
         {"too short"}},
        {"no room to finish it",
         outcome(Kind::waitingForRoom, take, full, 12.4),
         std::nullopt,
         QString(),
         "The disk is full",
         {"about 12 seconds", "“Lumora take.mov”, in “/movies”", "as soon as there is room"},
         {"Nothing was recorded", "saved"}},
        {"no room once the disk filled mid-take",
         outcome(Kind::waitingForRoom, take, full, 30),
         full,
         QString(),
         "Recording stopped",
         {full.message, "about 30 seconds", "as soon as there is room"},
         {"saved"}},
        {"it couldn't be finished",
         outcome(Kind::unfinished, take, broken, 200),
         std::nullopt,
         QString(),
         "The recording couldn't be finished",
         {"about 3 minutes", "“Lumora take.mov”, in “/movies”", "Input/output error. Lumora tries again"},
         {"..", "saved"}},
        {"its folder was deleted",
         outcome(Kind::lost, take),
         std::nullopt,
         QString(),
         "The recording was lost",
         {"“Lumora take.mov” is gone"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env->alerts.clear();
        env->log.lines.clear();
        startRecording();
        if (c.cause)
            recorder().onUnexpectedStop(*c.cause);
        else
            app->barStop();
        recorder().finishStop(c.outcome);
        QCoreApplication::processEvents();
        if (c.review.isEmpty()) {
            EXPECT_FALSE(env->log.has("review.show"));
            EXPECT_TRUE(env->panel->visible);
        } else {
            EXPECT_TRUE(reviewed(c.review));
        }
        if (c.title.isEmpty()) {
            EXPECT_TRUE(env->alerts.empty()) << alerts();
            continue;
        }
        ASSERT_EQ(env->alerts.size(), 1u) << alerts();
        EXPECT_EQ(env->alerts[0].first, c.title);
        for (const QString& part : c.said)
            EXPECT_TRUE(env->alerts[0].second.contains(part)) << part.toStdString() << " in " << alerts();
        for (const QString& part : c.notSaid)
            EXPECT_FALSE(env->alerts[0].second.contains(part)) << part.toStdString() << " in " << alerts();
    }
}

// A take finished where its folder went: reviewed there, and the user is told where that is.
TEST_F(TakeMessages, ATakeFinishedInAMovedFolderIsReviewedWhereItIs) {
    startRecording();
    app->barStop();
    TakeOutcome take = outcome(Kind::finished, QStringLiteral("/elsewhere/take.mov"));
    take.moved = true;
    recorder().finishStop(take);
    EXPECT_TRUE(reviewed("/elsewhere/take.mov"));
    EXPECT_TRUE(env->alerts.empty());
    ASSERT_EQ(env->notices.size(), 1u);
    EXPECT_TRUE(env->notices[0].second.contains("“take.mov” is in “/elsewhere”"))
        << env->notices[0].second.toStdString();
}

// A take left unfinished for lack of room is finished once there is room, without a relaunch,
// and reviewed then; where that isn't offered, the next launch does it, and the alert says so.
TEST_F(TakeMessages, ATakeWaitingForRoomIsFinishedAndReviewedOnceThereIsRoom) {
    const QString file = QStringLiteral("/movies/full.mov");
    const Error full = Error::of(ErrorKind::NoRoom, "The disk is full.");
    startRecording();
    app->barStop();
    recorder().finishStop(outcome(Kind::waitingForRoom, file, full, 5));
    ASSERT_EQ(env->takeRecovery->waitingForRoom.size(), 1u);
    EXPECT_EQ(env->takeRecovery->waitingForRoom[0].first, file);
    EXPECT_FALSE(reviewed(file));
    std::exchange(env->takeRecovery->waitingForRoom[0].second, nullptr)(std::nullopt);
    EXPECT_TRUE(reviewed(file));
    ASSERT_EQ(env->notices.size(), 1u);
    EXPECT_TRUE(env->notices[0].second.contains("“full.mov” is finished"));

    // Finishing it failed for another reason: said, with where it stays.
    env->alerts.clear();
    env->takeRecovery->waitingForRoom.clear();
    startRecording();
    app->barStop();
    recorder().finishStop(outcome(Kind::waitingForRoom, file, full, 5));
    std::exchange(env->takeRecovery->waitingForRoom[0].second, nullptr)(Error::lumora("Input/output error."));
    ASSERT_EQ(env->alerts.size(), 2u) << alerts();
    EXPECT_EQ(env->alerts[1].first, "The recording couldn't be finished");
    EXPECT_TRUE(env->alerts[1].second.contains("“full.mov” is still in “/movies”")) << alerts();

    env->alerts.clear();
    env->takeRecovery->offersFinishing = false;
    startRecording();
    app->barStop();
    recorder().finishStop(outcome(Kind::waitingForRoom, file, full, 5));
    ASSERT_EQ(env->alerts.size(), 1u);
    EXPECT_TRUE(env->alerts[0].second.contains("the next time it starts")) << alerts();
}

// Discard and Restart hand the take to the trash; when it can't go there, the user is told
// where it still is, and a restart goes on with its countdown.
TEST_F(TakeMessages, ATakeTheTrashRefusedIsNamedWithItsFolder) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restart" : "discard");
        env->notices.clear();
        startRecording();
        env->log.lines.clear();
        restart ? app->barRestart() : app->barDiscard();
        recorder().finishCancel(outcome(Kind::notTrashed, QStringLiteral("/movies/kept.mov"),
                                        Error::lumora("the trash refused it")));
        ASSERT_EQ(env->notices.size(), 1u);
        EXPECT_TRUE(
            env->notices[0].second.contains("“kept.mov” couldn't be moved to the trash (the trash refused "
                                            "it), so it is still in “/movies”"))
            << env->notices[0].second.toStdString();
        EXPECT_EQ(env->log.has("countdown.create"), restart);
        if (restart) {
            std::exchange(env->countdownDone, nullptr)(true);
            recorder().finishCancel();
        }
    }
    env->notices.clear();
    startRecording();
    app->barDiscard();
    recorder().finishCancel();
    EXPECT_TRUE(env->notices.empty()) << "in the trash: nothing to say";
}

// Recovery names each take that couldn't be recovered, with its folder, in one sentence each:
// no doubled punctuation whatever the reason ends with.
TEST_F(TakeMessages, RecoveryFailuresReadAsSentences) {
    TakeRecoveryReport report;
    report.failed = {{"/videos/a.mov", "it can't be opened: Permission denied."},
                     {"/videos/b.mov", "it isn't a movie Lumora can finish: it has no movie header"}};
    std::exchange(env->recoveryDone, nullptr)(report);
    ASSERT_EQ(env->alerts.size(), 1u);
    const QString& text = env->alerts[0].second;
    EXPECT_TRUE(
        text.contains("“a.mov” could not be recovered: it can't be opened: Permission denied. It was left as "
                      "it is, in “/videos”."))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains("“b.mov” could not be recovered: it isn't a movie Lumora can finish: it has no movie "
                      "header. It was left"))
        << text.toStdString();
    EXPECT_FALSE(text.contains("..")) << text.toStdString();
    EXPECT_FALSE(text.contains(".)")) << text.toStdString();
}

} // namespace

#include "windows/review/ReviewWindow.h"

#include "platform/desktop/FreedesktopTrash.h"
#include "platform/export/FFmpegMovieExporter.h"
#include "platform/playback/PlaybackEngine.h"
#include "ui/Alert.h"
#include "ui/Contrast.h"
#include "ui/Palette.h"
#include "windows/review/ExportsInFlight.h"
#include "windows/review/FloatingPanel.h"
#include "ui/IconButton.h"
#include "ui/Label.h"
#include "ui/IconButton.h"
#include "ui/PillButton.h"
#include "windows/review/PlayerView.h"
#include "windows/review/ReviewTexts.h"
#include "windows/review/Scrubber.h"
#include "windows/review/TrimHandle.h"
#include "windows/review/TrimTrack.h"

#include "ReviewFakes.h"
#include "TestMovies.h"
#include "WaitFor.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QLayout>
#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace testmovies;

namespace {

// One alert as the window raised it, kept for the test to read.
struct Alert {
    QString title;
    QString message;
};

class ReviewWindowTest : public ::testing::Test {
protected:
    // The trash finds its folder through XDG_DATA_HOME, so this has to be set before anything is
    // deleted, or the test files would land in the user's own trash. The alert presenter collects
    // alerts that would otherwise need someone to answer them.
    void SetUp() override {
        qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
        QDir().mkpath(m_dir.filePath("data"));
        setAlertPresenter([this](const QString& title, const QString& message) { m_alerts.push_back({title, message}); });
    }
    // The presenter holds a pointer to this fixture, so it must be taken out before the fixture is
    // destroyed.
    void TearDown() override { setAlertPresenter(nullptr); }

    // makeMovie returns an error text that is empty on success. The check is an EXPECT because
    // GoogleTest's ASSERT macros return without a value and cannot be used in a function that
    // returns the path.
    QString recording(const QString& name, const MovieSpec& spec = MovieSpec{.seconds = 2.0}) {
        QString path = m_dir.filePath(name);
        QString problem = makeMovie(path, spec);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        return path;
    }

    DesktopServices desktop() { return DesktopServices{m_clipboard, m_revealer, std::make_shared<FreedesktopTrash>()}; }

    ReviewServices services(std::shared_ptr<MovieExporter> exporter) {
        ReviewServices s{desktop(), std::move(exporter), [] { return std::unique_ptr<AudioOutput>(); }};
        s.exports = m_exports;
        return s;
    }

    // Shows the window and waits until its summary is loaded, so tests can read the labels at
    // once. The close callback only notes the pointer, which lets a test count the calls; the test
    // still owns the window.
    std::unique_ptr<ReviewWindow> window(const QString& path, std::shared_ptr<MovieExporter> exporter) {
        auto w = std::make_unique<ReviewWindow>(path, services(std::move(exporter)));
        w->setOnClose([this](ReviewWindow* closing) { m_closed.push_back(closing); });
        w->show();
        EXPECT_TRUE(waitFor([&] { return w->isInfoLoaded(); }));
        return w;
    }

    static QString title(ReviewWindow& w) { return w.exportButton()->title(); }

    // Runs the trimming with the handles at these times, then confirms or cancels it.
    static void trim(ReviewWindow& w, MediaTime in, MediaTime out, bool confirm) {
        w.trimTapped();
        // In a helper an ASSERT returns from the helper only, and the calling test goes on.
        ASSERT_TRUE(w.playerView()->isTrimming());
        w.playerView()->trimTrack()->setRange(in, out);
        (confirm ? w.playerView()->trimConfirmButton() : w.playerView()->trimCancelButton())->click();
        // Both buttons must end the trimming within the click, as nothing waits here.
        ASSERT_FALSE(w.playerView()->isTrimming());
    }

    QTemporaryDir m_dir;
    std::shared_ptr<RecordingClipboard> m_clipboard = std::make_shared<RecordingClipboard>();
    std::shared_ptr<RecordingRevealer> m_revealer = std::make_shared<RecordingRevealer>();
    std::vector<Alert> m_alerts;
    std::vector<ReviewWindow*> m_closed;
    std::shared_ptr<ExportsInFlight> m_exports = std::make_shared<ExportsInFlight>(desktop());
};

TEST_F(ReviewWindowTest, OpensAsTheRecordingsWindowWithItsSummaryAndDoesNotPlay) {
    QString path = recording("Lumora 2026-01-02 at 10.00.00.mov");
    auto w = window(path, std::make_shared<ScriptedExporter>());
    EXPECT_EQ(w->windowTitle(), "Lumora 2026-01-02 at 10.00.00");
    EXPECT_EQ(w->size(), QSize(860, 600));
    EXPECT_EQ(w->minimumSize(), QSize(620, 420));
    // The leading :: picks the global MovieFacts, since the using directive for testmovies may
    // offer names of its own.
    EXPECT_EQ(w->info()->text(), ReviewTexts::summaryLine(::MovieFacts{2.0, QSize(320, 240)}, QFileInfo(path).size()));
    EXPECT_TRUE(w->info()->text().endsWith(QStringLiteral(" \u00B7 320\u00D7240")));
    EXPECT_TRUE(w->trimLabel()->text().isEmpty());
    EXPECT_TRUE(w->dropsLabel()->isHidden());
    EXPECT_EQ(title(*w), "Export MP4");
    EXPECT_TRUE(w->exportButton()->isEnabled());
    for (const char* tool : {"Trim", "Copy", "Show in Folder", "Delete"})
        EXPECT_TRUE(w->toolButton(tool)) << tool;
    // Waits for the first frame before asking whether it plays; earlier, a player that was about
    // to start would pass too.
    ASSERT_TRUE(waitFor([&] { return !w->player()->currentFrame().isNull(); }));
    EXPECT_FALSE(w->player()->isPlaying());
}

TEST_F(ReviewWindowTest, DropsAreSaidUnderTheSummaryOnlyWhenTheTakeLostSomething) {
    // 2 s at 30 fps: 60 frames kept in the file.
    auto w = window(recording("dropped.mov"), std::make_shared<ScriptedExporter>());
    const DropCounts drops{.writer = {.video = 3}};
    w->showDrops(drops);
    EXPECT_FALSE(w->dropsLabel()->isHidden());
    EXPECT_EQ(w->dropsLabel()->text(), ReviewTexts::droppedMessage(drops, 60));
    EXPECT_TRUE(w->dropsLabel()->text().contains(QStringLiteral("(3 of 63)")));
    w->showDrops(DropCounts{});
    EXPECT_TRUE(w->dropsLabel()->isHidden());
}

// Whatever the message line and the drop line say, at the default size and the least one, the
// buttons stay where they were and every text is shown whole.
TEST_F(ReviewWindowTest, TheButtonsStayPutAndTheTextsWholeWhateverTheMessagesSay) {
    auto w = window(recording("rec.mov"), std::make_shared<ScriptedExporter>());
    const auto places = [&] {
        QList<QRect> rects;
        for (QWidget* button : std::initializer_list<QWidget*>{w->toolButton("Trim"), w->toolButton("Copy"),
                                                               w->toolButton("Show in Folder"),
                                                               w->toolButton("Delete"), w->exportButton()})
            rects << QRect(button->mapTo(w.get(), QPoint(0, 0)), button->size());
        return rects;
    };
    const auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };
    const auto whole = [&](const char* step) {
        for (Label* label : {w->heading(), w->info(), w->trimLabel()})
            EXPECT_FALSE(label->isElided()) << step << ": " << label->text().toStdString();
        QLabel* drops = w->dropsLabel();
        if (!drops->isHidden()) {
            EXPECT_GE(drops->height(), drops->heightForWidth(drops->width()))
                << step << ": the drop line is cut";
            EXPECT_LE(drops->mapTo(w.get(), QPoint(drops->width(), 0)).x(), w->width()) << step;
        }
    };
    const QString longSaved = ReviewTexts::savedMessage(
        QDir::homePath() + "/Videos/Lumora/Lumora 2027-01-05 at 10.00.00 (trimmed).mp4");
    const DropCounts heavy{.capture = {.video = 1200, .systemAudio = 15},
                           .writer = {.video = 531, .microphone = 1305}};
    for (const QSize size : {QSize(860, 600), w->minimumSize()}) {
        w->resize(size);
        settle();
        const QList<QRect> before = places();
        const struct {
            const char* step;
            std::function<void()> act;
        } steps[] = {
            {"copied", [&] { w->copyTapped(); }},    {"saved", [&] { w->trimLabel()->setText(longSaved); }},
            {"drops", [&] { w->showDrops(heavy); }}, {"copied again", [&] { w->copyTapped(); }},
            {"no drops", [&] { w->showDrops({}); }},
        };
        for (const auto& step : steps) {
            step.act();
            settle();
            EXPECT_EQ(places(), before) << step.step << " at " << size.width() << " × " << size.height();
            whole(step.step);
        }
    }
}

// As players do: while playing, the controls over the bottom of the picture go when the pointer
// leaves it or rests, also when the keyboard was last on them, and come back with the pointer,
// a key or a pause.
TEST_F(ReviewWindowTest, ThePlaybackControlsGoWhilePlayingAndThePointerIsAway) {
    auto w = window(recording("rec.mov", MovieSpec{.seconds = 8.0}), std::make_shared<ScriptedExporter>());
    PlayerView* view = w->playerView();
    QWidget* controls = view->controls();
    ASSERT_TRUE(controls->isVisible());
    QEvent leave(QEvent::Leave);

    QCoreApplication::sendEvent(view, &leave);
    EXPECT_TRUE(controls->isVisible()) << "while paused they stay";

    w->player()->play();
    ASSERT_TRUE(waitFor([&] { return w->player()->isPlaying(); }));
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_FALSE(controls->isVisible()) << "the pointer left the picture";

    QTest::mouseMove(view, QPoint(view->width() / 2, view->height() / 3));
    EXPECT_TRUE(waitFor([&] { return controls->isVisible(); })) << "the pointer came back";

    view->setControlsHideDelay(30);
    view->playButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(view->playButton()->hasFocus());
    EXPECT_TRUE(waitFor([&] { return !controls->isVisible(); }))
        << "the keyboard on them keeps them only a while";
    EXPECT_TRUE(view->hasFocus()) << "the focus stays in the window, on the picture";

    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_TRUE(controls->isVisible()) << "a key brings them back";
    EXPECT_TRUE(waitFor([&] { return !controls->isVisible(); }));

    w->player()->pause();
    ASSERT_TRUE(waitFor([&] { return !w->player()->isPlaying(); }));
    EXPECT_TRUE(controls->isVisible()) << "a pause shows them";
}

TEST_F(ReviewWindowTest, SummaryLeavesOutWhatCannotBeRead) {
    // An empty codec makes a movie with sound only, so the summary has no picture size.
    QString soundOnly = recording("sound.mov", MovieSpec{.seconds = 3.0, .videoCodec = ""});
    auto a = window(soundOnly, std::make_shared<ScriptedExporter>());
    EXPECT_EQ(a->info()->text(), ReviewTexts::summaryLine(::MovieFacts{3.0, std::nullopt}, QFileInfo(soundOnly).size()));
    // One separator means two parts: duration and size.
    EXPECT_EQ(a->info()->text().count(QStringLiteral(" \u00B7 ")), 1);

    // The file does not exist. Loading still has to finish, because window() waits for it, and the
    // summary falls back to 00:00 and a size of zero.
    auto b = window(m_dir.filePath("gone.mov"), std::make_shared<ScriptedExporter>());
    EXPECT_EQ(b->info()->text(), ReviewTexts::summaryLine(::MovieFacts{}, 0));
    EXPECT_TRUE(b->info()->text().startsWith("00:00 \u00B7 "));
    b->trimTapped(); // nothing to trim: no effect
    EXPECT_FALSE(b->playerView()->isTrimming());
}

TEST_F(ReviewWindowTest, ExportButtonGoesThroughExportingToShowMp4AndBackAfterATrim) {
    QString path = recording("rec.mov");
    QString out = m_dir.filePath("rec.mp4");
    {
        // Text that is no movie, so the later probe can only succeed if the export replaced it.
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older export");
    }
    auto w = window(path, std::make_shared<FFmpegMovieExporter>());
    w->exportTapped();
    // The state, the button and its title change inside exportTapped, before any event is handled.
    EXPECT_TRUE(w->isExporting());
    EXPECT_FALSE(w->exportButton()->isEnabled());
    EXPECT_TRUE(title(*w).startsWith("Exporting "));
    // A real encode runs here, hence the longer limit.
    ASSERT_TRUE(waitFor([&] { return !w->isExporting(); }, std::chrono::seconds(60)));
    EXPECT_EQ(title(*w), "Show MP4");
    EXPECT_TRUE(w->exportButton()->isEnabled());
    EXPECT_EQ(w->exportedURL(), out);
    EXPECT_EQ(m_revealer->revealed, QStringList{out});
    EXPECT_TRUE(probe(out).readable) << "the older file was replaced by the export";
    EXPECT_TRUE(m_alerts.empty());

    w->exportTapped(); // Show MP4 reveals instead of exporting again
    EXPECT_FALSE(w->isExporting());
    EXPECT_EQ(m_revealer->revealed, QStringList({out, out}));
    w->revealTapped();
    EXPECT_EQ(m_revealer->revealed.back(), out);

    // The confirmed range no longer matches the finished export, so the window forgets that file
    // without deleting it. From here on the recording is the current file again.
    trim(*w, MediaTime::fromSeconds(0.5, 600), MediaTime::fromSeconds(1.5, 600), true);
    EXPECT_EQ(w->trimLabel()->text(), QStringLiteral("Trimmed to 00:00\u201300:01 \u00B7 export to save"));
    EXPECT_FALSE(w->exportedURL());
    EXPECT_EQ(title(*w), "Export MP4");
    w->revealTapped();
    EXPECT_EQ(m_revealer->revealed.back(), path) << "after a trim, Show in Folder acts on the recording again";

    w->exportTapped();
    ASSERT_TRUE(waitFor([&] { return !w->isExporting(); }, std::chrono::seconds(60)));
    QString trimmed = m_dir.filePath("rec (trimmed).mp4");
    EXPECT_EQ(w->exportedURL(), trimmed);
    // 1.5 - 0.5 is one second, and 1.0 / 30 allows the cut to be off by about 0.033 s.
    EXPECT_NEAR(probe(trimmed).duration, 1.0, 1.0 / 30);
    EXPECT_TRUE(QFile::exists(out)) << "the untrimmed export stays";
}

TEST_F(ReviewWindowTest, AFailedExportShowsTheAlertAndReturnsToExportMp4) {
    QString path = recording("rec.mov");
    // A folder where the MP4 would go: the older "file" cannot be removed and the export
    // cannot be put in its place.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("rec.mp4/keep"));
    auto w = window(path, std::make_shared<FFmpegMovieExporter>());
    w->exportTapped();
    ASSERT_TRUE(waitFor([&] { return !w->isExporting(); }, std::chrono::seconds(60)));
    // An ASSERT, because the next lines index into the list.
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].title, "Export failed");
    EXPECT_TRUE(m_alerts[0].message.contains(m_dir.filePath("rec.mp4"))) << m_alerts[0].message.toStdString();
    EXPECT_EQ(title(*w), "Export MP4");
    EXPECT_TRUE(w->exportButton()->isEnabled());
    EXPECT_FALSE(w->exportedURL());
    EXPECT_TRUE(m_revealer->revealed.isEmpty());
    // The filter lists files and hidden files but no folders, so the blocking "rec.mp4" folder is
    // not counted, while a leftover temporary file would be, even one whose name starts with a
    // dot.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"rec.mov"}) << "no stray file";
}

// Writes beyond `bytes` fail as on a full disk ("File too large" instead of "No space left").
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_saved.rlim_max};
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

// An export goes on after its window closes and lands where the window would have put it; the
// earlier MP4 of the same name goes only when the new one is complete, so an export that fails or
// is cancelled (at a quit) leaves it as it was, and no partial file stays.
TEST_F(ReviewWindowTest, AnExportOutlivesItsWindowAndNeverCostsTheEarlierMp4) {
    enum class End { Completes, DiskFills, AppQuits };
    struct Case {
        const char* name;
        End end;
    };
    const Case cases[] = {{"completes after the window closed", End::Completes},
                          {"the disk fills after the window closed", End::DiskFills},
                          {"the app quits before it is done", End::AppQuits}};
    const QString path = recording("rec.mov", MovieSpec{.seconds = 6.0, .size = QSize(640, 480)});
    const QString out = m_dir.filePath("rec.mp4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile old(out);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("older export");
        }
        m_alerts.clear();
        m_revealer->revealed.clear();
        m_exports = std::make_shared<ExportsInFlight>(desktop());
        std::optional<FileSizeLimit> full;
        if (c.end == End::DiskFills) {
            full.emplace(16 * 1024);
            ASSERT_TRUE(full->set());
        }
        auto w = window(path, std::make_shared<FFmpegMovieExporter>());
        w->exportTapped();
        ASSERT_TRUE(w->isExporting());
        w->close();
        w.reset(); // its owner lets a closed window go
        ASSERT_EQ(m_exports->running(), 1u) << "the export went on without its window";
        if (c.end == End::AppQuits) {
            m_exports.reset();
        } else {
            ASSERT_TRUE(waitFor([&] { return m_exports->running() == 0; }, std::chrono::seconds(60)));
        }
        full.reset();

        if (c.end == End::Completes) {
            EXPECT_NEAR(probe(out).duration, 6.0, 0.1) << "the older file was replaced by the export";
            EXPECT_EQ(m_revealer->revealed, QStringList{out}) << "shown as the window would have";
            EXPECT_TRUE(m_alerts.empty());
        } else {
            QFile old(out);
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), QByteArray("older export"));
            EXPECT_TRUE(m_revealer->revealed.isEmpty());
        }
        if (c.end == End::DiskFills) {
            ASSERT_EQ(m_alerts.size(), 1u);
            EXPECT_EQ(m_alerts[0].title, "Export failed");
            EXPECT_TRUE(m_alerts[0].message.contains(out)) << m_alerts[0].message.toStdString();
        }
        if (c.end == End::AppQuits) {
            EXPECT_TRUE(m_alerts.empty()) << "a quit is no failure";
        }
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"rec.mov", "rec.mp4"}))
            << "no partial file stays";
    }
}

struct OutcomeCase {
    const char* name;
    ExportOutcome outcome;
    const char* message;
};

// ReviewWindowTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ReviewOutcomeTest : public ReviewWindowTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ReviewOutcomeTest, AnExportThatDoesNotCompleteAlertsWithItsErrorOrUnknownError) {
    auto exporter = std::make_shared<ScriptedExporter>();
    auto w = window(recording("rec.mov"), exporter);
    w->exportTapped();
    // finish returns once the completion has been called on its own thread, but the window deals
    // with it later on the main thread, hence the wait that follows. It needs a started export, as
    // it calls the completion that start stored.
    exporter->finish(GetParam().outcome);
    ASSERT_TRUE(waitFor([&] { return !w->isExporting(); }));
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].title, "Export failed");
    // A cancelled export that the window did not stop itself is reported like a failure, and one
    // without an error gets the stock text.
    EXPECT_EQ(m_alerts[0].message, GetParam().message);
    EXPECT_EQ(title(*w), "Export MP4");
    EXPECT_TRUE(w->exportButton()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReviewOutcomeTest,
    ::testing::Values(
        OutcomeCase{"failed_with_error", {ExportStatus::Failed, Error::lumora("Disk full")}, "Disk full"},
        OutcomeCase{"failed_without_error", {ExportStatus::Failed, std::nullopt}, "Unknown error"},
        OutcomeCase{"cancelled", {ExportStatus::Cancelled, std::nullopt}, "Unknown error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReviewWindowTest, AnExportCutShortByDamageSaysHowMuchItHoldsAndWhere) {
    auto exporter = std::make_shared<ScriptedExporter>();
    auto w = window(recording("rec.mov"), exporter);
    w->exportTapped();
    // The export counts as completed but carries a shortfall. 2.94 is shown as 2.9 s of 5.0 s, and
    // the point of damage as a clock time, cut to 00:02.
    exporter->finish({ExportStatus::Completed, std::nullopt, ExportShortfall{2.94, 5.0, 2.94}});
    ASSERT_TRUE(waitFor([&] { return !w->isExporting(); }));
    EXPECT_EQ(w->trimLabel()->text(), "Exported 2.9 s of 5.0 s: the recording is damaged after 00:02");
    EXPECT_EQ(title(*w), "Show MP4") << "what could be read is an export all the same";
    EXPECT_TRUE(m_alerts.empty());
}

TEST_F(ReviewWindowTest, ProgressTextFollowsTheSessionCutOffToWholePercent) {
    auto exporter = std::make_shared<ScriptedExporter>();
    auto w = window(recording("rec.mov"), exporter);
    w->exportTapped();
    EXPECT_EQ(title(*w), "Exporting 0%");
    // Nothing tells the window about the new value; it has to read the session's progress again by
    // itself.
    exporter->scripts.back()->progress = 0.42f;
    EXPECT_TRUE(waitFor([&] { return title(*w) == "Exporting 42%"; }));
    exporter->scripts.back()->progress = 0.999f;
    EXPECT_TRUE(waitFor([&] { return title(*w) == "Exporting 99%"; }));
    // A direct call gets past the disabled button, so exportTapped itself must refuse while an
    // export is running.
    w->exportTapped(); // disabled in effect: a second export does not start
    EXPECT_EQ(exporter->requests.size(), 1u);
    exporter->finish({ExportStatus::Completed, std::nullopt});
    ASSERT_TRUE(waitFor([&] { return title(*w) == "Show MP4"; }));
}

TEST_F(ReviewWindowTest, NoSessionMeansNoVisibleEffect) {
    auto exporter = std::make_shared<ScriptedExporter>();
    // The exporter now returns a null session. The window must find that out before it changes its
    // button or removes the older MP4.
    exporter->refuse = true;
    QString path = recording("rec.mov");
    QFile older(m_dir.filePath("rec.mp4"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.close();
    auto w = window(path, exporter);
    w->exportTapped();
    EXPECT_FALSE(w->isExporting());
    EXPECT_EQ(title(*w), "Export MP4");
    EXPECT_TRUE(w->exportButton()->isEnabled());
    EXPECT_TRUE(QFile::exists(m_dir.filePath("rec.mp4"))) << "nothing is removed for an export that never starts";
}

TEST_F(ReviewWindowTest, CopyPutsTheRecordingThenTheExportOnTheClipboard) {
    auto exporter = std::make_shared<ScriptedExporter>();
    QString path = recording("rec.mov");
    auto w = window(path, exporter);
    w->copyTapped();
    EXPECT_EQ(m_clipboard->copied, QStringList{path});
    EXPECT_EQ(w->trimLabel()->text(), QStringLiteral("Copied MOV \u2014 paste into Slack, Mail, Files\u2026"));

    w->exportTapped();
    // The scripted export writes no file, and the recording clipboard only stores paths, so
    // "rec.mp4" need not exist for this test.
    exporter->finish({ExportStatus::Completed, std::nullopt});
    ASSERT_TRUE(waitFor([&] { return w->exportedURL().has_value(); }));
    w->copyTapped();
    EXPECT_EQ(m_clipboard->copied.back(), m_dir.filePath("rec.mp4"));
    EXPECT_EQ(w->trimLabel()->text(), QStringLiteral("Copied MP4 \u2014 paste into Slack, Mail, Files\u2026"));

    // Confirming a trim drops the export, so Copy goes back to the recording.
    trim(*w, MediaTime::fromSeconds(0.2, 600), MediaTime::fromSeconds(1.0, 600), true);
    w->copyTapped();
    EXPECT_EQ(m_clipboard->copied.back(), path);
    EXPECT_TRUE(w->trimLabel()->text().startsWith("Copied MOV"));
}

TEST_F(ReviewWindowTest, WhenNothingCanShowTheFileAnAlertSaysWhereItIsButNotAfterAnExport) {
    auto exporter = std::make_shared<ScriptedExporter>();
    QString path = recording("rec.mov");
    auto w = window(path, exporter);
    // The revealer now reports failure through its callback, and does so before reveal returns, so
    // the alerts can be checked straight after each call.
    m_revealer->shows = false;

    w->revealTapped();
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].title, QStringLiteral("Could not show the file"));
    EXPECT_TRUE(m_alerts[0].message.endsWith(QLatin1Char('\n') + QDir::toNativeSeparators(path)));

    // The reveal that follows an export was not asked for: the message line says where it went.
    w->exportTapped();
    exporter->finish({ExportStatus::Completed, std::nullopt});
    ASSERT_TRUE(waitFor([&] { return w->exportedURL().has_value(); }));
    EXPECT_EQ(m_revealer->revealed.back(), m_dir.filePath("rec.mp4"));
    // The count stays at one: the failed reveal after the export is answered by the message line
    // and not by another alert.
    EXPECT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(w->trimLabel()->text(), ReviewTexts::savedMessage(m_dir.filePath("rec.mp4")));
    EXPECT_TRUE(w->trimLabel()->text().startsWith(QStringLiteral("MP4 saved as ")));

    // "Show MP4" was asked for.
    w->exportTapped();
    // The same failure does raise an alert here, because this time the button was pressed to show
    // the file.
    ASSERT_EQ(m_alerts.size(), 2u);
    EXPECT_TRUE(m_alerts[1].message.endsWith(QDir::toNativeSeparators(m_dir.filePath("rec.mp4"))));

    m_revealer->shows = true;
    w->revealTapped();
    EXPECT_EQ(m_alerts.size(), 2u) << "a file manager that shows it needs no words";
}

TEST_F(ReviewWindowTest, AtItsMinimumSizeTheTitleAndMessagesStayWhole) {
    auto w = window(recording("rec.mov"), std::make_shared<ScriptedExporter>());
    EXPECT_FALSE(w->isBarStacked()) << "side by side at the default size";
    w->resize(w->minimumSize());
    QCoreApplication::processEvents();
    // Copy fills the message line with a long text, which makes the label check below a real test
    // of the space.
    w->copyTapped();
    // The bar is not sure to be stacked right after the resize, so the test waits for it and then
    // lets the layout settle.
    ASSERT_TRUE(waitFor([&] { return w->isBarStacked(); }));
    QCoreApplication::processEvents();
    for (Label* label : {w->heading(), w->info(), w->trimLabel()}) {
        // An elided label would hide part of its text, so the whole text must fit at 620 pixels.
        EXPECT_FALSE(label->isElided()) << label->text().toStdString() << " shown as "
                                        << label->displayedText().toStdString();
    }
    for (const char* button : {"Trim", "Copy", "Show in Folder", "Delete"})
        EXPECT_EQ(w->toolButton(button)->text(), QString::fromLatin1(button));
    // If the buttons needed more than the minimum width, the window could not be made as small as
    // it promises.
    EXPECT_LE(w->layout()->minimumSize().width(), w->minimumWidth()) << "the buttons still fit";
}

TEST_F(ReviewWindowTest, TheScrubberShowsTheTrimmedRangeAndStaysWhileDragged) {
    auto w = window(recording("rec.mov", MovieSpec{.seconds = 3.0}), std::make_shared<ScriptedExporter>());
    Scrubber* scrubber = w->playerView()->scrubber();
    EXPECT_FALSE(scrubber->keptRange());
    // At 600 ticks a second, 0.5 s is 300 ticks and 2.0 s is 1200, both exact, so the ends can be
    // compared as doubles.
    trim(*w, MediaTime::fromSeconds(0.5, 600), MediaTime::fromSeconds(2.0, 600), true);
    ASSERT_TRUE(scrubber->keptRange());
    EXPECT_DOUBLE_EQ(scrubber->keptRange()->first, 0.5);
    EXPECT_DOUBLE_EQ(scrubber->keptRange()->second, 2.0);

    PlayerView* view = w->playerView();
    // A short delay lets the hide timer fire several times within the test.
    view->setControlsHideDelay(20);
    // The press below aims at the middle of the scrubber, so it needs to be laid out first.
    ASSERT_TRUE(waitFor([&] { return scrubber->isVisible() && scrubber->width() > 50; }));
    w->player()->play();
    QTest::mousePress(scrubber, Qt::LeftButton, {}, QPoint(scrubber->width() / 2, scrubber->height() / 2));
    ASSERT_TRUE(scrubber->isDragging());
    // Three timeouts must pass during the drag. Without counting them, visible controls could just
    // mean that the timer had not fired yet.
    QSignalSpy ticks(&view->controlsHideTimer(), &QTimer::timeout);
    ASSERT_TRUE(waitFor([&] { return ticks.count() >= 3; }));
    EXPECT_TRUE(view->controls()->isVisible()) << "the controls stay while the scrubber is dragged";
    QTest::mouseRelease(scrubber, Qt::LeftButton, {}, QPoint(scrubber->width() / 2, scrubber->height() / 2));
    QTest::mouseMove(w.get(), QPoint(1, 1));
    // Accepts a stopped player as well, since this short movie can reach its end before the
    // controls go.
    EXPECT_TRUE(waitFor([&] { return !view->controls()->isVisible() || !w->player()->isPlaying(); }))
        << "and go once it is let go";
}

TEST(FloatingControls, TheirTextStaysLegibleOverAWhitePicture) {
    // The fill is blended over white first, because a contrast ratio compares two opaque colours.
    // 4.5 is the usual accessibility minimum for text of normal size.
    const QColor panel = composite(FloatingPanel::fillColor(), Qt::white);
    EXPECT_GE(contrastRatio(secondaryLabelColor(), panel), 4.5) << "the duration";
    EXPECT_GE(contrastRatio(primaryLabelColor(), panel), 4.5) << "the elapsed time";
}

TEST_F(ReviewWindowTest, TrimsThatKeepEverythingOrAreCancelledChangeNothing) {
    auto exporter = std::make_shared<ScriptedExporter>();
    auto w = window(recording("rec.mov"), exporter);
    w->exportTapped();
    exporter->finish({ExportStatus::Completed, std::nullopt});
    ASSERT_TRUE(waitFor([&] { return w->exportedURL().has_value(); }));
    // The item's own duration is used, so the range matches the movie to the tick and not just to
    // about two seconds.
    const MediaTime whole = w->playerView()->currentItem()->duration;

    // A confirmed range from zero to the end cuts nothing, so it counts as no trim: the export
    // stays valid and the button keeps Show MP4.
    trim(*w, MediaTime::zero(), whole, true);
    EXPECT_TRUE(w->trimLabel()->text().isEmpty());
    EXPECT_TRUE(w->exportedURL());
    EXPECT_EQ(title(*w), "Show MP4");

    // This range would cut the movie, but cancelling must leave the export and the label as they
    // were.
    trim(*w, MediaTime::fromSeconds(0.5, 600), MediaTime::fromSeconds(1.0, 600), false);
    EXPECT_TRUE(w->trimLabel()->text().isEmpty());
    EXPECT_TRUE(w->exportedURL());
    EXPECT_EQ(title(*w), "Show MP4");

    // The trimmed export covers the confirmed range.
    trim(*w, MediaTime::fromSeconds(0.5, 600), MediaTime::fromSeconds(1.0, 600), true);
    w->exportTapped();
    ASSERT_EQ(exporter->requests.size(), 2u);
    // Checked first because the range is optional and is dereferenced below.
    ASSERT_TRUE(exporter->requests.back().range);
    EXPECT_DOUBLE_EQ(exporter->requests.back().range->start.seconds(), 0.5);
    EXPECT_DOUBLE_EQ(exporter->requests.back().range->end.seconds(), 1.0);
    EXPECT_EQ(exporter->requests.back().destination, m_dir.filePath("rec (trimmed).mp4"));
}

TEST_F(ReviewWindowTest, DraggingATrimHandleShowsTheFrameUnderIt) {
    auto w = window(recording("rec.mov"), std::make_shared<ScriptedExporter>());
    w->trimTapped();
    TrimTrack* track = w->playerView()->trimTrack();
    ASSERT_TRUE(waitFor([&] { return track->isVisible() && track->width() > 100; }));
    QPoint grab = track->handleRect(TrimTrack::Handle::In).center().toPoint();
    // Halfway along the track is about 1.0 s of a two-second movie. The wide limits below leave
    // room for the handle's width and the track's margins.
    QPoint target(track->width() / 2, grab.y());
    QTest::mousePress(track, Qt::LeftButton, {}, grab);
    // Built by hand so that it reports the left button as held, which makes it a drag and not a
    // hover. sendEvent delivers it before it returns.
    QMouseEvent move(QEvent::MouseMove, QPointF(target), track->mapToGlobal(QPointF(target)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(track, &move);
    QTest::mouseRelease(track, Qt::LeftButton, {}, target);
    double in = track->in().seconds();
    EXPECT_GT(in, 0.5);
    EXPECT_LT(in, 1.5);
    // The frame is fetched after the handle has moved, so the test waits until its time is within
    // a millisecond of the handle's.
    EXPECT_TRUE(waitFor([&] { return std::abs(w->player()->frameTime() - in) < 1e-3; }))
        << "frame at " << w->player()->frameTime() << ", handle at " << in;
    // Leaves the trimming mode before the window is destroyed.
    w->playerView()->cancelTrimming();
}

TEST_F(ReviewWindowTest, DeleteSheetCancelKeepsEverythingAndMoveToTrashClosesOnce) {
    QString path = recording("rec.mov");
    // An MP4 with the export's name, to show that deleting the recording leaves it alone.
    QFile exported(m_dir.filePath("rec.mp4"));
    ASSERT_TRUE(exported.open(QIODevice::WriteOnly));
    exported.close();
    auto w = window(path, std::make_shared<ScriptedExporter>());

    // Opens the sheet, checks it and presses the named button. deleteTapped must return while the
    // sheet is open, or the search for it would never run. A failed ASSERT leaves only this
    // lambda, and the test goes on.
    auto answer = [&](const QString& button) {
        w->deleteTapped();
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(waitFor([&] { return (sheet = w->findChild<QMessageBox*>("deleteSheet")) && sheet->isVisible(); }));
        EXPECT_EQ(sheet->text(), "Move this recording to the Trash?");
        EXPECT_EQ(sheet->informativeText(), "rec.mov");
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        ASSERT_EQ(sheet->buttons().size(), 2);
        EXPECT_EQ(sheet->defaultButton()->text(), "Move to Trash");
        for (QAbstractButton* b : sheet->buttons())
            if (b->text() == button)
                b->click();
    };

    answer("Cancel");
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(m_closed.empty());

    // Starts playback so that the check after the delete shows that closing stops it.
    w->player()->play();
    answer("Move to Trash");
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->player()->isPlaying());
    EXPECT_FALSE(QFile::exists(path));
    // The freedesktop trash keeps its files under Trash/files in the data directory set by SetUp.
    EXPECT_TRUE(QFile::exists(m_dir.filePath("data/Trash/files/rec.mov")))
        << QDir(m_dir.filePath("data")).entryList().join(",").toStdString();
    EXPECT_TRUE(QFile::exists(m_dir.filePath("rec.mp4"))) << "only the recording goes to the trash";
    ASSERT_EQ(m_closed.size(), 1u);
    EXPECT_EQ(m_closed[0], w.get());
    // Deleting has already closed the window; a second close must not call the owner again.
    w->close();
    EXPECT_EQ(m_closed.size(), 1u) << "onClose runs once";
}

// The closed window shows nothing more; its export is handed on, and its outcome is shown as the
// window would have shown it.
TEST_F(ReviewWindowTest, ClosingDuringAnExportStopsUpdatesAndHandsTheExportOn) {
    auto exporter = std::make_shared<ScriptedExporter>();
    auto w = window(recording("rec.mov"), exporter);
    w->exportTapped();
    exporter->scripts.back()->progress = 0.3f;
    ASSERT_TRUE(waitFor([&] { return title(*w) == "Exporting 30%"; }));
    w->close();
    ASSERT_EQ(m_closed.size(), 1u);
    EXPECT_FALSE(exporter->scripts.back()->cancelled);
    EXPECT_EQ(m_exports->running(), 1u);

    exporter->scripts.back()->progress = 0.8f;
    exporter->finish({ExportStatus::Completed, std::nullopt});
    // Let the posted completion and a few progress ticks' worth of time go by.
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(200);
    ASSERT_TRUE(waitFor([&] { return ticks >= 3; }));
    EXPECT_EQ(title(*w), "Exporting 30%");
    EXPECT_FALSE(w->exportedURL());
    EXPECT_EQ(m_revealer->revealed, QStringList{m_dir.filePath("rec.mp4")});
    EXPECT_TRUE(m_alerts.empty());
    EXPECT_FALSE(w->isExporting());
    EXPECT_EQ(m_exports->running(), 0u) << "the finished session is let go";
    EXPECT_EQ(m_closed.size(), 1u);
}

TEST_F(ReviewWindowTest, TwoWindowsKeepTheirOwnExportsAndMessages) {
    // Both windows share one exporter. Only the first starts an export, so the last script that
    // finish acts on is the first window's.
    auto exporter = std::make_shared<ScriptedExporter>();
    auto a = window(recording("a.mov"), exporter);
    auto b = window(recording("b.mov"), exporter);
    a->exportTapped();
    b->copyTapped();
    EXPECT_TRUE(a->isExporting());
    EXPECT_FALSE(b->isExporting());
    // The copy message belongs to the window that copied, and the exporting one shows none.
    EXPECT_TRUE(a->trimLabel()->text().isEmpty());
    EXPECT_FALSE(b->trimLabel()->text().isEmpty());
    exporter->finish({ExportStatus::Completed, std::nullopt});
    ASSERT_TRUE(waitFor([&] { return a->exportedURL().has_value(); }));
    EXPECT_EQ(title(*a), "Show MP4");
    EXPECT_EQ(title(*b), "Export MP4");
}

} // namespace

namespace {

// A window nobody can hand its export to stops it as it closes.
TEST_F(ReviewWindowTest, ClosingAndDroppingAWindowWithoutAKeeperOfExportsLeavesNoHalfFile) {
    m_exports.reset();
    QString path = recording("long.mov", MovieSpec{.seconds = 20.0, .size = {640, 360}, .tones = {{440, 1}}});
    auto w = window(path, std::make_shared<FFmpegMovieExporter>());
    trim(*w, MediaTime::fromSeconds(1, 600), MediaTime::fromSeconds(19, 600), true);
    w->exportTapped();
    ASSERT_TRUE(w->isExporting());
    ASSERT_TRUE(waitFor([&] { return title(*w) != "Exporting 0%" || !w->isExporting(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(w->isExporting()) << "the export finished before the window could be closed";
    w->close();
    w.reset(); // the owner drops it after onClose
    EXPECT_EQ(m_closed.size(), 1u);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"long.mov"});
    EXPECT_TRUE(m_alerts.empty());
}

} // namespace

// The whole trim from the keyboard, as a user who cannot drag: Tab reaches each handle, the
// arrows step a frame of this recording (25 fps) or with Shift a second, Home and End go as far
// as a handle can, and Return confirms. Screen readers read each handle's time as its value.
TEST_F(ReviewWindowTest, TrimmingFromTheKeyboardStepsByFramesAndSecondsAndConfirmsWithReturn) {
    auto w = window(recording("keys.mov", MovieSpec{.seconds = 3.0, .fps = 50}), std::make_shared<ScriptedExporter>());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(w->playerView())) << "opens on the player";
    EXPECT_FALSE(QApplication::focusWidget()->accessibleName().isEmpty());

    QTest::mouseClick(w->toolButton("Trim"), Qt::LeftButton);
    TrimTrack* track = w->playerView()->trimTrack();
    ASSERT_TRUE(waitFor([&] { return track->isVisible() && track->width() > 100; }));
    QWidget* in = track->handleWidget(TrimTrack::Handle::In);
    QWidget* out = track->handleWidget(TrimTrack::Handle::Out);
    ASSERT_TRUE(waitFor([&] { return in->hasFocus(); })) << "the trim starts on its start handle";

    const auto at = [](const MediaTime& t) { return t.seconds(); };
    QTest::keyClick(in, Qt::Key_Right);
    EXPECT_NEAR(at(track->in()), 0.02, 1e-3) << "one frame";
    QTest::keyClick(in, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_NEAR(at(track->in()), 1.02, 1e-3) << "and a second";
    QTest::keyClick(in, Qt::Key_Left);
    EXPECT_NEAR(at(track->in()), 1.0, 1e-3);
    EXPECT_TRUE(waitFor([&] { return std::abs(w->player()->frameTime() - 1.0) < 0.05; }))
        << "the frame under the handle shows, frame at " << w->player()->frameTime();
    QAccessibleInterface* handle = QAccessible::queryAccessibleInterface(in);
    ASSERT_TRUE(handle && handle->valueInterface());
    EXPECT_EQ(handle->role(), QAccessible::Slider);
    EXPECT_NEAR(handle->valueInterface()->currentValue().toDouble(), 1.0, 1e-3);
    EXPECT_NEAR(handle->valueInterface()->maximumValue().toDouble(), 3.0, 0.05);

    QTest::keyClick(in, Qt::Key_Tab);
    ASSERT_TRUE(out->hasFocus()) << "Tab goes on to the end handle";
    QTest::keyClick(out, Qt::Key_Home);
    EXPECT_NEAR(at(track->out()), 1.1, 1e-3) << "no closer than the least kept to the start handle";
    QTest::keyClick(out, Qt::Key_End);
    EXPECT_NEAR(at(track->out()), at(track->duration()), 1e-6);
    QTest::keyClick(out, Qt::Key_Left, Qt::ShiftModifier);
    const double end = at(track->out());
    EXPECT_NEAR(end, at(track->duration()) - 1.0, 1e-3);

    QTest::keyClick(out, Qt::Key_Return);
    EXPECT_FALSE(w->playerView()->isTrimming()) << "Return confirms";
    ASSERT_TRUE(w->playerView()->scrubber()->keptRange());
    EXPECT_NEAR(w->playerView()->scrubber()->keptRange()->first, 1.0, 1e-3);
    EXPECT_NEAR(w->playerView()->scrubber()->keptRange()->second, end, 1e-3);
    EXPECT_FALSE(w->trimLabel()->text().isEmpty());
    EXPECT_TRUE(QApplication::focusWidget() && w->isAncestorOf(QApplication::focusWidget()) &&
                QApplication::focusWidget()->isVisible())
        << "the focus comes back to a control that is still there";
}

// The scrubber takes the focus from Tab and seeks from the keys, inside what a trim kept.
TEST_F(ReviewWindowTest, TheScrubberSeeksFromTheKeysWithinTheKeptRange) {
    auto w = window(recording("seek.mov", MovieSpec{.seconds = 3.0}), std::make_shared<ScriptedExporter>());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    Scrubber* scrubber = w->playerView()->scrubber();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(scrubber->hasFocus()) << "Tab goes from the player past Play to the scrubber";
    QTest::keyClick(scrubber, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return std::abs(w->player()->position() - 1.0) < 0.05; })) << w->player()->position();
    QTest::keyClick(scrubber, Qt::Key_End);
    EXPECT_TRUE(waitFor([&] { return w->player()->position() > 2.9; })) << w->player()->position();
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(scrubber);
    ASSERT_TRUE(slider && slider->valueInterface());
    EXPECT_NEAR(slider->valueInterface()->currentValue().toDouble(), scrubber->position(), 1e-6);

    trim(*w, MediaTime::fromSeconds(0.5, 600), MediaTime::fromSeconds(2.0, 600), true);
    scrubber->setFocus(Qt::TabFocusReason);
    QTest::keyClick(scrubber, Qt::Key_End);
    EXPECT_TRUE(waitFor([&] { return std::abs(w->player()->position() - 2.0) < 0.05; })) << w->player()->position();
    QTest::keyClick(scrubber, Qt::Key_Home);
    EXPECT_TRUE(waitFor([&] { return std::abs(w->player()->position() - 0.5) < 0.05; })) << w->player()->position();
}

#include "app/AppDelegate.h"

#include "settings/Prefs.h"
#include "ui/Brand.h"
#include "ui/Format.h"

#include <QDir>
#include <QFileInfo>
#include <QScreen>

#include <cmath>

namespace {

// The order is part of the meaning: the position of a title is the raw value that
// bubbleShapeItem() turns into a shape. The position in the size list below is likewise stored as
// the size itself.
const QStringList kShapeTitles = {QStringLiteral("Circle"), QStringLiteral("Rounded square"), QStringLiteral("Wide (16:9)")};
const QStringList kSizeTitles = {QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large"),
                                 QStringLiteral("Extra large")};

const StatusItemLook kIdleLook{QString(), QStringLiteral("record.circle"), std::nullopt};

using State = RecordingEngine::State;
using Phase = ControllerPhase;
using Step = ControllerStep;

// A take that records or is paused; a prepared one still counts as idle for the menus and windows.
bool takeRuns(State state) {
    return state == State::recording || state == State::paused;
}

// "Dropped video 12 (capture 10, writer 2), microphone 0 (…), system audio 0 (…)": every track,
// so that lines from different takes compare column by column.
QString dropsLogLine(const DropCounts& drops) {
    // The pointer to member lets one lambda read the same counter from the total, the capture and
    // the writer, so the three numbers of a track can't come from different counters.
    const TrackDrops total = drops.total();
    const auto track = [&](const char* name, int64_t TrackDrops::*count) {
        return QStringLiteral("%1 %2 (capture %3, writer %4)")
            .arg(QLatin1String(name))
            .arg(total.*count)
            .arg(drops.capture.*count)
            .arg(drops.writer.*count);
    };
    return QStringLiteral("Dropped ") + track("video", &TrackDrops::video) + QStringLiteral(", ") +
           track("microphone", &TrackDrops::microphone) + QStringLiteral(", ") +
           track("system audio", &TrackDrops::systemAudio);
}

// The ids tie a registration to the later lookup of its trigger text in hotKeyTexts(), so the two
// must differ.
constexpr uint32_t kStartStopHotKey = 1;
constexpr uint32_t kPauseHotKey = 2;

// How long a quit waits for a start's answer before giving the start up.
constexpr std::chrono::milliseconds kStartAnswerOnQuit{500};

// "about 40 seconds", "about 3 minutes": how long a take runs or fits, as a person would say it.
QString aboutDuration(double seconds) {
    if (seconds < 90)
        return QStringLiteral("about %1 seconds").arg(std::max(1, int(std::lround(seconds))));
    return QStringLiteral("about %1 minutes").arg(std::lround(seconds / 60));
}

// A reason as the end of a sentence of ours: without its own full stop.
QString clause(QString reason) {
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return reason;
}

// "Start / Stop Recording  (Ctrl+Alt+R)", without the parenthesis where no hot key is bound.
QString withHotKey(const QString& title, const std::optional<QString>& trigger) {
    return trigger ? QStringLiteral("%1  (%2)").arg(title, *trigger) : title;
}

} // namespace

AppDelegate::AppDelegate(std::shared_ptr<AppEnvironment> environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_bubble(m_env->makeBubble())
    , m_recorder(m_env->makeRecorder()) {
    m_tick.setInterval(250);
    connect(&m_tick, &QTimer::timeout, this, &AppDelegate::refreshTick);
    m_bubble->setBelowOwnWindows(m_phase == Phase::Idle);
}

AppDelegate::~AppDelegate() {
    // The handler is held by Prefs and would outlast this object. Taking it out means that a later
    // settings problem no longer tries to queue a notice on a destroyed delegate.
    Prefs::setProblemHandler({});
}

// ---------------------------------------------------------------------------------------------
// Launch, menus, quit

void AppDelegate::applicationDidFinishLaunching() {
    // Installed a second time by hotKeysChanged() below, once the hot keys are registered and
    // their texts can go into the titles.
    m_env->installMainMenu(mainMenu());

    QPointer<AppDelegate> self(this);
    Prefs::setProblemHandler([self](const QString& message) {
        // Found inside a getter or setter, often while a control handles its change: told
        // once the event loop is back.
        QMetaObject::invokeMethod(
            self.data(),
            [self, message] {
                if (self)
                    self->m_env->showNotice(QStringLiteral("Settings can't be saved"), message);
            },
            Qt::QueuedConnection);
    });
    m_statusLook = kIdleLook;
    // The menu is given as a function and not as a list, so its entries follow the recorder's
    // state at the time of the call.
    m_statusItem = m_env->makeStatusItem(m_statusLook, [self] {
        return self ? self->statusMenu() : std::vector<MenuEntry>{};
    });

    m_home = m_env->makePanel(this);
    m_home->setClickHighlightingAvailable(m_env->clickHighlightingAvailable());
    m_home->show();

    m_bubble->setMenuProvider([self] { return self ? self->bubbleMenu() : std::vector<MenuEntry>{}; });
    if (Prefs::cameraOn())
        m_bubble->show(Prefs::cameraID());
    m_home->reloadDevices();

    m_recorder->setCallbacks(
        [self](const Error& error) {
            if (self)
                self->recordingFailed(error);
        },
        [self](float level) {
            // The bar exists from the confirmed start until the clean-up, so levels that arrive
            // outside that time are dropped.
            if (self && self->m_bar)
                self->m_bar->setMicLevel(level);
        });

    m_env->registerHotKey(kStartStopHotKey, Qt::CTRL | Qt::ALT | Qt::Key_R,
                          weakly(&AppDelegate::toggleRecording));
    m_env->registerHotKey(kPauseHotKey, Qt::CTRL | Qt::ALT | Qt::Key_P, weakly(&AppDelegate::barPauseResume));
    m_env->setHotKeysChangedHandler(weakly(&AppDelegate::hotKeysChanged));
    // Called once directly, so that the menu and the panel carry the triggers without waiting for
    // a change. It uses m_home unchecked and therefore has to come after the panel is made.
    hotKeysChanged();

    if (!m_env->allPermissionsGranted() || !Prefs::onboarded())
        showPermissions();
    // Asynchronous: the recovered takes' windows come up once they are finished.
    recoverInterruptedTakes();
    m_env->activateApplication();
}

HotKeyTexts AppDelegate::hotKeyTexts() const {
    return {m_env->hotKeyTrigger(kStartStopHotKey), m_env->hotKeyTrigger(kPauseHotKey)};
}

// The triggers are baked into the menu titles, so the whole menu is built again. A bar made later
// gets its texts in countdownEnded().
void AppDelegate::hotKeysChanged() {
    m_env->installMainMenu(mainMenu());
    const HotKeyTexts texts = hotKeyTexts();
    m_home->setHotKeyTexts(texts);
    if (m_bar)
        m_bar->setHotKeyTexts(texts);
}

void AppDelegate::recoverInterruptedTakes() {
    // Kept in a member because the work goes on after this method returns. The environment may
    // offer no recovery, and then nothing is reported.
    m_recovery = m_env->makeTakeRecovery();
    if (!m_recovery)
        return;
    QPointer<AppDelegate> self(this);
    m_recovery->recoverInterruptedTakes([self](TakeRecoveryReport report) {
        if (self)
            self->tellRecovery(report);
    });
}

void AppDelegate::tellRecovery(const TakeRecoveryReport& report) {
    if (report.recovered.empty() && report.failed.empty())
        return;
    for (const QString& take : report.recovered)
        openReview(take);
    QStringList lines;
    if (report.recovered.size() > 1)
        lines << QStringLiteral("%1 recordings are back in the recordings folder:")
                     .arg(report.recovered.size());
    for (const QString& take : report.recovered)
        lines << QFileInfo(take).fileName();
    if (!report.failed.empty()) {
        if (!lines.isEmpty())
            lines << QString();
        for (const auto& [take, reason] : report.failed)
            lines << QStringLiteral("“%1” could not be recovered: %2. It was left as it is, in “%3”.")
                         .arg(QFileInfo(take).fileName(), clause(reason), QFileInfo(take).absolutePath());
    }
    QString title;
    if (report.recovered.size() == 1)
        title = Brand::name + QStringLiteral(" recovered a recording that was interrupted.");
    else if (report.recovered.size() > 1)
        title =
            Brand::name +
            QStringLiteral(" recovered %1 recordings that were interrupted.").arg(report.recovered.size());
    else
        title = report.failed.size() == 1
                    ? QStringLiteral("A recording that was interrupted could not be recovered.")
                    : QStringLiteral("Recordings that were interrupted could not be recovered.");
    m_env->showAlert(title, lines.join(QLatin1Char('\n')));
}

// Makes a callback from a method without arguments. Menus and hot keys may keep it longer than
// this object lives; a call after that does nothing.
std::function<void()> AppDelegate::weakly(void (AppDelegate::*method)()) {
    QPointer<AppDelegate> self(this);
    return [self, method] {
        if (self)
            (self.data()->*method)();
    };
}

std::vector<MenuDescription> AppDelegate::mainMenu() {
    QPointer<AppDelegate> self(this);
    // Held weakly: the environment keeps the menu, the menu must not keep the environment.
    const auto env = [self](void (AppEnvironment::*method)()) {
        return [self, method] {
            if (self)
                (self->m_env.get()->*method)();
        };
    };
    const HotKeyTexts hotKeys = hotKeyTexts();
    return {
        {Brand::name,
         {
             {.title = QStringLiteral("About ") + Brand::name, .action = env(&AppEnvironment::showAbout)},
             {.title = QStringLiteral("Permissions…"),
              .action = weakly(&AppDelegate::showPermissions),
              .shortcut = QKeySequence(Qt::CTRL | Qt::Key_Comma)},
             MenuEntry::separator(),
             {.title = QStringLiteral("Hide ") + Brand::name,
              .action = env(&AppEnvironment::hideApplication),
              .shortcut = QKeySequence(Qt::CTRL | Qt::Key_H)},
             {.title = QStringLiteral("Quit ") + Brand::name,
              .action = weakly(&AppDelegate::requestQuit),
              .shortcut = QKeySequence(Qt::CTRL | Qt::Key_Q)},
         }},
        {QStringLiteral("Record"),
         {
             {.title = withHotKey(QStringLiteral("Start / Stop Recording"), hotKeys.startStop),
              .action = weakly(&AppDelegate::toggleRecording)},
             {.title = withHotKey(QStringLiteral("Pause / Resume"), hotKeys.pauseResume),
              .action = weakly(&AppDelegate::barPauseResume)},
             MenuEntry::separator(),
             {.title = QStringLiteral("Show Control Panel"),
              .action = weakly(&AppDelegate::showHome),
              .shortcut = QKeySequence(Qt::CTRL | Qt::Key_1)},
             {.title = QStringLiteral("Open Recordings Folder"),
              .action = weakly(&AppDelegate::openFolder),
              .shortcut = QKeySequence(Qt::CTRL | Qt::Key_O)},
         }},
        {QStringLiteral("Window"),
         {
             {.title = QStringLiteral("Close"),
              .action = env(&AppEnvironment::closeActiveWindow),
              .shortcut = QKeySequence(Qt::CTRL | Qt::Key_W)},
             {.title = QStringLiteral("Minimize"),
              .action = env(&AppEnvironment::minimizeActiveWindow),
              .shortcut = QKeySequence(Qt::CTRL | Qt::Key_M)},
         },
         /*listsOpenWindows=*/true},
    };
}

// Goes by the recorder's state and not by m_phase. During a countdown it therefore offers Start
// Recording, which toggleRecording() ignores until the phase is Idle again.
std::vector<MenuEntry> AppDelegate::statusMenu() {
    std::vector<MenuEntry> items;
    const State state = m_recorder->state();
    if (takeRuns(state)) {
        items.push_back({.title = QStringLiteral("Stop & Save"), .action = weakly(&AppDelegate::toggleRecording)});
        items.push_back({.title = state == State::paused ? QStringLiteral("Resume") : QStringLiteral("Pause"),
                         .action = weakly(&AppDelegate::barPauseResume)});
        items.push_back({.title = QStringLiteral("Discard"), .action = weakly(&AppDelegate::barDiscard)});
    } else {
        items.push_back({.title = QStringLiteral("Start Recording"), .action = weakly(&AppDelegate::toggleRecording)});
    }
    items.push_back(MenuEntry::separator());
    items.push_back({.title = m_bubble->isVisible() ? QStringLiteral("Hide Camera") : QStringLiteral("Show Camera"),
                     .action = weakly(&AppDelegate::barToggleCamera)});
    items.push_back({.title = QStringLiteral("Show Control Panel"), .action = weakly(&AppDelegate::showHome)});
    items.push_back({.title = QStringLiteral("Open Recordings Folder"), .action = weakly(&AppDelegate::openFolder)});
    items.push_back(MenuEntry::separator());
    items.push_back({.title = QStringLiteral("Quit ") + Brand::name, .action = weakly(&AppDelegate::requestQuit)});
    return items;
}

std::vector<MenuEntry> AppDelegate::bubbleMenu() {
    QPointer<AppDelegate> self(this);
    std::vector<MenuEntry> items;
    // One radio item per title, tagged with its index, the stored choice checked; each list is
    // a group of its own.
    const auto choices = [&](const QStringList& titles, long long chosen, void (AppDelegate::*choose)(int),
                             int group) {
        for (int tag = 0; tag < titles.size(); ++tag) {
            items.push_back({.title = titles[tag],
                             .action =
                                 [self, choose, tag] {
                                     // The action runs long after bubbleMenu() has returned, so it
                                     // holds its own copies of the method pointer and the tag,
                                     // while the outer lambda may use references.
                                     if (self)
                                         (self.data()->*choose)(tag);
                                 },
                             .checked = chosen == tag,
                             .checkable = true,
                             .tag = tag,
                             .radioGroup = group});
        }
        items.push_back(MenuEntry::separator());
    };
    // The group numbers must differ, or shape and size would form one set of radio items.
    choices(kShapeTitles, BubbleShapes::rawValue(Prefs::bubbleShape()), &AppDelegate::bubbleShapeItem, 0);
    choices(kSizeTitles, Prefs::bubbleSize(), &AppDelegate::bubbleSizeItem, 1);
    items.push_back({.title = QStringLiteral("Hide Camera"), .action = weakly(&AppDelegate::barToggleCamera)});
    return items;
}

// A tag that matches no shape falls back to the circle. The choice is stored first and the bubble
// is then set from the stored values, so both agree before the change is announced to listeners.
void AppDelegate::bubbleShapeItem(int tag) {
    Prefs::setBubbleShape(BubbleShapes::fromRawValue(tag).value_or(BubbleShape::circle));
    m_bubble->setShape(Prefs::bubbleShape());
    m_bubble->setSizeIndex(Prefs::bubbleSize());
    Prefs::postPrefsChanged();
}

void AppDelegate::bubbleSizeItem(int tag) {
    // The bubble gets the size read back from the settings and not the tag, so it shows what was
    // stored.
    Prefs::setBubbleSize(tag);
    m_bubble->setShape(Prefs::bubbleShape());
    m_bubble->setSizeIndex(Prefs::bubbleSize());
    Prefs::postPrefsChanged();
}

// Does nothing while a take records or is paused. A prepared take doesn't hold it back, so the
// panel can be brought up during a countdown.
void AppDelegate::showHome() {
    if (takeRuns(m_recorder->state()))
        return;
    m_home->show();
    m_env->activateApplication();
}

void AppDelegate::openFolder() { m_env->openFolder(Prefs::recordingsFolder()); }

// Stricter than showHome(): consent and the countdown keep the panel away too, since the phase is
// asked and not the recorder.
void AppDelegate::applicationShouldHandleReopen() {
    if (m_phase != Phase::Idle)
        return;
    m_home->show();
}

bool AppDelegate::advance(ControllerStep step) {
    const std::optional<Phase> next = nextPhase(m_phase, step);
    if (!next)
        return false;
    m_phase = *next;
    if (m_bubble)
        m_bubble->setBelowOwnWindows(m_phase == Phase::Idle);
    return true;
}

void AppDelegate::requestQuit() {
    const Phase before = m_phase;
    if (!advance(Step::Quit))
        return;
    // A start, stop or cancel still awaiting the recorder may end with a take on disk (or a
    // running recording); quitting now would lose it, so the end of that operation quits.
    if (m_phase == Phase::QuitWaiting) {
        if (before == Phase::CountingDown) {
            m_countdown.reset();
            cleanupRecordingUI();
            releasePreparedTake();
        } else if (before == Phase::Starting) {
            giveUpStartForQuit();
        }
        return;
    }
    if (before == Phase::Recording) {
        stopForQuit();
        return;
    }
    m_env->terminate();
}

void AppDelegate::giveUpStartForQuit() {
    // A start normally answers at once, and its take is then saved on the way out; one that waits
    // on the desktop (a portal that does not answer) must not hold up a logout: nothing has been
    // recorded yet, so it is given up, and its failure ends the quit.
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(kStartAnswerOnQuit, this, [self] {
        if (self && self->m_phase == Phase::QuitWaiting && self->m_recorder->state() == State::prepared)
            self->m_recorder->cancel([] {});
    });
}

// Stops and keeps the take before terminating. Used when the quit meets a running recording, and
// by countdownEnded() when the quit came while the start was still pending.
void AppDelegate::stopForQuit() {
    QPointer<AppDelegate> self(this);
    m_recorder->stop([self](std::optional<QString> file) {
        if (!self || !self->advance(Step::Ended))
            return;
        self->quitWithTake(file);
    });
}

void AppDelegate::quitWithTake(const std::optional<QString>& file) {
    // The take is on disk: no review window on the way out, the log line says where it is.
    if (file)
        m_env->systemLog(QStringLiteral("Saved ") + *file);
    const TakeOutcome take = m_recorder->lastTake();
    using Kind = TakeOutcome::Kind;
    if (take.kind == Kind::unfinished || take.kind == Kind::waitingForRoom)
        m_env->systemLog(QStringLiteral("Left unfinished, to be finished at the next launch: ") + take.file);
    logDrops();
    m_env->terminate();
}

void AppDelegate::logDrops() {
    // These are the counts of the last take, so this is called after the recorder has answered the
    // stop. A take without drops leaves no line.
    const DropCounts drops = m_recorder->lastDrops();
    if (drops.any())
        m_env->systemLog(dropsLogLine(drops));
}

// ---------------------------------------------------------------------------------------------
// Recording flow

void AppDelegate::toggleRecording() {
    // Consent and the countdown match neither branch, so a hot key pressed during them is ignored.
    if (m_phase == Phase::Recording)
        barStop();
    else if (m_phase == Phase::Idle)
        beginCountdown();
}

void AppDelegate::homeStartRecording() { toggleRecording(); }

// Consent is checked before permission, and the phase stays Idle until both questions are settled,
// so the early return to the permissions window has nothing to undo. throwTakeAway() comes through
// here as well when it starts again.
void AppDelegate::beginCountdown() {
    QScreen* screen = m_home->selectedScreen();
    if (m_env->screenCaptureNeedsConsent(screen)) {
        askConsentThenBegin(screen);
        return;
    }
    if (!m_env->screenCaptureAllowed()) {
        showPermissions();
        return;
    }
    if (!advance(Step::Begin))
        return;
    beginOn(screen);
}

void AppDelegate::askConsentThenBegin(QScreen* screen) {
    // Asked now, never once the countdown has run: a dialog after "3, 2, 1" would record it.
    if (!advance(Step::AskConsent))
        return;
    // The desktop's dialog is an ordinary window and opens below Lumora's floating ones, its
    // buttons out of reach: whatever asked, they step aside until it is answered.
    const bool panelShown = m_home->isVisible();
    m_home->hide();
    m_aside = m_env->stepWindowsAside();
    QPointer<AppDelegate> self(this);
    QPointer<QScreen> chosen(screen);
    m_env->obtainScreenCaptureConsent(screen, [self, chosen, panelShown](ScreenConsent consent, const Error& error,
                                                                         QScreen* shared) {
        if (!self || self->m_phase != Phase::Consenting)
            return; // quitting meanwhile
        if (consent == ScreenConsent::granted) {
            // The monitor shared in the dialog is what the take records, at its own size and with
            // the countdown, bubble and bar on it; the panel shows it as the chosen display.
            self->m_home->showRecordedScreen(shared);
            // An onboarded user's welcome window only waited for this answer: it does not come
            // back over the take's review.
            if (Prefs::onboarded())
                self->m_permissions.reset();
            self->advance(Step::Begin);
            self->beginOn(shared ? shared : chosen.data());
            return;
        }
        self->advance(Step::ConsentRefused);
        self->m_aside.reset();
        if (consent == ScreenConsent::cancelled) {
            if (panelShown)
                self->m_home->show();
            self->showPermissions();
            return;
        }
        self->m_home->show();
        self->m_env->showAlert(QStringLiteral("Couldn't start recording"), error.localizedDescription());
    });
}

void AppDelegate::beginOn(QScreen* screen) {
    const uint64_t take = ++m_takeSerial;
    m_home->hide();
    // The portal shares the whole monitor: what is no part of the take must not be in it.
    if (!m_env->takesShowLumoraWindows())
        m_aside.reset();
    else if (!m_aside)
        m_aside = m_env->stepWindowsAside();
    if (m_bubble->isVisible())
        m_bubble->ensureOn(screen);
    // Before the countdown shows, so that the file, the encoders and the capture are ready by
    // its end and only the start is left then.
    prepareTake(screen);
    if (m_phase != Phase::CountingDown)
        return; // refused at once
    if (!Prefs::countdown()) {
        countdownEnded(screen);
        return;
    }
    m_countdown = m_env->makeCountdown(screen);
    QPointer<AppDelegate> self(this);
    QPointer<QScreen> chosen(screen);
    m_countdown->run(3, [self, chosen, take](bool cancelled) {
        // A countdown closed because its take could not be prepared may still call back late.
        if (!self || self->m_takeSerial != take)
            return;
        // The countdown calls back from inside itself: let it return before it is dropped.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->m_countdown.reset();
            },
            Qt::QueuedConnection);
        if (cancelled)
            self->countdownCancelled();
        else
            self->countdownEnded(chosen.data());
    });
}

void AppDelegate::prepareTake(QScreen* screen) {
    const QString file = recordingFile(Prefs::recordingsFolder(), m_env->now());

    std::vector<long long> included{m_bubble->windowNumber()};
    if (Prefs::showCursorClicks() && m_env->clickHighlightingAvailable()) {
        // Made now so that the capture knows its window; its rings start with the recording.
        m_clicks = m_env->makeClickOverlay(screen);
        included.push_back(m_clicks->windowNumber());
    }

    RecordingOptions options;
    options.displayID = screen ? m_env->displayID(screen) : 0;
    options.micOn = Prefs::micOn();
    options.micID = Prefs::micID();
    options.systemAudio = Prefs::systemAudio();
    options.quality = Prefs::quality();
    options.includedWindowNumbers = std::move(included);
    options.countdownShown = Prefs::countdown();
    chooseSoundInputs(options);

    QPointer<AppDelegate> self(this);
    const uint64_t take = m_takeSerial;
    m_recorder->prepare(options, file, [self, take](PrepareOutcome outcome) {
        if (!self || self->m_takeSerial != take)
            return;
        // Also when there is no countdown and the start was asked for already.
        if (outcome.isReady() && outcome.roomSeconds)
            self->tellLittleRoom(*outcome.roomSeconds);
        // Once the countdown is over, the start's answer carries a failure; after a cancel or a
        // quit, the release's answer is the one waited for.
        if (self->m_phase != Phase::CountingDown)
            return;
        if (outcome.kind == PrepareOutcome::Kind::failed)
            self->preparationFailed(outcome.error.value_or(
                Error::lumora(QStringLiteral("The recording could not be prepared."))));
    });
}

void AppDelegate::preparationFailed(const Error& error) {
    if (!advance(Step::PrepareFailed))
        return;
    m_countdown.reset(); // no "3, 2, 1" for a take that cannot start
    // A capture that ended during the countdown leaves its take prepared, file and all: the
    // recorder would refuse every later start until it is released.
    releasePreparedTake();
    explainStartFailure(error);
}

void AppDelegate::tellLittleRoom(double seconds) {
    m_env->showNotice(
        QStringLiteral("Little room left on the disk"),
        QStringLiteral("There is room for %1 of recording in “%2”. The recording stops by itself "
                       "before the disk is full.")
            .arg(aboutDuration(seconds), QDir(Prefs::recordingsFolder()).absolutePath()));
}

void AppDelegate::explainStartFailure(const Error& error) {
    cleanupRecordingUI();
    m_home->show();
    // The advice is about capturing the display: no help when the file or the disk refused.
    const QString advice = error.kind == ErrorKind::Capture ? m_env->captureAdvice() : QString();
    m_env->showAlert(QStringLiteral("Couldn't start recording"),
                     advice.isEmpty() ? error.localizedDescription()
                                      : error.localizedDescription() + QStringLiteral("\n\n") + advice);
}

// Runs inside the countdown's own callback, so m_countdown is not dropped here; beginOn() has
// queued that. The panel is back at once, while the phase waits for the recorder's answer in
// releasePreparedTake().
void AppDelegate::countdownCancelled() {
    if (!advance(Step::CountdownCancelled))
        return;
    cleanupRecordingUI();
    m_home->show();
    releasePreparedTake();
}

// Completes both a cancelled countdown and a quit during one. The phase reached by Ended tells
// them apart, and Quitting terminates.
void AppDelegate::releasePreparedTake() {
    QPointer<AppDelegate> self(this);
    m_recorder->cancel([self] {
        if (!self || !self->advance(Step::Ended))
            return;
        if (self->m_phase == Phase::Quitting)
            self->m_env->terminate();
    });
}

// Builds the name from the start time, to the second. If that name is taken, the same stem is
// tried with 2, then 3, until one is free. The name is chosen but not reserved.
QString AppDelegate::recordingFile(const QString& folder, const QDateTime& startTime) {
    const QString stem =
        Brand::name + QLatin1Char(' ') + startTime.toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    const QDir dir(folder);
    QString path = dir.filePath(stem + QStringLiteral(".mov"));
    // Two takes started within one second must not overwrite each other; a link is taken too,
    // dangling or not, since the writer never writes through one.
    const auto taken = [](const QString& p) { return QFileInfo::exists(p) || QFileInfo(p).isSymLink(); };
    for (int n = 2; taken(path); ++n)
        path = dir.filePath(QStringLiteral("%1 %2.mov").arg(stem).arg(n));
    return path;
}

void AppDelegate::countdownEnded(QScreen* screen) {
    if (!advance(Step::CountdownEnded))
        return;
    m_failedWhileStarting.reset();
    if (m_clicks)
        m_clicks->start();
    QPointer<AppDelegate> self(this);
    QPointer<QScreen> chosen(screen);
    m_recorder->start([self, chosen](std::optional<Error> error) {
        if (!self || !self->advance(error ? Step::StartFailed : Step::Started))
            return;
        if (error) {
            self->explainStartFailure(*error);
            if (self->m_phase == Phase::Quitting)
                self->m_env->terminate();
            return;
        }
        self->m_bar = self->m_env->makeBar(chosen.data(), self.data());
        self->m_bar->setHotKeyTexts(self->hotKeyTexts());
        self->m_tick.start();
        self->refreshTick();
        if (self->m_phase == Phase::Quitting) {
            self->stopForQuit();
            return;
        }
        if (const std::optional<Error> failed = std::exchange(self->m_failedWhileStarting, std::nullopt))
            self->recordingFailed(*failed);
    });
}

// Fits the request to the devices present, in options alone, so the saved settings stay untouched.
// A take that wants no sound returns before the sound server is asked. A microphone that is on
// without an id already means the default input.
void AppDelegate::chooseSoundInputs(RecordingOptions& options) {
    if (!options.micOn && !options.systemAudio)
        return;
    const SoundInputs sound = m_env->soundInputs();
    if (!sound.serverAvailable) {
        // A take without sound beats no take: the switches stay as the user set them.
        options.micOn = false;
        options.systemAudio = false;
        tellOnce(m_toldNoSoundServer, QStringLiteral("Recording without sound"),
                 QStringLiteral(
                     "No sound server is running, so %1 records the screen without the microphone and the "
                     "system audio.")
                     .arg(Brand::name));
        return;
    }
    if (!options.micOn || !options.micID)
        return;
    // Returns a pointer into sound.microphones, valid as long as sound is. An empty id or one that
    // is not in the list gives null.
    const auto named = [&](const std::optional<QString>& id) -> const CaptureDeviceInfo* {
        for (const CaptureDeviceInfo& mic : sound.microphones)
            if (id && mic.id == *id)
                return &mic;
        return nullptr;
    };
    if (named(options.micID))
        return;
    // The panel shows the default input when the saved one is gone; record what it shows. The
    // saved choice is kept for when the microphone comes back.
    const QString missing = *options.micID;
    // The id was copied into missing first, because the notice below still names it.
    options.micID.reset();
    // Null when there is no default or it is not among the listed microphones; the notice then
    // says "the default input".
    const CaptureDeviceInfo* used = named(sound.defaultMicrophoneID);
    tellOnce(
        m_toldMissingMicrophone, QStringLiteral("Recording with another microphone"),
        QStringLiteral("The microphone saved in your settings (%1) isn't connected, so %2 records with %3.")
            .arg(missing, Brand::name,
                 used ? QStringLiteral("\u201C%1\u201D").arg(used->name)
                      : QStringLiteral("the default input")));
}

// The flag belongs to the caller, one per kind of notice, so each is told once in the life of this
// object and not before every take.
void AppDelegate::tellOnce(bool& told, const QString& title, const QString& message) {
    if (told)
        return;
    told = true;
    m_env->showNotice(title, message);
}

// Runs on the timer, and directly after a pause, resume or camera switch, so that those show
// without waiting up to 250 ms.
void AppDelegate::refreshTick() {
    const State state = m_recorder->state();
    const double elapsed = m_recorder->elapsed();
    if (m_bar)
        m_bar->update(elapsed, state == State::paused, m_bubble->isVisible());
    StatusItemLook look;
    look.title = !takeRuns(state) ? QString() : QStringLiteral(" ") + formatDuration(elapsed);
    look.symbol = state == State::paused ? QStringLiteral("pause.circle.fill") : QStringLiteral("record.circle.fill");
    if (state == State::recording)
        look.tint = Brand::record();
    setStatusLook(look);
}

void AppDelegate::setStatusLook(const StatusItemLook& look) {
    m_statusLook = look;
    if (m_statusItem)
        m_statusItem->setLook(look);
}

void AppDelegate::cleanupRecordingUI() {
    m_aside.reset();
    m_tick.stop();
    if (m_bar) {
        m_bar->close();
        m_bar.reset();
    }
    if (m_clicks) {
        m_clicks->stop();
        m_clicks.reset();
    }
    setStatusLook(kIdleLook);
}

void AppDelegate::barStop() {
    if (!advance(Step::Stop))
        return;
    if (m_bar)
        m_bar->setSaving();
    m_tick.stop();
    QPointer<AppDelegate> self(this);
    m_recorder->stop([self](std::optional<QString> file) {
        if (!self || !self->advance(Step::Ended))
            return;
        self->cleanupRecordingUI();
        if (self->m_phase == Phase::Quitting) {
            self->quitWithTake(file);
            return;
        }
        self->logDrops();
        self->tellTake(self->m_recorder->lastTake(), std::nullopt);
    });
}

void AppDelegate::tellTake(const TakeOutcome& take, const std::optional<Error>& cause) {
    using Kind = TakeOutcome::Kind;
    const QFileInfo info(take.file);
    // After an unexpected stop, what stopped it comes first.
    const QString stopped = cause ? cause->localizedDescription() + QStringLiteral("\n\n") : QString();
    switch (take.kind) {
    case Kind::finished:
        if (reportLostTake(take.file))
            return;
        openReview(take.file);
        if (cause)
            m_env->showAlert(QStringLiteral("Recording stopped"),
                             stopped +
                                 QStringLiteral("What was recorded is saved as “%1”.").arg(info.fileName()));
        if (take.moved)
            m_env->showNotice(QStringLiteral("The recording was saved elsewhere"),
                              QStringLiteral("Its folder was moved while it was recorded: “%1” is in “%2”.")
                                  .arg(info.fileName(), info.absolutePath()));
        return;
    case Kind::lost:
        tellLost(take.file);
        return;
    case Kind::waitingForRoom: {
        m_home->show();
        const bool finishedWhenThereIsRoom = finishWhenThereIsRoom(take.file);
        m_env->showAlert(
            cause ? QStringLiteral("Recording stopped") : QStringLiteral("The disk is full"),
            stopped +
                QStringLiteral(
                    "What was recorded (%1) is in “%2”, in “%3”, but there isn't room on the disk to "
                    "finish it into a movie that plays everywhere. ")
                    .arg(aboutDuration(take.seconds), info.fileName(), info.absolutePath()) +
                (finishedWhenThereIsRoom
                     ? QStringLiteral(
                           "Free some space there: %1 finishes it as soon as there is room, and opens it.")
                     : QStringLiteral("Free some space there: %1 finishes it the next time it starts."))
                    .arg(Brand::name));
        return;
    }
    case Kind::unfinished:
        m_home->show();
        m_env->showAlert(
            cause ? QStringLiteral("Recording stopped")
                  : QStringLiteral("The recording couldn't be finished"),
            stopped +
                QStringLiteral(
                    "What was recorded (%1) is in “%2”, in “%3”, but it couldn't be finished into a movie "
                    "that plays everywhere: %4. %5 tries again the next time it starts.")
                    .arg(aboutDuration(take.seconds), info.fileName(), info.absolutePath(),
                         clause(take.error ? take.error->localizedDescription()
                                           : QStringLiteral("an unknown error")),
                         Brand::name));
        return;
    case Kind::nothing:
    case Kind::discarded:
    case Kind::notTrashed:
        m_home->show();
        if (cause)
            m_env->showAlert(QStringLiteral("Recording stopped"),
                             stopped + QStringLiteral("It stopped before anything was recorded."));
        else
            m_env->showAlert(QStringLiteral("Nothing was recorded"),
                             QStringLiteral("The recording was too short or the screen didn't change."));
        return;
    }
}

bool AppDelegate::finishWhenThereIsRoom(const QString& take) {
    if (!m_recovery)
        return false;
    QPointer<AppDelegate> self(this);
    return m_recovery->finishWhenThereIsRoom(take, [self, take](std::optional<Error> failure) {
        if (!self)
            return;
        const QFileInfo info(take);
        if (failure) {
            self->m_env->showAlert(
                QStringLiteral("The recording couldn't be finished"),
                QStringLiteral("“%1” is still in “%2”, but it couldn't be finished into a movie "
                               "that plays everywhere: %3. %4 tries again the next time it starts.")
                    .arg(info.fileName(), info.absolutePath(), clause(failure->localizedDescription()),
                         Brand::name));
            return;
        }
        self->m_env->showNotice(
            QStringLiteral("The recording is finished"),
            QStringLiteral("There was room again on the disk: “%1” is finished.").arg(info.fileName()));
        self->openReview(take);
    });
}

bool AppDelegate::reportLostTake(const QString& file) {
    if (m_env->fileIsOnDisk(file))
        return false;
    tellLost(file);
    return true;
}

void AppDelegate::tellLost(const QString& file) {
    // The writer wrote to the end, but into a file nobody can reach any more: a review window
    // would show "00:00 · 0 bytes" as if that were the recording.
    const QFileInfo info(file);
    m_home->show();
    m_env->showAlert(
        QStringLiteral("The recording was lost"),
        QStringLiteral("\u201C%1\u201D is gone: its folder \u201C%2\u201D was moved or deleted while it was "
                       "being recorded.")
            .arg(info.fileName(), info.absolutePath()));
}

void AppDelegate::openReview(const QString& file) {
    QPointer<AppDelegate> self(this);
    // The close callback needs the handle, which exists only once makeReview() has returned. The
    // shared box bridges that: it is made empty, captured by the callback and filled right after
    // the call.
    auto closed = std::make_shared<ReviewHandle*>(nullptr);
    std::unique_ptr<ReviewHandle> review = m_env->makeReview(file, [self, closed] {
        if (!self)
            return;
        ReviewHandle* which = *closed;
        // Dropped after the window's own close handling has returned.
        QMetaObject::invokeMethod(self.data(), [self, which] {
            if (!self)
                return;
            // which is compared and not dereferenced, so it may be used even if the window has
            // left the list already.
            std::erase_if(self->m_reviews, [which](const std::unique_ptr<ReviewHandle>& r) { return r.get() == which; });
        }, Qt::QueuedConnection);
        if (!takeRuns(self->m_recorder->state()))
            self->m_home->raise();
    });
    *closed = review.get();
    // The move into m_reviews empties review, so the window is reached through this pointer from
    // here on.
    ReviewHandle* shown = review.get();
    m_reviews.push_back(std::move(review));
    if (const DropCounts drops = m_recorder->lastDrops(); drops.any())
        shown->showDrops(drops);
    shown->show();
    m_env->activateApplication();
}

// Goes by the recorder's state, which pausing changes while m_phase is left alone. Without a
// running take it returns before the refresh.
void AppDelegate::barPauseResume() {
    switch (m_recorder->state()) {
    case State::recording:
        m_recorder->pause();
        break;
    case State::paused:
        m_recorder->resume();
        break;
    case State::idle:
    case State::prepared:
        return;
    }
    refreshTick();
}

void AppDelegate::barRestart() { throwTakeAway(/*beginAgain*/ true); }

void AppDelegate::barDiscard() { throwTakeAway(/*beginAgain*/ false); }

void AppDelegate::throwTakeAway(bool beginAgain) {
    if (!advance(Step::Discard))
        return;
    QPointer<AppDelegate> self(this);
    m_recorder->cancel([self, beginAgain] {
        if (!self || !self->advance(Step::Ended))
            return;
        self->cleanupRecordingUI();
        if (self->m_phase == Phase::Quitting) {
            self->m_env->terminate();
            return;
        }
        self->tellNotTrashed(self->m_recorder->lastTake());
        if (beginAgain)
            self->beginCountdown();
        else
            self->m_home->show();
    });
}

void AppDelegate::tellNotTrashed(const TakeOutcome& take) {
    if (take.kind != TakeOutcome::Kind::notTrashed)
        return;
    // A notice, not an alert: a restart goes on with its countdown meanwhile.
    const QFileInfo info(take.file);
    m_env->showNotice(
        QStringLiteral("The recording is still in its folder"),
        QStringLiteral("“%1” couldn't be moved to the trash (%2), so it is still in “%3”. Delete it "
                       "there if you don't want it.")
            .arg(info.fileName(),
                 clause(take.error ? take.error->localizedDescription()
                                   : QStringLiteral("the trash refused it")),
                 info.absolutePath()));
}

void AppDelegate::barToggleCamera() {
    // Read before the switch, as the bubble's visibility changes below and its opposite is what
    // gets stored. The setting is written before the panel reloads and listeners are told, so they
    // see the new value.
    const bool wasVisible = m_bubble->isVisible();
    if (wasVisible)
        m_bubble->hide();
    else
        m_bubble->show(Prefs::cameraID());
    Prefs::setCameraOn(!wasVisible);
    m_home->reloadDevices();
    Prefs::postPrefsChanged();
    refreshTick();
}

// The other direction from barToggleCamera(): the setting has been changed already, and the bubble
// follows it. Nothing is stored or announced here.
void AppDelegate::homeCameraChanged() {
    if (Prefs::cameraOn())
        m_bubble->show(Prefs::cameraID());
    else
        m_bubble->hide();
}

void AppDelegate::homeBubbleChanged() {
    m_bubble->setShape(Prefs::bubbleShape());
    m_bubble->setSizeIndex(Prefs::bubbleSize());
}

void AppDelegate::homeOpenPermissions() { showPermissions(); }

void AppDelegate::showPermissions() {
    // Made on first use and kept, so later calls bring up the same window.
    if (!m_permissions)
        m_permissions = m_env->makePermissions();
    m_permissions->show();
    m_env->activateApplication();
}

void AppDelegate::recordingFailed(const Error& error) {
    // The capture or the writer gave up while the take was being prepared.
    if (m_phase == Phase::CountingDown) {
        preparationFailed(error);
        return;
    }
    // Told before the start's answer: the take that starts is stopped as soon as it runs.
    if (m_phase == Phase::Starting) {
        m_failedWhileStarting = error;
        return;
    }
    if (!advance(Step::Stop))
        return;
    QPointer<AppDelegate> self(this);
    m_recorder->stop([self, error](std::optional<QString> file) {
        if (!self || !self->advance(Step::Ended))
            return;
        self->cleanupRecordingUI();
        if (self->m_phase == Phase::Quitting) {
            self->quitWithTake(file);
            return;
        }
        self->logDrops();
        self->tellTake(self->m_recorder->lastTake(), error);
    });
}

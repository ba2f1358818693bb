#include "app/AppDelegate.h"

#include "settings/Prefs.h"
#include "ui/Brand.h"
#include "ui/Format.h"

#include <QDir>
#include <QFileInfo>
#include <QScreen>

namespace {

const QStringList kShapeTitles = {QStringLiteral("Circle"), QStringLiteral("Rounded square"), QStringLiteral("Wide (16:9)")};
const QStringList kSizeTitles = {QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large"),
                                 QStringLiteral("Extra large")};

const StatusItemLook kIdleLook{QString(), QStringLiteral("record.circle"), std::nullopt};

using State = RecordingEngine::State;

} // namespace

AppDelegate::AppDelegate(std::shared_ptr<AppEnvironment> environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_bubble(m_env->makeBubble())
    , m_recorder(m_env->makeRecorder()) {
    m_tick.setInterval(250);
    connect(&m_tick, &QTimer::timeout, this, &AppDelegate::refreshTick);
}

AppDelegate::~AppDelegate() {
    Prefs::setProblemHandler({});
}

// ---------------------------------------------------------------------------------------------
// Launch, menus, quit

void AppDelegate::applicationDidFinishLaunching() {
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
    m_statusItem = m_env->makeStatusItem(m_statusLook, [self] {
        return self ? self->statusMenu() : std::vector<MenuEntry>{};
    });

    m_home = m_env->makePanel(this);
    m_home->makeKeyAndOrderFront();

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
            if (self && self->m_bar)
                self->m_bar->setMicLevel(level);
        });

    m_env->registerHotKey(1, 15, 2304, weakly(&AppDelegate::toggleRecording));
    m_env->registerHotKey(2, 35, 2304, weakly(&AppDelegate::barPauseResume));

    if (!m_env->allPermissionsGranted() || !Prefs::onboarded())
        showPermissions();
    // Asynchronous: the recovered takes' windows come up once they are finished.
    recoverInterruptedTakes();
    m_env->activateApplication();
}

void AppDelegate::recoverInterruptedTakes() {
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
            lines << QStringLiteral("“%1” could not be recovered (%2). It was left as it is, in “%3”.")
                         .arg(QFileInfo(take).fileName(), reason, QFileInfo(take).absolutePath());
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
    const QString hotKeyR = QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R).toString(QKeySequence::NativeText);
    const QString hotKeyP = QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P).toString(QKeySequence::NativeText);
    return {
        {Brand::name,
         {
             {QStringLiteral("About ") + Brand::name, env(&AppEnvironment::showAbout)},
             {QStringLiteral("Permissions…"), weakly(&AppDelegate::showPermissions), false, false, -1,
              QKeySequence(Qt::CTRL | Qt::Key_Comma)},
             MenuEntry::separator(),
             {QStringLiteral("Hide ") + Brand::name, env(&AppEnvironment::hideApplication), false, false, -1,
              QKeySequence(Qt::CTRL | Qt::Key_H)},
             {QStringLiteral("Quit ") + Brand::name, weakly(&AppDelegate::requestQuit), false, false, -1,
              QKeySequence(Qt::CTRL | Qt::Key_Q)},
         }},
        {QStringLiteral("Record"),
         {
             {QStringLiteral("Start / Stop Recording  (%1)").arg(hotKeyR), weakly(&AppDelegate::toggleRecording)},
             {QStringLiteral("Pause / Resume  (%1)").arg(hotKeyP), weakly(&AppDelegate::barPauseResume)},
             MenuEntry::separator(),
             {QStringLiteral("Show Control Panel"), weakly(&AppDelegate::showHome), false, false, -1,
              QKeySequence(Qt::CTRL | Qt::Key_1)},
             {QStringLiteral("Open Recordings Folder"), weakly(&AppDelegate::openFolder), false, false, -1,
              QKeySequence(Qt::CTRL | Qt::Key_O)},
         }},
        {QStringLiteral("Window"),
         {
             {QStringLiteral("Close"), env(&AppEnvironment::closeActiveWindow), false, false, -1, QKeySequence(Qt::CTRL | Qt::Key_W)},
             {QStringLiteral("Minimize"), env(&AppEnvironment::minimizeActiveWindow), false, false, -1,
              QKeySequence(Qt::CTRL | Qt::Key_M)},
         }},
    };
}

std::vector<MenuEntry> AppDelegate::statusMenu() {
    std::vector<MenuEntry> items;
    const State state = m_recorder->state();
    if (state != State::idle) {
        items.push_back({QStringLiteral("Stop & Save"), weakly(&AppDelegate::toggleRecording)});
        items.push_back({state == State::paused ? QStringLiteral("Resume") : QStringLiteral("Pause"),
                         weakly(&AppDelegate::barPauseResume)});
        items.push_back({QStringLiteral("Discard"), weakly(&AppDelegate::barDiscard)});
    } else {
        items.push_back({QStringLiteral("Start Recording"), weakly(&AppDelegate::toggleRecording)});
    }
    items.push_back(MenuEntry::separator());
    items.push_back({m_bubble->isVisible() ? QStringLiteral("Hide Camera") : QStringLiteral("Show Camera"),
                     weakly(&AppDelegate::barToggleCamera)});
    items.push_back({QStringLiteral("Show Control Panel"), weakly(&AppDelegate::showHome)});
    items.push_back({QStringLiteral("Open Recordings Folder"), weakly(&AppDelegate::openFolder)});
    items.push_back(MenuEntry::separator());
    items.push_back({QStringLiteral("Quit ") + Brand::name, weakly(&AppDelegate::requestQuit)});
    return items;
}

std::vector<MenuEntry> AppDelegate::bubbleMenu() {
    QPointer<AppDelegate> self(this);
    std::vector<MenuEntry> items;
    // One checkable item per title, tagged with its index, the stored choice checked.
    const auto choices = [&](const QStringList& titles, long long chosen, void (AppDelegate::*choose)(int)) {
        for (int tag = 0; tag < titles.size(); ++tag) {
            items.push_back({titles[tag],
                             [self, choose, tag] {
                                 if (self)
                                     (self.data()->*choose)(tag);
                             },
                             chosen == tag, true, tag});
        }
        items.push_back(MenuEntry::separator());
    };
    choices(kShapeTitles, BubbleShapes::rawValue(Prefs::bubbleShape()), &AppDelegate::bubbleShapeItem);
    choices(kSizeTitles, Prefs::bubbleSize(), &AppDelegate::bubbleSizeItem);
    items.push_back({QStringLiteral("Hide Camera"), weakly(&AppDelegate::barToggleCamera)});
    return items;
}

void AppDelegate::bubbleShapeItem(int tag) {
    Prefs::setBubbleShape(BubbleShapes::fromRawValue(tag).value_or(BubbleShape::circle));
    m_bubble->setShape(Prefs::bubbleShape());
    m_bubble->setSizeIndex(Prefs::bubbleSize());
    Prefs::postPrefsChanged();
}

void AppDelegate::bubbleSizeItem(int tag) {
    Prefs::setBubbleSize(tag);
    m_bubble->setShape(Prefs::bubbleShape());
    m_bubble->setSizeIndex(Prefs::bubbleSize());
    Prefs::postPrefsChanged();
}

void AppDelegate::showHome() {
    if (m_recorder->state() != State::idle)
        return;
    m_home->makeKeyAndOrderFront();
    m_env->activateApplication();
}

void AppDelegate::openFolder() { m_env->openFolder(Prefs::recordingsFolder()); }

void AppDelegate::applicationShouldHandleReopen() {
    if (m_recorder->state() != State::idle || m_busy)
        return;
    m_home->makeKeyAndOrderFront();
}

void AppDelegate::requestQuit() {
    if (m_quitting)
        return;
    // A start, stop or cancel still awaiting the recorder may end with a take on disk (or a
    // running recording); quitting now would lose it, so the quit waits for that operation.
    if (m_recorderOperations > 0) {
        m_quitPending = true;
        return;
    }
    if (m_recorder->state() == State::idle) {
        m_quitting = true;
        m_env->terminate();
        return;
    }
    m_quitting = true;
    ++m_recorderOperations;
    QPointer<AppDelegate> self(this);
    m_recorder->stop([self](std::optional<QString> file) {
        if (!self)
            return;
        --self->m_recorderOperations;
        self->m_quitPending = true;
        self->quitWithTake(file);
    });
}

bool AppDelegate::quitWithTake(const std::optional<QString>& file) {
    if (!m_quitPending)
        return false;
    // The take is on disk: no review window on the way out, the log line says where it is.
    if (file)
        m_env->systemLog(QStringLiteral("Saved ") + *file);
    m_quitting = true;
    m_env->terminate();
    return true;
}

void AppDelegate::resumePendingQuit() {
    if (!m_quitPending || m_recorderOperations > 0)
        return;
    m_quitPending = false;
    requestQuit();
}

// ---------------------------------------------------------------------------------------------
// Recording flow

void AppDelegate::toggleRecording() {
    if (m_busy)
        return;
    if (m_recorder->state() != State::idle)
        barStop();
    else
        beginCountdown();
}

void AppDelegate::homeStartRecording() { toggleRecording(); }

void AppDelegate::beginCountdown() {
    if (!m_env->screenCaptureAllowed()) {
        showPermissions();
        return;
    }
    m_busy = true;
    QScreen* screen = m_home->selectedScreen();
    m_home->orderOut();
    if (m_bubble->isVisible())
        m_bubble->ensureOn(screen);
    if (!Prefs::countdown()) {
        startRecording(screen);
        return;
    }
    m_countdown = m_env->makeCountdown(screen);
    QPointer<AppDelegate> self(this);
    QPointer<QScreen> chosen(screen);
    m_countdown->run(3, [self, chosen](bool cancelled) {
        if (!self)
            return;
        // The countdown calls back from inside itself: let it return before it is dropped.
        QMetaObject::invokeMethod(self.data(), [self] { if (self) self->m_countdown.reset(); }, Qt::QueuedConnection);
        if (cancelled) {
            self->m_busy = false;
            self->m_home->makeKeyAndOrderFront();
            self->resumePendingQuit();
            return;
        }
        self->startRecording(chosen.data());
    });
}

QString AppDelegate::recordingFile(const QString& folder, const QDateTime& startTime) {
    const QString stem = Brand::name + QLatin1Char(' ') + startTime.toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    const QDir dir(folder);
    QString path = dir.filePath(stem + QStringLiteral(".mov"));
    // Two takes started within one second must not overwrite each other; a link is taken too,
    // dangling or not, since the writer never writes through one.
    const auto taken = [](const QString& p) { return QFileInfo::exists(p) || QFileInfo(p).isSymLink(); };
    for (int n = 2; taken(path); ++n)
        path = dir.filePath(QStringLiteral("%1 %2.mov").arg(stem).arg(n));
    return path;
}

void AppDelegate::startRecording(QScreen* screen) {
    const QString file = recordingFile(Prefs::recordingsFolder(), m_env->now());

    std::vector<long long> included{m_bubble->windowNumber()};
    if (Prefs::showCursorClicks()) {
        m_clicks = m_env->makeClickOverlay(screen);
        m_clicks->start();
        included.push_back(m_clicks->windowNumber());
    }

    RecordingOptions options;
    options.displayID = screen ? m_env->displayID(screen) : 0;
    options.micOn = Prefs::micOn();
    options.micID = Prefs::micID();
    options.systemAudio = Prefs::systemAudio();
    options.quality = Prefs::quality();
    options.includedWindowNumbers = std::move(included);
    chooseSoundInputs(options);

    ++m_recorderOperations;
    QPointer<AppDelegate> self(this);
    QPointer<QScreen> chosen(screen);
    m_recorder->start(options, file, [self, chosen](std::optional<Error> error) {
        if (!self)
            return;
        --self->m_recorderOperations;
        if (error) {
            self->m_busy = false;
            self->cleanupRecordingUI();
            self->m_home->makeKeyAndOrderFront();
            self->m_env->showAlert(QStringLiteral("Couldn't start recording"),
                                   error->localizedDescription() + QStringLiteral("\n\nCheck that ") + Brand::name +
                                       QStringLiteral(" can capture this display (an X11 session with the Composite extension)."));
            self->resumePendingQuit();
            return;
        }
        self->m_bar = self->m_env->makeBar(chosen.data(), self.data());
        self->m_busy = false;
        self->m_tick.start();
        self->refreshTick();
        self->resumePendingQuit();
    });
}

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
    options.micID.reset();
    const CaptureDeviceInfo* used = named(sound.defaultMicrophoneID);
    tellOnce(
        m_toldMissingMicrophone, QStringLiteral("Recording with another microphone"),
        QStringLiteral("The microphone saved in your settings (%1) isn't connected, so %2 records with %3.")
            .arg(missing, Brand::name,
                 used ? QStringLiteral("\u201C%1\u201D").arg(used->name)
                      : QStringLiteral("the default input")));
}

void AppDelegate::tellOnce(bool& told, const QString& title, const QString& message) {
    if (told)
        return;
    told = true;
    m_env->showNotice(title, message);
}

void AppDelegate::refreshTick() {
    const State state = m_recorder->state();
    const double elapsed = m_recorder->elapsed();
    if (m_bar)
        m_bar->update(elapsed, state == State::paused, m_bubble->isVisible());
    StatusItemLook look;
    look.title = state == State::idle ? QString() : QStringLiteral(" ") + formatDuration(elapsed);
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
    if (m_recorder->state() == State::idle)
        return;
    if (m_busy)
        return;
    m_busy = true;
    if (m_bar)
        m_bar->setSaving();
    m_tick.stop();
    ++m_recorderOperations;
    QPointer<AppDelegate> self(this);
    m_recorder->stop([self](std::optional<QString> file) {
        if (!self)
            return;
        --self->m_recorderOperations;
        self->cleanupRecordingUI();
        self->m_busy = false;
        if (self->quitWithTake(file))
            return;
        if (!file) {
            self->m_home->makeKeyAndOrderFront();
            self->m_env->showAlert(QStringLiteral("Nothing was recorded"),
                                   QStringLiteral("The recording was too short or the screen didn't change."));
            return;
        }
        if (self->reportLostTake(*file))
            return;
        self->openReview(*file);
    });
}

bool AppDelegate::reportLostTake(const QString& file) {
    if (m_env->fileIsOnDisk(file))
        return false;
    // The writer wrote to the end, but into a file nobody can reach any more: a review window
    // would show "00:00 · 0 bytes" as if that were the recording.
    const QFileInfo info(file);
    m_home->makeKeyAndOrderFront();
    m_env->showAlert(
        QStringLiteral("The recording was lost"),
        QStringLiteral("\u201C%1\u201D is gone: its folder \u201C%2\u201D was moved or deleted while it was "
                       "being recorded.")
            .arg(info.fileName(), info.absolutePath()));
    return true;
}

void AppDelegate::openReview(const QString& file) {
    QPointer<AppDelegate> self(this);
    auto closed = std::make_shared<ReviewHandle*>(nullptr);
    std::unique_ptr<ReviewHandle> review = m_env->makeReview(file, [self, closed] {
        if (!self)
            return;
        ReviewHandle* which = *closed;
        // Dropped after the window's own close handling has returned.
        QMetaObject::invokeMethod(self.data(), [self, which] {
            if (!self)
                return;
            std::erase_if(self->m_reviews, [which](const std::unique_ptr<ReviewHandle>& r) { return r.get() == which; });
        }, Qt::QueuedConnection);
        if (self->m_recorder->state() == State::idle)
            self->m_home->orderFront();
    });
    *closed = review.get();
    ReviewHandle* shown = review.get();
    m_reviews.push_back(std::move(review));
    shown->makeKeyAndOrderFront();
    m_env->activateApplication();
}

void AppDelegate::barPauseResume() {
    switch (m_recorder->state()) {
    case State::recording:
        m_recorder->pause();
        break;
    case State::paused:
        m_recorder->resume();
        break;
    case State::idle:
        return;
    }
    refreshTick();
}

void AppDelegate::barRestart() { throwTakeAway(/*beginAgain*/ true); }

void AppDelegate::barDiscard() { throwTakeAway(/*beginAgain*/ false); }

void AppDelegate::throwTakeAway(bool beginAgain) {
    if (m_recorder->state() == State::idle || m_busy)
        return;
    m_busy = true;
    ++m_recorderOperations;
    QPointer<AppDelegate> self(this);
    m_recorder->cancel([self, beginAgain] {
        if (!self)
            return;
        --self->m_recorderOperations;
        self->cleanupRecordingUI();
        self->m_busy = false;
        if (self->m_quitPending) {
            self->resumePendingQuit();
            return;
        }
        if (beginAgain)
            self->beginCountdown();
        else
            self->m_home->makeKeyAndOrderFront();
    });
}

void AppDelegate::barToggleCamera() {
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
    if (!m_permissions)
        m_permissions = m_env->makePermissions();
    m_permissions->makeKeyAndOrderFront();
    m_env->activateApplication();
}

void AppDelegate::recordingFailed(const Error& error) {
    if (m_recorder->state() == State::idle)
        return;
    ++m_recorderOperations;
    QPointer<AppDelegate> self(this);
    m_recorder->stop([self, error](std::optional<QString> file) {
        if (!self)
            return;
        --self->m_recorderOperations;
        self->cleanupRecordingUI();
        if (self->quitWithTake(file))
            return;
        if (file && self->reportLostTake(*file))
            return;
        if (file)
            self->openReview(*file);
        else
            self->m_home->makeKeyAndOrderFront();
        self->m_env->showAlert(QStringLiteral("Recording stopped"), error.localizedDescription());
    });
}

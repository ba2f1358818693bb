#include "app/LinuxAppEnvironment.h"

#include "app/MainMenu.h"
#include "app/MenuBuilder.h"
#include "app/TrayStatusItem.h"
#include "platform/base/MainQueue.h"
#include "platform/base/SerialQueue.h"
#include "platform/hotkeys/HotKeyRegistry.h"
#include "platform/permissions/SoundServerProbe.h"
#include "platform/windowing/WindowSystem.h"
#include "platform/writer/TakeAwaitingRoom.h"
#include "platform/writer/TakeMarkers.h"
#include "platform/writer/TakeRecoverer.h"
#include "ui/Alert.h"
#include "ui/Brand.h"
#include "windows/bubble/BubbleView.h"
#include "windows/bubble/CameraBubble.h"
#include "windows/overlays/ClickOverlay.h"
#include "windows/overlays/CountdownWindow.h"
#include "windows/overlays/RecordingBar.h"
#include "windows/panel/DeviceSource.h"
#include "windows/panel/EncoderSpeedSource.h"
#include "windows/panel/HomeWindow.h"
#include "windows/panel/RecordingsFolder.h"
#include "windows/permissions/PermissionsWindow.h"
#include "windows/review/ReviewWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <syslog.h>

namespace {

// Recovery reads each interrupted take's fragment headers and decodes its last seconds, which for
// a long take on a busy disk is seconds of work: it runs on a queue of its own while the windows
// come up.
class BackgroundTakeRecovery final : public TakeRecovery {
public:
    BackgroundTakeRecovery() {
        m_roomCheck.setInterval(kRoomCheckInterval);
        QObject::connect(&m_roomCheck, &QTimer::timeout, [this] { tryWaitingTakes(); });
    }

    // Returns at once and calls done later on the main queue. The worker captures a weak pointer
    // instead of this, so nothing in the job touches the object itself, and it turns the errors
    // into display text before handing the report over.
    void recoverInterruptedTakes(std::function<void(TakeRecoveryReport)> done) override {
        std::weak_ptr<int> alive = m_alive;
        m_queue.async([alive, done = std::move(done)] {
            TakeRecoverer recoverer(std::make_shared<TakeMarkers>(TakeMarkers::defaultFolder()));
            const TakeRecoverer::Report found = recoverer.recoverAll();
            TakeRecoveryReport report;
            report.recovered = found.recovered;
            for (const auto& [take, error] : found.failed)
                report.failed.emplace_back(take, error.localizedDescription());
            // Liveness is tested on the main queue, right before the call, and not on the worker:
            // the object may be dropped while the report waits in the queue, and done must then
            // not run.
            MainQueue::post([alive, done, report] {
                if (!alive.expired())
                    done(report);
            });
        });
    }

    bool finishWhenThereIsRoom(const QString& take, std::function<void(std::optional<Error>)> done) override {
        m_waiting.push_back({TakeAwaitingRoom(take, std::make_shared<FileSystemFreeSpace>(), m_markers),
                             std::move(done), false});
        if (!m_roomCheck.isActive())
            m_roomCheck.start();
        return true;
    }

private:
    struct Waiting {
        TakeAwaitingRoom take;
        std::function<void(std::optional<Error>)> done;
        bool trying = false; // an attempt is on the queue
    };

    // How often the disk of a take waiting for room is looked at: as often as the recorder does
    // while a take runs.
    static constexpr std::chrono::milliseconds kRoomCheckInterval{1000};

    void tryWaitingTakes() {
        std::weak_ptr<int> alive = m_alive;
        for (Waiting& waiting : m_waiting) {
            if (waiting.trying)
                continue;
            waiting.trying = true;
            m_queue.async([this, alive, take = waiting.take] {
                const std::optional<Error> failure = take.tryToFinish();
                MainQueue::post([this, alive, path = take.take(), failure] {
                    if (!alive.expired())
                        settle(path, failure);
                });
            });
        }
    }

    void settle(const QString& path, const std::optional<Error>& failure) {
        const auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                                     [&](const Waiting& w) { return w.take.take() == path; });
        if (it == m_waiting.end())
            return;
        if (failure && failure->kind == ErrorKind::NoRoom) {
            it->trying = false;
            return;
        }
        const std::function<void(std::optional<Error>)> done = std::move(it->done);
        m_waiting.erase(it);
        if (m_waiting.empty())
            m_roomCheck.stop();
        done(failure);
    }

    const std::shared_ptr<TakeMarkers> m_markers =
        std::make_shared<TakeMarkers>(TakeMarkers::defaultFolder());
    std::vector<Waiting> m_waiting; // main thread
    QTimer m_roomCheck;
    // Its value means nothing; the pointer expiring tells posted reports that the object is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    SerialQueue m_queue{"lumora.recovery"}; // last: joined before m_alive goes
};

// show() alone leaves an already visible window behind others, so it is raised and asked to take
// the focus as well. Showing comes first because a hidden window cannot become active.
void showAndActivate(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

class Panel final : public PanelHandle {
public:
    Panel(HomeWindowDelegate* delegate, DeviceSource* devices, DisplaySource* displays, FloatingWindows& windows,
          std::shared_ptr<FileRevealer> revealer, DesktopShortcuts* shortcuts, EncoderSpeedSource* encoderSpeed)
        : m_window(devices, displays, windows) {
        m_window.setHomeDelegate(delegate);
        m_window.setDesktopShortcuts(shortcuts);
        m_window.setEncoderSpeedSource(encoderSpeed);
        m_window.setFolderOpener([revealer](const QString& folder) { RecordingsFolder::open(*revealer, folder); });
    }
    QScreen* selectedScreen() const override { return m_window.selectedScreen(); }
    void reloadDevices() override { m_window.reloadDevices(); }
    void show() override { showAndActivate(&m_window); }
    void raise() override {
        m_window.show();
        m_window.raise();
    }
    void hide() override { m_window.hide(); }
    bool isVisible() const override { return m_window.isVisible(); }
    void setHotKeyTexts(const HotKeyTexts& texts) override { m_window.setHotKeyTexts(texts); }
    void setClickHighlightingAvailable(bool available) override {
        m_window.setClickHighlightingAvailable(available);
    }
    void showRecordedScreen(QScreen* screen) override { m_window.showRecordedScreen(screen); }

private:
    HomeWindow m_window;
};

class Bubble final : public BubbleHandle {
public:
    Bubble(std::unique_ptr<CameraBackend> camera, FloatingWindows& windows) : m_bubble(std::move(camera), windows) {}
    bool isVisible() const override { return m_bubble.isVisible(); }
    void show(const std::optional<QString>& deviceID) override { m_bubble.show(deviceID); }
    void hide() override { m_bubble.hide(); }
    void ensureOn(QScreen* screen) override {
        if (screen)
            m_bubble.ensureOn(screen);
    }
    void setShape(BubbleShape shape) override { m_bubble.setShape(shape); }
    void setSizeIndex(long long index) override { m_bubble.setSizeIndex(index); }
    long long windowNumber() const override { return static_cast<long long>(m_bubble.winId()); }
    void setBelowOwnWindows(bool below) override { m_bubble.setBelowOwnWindows(below); }
    void setMenuProvider(std::function<std::vector<MenuEntry>()> provider) override {
        m_bubble.bubbleView()->setMenuProvider([provider = std::move(provider)] { return MenuBuilder::build(provider()); });
    }

private:
    CameraBubble m_bubble;
};

// A bar is dropped right after its last use, which may be inside one of its own button handlers:
// it is deleted once the event loop is back.
class Bar final : public BarHandle {
public:
    Bar(QScreen* screen, RecordingBarDelegate* delegate, FloatingWindows& windows)
        : m_bar(new RecordingBar(screen, windows)) {
        // The delegate is set before the bar shows, so the first click already has a receiver.
        m_bar->setBarDelegate(delegate);
        m_bar->show();
    }
    ~Bar() override { m_bar->deleteLater(); }
    void update(double elapsed, bool paused, bool cameraVisible) override { m_bar->update(elapsed, paused, cameraVisible); }
    void setMicLevel(float level) override { m_bar->setMicLevel(level); }
    void setSaving() override { m_bar->setSaving(); }
    void setHotKeyTexts(const HotKeyTexts& texts) override { m_bar->setHotKeyTexts(texts); }
    void close() override { m_bar->close(); }

private:
    RecordingBar* m_bar;
};

// The window is a member, so dropping the handle destroys it on the spot, without the delay that
// Bar has.
class Countdown final : public CountdownHandle {
public:
    Countdown(QScreen* screen, FloatingWindows& windows) : m_window(screen, windows) {}
    void run(int from, std::function<void(bool)> done) override { m_window.run(from, std::move(done)); }

private:
    CountdownWindow m_window;
};

class Clicks final : public ClickOverlayHandle {
public:
    Clicks(QScreen* screen, std::unique_ptr<ClickMonitor> monitor, FloatingWindows& windows)
        : m_overlay(screen, std::move(monitor), windows) {}
    // Without a click monitor the recording goes on, only without rings.
    void start() override { m_overlay.start(); }
    void stop() override { m_overlay.stop(); }
    long long windowNumber() const override { return static_cast<long long>(m_overlay.winId()); }

private:
    ClickOverlay m_overlay;
};

class Review final : public ReviewHandle {
public:
    Review(const QString& file, ReviewServices services, std::function<void()> onClose)
        : m_window(file, std::move(services)) {
        // The window passes itself to its close handler; the argument is dropped here. onClose is
        // called untested, so it must not be empty: calling an empty std::function throws.
        m_window.setOnClose([onClose = std::move(onClose)](ReviewWindow*) { onClose(); });
    }
    void show() override { showAndActivate(&m_window); }
    void showDrops(const DropCounts& drops) override { m_window.showDrops(drops); }

private:
    ReviewWindow m_window;
};

// The windows it hid come back in the order they were shown; a window that was deleted
// meanwhile is simply gone from the list.
class HiddenWindows final : public QObject, public WindowsAside {
public:
    HiddenWindows() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && staysAside(window))
                putAside(window);
        qApp->installEventFilter(this);
    }
    ~HiddenWindows() override {
        qApp->removeEventFilter(this);
        for (const QPointer<QWidget>& window : m_hidden)
            if (window)
                window->show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An alert that opens during a take would be in it: it waits with the others. Hidden once
        // it has been shown, since a window cannot be hidden from inside its own show.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->isWindow() && staysAside(window))
                QMetaObject::invokeMethod(
                    this, [this, guarded = QPointer<QWidget>(window)] {
                        if (guarded && guarded->isVisible())
                            putAside(guarded);
                    },
                    Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The take's own windows never take the focus; the panel is the controller's to show.
    static bool staysAside(const QWidget* window) {
        return !window->testAttribute(Qt::WA_ShowWithoutActivating) && !qobject_cast<const HomeWindow*>(window) &&
               window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip;
    }
    void putAside(QWidget* window) {
        if (!m_hidden.contains(window))
            m_hidden.append(window);
        window->hide();
    }

    QList<QPointer<QWidget>> m_hidden;
};

class Permissions final : public PermissionsHandle {
public:
    Permissions(PermissionService& permissions, FloatingWindows& windows) : m_window(permissions, windows) {}
    void show() override { showAndActivate(&m_window); }

private:
    PermissionsWindow m_window;
};

} // namespace

// The quit line also goes to standard error, where a terminal or a journal sees it without a syslog daemon.
LinuxAppEnvironment::LinuxAppEnvironment(PlatformServices services)
    : m_services(std::move(services))
    , m_hotKeys(std::make_unique<HotKeyRegistry>(std::move(m_services.keyGrabber))) {
    // openlog may keep the pointer to the name rather than a copy, so it has to be a string that
    // outlives the logging, as a literal does.
    openlog("lumora", LOG_PID | LOG_PERROR, LOG_USER);
}

LinuxAppEnvironment::~LinuxAppEnvironment() { closelog(); }

std::unique_ptr<RecordingEngine> LinuxAppEnvironment::makeRecorder() {
    return std::make_unique<Recorder>(m_services.recorder);
}
std::unique_ptr<BubbleHandle> LinuxAppEnvironment::makeBubble() {
    return std::make_unique<Bubble>(m_services.makeCameraBackend(), *m_services.floatingWindows);
}
std::unique_ptr<TakeRecovery> LinuxAppEnvironment::makeTakeRecovery() {
    return std::make_unique<BackgroundTakeRecovery>();
}
std::unique_ptr<PanelHandle> LinuxAppEnvironment::makePanel(HomeWindowDelegate* delegate) {
    return std::make_unique<Panel>(delegate, m_services.makeDeviceSource(), m_services.makeDisplaySource(),
                                   *m_services.floatingWindows, m_services.review.desktop.revealer,
                                   m_services.desktopShortcuts.get(),
                                   m_services.makeEncoderSpeedSource ? m_services.makeEncoderSpeedSource() : nullptr);
}
std::unique_ptr<BarHandle> LinuxAppEnvironment::makeBar(QScreen* screen, RecordingBarDelegate* delegate) {
    return std::make_unique<Bar>(screen ? screen : QGuiApplication::primaryScreen(), delegate,
                                 *m_services.floatingWindows);
}
std::unique_ptr<CountdownHandle> LinuxAppEnvironment::makeCountdown(QScreen* screen) {
    return std::make_unique<Countdown>(screen ? screen : QGuiApplication::primaryScreen(), *m_services.floatingWindows);
}
std::unique_ptr<ClickOverlayHandle> LinuxAppEnvironment::makeClickOverlay(QScreen* screen) {
    return std::make_unique<Clicks>(screen ? screen : QGuiApplication::primaryScreen(),
                                    m_services.makeClickMonitor(),
                                    *m_services.floatingWindows);
}
std::unique_ptr<ReviewHandle> LinuxAppEnvironment::makeReview(const QString& file, std::function<void()> onClose) {
    ReviewServices review = m_services.review;
    review.composited = m_services.windowSystem->compositorRunning();
    return std::make_unique<Review>(file, std::move(review), std::move(onClose));
}
std::unique_ptr<PermissionsHandle> LinuxAppEnvironment::makePermissions() {
    return std::make_unique<Permissions>(*m_services.permissions, *m_services.floatingWindows);
}
std::unique_ptr<StatusItemHandle> LinuxAppEnvironment::makeStatusItem(const StatusItemLook& look,
                                                                      std::function<std::vector<MenuEntry>()> menu) {
    return std::make_unique<TrayStatusItem>(look, std::move(menu));
}
void LinuxAppEnvironment::installMainMenu(const std::vector<MenuDescription>& menus) {
    m_mainMenu = std::make_unique<MainMenu>(menus);
}

uint32_t LinuxAppEnvironment::displayID(QScreen* screen) { return m_services.windowSystem->displayID(screen); }
bool LinuxAppEnvironment::screenCaptureAllowed() {
    return m_services.permissions->screenCaptureGranted();
}
bool LinuxAppEnvironment::takesShowLumoraWindows() {
    return m_services.session == SessionKind::Wayland;
}
std::unique_ptr<WindowsAside> LinuxAppEnvironment::stepWindowsAside() {
    return std::make_unique<HiddenWindows>();
}
bool LinuxAppEnvironment::allPermissionsGranted() {
    return PermissionsWindow::allGranted(*m_services.permissions);
}
SoundInputs LinuxAppEnvironment::soundInputs() {
    SoundInputs sound;
    if (!m_soundServer)
        m_soundServer = std::make_unique<SoundServerProbe>();
    sound.serverAvailable = m_soundServer->accepted();
    if (!m_devices)
        m_devices.reset(m_services.makeDeviceSource());
    sound.microphones = m_devices->microphones();
    sound.defaultMicrophoneID = m_devices->defaultMicrophoneID();
    return sound;
}
QString LinuxAppEnvironment::captureAdvice() {
    switch (m_services.session) {
    case SessionKind::X11:
        return QStringLiteral("Check that %1 can capture this display (an X11 session with the Composite "
                              "extension).")
            .arg(Brand::name);
    case SessionKind::Wayland:
        return QStringLiteral("Check that the desktop lets applications share the screen (its screen-cast "
                              "portal, with PipeWire running).");
    case SessionKind::None:
        break;
    }
    return {};
}
bool LinuxAppEnvironment::fileIsOnDisk(const QString& path) {
    return QFileInfo(path).isFile();
}
bool LinuxAppEnvironment::screenCaptureNeedsConsent(QScreen* screen) {
    return m_services.permissions->screenCaptureNeedsConsent(screen ? displayID(screen) : 0);
}
void LinuxAppEnvironment::obtainScreenCaptureConsent(QScreen* screen, ConsentDone done) {
    m_services.permissions->obtainScreenCaptureConsent(
        screen ? displayID(screen) : 0,
        [this, done = std::move(done)](ScreenConsent consent, const Error& error, std::optional<uint32_t> shared) {
            QScreen* sharedScreen = nullptr;
            for (QScreen* candidate : QGuiApplication::screens())
                if (shared && displayID(candidate) == *shared)
                    sharedScreen = candidate;
            done(consent, error, sharedScreen);
        });
}
QDateTime LinuxAppEnvironment::now() { return QDateTime::currentDateTime(); }
void LinuxAppEnvironment::showAlert(const QString& title, const QString& message) { ::presentAlert(title, message); }
void LinuxAppEnvironment::showNotice(const QString& title, const QString& message) { ::showNotice(title, message); }
void LinuxAppEnvironment::activateApplication() {
    if (QWidget* window = QApplication::activeWindow())
        window->raise();
}
void LinuxAppEnvironment::openFolder(const QString& path) {
    RecordingsFolder::open(*m_services.review.desktop.revealer, path);
}
void LinuxAppEnvironment::systemLog(const QString& line) { syslog(LOG_NOTICE, "%s", line.toUtf8().constData()); }
void LinuxAppEnvironment::registerHotKey(uint32_t id, QKeyCombination keys, std::function<void()> callback) {
    m_hotKeys->registerHotKey(id, keys, std::move(callback));
}
std::optional<QString> LinuxAppEnvironment::hotKeyTrigger(uint32_t id) {
    return m_hotKeys->trigger(id);
}
void LinuxAppEnvironment::setHotKeysChangedHandler(std::function<void()> handler) {
    m_hotKeys->setBindingsChangedHandler(std::move(handler));
}
bool LinuxAppEnvironment::clickHighlightingAvailable() {
    return m_services.clicksObservable;
}
void LinuxAppEnvironment::showAbout() {
    // Like the alerts, modal to nothing: the bar of a take stays usable while it is open.
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Lumora"),
                                QStringLiteral("Lumora %1\nScreen recordings for short demo videos.")
                                    .arg(QApplication::applicationVersion()),
                                QMessageBox::Ok);
    box->setIconPixmap(QApplication::windowIcon().pixmap(64));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}
void LinuxAppEnvironment::hideApplication() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Overlays of a running recording never take focus; they stay.
        if (window->isVisible() && !window->testAttribute(Qt::WA_ShowWithoutActivating))
            window->hide();
    }
}
void LinuxAppEnvironment::closeActiveWindow() {
    if (QWidget* window = QApplication::activeWindow())
        window->close();
}
void LinuxAppEnvironment::minimizeActiveWindow() {
    if (QWidget* window = QApplication::activeWindow())
        window->showMinimized();
}
void LinuxAppEnvironment::terminate() {
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

#pragma once

#include "app/AppEnvironment.h"

#include <QGuiApplication>

#include <gtest/gtest.h>
#include <QScreen>

#include <map>

// Fakes of the recorder and of every window the controller drives. Each keeps a log of what it
// was asked, and asynchronous completions wait until the test resolves them.
struct FakeLog {
    std::vector<QString> lines;
    void add(const QString& line) { lines.push_back(line); }
    bool has(const QString& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    long indexOf(const QString& line) const { return std::find(lines.begin(), lines.end(), line) - lines.begin(); }
    int count(const QString& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }
};

class FakeRecorder final : public RecordingEngine {
public:
    explicit FakeRecorder(FakeLog& log) : m_log(log) {}
    State state() const override { return m_state; }
    double elapsed() const override { return m_state == State::idle ? 0 : elapsedSeconds; }
    // Refuses, at once, what the real recorder refuses: a prepare unless idle, a start unless
    // prepared (once); a stop or a cancel of nothing answers at once.
    void prepare(const RecordingOptions& options, const QString& destination,
                 std::function<void(PrepareOutcome)> completion) override {
        m_log.add("recorder.prepare");
        if (m_state != State::idle) {
            m_log.add("recorder.prepare refused");
            completion(PrepareOutcome::failed(Error::lumora(QStringLiteral("A recording is already under way."))));
            return;
        }
        lastOptions = options;
        lastDestination = destination;
        m_state = State::prepared;
        m_startAsked = false;
        pendingPrepare = std::move(completion);
    }
    void start(std::function<void(std::optional<Error>)> completion) override {
        m_log.add("recorder.start");
        if (m_state != State::prepared || m_startAsked) {
            m_log.add("recorder.start refused");
            completion(Error::lumora(QStringLiteral("The recording was not prepared.")));
            return;
        }
        m_startAsked = true;
        pendingStart = std::move(completion);
    }
    void stop(std::function<void(std::optional<QString>)> completion) override {
        m_log.add("recorder.stop");
        if (m_state == State::idle) {
            completion(std::nullopt);
            return;
        }
        if (m_state == State::prepared) { // nothing recorded yet: released like a cancel
            cancel([completion = std::move(completion)] { completion(std::nullopt); });
            return;
        }
        m_state = State::idle;
        pendingStop = std::move(completion);
    }
    void cancel(std::function<void()> completion) override {
        m_log.add("recorder.cancel");
        if (m_state == State::idle) {
            completion();
            return;
        }
        if (pendingPrepare) // as the real one does, a preparation that is cancelled says so
            std::exchange(pendingPrepare, nullptr)(PrepareOutcome::cancelled());
        m_state = State::idle;
        pendingCancel = std::move(completion);
    }
    void pause() override {
        if (m_state == State::recording)
            m_state = State::paused;
    }
    void resume() override {
        if (m_state == State::paused)
            m_state = State::recording;
    }
    DropCounts lastDrops() const override { return drops; }
    TakeOutcome lastTake() const override { return take; }
    void setCallbacks(std::function<void(const Error&)> unexpected,
                      std::function<void(float)> level) override {
        onUnexpectedStop = std::move(unexpected);
        onMicLevel = std::move(level);
    }

    // Answers the preparation (ready unless told), as the real one does before anything else.
    void finishPrepare(PrepareOutcome outcome = PrepareOutcome::ready()) {
        if (!outcome.isReady())
            m_state = State::idle;
        std::exchange(pendingPrepare, nullptr)(std::move(outcome));
    }
    // The preparation's answer (ready) first when it is still due, then the start's.
    void finishStart(std::optional<Error> error = std::nullopt) {
        if (pendingPrepare)
            finishPrepare();
        m_state = error ? State::idle : State::recording;
        auto c = std::exchange(pendingStart, nullptr);
        c(error);
    }
    void finishStop(std::optional<QString> file) {
        finishStop(file ? TakeOutcome::at(TakeOutcome::Kind::finished, *file) : TakeOutcome{});
    }
    // As the real one: the completion carries the file of a finished take only.
    void finishStop(TakeOutcome outcome) {
        take = std::move(outcome);
        std::exchange(pendingStop, nullptr)(
            take.kind == TakeOutcome::Kind::finished ? std::optional(take.file) : std::nullopt);
    }
    void finishCancel(TakeOutcome outcome = TakeOutcome::at(TakeOutcome::Kind::discarded, QString())) {
        take = std::move(outcome);
        std::exchange(pendingCancel, nullptr)();
    }

    double elapsedSeconds = 83.4;
    DropCounts drops;
    TakeOutcome take;
    RecordingOptions lastOptions;
    QString lastDestination;
    std::function<void(PrepareOutcome)> pendingPrepare;
    std::function<void(std::optional<Error>)> pendingStart;
    std::function<void(std::optional<QString>)> pendingStop;
    std::function<void()> pendingCancel;
    std::function<void(const Error&)> onUnexpectedStop;
    std::function<void(float)> onMicLevel;

private:
    FakeLog& m_log;
    State m_state = State::idle;
    bool m_startAsked = false;
};

class FakeBubble final : public BubbleHandle {
public:
    explicit FakeBubble(FakeLog& log) : m_log(log) {}
    bool isVisible() const override { return visible; }
    void show(const std::optional<QString>& id) override {
        m_log.add("bubble.show " + id.value_or("<default>"));
        visible = true;
    }
    void hide() override {
        m_log.add("bubble.hide");
        visible = false;
    }
    void ensureOn(QScreen*) override { m_log.add("bubble.ensureOn"); }
    void setShape(BubbleShape s) override { shape = s; }
    void setSizeIndex(long long i) override { sizeIndex = i; }
    long long windowNumber() const override { return 4001; }
    void setBelowOwnWindows(bool below) override { belowOwnWindows = below; }
    void setMenuProvider(std::function<std::vector<MenuEntry>()> p) override { menu = std::move(p); }

    bool visible = false;
    bool belowOwnWindows = false;
    BubbleShape shape = BubbleShape::circle;
    // Not a valid index, so a size that was never set can be noticed.
    long long sizeIndex = -1;
    std::function<std::vector<MenuEntry>()> menu;

private:
    FakeLog& m_log;
};

class FakePanel final : public PanelHandle {
public:
    explicit FakePanel(FakeLog& log) : m_log(log) {}
    QScreen* selectedScreen() const override { return QGuiApplication::primaryScreen(); }
    void reloadDevices() override { m_log.add("panel.reloadDevices"); }
    void show() override {
        m_log.add("panel.show");
        visible = true;
    }
    void raise() override {
        m_log.add("panel.raise");
        visible = true;
    }
    void hide() override {
        m_log.add("panel.hide");
        visible = false;
    }
    bool isVisible() const override { return visible; }
    void setHotKeyTexts(const HotKeyTexts& texts) override { hotKeys = texts; }
    void setClickHighlightingAvailable(bool available) override { clickHighlighting = available; }
    void showRecordedScreen(QScreen* screen) override {
        m_log.add(screen ? "panel.showRecorded" : "panel.showRecorded.unknown");
        recorded = screen;
    }
    bool visible = false;
    QScreen* recorded = nullptr;
    HotKeyTexts hotKeys;
    std::optional<bool> clickHighlighting;

private:
    FakeLog& m_log;
};

class FakeBar final : public BarHandle {
public:
    explicit FakeBar(FakeLog& log) : m_log(log) {}
    // Keeps only the latest values and writes no log line, so repeated updates do not get between
    // the events that tests look for.
    void update(double elapsed, bool paused, bool camera) override {
        lastElapsed = elapsed;
        lastPaused = paused;
        lastCamera = camera;
    }
    void setMicLevel(float level) override { lastLevel = level; }
    void setSaving() override { m_log.add("bar.saving"); }
    void setHotKeyTexts(const HotKeyTexts& texts) override { hotKeys = texts; }
    // Only logged. The object lives until its owner drops it, and after that the environment's bar
    // pointer must not be used.
    void close() override { m_log.add("bar.close"); }
    HotKeyTexts hotKeys;
    // Negative until the first update, since a real elapsed time can be 0.
    double lastElapsed = -1;
    bool lastPaused = false, lastCamera = false;
    float lastLevel = -1;

private:
    FakeLog& m_log;
};

// Writes its completion into a slot that belongs to the environment, so the test can still end the
// countdown through countdownDone after the countdown object is gone.
class FakeCountdown final : public CountdownHandle {
public:
    explicit FakeCountdown(std::function<void(bool)>* slot) : m_slot(slot) {}
    void run(int from, std::function<void(bool)> done) override {
        // Checks the starting number on each run, so a controller that counts from elsewhere fails
        // whichever test it happens in.
        EXPECT_EQ(from, 3);
        *m_slot = std::move(done);
    }

private:
    std::function<void(bool)>* m_slot;
};

class FakeClicks final : public ClickOverlayHandle {
public:
    explicit FakeClicks(FakeLog& log) : m_log(log) {}
    void start() override { m_log.add("clicks.start"); }
    void stop() override { m_log.add("clicks.stop"); }
    long long windowNumber() const override { return 4002; }

private:
    FakeLog& m_log;
};

class FakeWindow final : public ReviewHandle, public PermissionsHandle {
public:
    FakeWindow(FakeLog& log, QString name) : m_log(log), m_name(std::move(name)) {}
    ~FakeWindow() override { m_log.add(m_name + ".close"); }
    void show() override { m_log.add(m_name + ".show"); }
    void showDrops(const DropCounts& d) override { drops = d; }
    std::optional<DropCounts> drops; // what the review window was told

private:
    FakeLog& m_log;
    QString m_name;
};

// Copies each new look into the environment's statusLook, so the test reads the current look there
// without holding the item.
class FakeStatusItem final : public StatusItemHandle {
public:
    explicit FakeStatusItem(StatusItemLook* look) : m_look(look) {}
    void setLook(const StatusItemLook& look) override { *m_look = look; }

private:
    StatusItemLook* m_look;
};

// Recovery that reports when the test says so.
class FakeTakeRecovery final : public TakeRecovery {
public:
    explicit FakeTakeRecovery(std::function<void(TakeRecoveryReport)>* pending)
        : m_pending(pending) {}
    void recoverInterruptedTakes(std::function<void(TakeRecoveryReport)> done) override {
        *m_pending = std::move(done);
    }
    bool finishWhenThereIsRoom(const QString& take, std::function<void(std::optional<Error>)> done) override {
        if (!offersFinishing)
            return false;
        waitingForRoom.emplace_back(take, std::move(done));
        return true;
    }

    bool offersFinishing = true;
    // Taken by the test to answer: the take and the answer's callback.
    std::vector<std::pair<QString, std::function<void(std::optional<Error>)>>> waitingForRoom;

private:
    std::function<void(TakeRecoveryReport)>* m_pending;
};

class FakeWindowsAside final : public WindowsAside {
public:
    explicit FakeWindowsAside(FakeLog& log) : m_log(log) { m_log.add("windows.aside"); }
    ~FakeWindowsAside() override { m_log.add("windows.back"); }

private:
    FakeLog& m_log;
};

class FakeAppEnvironment final : public AppEnvironment {
public:
    std::unique_ptr<TakeRecovery> makeTakeRecovery() override {
        log.add("recovery.start");
        auto recovery = std::make_unique<FakeTakeRecovery>(&recoveryDone);
        takeRecovery = recovery.get();
        return recovery;
    }
    std::unique_ptr<RecordingEngine> makeRecorder() override {
        if (realRecorder)
            return realRecorder();
        auto r = std::make_unique<FakeRecorder>(log);
        recorder = r.get();
        return r;
    }
    std::unique_ptr<BubbleHandle> makeBubble() override {
        auto b = std::make_unique<FakeBubble>(log);
        bubble = b.get();
        return b;
    }
    std::unique_ptr<PanelHandle> makePanel(HomeWindowDelegate*) override {
        auto p = std::make_unique<FakePanel>(log);
        panel = p.get();
        return p;
    }
    std::unique_ptr<BarHandle> makeBar(QScreen*, RecordingBarDelegate*) override {
        log.add("bar.create");
        auto b = std::make_unique<FakeBar>(log);
        bar = b.get();
        return b;
    }
    std::unique_ptr<CountdownHandle> makeCountdown(QScreen*) override {
        log.add("countdown.create");
        return std::make_unique<FakeCountdown>(&countdownDone);
    }
    std::unique_ptr<ClickOverlayHandle> makeClickOverlay(QScreen*) override { return std::make_unique<FakeClicks>(log); }
    std::unique_ptr<ReviewHandle> makeReview(const QString& file, std::function<void()> onClose) override {
        log.add("review " + file);
        reviewClosers.push_back(std::move(onClose));
        auto window = std::make_unique<FakeWindow>(log, "review");
        reviews.push_back(window.get());
        return window;
    }
    std::unique_ptr<PermissionsHandle> makePermissions() override {
        log.add("permissions.create");
        return std::make_unique<FakeWindow>(log, "permissions");
    }
    std::unique_ptr<StatusItemHandle> makeStatusItem(const StatusItemLook& look,
                                                     std::function<std::vector<MenuEntry>()> menu) override {
        statusLook = look;
        statusMenu = std::move(menu);
        return std::make_unique<FakeStatusItem>(&statusLook);
    }
    void installMainMenu(const std::vector<MenuDescription>& menus) override { mainMenu = menus; }
    uint32_t displayID(QScreen*) override { return 0; }
    bool screenCaptureAllowed() override { return captureAllowed; }
    bool screenCaptureNeedsConsent(QScreen*) override { return needsConsent; }
    void obtainScreenCaptureConsent(QScreen*, ConsentDone done) override {
        log.add("consent.ask");
        pendingConsent = std::move(done);
    }
    bool takesShowLumoraWindows() override { return wholeMonitor; }
    std::unique_ptr<WindowsAside> stepWindowsAside() override { return std::make_unique<FakeWindowsAside>(log); }
    bool allPermissionsGranted() override { return permissionsGranted; }
    QDateTime now() override { return clock; }
    void showAlert(const QString& title, const QString& message) override { alerts.emplace_back(title, message); }
    SoundInputs soundInputs() override { return sound; }
    bool fileIsOnDisk(const QString& path) override { return !lostFiles.contains(path); }
    void showNotice(const QString& title, const QString& message) override { notices.emplace_back(title, message); }
    void activateApplication() override { log.add("activate"); }
    void openFolder(const QString& path) override { log.add("open " + path); }
    void systemLog(const QString& line) override { syslog.push_back(line); }
    void registerHotKey(uint32_t id, QKeyCombination keys, std::function<void()> cb) override {
        hotKeys[id] = {keys, std::move(cb)};
    }
    std::optional<QString> hotKeyTrigger(uint32_t id) override {
        const auto it = triggers.find(id);
        return it != triggers.end() ? std::optional<QString>(it->second) : std::nullopt;
    }
    void setHotKeysChangedHandler(std::function<void()> handler) override {
        hotKeysChanged = std::move(handler);
    }
    bool clickHighlightingAvailable() override { return clicksAvailable; }
    QString captureAdvice() override { return advice; }
    void showAbout() override {}
    void hideApplication() override {}
    void closeActiveWindow() override {}
    void minimizeActiveWindow() override {}
    void terminate() override { ++terminated; }

    struct HotKey {
        QKeyCombination keys;
        std::function<void()> callback;
    };

    FakeLog log;
    FakeRecorder* recorder = nullptr;
    FakeBubble* bubble = nullptr;
    FakePanel* panel = nullptr;
    FakeBar* bar = nullptr;
    std::function<void(bool)> countdownDone;
    std::function<void(TakeRecoveryReport)> recoveryDone;
    FakeTakeRecovery* takeRecovery = nullptr;
    QString advice; // what the session's capture needs, as the real environment words it
    std::vector<std::function<void()>> reviewClosers;
    std::vector<FakeWindow*> reviews; // owned by the controller until they close
    // When set, the controller drives this recorder instead of a FakeRecorder (`recorder` stays null).
    std::function<std::unique_ptr<RecordingEngine>()> realRecorder;
    StatusItemLook statusLook;
    std::function<std::vector<MenuEntry>()> statusMenu;
    std::vector<MenuDescription> mainMenu;
    bool captureAllowed = true;
    bool needsConsent = false;
    bool wholeMonitor = false; // takes show Lumora's windows (Wayland)
    ConsentDone pendingConsent;
    bool permissionsGranted = true;
    QDateTime clock = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9));
    std::vector<std::pair<QString, QString>> alerts;
    std::vector<std::pair<QString, QString>> notices;
    QStringList lostFiles;
    SoundInputs sound{true,
                      {{"alsa_input.usb", "USB Mic"}, {"alsa_input.builtin", "Built-in Audio"}},
                      "alsa_input.builtin"};
    std::vector<QString> syslog;
    std::map<uint32_t, HotKey> hotKeys;
    // As a desktop that granted both combinations.
    std::map<uint32_t, QString> triggers{{1, QStringLiteral("Ctrl+Alt+R")},
                                         {2, QStringLiteral("Ctrl+Alt+P")}};
    std::function<void()> hotKeysChanged;
    bool clicksAvailable = true;
    int terminated = 0;
};

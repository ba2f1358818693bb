#pragma once

#include "app/MenuEntry.h"
#include "app/StatusItemLook.h"
#include "app/TakeRecovery.h"
#include "capture/RecordingEngine.h"
#include "platform/permissions/PermissionStatus.h"
#include "settings/BubbleShape.h"
#include "ui/HotKeyTexts.h"
#include "windows/panel/CaptureDeviceInfo.h"

#include <QDateTime>
#include <QKeyCombination>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QScreen;
class HomeWindowDelegate;
class RecordingBarDelegate;

// The windows and desktop services the controller drives, each behind a small interface so the
// recording flow can be exercised against fakes. LinuxAppEnvironment is the real one.

class PanelHandle {
public:
    virtual ~PanelHandle() = default;
    virtual QScreen* selectedScreen() const = 0;
    virtual void reloadDevices() = 0;
    virtual void show() = 0; // raised, with focus
    virtual void raise() = 0; // without taking focus
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    virtual void setHotKeyTexts(const HotKeyTexts& texts) = 0;
    virtual void setClickHighlightingAvailable(bool available) = 0;
    // The screen a take records, when the desktop's dialog chose it: the panel shows it as the
    // chosen display; null: the panel says that Lumora cannot tell which one it records.
    virtual void showRecordedScreen(QScreen* screen) = 0;
};

class BubbleHandle {
public:
    virtual ~BubbleHandle() = default;
    virtual bool isVisible() const = 0;
    virtual void show(const std::optional<QString>& deviceID) = 0;
    virtual void hide() = 0;
    virtual void ensureOn(QScreen* screen) = 0;
    virtual void setShape(BubbleShape shape) = 0;
    virtual void setSizeIndex(long long index) = 0;
    virtual long long windowNumber() const = 0;
    virtual void setMenuProvider(std::function<std::vector<MenuEntry>()> provider) = 0;
    // While no take records, Lumora's own windows cover the bubble where it lies over them, as
    // if stacked below them (where it floats above everything, on sway); a take shows it whole.
    virtual void setBelowOwnWindows(bool below) = 0;
};

class BarHandle {
public:
    virtual ~BarHandle() = default;
    virtual void update(double elapsed, bool paused, bool cameraVisible) = 0;
    virtual void setMicLevel(float level) = 0;
    virtual void setSaving() = 0;
    virtual void setHotKeyTexts(const HotKeyTexts& texts) = 0;
    virtual void close() = 0;
};

class CountdownHandle {
public:
    virtual ~CountdownHandle() = default;
    // done(true) when the user cancelled, done(false) when the count reached zero; called once.
    virtual void run(int from, std::function<void(bool cancelled)> done) = 0;
};

class ClickOverlayHandle {
public:
    virtual ~ClickOverlayHandle() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual long long windowNumber() const = 0;
};

class ReviewHandle {
public:
    virtual ~ReviewHandle() = default;
    virtual void show() = 0; // raised, with focus
    virtual void showDrops(const DropCounts& drops) = 0;
};

// What sound the recorder can get right now.
struct SoundInputs {
    bool serverAvailable = false;
    QList<CaptureDeviceInfo> microphones;
    std::optional<QString> defaultMicrophoneID; // the input a recording without an identifier gets
};

class PermissionsHandle {
public:
    virtual ~PermissionsHandle() = default;
    virtual void show() = 0; // raised, with focus
};

class StatusItemHandle {
public:
    virtual ~StatusItemHandle() = default;
    virtual void setLook(const StatusItemLook& look) = 0;
};

// While it lives, Lumora's windows that are no part of a take (the panel excepted, which the
// controller shows and hides itself: the welcome window, review windows, alerts) are off the
// screen, and so is any that opens meanwhile; they come back when it goes. The bubble, the bar,
// the countdown and the click rings stay.
class WindowsAside {
public:
    virtual ~WindowsAside() = default;
};

class AppEnvironment {
public:
    virtual ~AppEnvironment() = default;

    virtual std::unique_ptr<RecordingEngine> makeRecorder() = 0;
    // Nothing where no take can have been left unfinished.
    virtual std::unique_ptr<TakeRecovery> makeTakeRecovery() { return nullptr; }
    virtual std::unique_ptr<BubbleHandle> makeBubble() = 0;
    virtual std::unique_ptr<PanelHandle> makePanel(HomeWindowDelegate* delegate) = 0;
    virtual std::unique_ptr<BarHandle> makeBar(QScreen* screen, RecordingBarDelegate* delegate) = 0;
    virtual std::unique_ptr<CountdownHandle> makeCountdown(QScreen* screen) = 0;
    virtual std::unique_ptr<ClickOverlayHandle> makeClickOverlay(QScreen* screen) = 0;
    // onClose runs once, when the window has closed.
    virtual std::unique_ptr<ReviewHandle> makeReview(const QString& file, std::function<void()> onClose) = 0;
    virtual std::unique_ptr<PermissionsHandle> makePermissions() = 0;
    // The menu is rebuilt from the provider each time it opens.
    virtual std::unique_ptr<StatusItemHandle> makeStatusItem(const StatusItemLook& look,
                                                             std::function<std::vector<MenuEntry>()> menu) = 0;
    virtual void installMainMenu(const std::vector<MenuDescription>& menus) = 0;

    // The identifier the capture service names the screen's display by; 0 when it has none.
    virtual uint32_t displayID(QScreen* screen) = 0;
    virtual bool screenCaptureAllowed() = 0;
    // Whether a recording of this screen needs the user's consent in a dialog of the desktop
    // first (a Wayland session that has no grant for that monitor yet).
    virtual bool screenCaptureNeedsConsent(QScreen* screen) = 0;
    // Shows that dialog; `done` runs once on the main thread, with the error when it failed and,
    // when granted, the screen the user shared in it: another than `screen` when they chose so,
    // null when it cannot be told which screen that is.
    using ConsentDone = std::function<void(ScreenConsent, const Error&, QScreen* shared)>;
    virtual void obtainScreenCaptureConsent(QScreen* screen, ConsentDone done) = 0;
    // Whether a take's pictures show every window of Lumora's on the monitor (the portal shares
    // the whole monitor), so that those no part of the take must step aside while it records.
    virtual bool takesShowLumoraWindows() = 0;
    virtual std::unique_ptr<WindowsAside> stepWindowsAside() = 0;
    virtual bool allPermissionsGranted() = 0;
    virtual SoundInputs soundInputs() = 0;
    // Whether a finished take is still where it was written (its folder may have been removed).
    virtual bool fileIsOnDisk(const QString& path) = 0;
    virtual QDateTime now() = 0;
    // Returns at once, like a notice: an open alert never holds up a take, a stop or a quit.
    virtual void showAlert(const QString& title, const QString& message) = 0;
    // Returns at once; the user reads it while the application carries on.
    virtual void showNotice(const QString& title, const QString& message) = 0;
    virtual void activateApplication() = 0;
    virtual void openFolder(const QString& path) = 0;
    virtual void systemLog(const QString& line) = 0;
    virtual void registerHotKey(uint32_t id, QKeyCombination keys, std::function<void()> callback) = 0;
    // What the user presses for a registered hot key, in the desktop's words; absent while
    // nothing is bound to it.
    virtual std::optional<QString> hotKeyTrigger(uint32_t id) = 0;
    // Runs on the main thread whenever a trigger changed after its registration (the desktop
    // answered later, the user bound other keys).
    virtual void setHotKeysChangedHandler(std::function<void()> handler) = 0;
    // False where clicks on other applications cannot be watched (Wayland).
    virtual bool clickHighlightingAvailable() = 0;
    // What to check when the display can't be captured, in this session's words; empty where
    // there is nothing to suggest.
    virtual QString captureAdvice() { return {}; }
    virtual void showAbout() = 0;
    virtual void hideApplication() = 0;
    virtual void closeActiveWindow() = 0;
    virtual void minimizeActiveWindow() = 0;
    // Ends the process's event loop; the quit path calls it once the take is safe.
    virtual void terminate() = 0;
};

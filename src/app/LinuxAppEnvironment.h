#pragma once

#include "app/AppEnvironment.h"
#include "app/linux/PlatformServices.h"

#include <memory>

class HotKeyRegistry;
class MainMenu;
class DeviceSource;
class SoundServerProbe;

// The real windows and desktop services on Linux: Qt widgets over the platform services the
// loader built for the session, the freedesktop tray and file manager, syslog.
class LinuxAppEnvironment final : public AppEnvironment {
public:
    explicit LinuxAppEnvironment(PlatformServices services);
    // Must stay defined in the .cpp: the unique_ptr members point to types that are only declared
    // here, and deleting them needs the full types.
    ~LinuxAppEnvironment() override;

    std::unique_ptr<RecordingEngine> makeRecorder() override;
    std::unique_ptr<TakeRecovery> makeTakeRecovery() override;
    std::unique_ptr<BubbleHandle> makeBubble() override;
    std::unique_ptr<PanelHandle> makePanel(HomeWindowDelegate* delegate) override;
    std::unique_ptr<BarHandle> makeBar(QScreen* screen, RecordingBarDelegate* delegate) override;
    std::unique_ptr<CountdownHandle> makeCountdown(QScreen* screen) override;
    std::unique_ptr<ClickOverlayHandle> makeClickOverlay(QScreen* screen) override;
    std::unique_ptr<ReviewHandle> makeReview(const QString& file, std::function<void()> onClose) override;
    std::unique_ptr<PermissionsHandle> makePermissions() override;
    std::unique_ptr<StatusItemHandle> makeStatusItem(const StatusItemLook& look,
                                                     std::function<std::vector<MenuEntry>()> menu) override;
    void installMainMenu(const std::vector<MenuDescription>& menus) override;

    uint32_t displayID(QScreen* screen) override;
    bool screenCaptureAllowed() override;
    bool screenCaptureNeedsConsent(QScreen* screen) override;
    void obtainScreenCaptureConsent(QScreen* screen, ConsentDone done) override;
    bool takesShowLumoraWindows() override;
    std::unique_ptr<WindowsAside> stepWindowsAside() override;
    bool allPermissionsGranted() override;
    SoundInputs soundInputs() override;
    QString captureAdvice() override;
    bool fileIsOnDisk(const QString& path) override;
    QDateTime now() override;
    void showAlert(const QString& title, const QString& message) override;
    void showNotice(const QString& title, const QString& message) override;
    void activateApplication() override;
    void openFolder(const QString& path) override;
    void systemLog(const QString& line) override;
    void registerHotKey(uint32_t id, QKeyCombination keys, std::function<void()> callback) override;
    std::optional<QString> hotKeyTrigger(uint32_t id) override;
    void setHotKeysChangedHandler(std::function<void()> handler) override;
    bool clickHighlightingAvailable() override;
    void showAbout() override;
    void hideApplication() override;
    void closeActiveWindow() override;
    void minimizeActiveWindow() override;
    void terminate() override;

private:
    // Has to stand before m_hotKeys: members are initialized in this order, and the constructor
    // moves the key grabber out of it for the registry. After that the grabber is no longer here
    // to use.
    PlatformServices m_services;
    std::unique_ptr<HotKeyRegistry> m_hotKeys;
    // Empty until installMainMenu() is called.
    std::unique_ptr<MainMenu> m_mainMenu;
    // Made by the first soundInputs() and kept for later calls.
    std::unique_ptr<SoundServerProbe> m_soundServer;
    std::unique_ptr<DeviceSource> m_devices; // made on first use, like the panel's own
};

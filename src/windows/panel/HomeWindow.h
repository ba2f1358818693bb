#pragma once

#include "ui/HotKeyTexts.h"

#include <QPointer>
#include <QWidget>

#include "capture/api/MovieWriter.h"

#include <functional>

class FloatingWindows;
class DesktopShortcuts;
class DeviceSource;
class EncoderSpeedSource;
class DisplaySource;
class HomeWindowDelegate;
class IconButton;
class Label;
class PillButton;
class QComboBox;
class QLabel;
class QPushButton;
class ShortcutSetup;
class QScreen;
class QScrollArea;
class SegmentedControl;
class Switch;

// The control panel: a small dark floating panel in the top-right corner of the main screen
// where the user picks what to record and how, and starts a recording. It writes the settings
// itself and tells its owner, through HomeWindowDelegate, about everything that needs more
// than a settings change. Main thread only.
class HomeWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 308;
    // The least height; the panel grows when its controls need more.
    static constexpr int panelHeight = 560;
    // Distance from the top-right corner of the main screen's available area.
    static constexpr int cornerInset = 24;

    // The panel takes ownership of both sources; `windows` outlives it.
    HomeWindow(DeviceSource* devices, DisplaySource* displays, FloatingWindows& windows);
    ~HomeWindow() override;

    // Held weakly when the delegate is a QObject: once it is gone the calls are skipped.
    void setHomeDelegate(HomeWindowDelegate* delegate);
    HomeWindowDelegate* homeDelegate() const;

    // Rebuilds the camera and microphone lists, then the display list, then syncFromPrefs().
    void reloadDevices();
    void reloadDisplays();
    // Switches, quality, shape and size from the settings; "No camera" when the camera is off.
    void syncFromPrefs();

    // The screen to record: the selected display, else the main screen, else the first one;
    // null only when there is no screen at all.
    QScreen* selectedScreen() const;
    // The same as an index into the display source's list (-1 without displays).
    int selectedScreenIndex() const;
    // The desktop's dialog chose the screen a take records: it becomes the selected display (and
    // the setting). Null: the status line says the monitor recorded is the one shared there,
    // which Lumora cannot tell apart from another.
    void showRecordedScreen(QScreen* screen);
    static const QString& unknownRecordedScreenText();

    // Places the panel cornerInset in from the top-right corner of an available area, as tall
    // as fits there (its rows scroll when the area is shorter than they are).
    void positionOn(const QRect& availableArea);
    static QPoint originOn(const QRect& availableArea, int width = panelWidth);

    // The hint under the record button names the hot keys that are bound, or says where to
    // bind them (HotKeyTexts::preferred() until told otherwise).
    void setHotKeyTexts(const HotKeyTexts& texts);
    // Where the session binds no hot keys itself, the desktop's own settings can (not owned;
    // outlives the panel): the panel then offers "Set up shortcuts…" until they are there.
    void setDesktopShortcuts(DesktopShortcuts* shortcuts);
    // Where clicks on other applications cannot be watched, "Highlight clicks" shows off and
    // cannot be switched on; the setting itself is kept for sessions that can.
    void setClickHighlightingAvailable(bool available);

    // Tells under the quality choice what this computer keeps of its frame rate, where it falls
    // short; the panel takes ownership. Without one the line stays empty.
    void setEncoderSpeedSource(EncoderSpeedSource* source);
    // The encoder settings a take of the selected quality on the selected screen would use.
    VideoEncoderSettings selectedEncoderSettings() const;

    // Replaces how the recordings folder is opened (tests).
    void setFolderOpener(std::function<void(const QString& folder)> opener);

    // The controls, for tests and for the owner's keyboard focus.
    PillButton* recordButton() const { return m_recordButton; }
    QComboBox* displayPopup() const { return m_displayPopup; }
    QComboBox* cameraPopup() const { return m_cameraPopup; }
    QComboBox* micPopup() const { return m_micPopup; }
    Switch* systemAudioSwitch() const { return m_systemAudioSwitch; }
    QComboBox* qualityPopup() const { return m_qualityPopup; }
    Switch* countdownSwitch() const { return m_countdownSwitch; }
    Switch* clicksSwitch() const { return m_clicksSwitch; }
    SegmentedControl* shapeControl() const { return m_shapeControl; }
    SegmentedControl* sizeControl() const { return m_sizeControl; }
    Label* statusLabel() const { return m_statusLabel; }
    Label* hotKeyHint() const { return m_hotKeyHint; }
    ShortcutSetup* shortcutSetup() const { return m_shortcutSetup; }
    Label* qualityNote() const { return m_qualityNote; }
    IconButton* permissionsButton() const { return m_permissionsButton; }
    QPushButton* recordingsButton() const { return m_recordingsButton; }
    QPushButton* quitButton() const { return m_quitButton; }
    QLabel* iconView() const { return m_iconView; }

    // "Ctrl+Alt+R start / stop   ·   Ctrl+Alt+P pause" for what is bound.
    static QString hotKeyHintText(const HotKeyTexts& texts = HotKeyTexts::preferred());
    static const QString& clicksUnavailableTip();
    static const QStringList& qualityTitles();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool m_translucentBackground = false;
    QScrollArea* m_scroll = nullptr;
    QSize m_naturalSize; // all rows at their natural heights
    void refreshQualityNote();
    void buildUI();

    void startTapped();
    void openPermissions();
    void openFolder();
    void displayChanged();
    void cameraChanged();
    void micChanged();
    void systemAudioChanged();
    void countdownChanged();
    void clicksChanged();
    void qualityChanged();
    void shapeChanged();
    void sizeChanged();

    HomeWindowDelegate* delegateIfAlive() const;
    void showHotKeys();

    HomeWindowDelegate* m_homeDelegate = nullptr;
    QPointer<QObject> m_delegateGuard;
    bool m_delegateIsObject = false;

    DeviceSource* m_devices;
    DisplaySource* m_displays;
    std::function<void(const QString&)> m_openFolder;

    PillButton* m_recordButton;
    QComboBox* m_displayPopup;
    QComboBox* m_cameraPopup;
    QComboBox* m_micPopup;
    Switch* m_systemAudioSwitch;
    QComboBox* m_qualityPopup;
    Switch* m_countdownSwitch;
    Switch* m_clicksSwitch;
    SegmentedControl* m_shapeControl;
    SegmentedControl* m_sizeControl;
    Label* m_statusLabel;
    Label* m_hotKeyHint = nullptr;
    ShortcutSetup* m_shortcutSetup = nullptr;
    HotKeyTexts m_grabbedKeys = HotKeyTexts::preferred();
    Label* m_qualityNote = nullptr;
    EncoderSpeedSource* m_encoderSpeed = nullptr;
    bool m_clickHighlighting = true;
    IconButton* m_permissionsButton = nullptr;
    QPushButton* m_recordingsButton = nullptr;
    QPushButton* m_quitButton = nullptr;
    QLabel* m_iconView = nullptr;
};

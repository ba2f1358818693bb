#include "windows/panel/HomeWindow.h"

#include "resources/AppIcon.h"
#include "capture/QualityPreset.h"
#include "settings/Prefs.h"
#include "settings/PrefsNotifier.h"
#include "ui/Accessibility.h"
#include "ui/ScreenFit.h"
#include "ui/UI.h"
#include "windows/panel/BackgroundDrag.h"
#include "windows/panel/DeviceMenus.h"
#include "windows/panel/DeviceSource.h"
#include "windows/panel/DisplaySource.h"
#include "windows/panel/ElidedPopup.h"
#include "windows/panel/EncoderSpeedSource.h"
#include "windows/panel/HomeWindowDelegate.h"
#include "windows/panel/QualityNote.h"
#include "windows/panel/RecordingsFolder.h"
#include "windows/panel/SegmentedControl.h"
#include "windows/panel/ShortcutSetup.h"
#include "windows/panel/WindowCloseButton.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The panel's 308 less the margin of 20 on each side.
constexpr int rowWidth = 268;
constexpr int bubbleControlWidth = 140;

QComboBox* makePopup() {
    auto* popup = new ElidedPopup;
    popup->setFont(systemFont(12.5));
    // The width hint comes from six characters instead of the longest title, so a long device name
    // does not widen the row; ElidedPopup shortens what does not fit.
    popup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    popup->setMinimumContentsLength(6);
    // The height of a regular-size pop-up; the panel's fixed height is laid out for it.
    popup->setFixedHeight(24);
    return popup;
}

QPushButton* makeFooterButton(const QString& title, const QString& symbolName) {
    auto* button = new QPushButton(title);
    button->setFont(systemFont(12));
    button->setCursor(Qt::PointingHandCursor);
    if (!symbolName.isEmpty()) {
        const Symbol glyph = symbol(symbolName, 12);
        // An empty glyph leaves the button with its title alone.
        if (glyph)
            button->setIcon(glyph.icon(primaryLabelColor()));
        button->setIconSize(QSize(14, 12));
    }
    // A rounded-rectangle bezel, as the panel's small secondary buttons have; the transparent
    // border makes room for the focus ring without the button changing size.
    const QColor ring = focusRingColor();
    button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(255,255,255,26); color: rgba(255,255,255,217);"
                                         " border: 2px solid transparent; border-radius: 6px; padding: 2px 8px; }"
                                         "QPushButton:hover { background: rgba(255,255,255,41); }"
                                         "QPushButton:pressed { background: rgba(255,255,255,64); }"
                                         "QPushButton:focus { border-color: rgb(%1,%2,%3); }")
                              .arg(ring.red())
                              .arg(ring.green())
                              .arg(ring.blue()));
    return button;
}

// No index means no call: after a refill the combo box has already selected its first item, and
// that selection stays.
void selectIndex(QComboBox* popup, const std::optional<int>& index) {
    if (index)
        popup->setCurrentIndex(*index);
}

// Items match menu.entries one to one, separators included, so menu.selection applies as it is:
// with "No camera", a separator and two cameras, the second camera is index 3. An entry without an
// identifier gets an invalid QVariant, which selectedDeviceID() reads as no device.
void fill(QComboBox* popup, const DeviceMenus::Menu& menu) {
    popup->clear();
    for (const DeviceMenus::Entry& entry : menu.entries) {
        if (entry.separator)
            popup->insertSeparator(popup->count());
        else
            popup->addItem(entry.title, entry.deviceID ? QVariant(*entry.deviceID) : QVariant());
    }
    selectIndex(popup, menu.selection);
}

// The device identifier the selected item stands for; none for "No …", a separator or no selection.
std::optional<QString> selectedDeviceID(const QComboBox* popup) {
    const QVariant data = popup->currentData();
    // Only a string counts as an identifier; even an empty one would be returned as a device.
    if (popup->currentIndex() < 0 || !data.isValid() || data.typeId() != QMetaType::QString)
        return std::nullopt;
    return data.toString();
}

} // namespace

HomeWindow::HomeWindow(DeviceSource* devices, DisplaySource* displays, FloatingWindows& windows)
    : QWidget(nullptr),
      m_devices(devices),
      m_displays(displays),
      m_openFolder([](const QString& folder) { RecordingsFolder::open(folder); }),
      m_recordButton(new PillButton(QStringLiteral("Start Recording"), Brand::record(), QStringLiteral("record.circle.fill"), 44, 15)),
      m_displayPopup(makePopup()),
      m_cameraPopup(makePopup()),
      m_micPopup(makePopup()),
      m_systemAudioSwitch(new Switch),
      m_qualityPopup(makePopup()),
      m_countdownSwitch(new Switch),
      m_clicksSwitch(new Switch),
      m_shapeControl(new SegmentedControl({{QString(), QStringLiteral("circle.fill"), QStringLiteral("Circle")},
                                           {QString(), QStringLiteral("square.fill"), QStringLiteral("Rounded square")},
                                           {QString(), QStringLiteral("rectangle.fill"), QStringLiteral("Wide 16:9")}})),
      m_sizeControl(new SegmentedControl({{QStringLiteral("S"), {}, QStringLiteral("Small")},
                                          {QStringLiteral("M"), {}, QStringLiteral("Medium")},
                                          {QStringLiteral("L"), {}, QStringLiteral("Large")},
                                          {QStringLiteral("XL"), {}, QStringLiteral("Extra large")}})),
      m_statusLabel(makeLabel(QStringLiteral("Ready to record"), 11.5)) {
    m_devices->setParent(this);
    m_displays->setParent(this);

    setWindowTitle(Brand::name);
    windows.makeFloating(this, WindowLevel::Floating, FloatingOption::None);
    m_translucentBackground = windows.system().compositorRunning();
    // Closing only hides the panel; it never ends the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    applyDarkPalette(this);

    buildUI();
    reloadDevices();

    QScreen* screen = m_displays->screenAt(m_displays->mainIndex());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        positionOn(screen->availableGeometry());

    connect(Prefs::notifier(), &PrefsNotifier::prefsChanged, this, &HomeWindow::syncFromPrefs);
    connect(m_devices, &DeviceSource::devicesChanged, this, &HomeWindow::reloadDevices);
    connect(m_displays, &DisplaySource::displaysChanged, this, &HomeWindow::reloadDisplays);
}

HomeWindow::~HomeWindow() = default;

void HomeWindow::buildUI() {
    auto* background = hudBackground(0, m_translucentBackground);
    pin(background, this);
    BackgroundDrag::install(this);

    auto* stack = new QWidget;
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_scroll = ScreenFit::scrolling(stack);
    pin(m_scroll, background, QMargins(20, 34, 20, 14));

    const auto add = [column](QWidget* view, int spaceAfter) {
        column->addWidget(view, 0, Qt::AlignLeft);
        if (spaceAfter > 0)
            column->addSpacing(spaceAfter);
    };

    // Header: icon, name above status, the permissions button on the right.
    auto* header = new QWidget;
    header->setFixedWidth(rowWidth);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    m_iconView = new QLabel;
    m_iconView->setFixedSize(38, 38);
    const qreal ratio = devicePixelRatioF();
    QImage icon = appIconImage(qRound(38 * ratio));
    icon.setDevicePixelRatio(ratio);
    m_iconView->setPixmap(QPixmap::fromImage(icon));
    setAccessibleKind(m_iconView, AccessibleKind::Decoration);
    auto* titleBlock = new QWidget;
    auto* titleColumn = new QVBoxLayout(titleBlock);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(1);
    titleColumn->addWidget(makeLabel(Brand::name, 17, QFont::Bold, primaryLabelColor()), 0, Qt::AlignLeft);
    titleColumn->addWidget(m_statusLabel, 0, Qt::AlignLeft);
    m_permissionsButton = new IconButton(QStringLiteral("lock.shield"), QStringLiteral("Permissions"), secondaryLabelColor(), 28);
    headerRow->addWidget(m_iconView, 0, Qt::AlignVCenter);
    headerRow->addWidget(titleBlock, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    headerRow->addWidget(m_permissionsButton, 0, Qt::AlignVCenter);
    add(header, 16);

    m_recordButton->setFixedWidth(rowWidth);
    add(m_recordButton, 6);

    m_hotKeyHint = makeLabel(hotKeyHintText(), 10.5, QFont::Normal, tertiaryLabelColor());
    m_shortcutSetup = new ShortcutSetup;
    connect(m_shortcutSetup, &ShortcutSetup::boundChanged, this, &HomeWindow::showHotKeys);
    auto* hintRow = new QWidget;
    auto* hintLayout = new QHBoxLayout(hintRow);
    hintLayout->setContentsMargins(0, 0, 0, 0);
    hintLayout->addWidget(m_hotKeyHint);
    hintLayout->addWidget(m_shortcutSetup);
    hintLayout->addStretch(1);
    add(hintRow, 14);

    constexpr int afterDivider = 12;
    add(divider(), afterDivider);
    add(sectionHeader(QStringLiteral("Sources")), 10);
    add(formRow(QStringLiteral("Screen"), m_displayPopup), 10);
    add(formRow(QStringLiteral("Camera"), m_cameraPopup), 10);
    add(formRow(QStringLiteral("Microphone"), m_micPopup), 10);
    add(formRow(QStringLiteral("System audio"), m_systemAudioSwitch), 10);
    add(divider(), afterDivider);
    add(sectionHeader(QStringLiteral("Camera bubble")), 10);
    add(formRow(QStringLiteral("Shape"), m_shapeControl, rowWidth, bubbleControlWidth), 10);
    add(formRow(QStringLiteral("Size"), m_sizeControl, rowWidth, bubbleControlWidth), 10);
    add(divider(), afterDivider);
    add(sectionHeader(QStringLiteral("Output")), 10);
    add(formRow(QStringLiteral("Quality"), m_qualityPopup), 4);
    // Always in the layout, empty or not, so that nothing below moves when it speaks.
    m_qualityNote = makeLabel(QString(), 10.5, QFont::Normal, secondaryLabelColor());
    m_qualityNote->setFixedWidth(rowWidth);
    m_qualityNote->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_qualityNote->setMinimumHeight(m_qualityNote->fontMetrics().height());
    add(m_qualityNote, 8);
    add(formRow(QStringLiteral("3-2-1 countdown"), m_countdownSwitch), 10);
    add(formRow(QStringLiteral("Highlight clicks"), m_clicksSwitch), 10);
    add(divider(), afterDivider);

    auto* footer = new QWidget;
    footer->setFixedWidth(rowWidth);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    m_recordingsButton = makeFooterButton(QStringLiteral("Recordings"), QStringLiteral("folder"));
    m_quitButton = makeFooterButton(QStringLiteral("Quit"), QString());
    footerRow->addWidget(m_recordingsButton);
    footerRow->addStretch(1);
    footerRow->addWidget(m_quitButton);
    add(footer, 0);
    column->addStretch(1);

    m_shapeControl->setFixedHeight(24);
    m_sizeControl->setFixedHeight(24);
    m_qualityPopup->addItems(qualityTitles());
    // The open lists are windows of their own and would otherwise take the light palette.
    for (QComboBox* popup : {m_displayPopup, m_cameraPopup, m_micPopup, m_qualityPopup}) {
        popup->setPalette(palette());
        popup->view()->setPalette(palette());
        applyDarkPalette(popup->view()->window());
    }

    auto* closeButton = new WindowCloseButton(this);

    // Reading order, top to bottom; the window's own close button last.
    const QList<QWidget*> tabOrder{
        m_permissionsButton, m_recordButton,     m_displayPopup, m_cameraPopup,  m_micPopup,
        m_systemAudioSwitch, m_shapeControl,     m_sizeControl,  m_qualityPopup, m_countdownSwitch,
        m_clicksSwitch,      m_recordingsButton, m_quitButton,   closeButton};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    WindowKeys* keys = WindowKeys::of(this);
    keys->setDefaultButton(m_recordButton);
    keys->setEscapeAction([this] { close(); });
    m_recordButton->setFocus();

    // 560 tall, or taller when the controls need more at their natural heights: the rows are
    // never squeezed into each other.
    column->activate();
    const int contentHeight = column->sizeHint().height() + 34 + 14;
    m_naturalSize = QSize(panelWidth, std::max(panelHeight, contentHeight));
    setFixedSize(m_naturalSize);

    connect(m_recordButton, &QAbstractButton::clicked, this, &HomeWindow::startTapped);
    connect(m_permissionsButton, &QAbstractButton::clicked, this, &HomeWindow::openPermissions);
    connect(m_recordingsButton, &QAbstractButton::clicked, this, &HomeWindow::openFolder);
    connect(m_quitButton, &QAbstractButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    connect(m_displayPopup, &QComboBox::activated, this, &HomeWindow::displayChanged);
    connect(m_cameraPopup, &QComboBox::activated, this, &HomeWindow::cameraChanged);
    connect(m_micPopup, &QComboBox::activated, this, &HomeWindow::micChanged);
    connect(m_qualityPopup, &QComboBox::activated, this, &HomeWindow::qualityChanged);
    connect(m_systemAudioSwitch, &QAbstractButton::clicked, this, &HomeWindow::systemAudioChanged);
    connect(m_countdownSwitch, &QAbstractButton::clicked, this, &HomeWindow::countdownChanged);
    connect(m_clicksSwitch, &QAbstractButton::clicked, this, &HomeWindow::clicksChanged);
    connect(m_shapeControl, &SegmentedControl::segmentTapped, this, &HomeWindow::shapeChanged);
    connect(m_sizeControl, &SegmentedControl::segmentTapped, this, &HomeWindow::sizeChanged);

    syncFromPrefs();
}

// Unbound keys are left out, and the separator only stands between two parts: with just the pause
// key bound to Ctrl+Alt+P the hint is "Ctrl+Alt+P pause".
QString HomeWindow::hotKeyHintText(const HotKeyTexts& texts) {
    QStringList parts;
    if (texts.startStop)
        parts << QStringLiteral("%1 start / stop").arg(*texts.startStop);
    if (texts.pauseResume)
        parts << QStringLiteral("%1 pause").arg(*texts.pauseResume);
    // Where the desktop bound nothing, the command-line remote is the way to bind keys.
    if (parts.isEmpty())
        return QStringLiteral("For hot keys, see lumora --help");
    return parts.join(QStringLiteral("   ·   "));
}

const QString& HomeWindow::clicksUnavailableTip() {
    static const QString tip =
        QStringLiteral("Not available on Wayland: Lumora can't see clicks in other applications there.");
    return tip;
}

void HomeWindow::setHotKeyTexts(const HotKeyTexts& texts) {
    m_grabbedKeys = texts;
    showHotKeys();
}

void HomeWindow::setDesktopShortcuts(DesktopShortcuts* shortcuts) {
    m_shortcutSetup->setService(shortcuts);
}

// What Lumora bound itself, else what the desktop's settings bind to its remote, else the way
// to set them up.
void HomeWindow::showHotKeys() {
    const auto anyKey = [](const HotKeyTexts& texts) { return texts.startStop || texts.pauseResume; };
    const HotKeyTexts& shown = anyKey(m_grabbedKeys) ? m_grabbedKeys : m_shortcutSetup->boundTexts();
    const bool offerSetup = !anyKey(shown) && m_shortcutSetup->service();
    m_hotKeyHint->setText(hotKeyHintText(shown));
    m_hotKeyHint->setVisible(!offerSetup);
    m_shortcutSetup->setVisible(offerSetup);
}

void HomeWindow::setClickHighlightingAvailable(bool available) {
    // Set before syncFromPrefs(), which shows the switch on only when both this flag and the
    // stored setting are true.
    m_clickHighlighting = available;
    m_clicksSwitch->setEnabled(available);
    m_clicksSwitch->setToolTip(available ? QString() : clicksUnavailableTip());
    syncFromPrefs();
}

// A title's position is the value stored as the quality, so 1 means "1080p · 60 fps". Reordering
// the titles would change the meaning of settings already saved.
const QStringList& HomeWindow::qualityTitles() {
    static const QStringList titles{QStringLiteral("1080p · 30 fps"), QStringLiteral("1080p · 60 fps"), QStringLiteral("4K · 60 fps (HEVC)")};
    return titles;
}

// The cast finds out at run time whether the delegate is also a QObject. If so, the QPointer
// becomes null when it is destroyed. Nothing tracks any other delegate, so its owner must pass
// null here before it goes away.
void HomeWindow::setHomeDelegate(HomeWindowDelegate* delegate) {
    m_homeDelegate = delegate;
    auto* object = dynamic_cast<QObject*>(delegate);
    m_delegateGuard = object;
    m_delegateIsObject = object != nullptr;
}

HomeWindowDelegate* HomeWindow::homeDelegate() const { return delegateIfAlive(); }

HomeWindowDelegate* HomeWindow::delegateIfAlive() const {
    // A null guard has two meanings, and the flag tells them apart: a QObject delegate that has
    // been destroyed, or a delegate that never was a QObject and is returned as it is.
    if (m_delegateIsObject && !m_delegateGuard)
        return nullptr;
    return m_homeDelegate;
}

// An empty function is accepted; openFolder() then does nothing.
void HomeWindow::setFolderOpener(std::function<void(const QString&)> opener) { m_openFolder = std::move(opener); }

void HomeWindow::positionOn(const QRect& availableArea) {
    // The inset is the margin from the screen's edges; a short screen scrolls the rows.
    const QRect inner = availableArea.adjusted(cornerInset - ScreenFit::kMargin, cornerInset - ScreenFit::kMargin,
                                               ScreenFit::kMargin - cornerInset, ScreenFit::kMargin - cornerInset);
    setFixedSize(ScreenFit::fixedSize(m_naturalSize, inner, *m_scroll));
    move(originOn(availableArea, width()));
}

QPoint HomeWindow::originOn(const QRect& availableArea, int width) {
    return QPoint(availableArea.x() + availableArea.width() - width - cornerInset, availableArea.y() + cornerInset);
}

void HomeWindow::syncFromPrefs() {
    m_systemAudioSwitch->setChecked(Prefs::systemAudio());
    m_countdownSwitch->setChecked(Prefs::countdown());
    m_clicksSwitch->setChecked(m_clickHighlighting && Prefs::showCursorClicks());
    const long long quality = Prefs::quality();
    m_qualityPopup->setCurrentIndex(quality >= 0 && quality < m_qualityPopup->count() ? static_cast<int>(quality) : -1);
    m_shapeControl->setSelectedSegment(BubbleShapes::rawValue(Prefs::bubbleShape()));
    const long long size = Prefs::bubbleSize();
    m_sizeControl->setSelectedSegment(size >= 0 && size < m_sizeControl->segmentCount() ? static_cast<int>(size) : -1);
    if (!Prefs::cameraOn() && m_cameraPopup->count() > 0)
        m_cameraPopup->setCurrentIndex(0);
    m_shapeControl->setEnabled(true);
    m_sizeControl->setEnabled(true);
    refreshQualityNote();
}

void HomeWindow::setEncoderSpeedSource(EncoderSpeedSource* source) {
    m_encoderSpeed = source;
    if (source) {
        source->setParent(this);
        connect(source, &EncoderSpeedSource::speedKnown, this, &HomeWindow::refreshQualityNote);
    }
    refreshQualityNote();
}

VideoEncoderSettings HomeWindow::selectedEncoderSettings() const {
    const QualityPreset preset = QualityPreset::forIndex(m_qualityPopup->currentIndex());
    const QScreen* screen = selectedScreen() ? selectedScreen() : QGuiApplication::primaryScreen();
    const VideoDimensions size = screen ? videoDimensions(screen->devicePixelRatio(), QSizeF(screen->size()),
                                                          preset.sizeLimit)
                                        : VideoDimensions{};
    return videoEncoderSettings(preset, size);
}

void HomeWindow::refreshQualityNote() {
    // A hidden panel is brought up to date as it shows.
    if (!isVisible())
        return;
    if (!m_encoderSpeed || m_qualityPopup->currentIndex() < 0) {
        m_qualityNote->clear();
        return;
    }
    const VideoEncoderSettings settings = selectedEncoderSettings();
    if (settings.width <= 0 || settings.height <= 0) {
        m_qualityNote->clear();
        return;
    }
    const std::optional<EncoderSpeed> speed = m_encoderSpeed->known(settings);
    m_qualityNote->setText(QualityNote::text(settings, speed));
    // Measured while the panel is up, where the user is choosing; never behind a take.
    if (!speed)
        m_encoderSpeed->measure(settings);
}

void HomeWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshQualityNote();
}

void HomeWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_encoderSpeed)
        m_encoderSpeed->stopMeasuring();
}

// The selection is worked out anew from the settings instead of being carried over from the old
// list. Because a refill writes nothing, the identifier of an unplugged camera stays stored, and
// the camera is selected again when it returns, unless the user has picked another meanwhile.
void HomeWindow::reloadDevices() {
    fill(m_cameraPopup, DeviceMenus::cameraMenu(m_devices->cameras(), Prefs::cameraOn(), Prefs::cameraID()));
    fill(m_micPopup, DeviceMenus::microphoneMenu(m_devices->microphones(), m_devices->defaultMicrophoneID(), Prefs::micOn(),
                                                 Prefs::micID()));
    reloadDisplays();
    syncFromPrefs();
}

void HomeWindow::reloadDisplays() {
    m_displayPopup->clear();
    const QList<DeviceMenus::DisplayEntry> entries = DeviceMenus::displayEntries(m_displays->displays());
    for (const DeviceMenus::DisplayEntry& entry : entries)
        m_displayPopup->addItem(entry.title, QVariant::fromValue(entry.displayID));
    // Without a match the first display added stays selected.
    selectIndex(m_displayPopup, DeviceMenus::displaySelection(entries, Prefs::displayID()));
}

// Looks the display up by identifier in the source's current list, not by pop-up row, so the
// result is an index that screenAt() understands. With displays 7 and 9 and 9 selected, it is 1.
int HomeWindow::selectedScreenIndex() const {
    const uint32_t id = m_displayPopup->currentIndex() >= 0 ? m_displayPopup->currentData().value<uint32_t>() : 0;
    return DeviceMenus::screenIndexFor(id, m_displays->displays(), m_displays->mainIndex());
}

QScreen* HomeWindow::selectedScreen() const { return m_displays->screenAt(selectedScreenIndex()); }

const QString& HomeWindow::unknownRecordedScreenText() {
    // Short enough for the status line; the tool tip says why.
    static const QString text = QStringLiteral("Records the monitor you shared");
    return text;
}

void HomeWindow::showRecordedScreen(QScreen* screen) {
    const QList<DisplayInfo> displays = m_displays->displays();
    for (int i = 0; screen && i < displays.size(); ++i) {
        if (m_displays->screenAt(i) != screen)
            continue;
        Prefs::setDisplayID(displays[i].displayID);
        selectIndex(m_displayPopup, m_displayPopup->findData(QVariant::fromValue(displays[i].displayID)));
        m_statusLabel->setText(QStringLiteral("Ready to record"));
        m_statusLabel->setToolTip(QString());
        refreshQualityNote();
        return;
    }
    m_statusLabel->setText(unknownRecordedScreenText());
    m_statusLabel->setToolTip(QStringLiteral("The desktop's dialog shared a monitor that %1 can't tell apart from "
                                             "another, so the take records that monitor as it is, whichever "
                                             "display is chosen here.")
                                  .arg(Brand::name));
}

// Without a live delegate the click has no effect.
void HomeWindow::startTapped() {
    if (HomeWindowDelegate* delegate = delegateIfAlive())
        delegate->homeStartRecording();
}

void HomeWindow::openPermissions() {
    if (HomeWindowDelegate* delegate = delegateIfAlive())
        delegate->homeOpenPermissions();
}

// The folder is read at each click, so a changed setting applies to the next one.
void HomeWindow::openFolder() {
    if (m_openFolder)
        m_openFolder(Prefs::recordingsFolder());
}

void HomeWindow::displayChanged() {
    const uint32_t id = m_displayPopup->currentIndex() >= 0 ? m_displayPopup->currentData().value<uint32_t>() : 0;
    Prefs::setDisplayID(id);
    refreshQualityNote();
}

// "No camera" only clears the on/off setting and keeps the stored identifier, so the earlier
// choice is not lost. The settings are written before the delegate is called, so that it can
// already read the new values.
void HomeWindow::cameraChanged() {
    if (const std::optional<QString> id = selectedDeviceID(m_cameraPopup)) {
        Prefs::setCameraOn(true);
        Prefs::setCameraID(*id);
    } else {
        Prefs::setCameraOn(false);
    }
    syncFromPrefs();
    if (HomeWindowDelegate* delegate = delegateIfAlive())
        delegate->homeCameraChanged();
}

// Stores the choice in the same way as cameraChanged(), but the delegate is not told.
void HomeWindow::micChanged() {
    if (const std::optional<QString> id = selectedDeviceID(m_micPopup)) {
        Prefs::setMicOn(true);
        Prefs::setMicID(*id);
    } else {
        Prefs::setMicOn(false);
    }
}

void HomeWindow::systemAudioChanged() { Prefs::setSystemAudio(m_systemAudioSwitch->isChecked()); }

void HomeWindow::countdownChanged() { Prefs::setCountdown(m_countdownSwitch->isChecked()); }

// A disabled switch sends no clicks, so switching it off for lack of click highlighting does not
// reach the stored setting.
void HomeWindow::clicksChanged() { Prefs::setShowCursorClicks(m_clicksSwitch->isChecked()); }

void HomeWindow::qualityChanged() {
    Prefs::setQuality(m_qualityPopup->currentIndex());
    refreshQualityNote();
}

void HomeWindow::shapeChanged() {
    const std::optional<BubbleShape> shape = BubbleShapes::fromRawValue(m_shapeControl->selectedSegment());
    // A segment that stands for no known shape is stored as the circle.
    Prefs::setBubbleShape(shape.value_or(BubbleShape::circle));
    if (HomeWindowDelegate* delegate = delegateIfAlive())
        delegate->homeBubbleChanged();
}

// The position is the stored value: "S" is 0 and "XL" is 3.
void HomeWindow::sizeChanged() {
    Prefs::setBubbleSize(m_sizeControl->selectedSegment());
    if (HomeWindowDelegate* delegate = delegateIfAlive())
        delegate->homeBubbleChanged();
}

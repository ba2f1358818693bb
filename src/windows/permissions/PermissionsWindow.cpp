#include "windows/permissions/PermissionsWindow.h"

#include "platform/permissions/PermissionService.h"
#include "platform/permissions/Relaunch.h"
#include "platform/permissions/SettingsPages.h"
#include "resources/AppIcon.h"
#include "settings/Prefs.h"
#include "ui/Accessibility.h"
#include "ui/ScreenFit.h"
#include "ui/UI.h"
#include "windows/panel/BackgroundDrag.h"
#include "windows/panel/WindowCloseButton.h"
#include "windows/permissions/RowBackground.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

constexpr int rowWidth = 400;

const QString relaunchHint = QStringLiteral("After enabling Lumora in Screen Recording settings, click Relaunch.");

// A key other than the camera's or the microphone's leads to the screen capture page.
QString anchorFor(const QString& key) {
    if (key == PermissionsWindow::cameraKey)
        return SettingsPages::camera;
    if (key == PermissionsWindow::micKey)
        return SettingsPages::microphone;
    return SettingsPages::screenCapture;
}

} // namespace

PermissionsWindow::PermissionsWindow(PermissionService& permissions, FloatingWindows& windows)
    : QWidget(nullptr),
      m_permissions(permissions),
      m_startRelaunch([] { return Relaunch::start(); }),
      m_quit([] { QCoreApplication::quit(); }) {
    setWindowTitle(Brand::name);
    setAccessibleKind(this, AccessibleKind::Dialog);
    // Readers open a dialog with its name and its labels, not its heading: the name says it.
    setAccessibleName(QStringLiteral("Welcome to ") + Brand::name);
    windows.makeFloating(this, WindowLevel::Floating, FloatingOption::None);
    m_translucentBackground = windows.system().compositorRunning();
    setAttribute(Qt::WA_QuitOnClose, false);
    applyDarkPalette(this);

    buildUI();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    refresh();
    m_timer.setInterval(pollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PermissionsWindow::refresh);
    m_timer.start();
}

PermissionsWindow::~PermissionsWindow() = default;

// Camera, microphone and screen capture must all be granted. A device permission that has not been
// decided yet counts as missing.
bool PermissionsWindow::allGranted(PermissionService& permissions) {
    return permissions.authorizationStatus(MediaKind::video) == PermissionStatus::authorized
        && permissions.authorizationStatus(MediaKind::audio) == PermissionStatus::authorized
        && permissions.screenCaptureGranted();
}

void PermissionsWindow::buildUI() {
    auto* background = hudBackground(0, m_translucentBackground);
    pin(background, this);
    BackgroundDrag::install(this);

    auto* stack = new QWidget;
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* scroll = ScreenFit::scrolling(stack);
    pin(scroll, background, QMargins(30, 36, 30, 26));
    const auto add = [column](QWidget* view, int spaceAfter) {
        column->addWidget(view, 0, Qt::AlignHCenter);
        if (spaceAfter > 0)
            column->addSpacing(spaceAfter);
    };

    auto* icon = new QLabel;
    icon->setFixedSize(64, 64);
    const qreal ratio = devicePixelRatioF();
    QImage image = appIconImage(qRound(64 * ratio));
    image.setDevicePixelRatio(ratio);
    icon->setPixmap(QPixmap::fromImage(image));
    setAccessibleKind(icon, AccessibleKind::Decoration);
    add(icon, 12);
    Label* welcome = makeLabel(QStringLiteral("Welcome to ") + Brand::name, 20, QFont::Bold, primaryLabelColor());
    setAccessibleKind(welcome, AccessibleKind::Heading);
    add(welcome, 4);
    add(makeLabel(QStringLiteral("Three quick permissions and you're ready to record demos."), 12.5, QFont::Normal,
                  secondaryLabelColor()),
        20);
    add(makeRow(cameraKey, QStringLiteral("video.fill"), QStringLiteral("Camera"), QStringLiteral("Shows you in the floating bubble")), 12);
    add(makeRow(micKey, QStringLiteral("mic.fill"), QStringLiteral("Microphone"), QStringLiteral("Records your voice-over")), 12);
    add(makeRow(screenKey, QStringLiteral("rectangle.dashed.badge.record"), QStringLiteral("Screen Recording"),
                // Where the desktop asks in a dialog of its own, the user is told before it opens.
                m_permissions.asksForScreenCaptureInDialog()
                    ? QStringLiteral("Captures your screen. Allow opens your desktop's dialog to choose what to share.")
                    : QStringLiteral("Captures your screen")),
        12);
    // Wrapped rather than cut off, and holding its two lines while empty, so the window does
    // not jump when the note appears.
    m_relaunchNote = new QLabel;
    m_relaunchNote->setFont(systemFont(11.5));
    QPalette notePalette = m_relaunchNote->palette();
    notePalette.setColor(QPalette::WindowText, Brand::pink());
    m_relaunchNote->setPalette(notePalette);
    m_relaunchNote->setWordWrap(true);
    m_relaunchNote->setAlignment(Qt::AlignCenter);
    m_relaunchNote->setFixedWidth(rowWidth);
    m_relaunchNote->setMinimumHeight(2 * m_relaunchNote->fontMetrics().lineSpacing());
    add(m_relaunchNote, 12);
    m_doneButton = new PillButton(QStringLiteral("Start using ") + Brand::name, Brand::accent(), QString(), 38, 13.5);
    m_doneButton->setFixedWidth(rowWidth);
    connect(m_doneButton, &QAbstractButton::clicked, this, &PermissionsWindow::doneTapped);
    add(m_doneButton, 0);
    column->addStretch(1);

    auto* closeButton = new WindowCloseButton(this);
    setTabOrder(m_rows[cameraKey].button, m_rows[micKey].button);
    setTabOrder(m_rows[micKey].button, m_rows[screenKey].button);
    setTabOrder(m_rows[screenKey].button, m_doneButton);
    setTabOrder(m_doneButton, closeButton);
    WindowKeys* keys = WindowKeys::of(this);
    keys->setDefaultButton(m_doneButton);
    keys->setEscapeAction([this] { close(); });
    m_doneButton->setFocus();

    column->activate();
    const QSize natural(windowWidth, std::max(windowHeight, column->sizeHint().height() + 36 + 26));
    const QScreen* screen = QGuiApplication::primaryScreen();
    setFixedSize(screen ? ScreenFit::fixedSize(natural, screen->availableGeometry(), *scroll) : natural);
}

QWidget* PermissionsWindow::makeRow(const QString& key, const QString& symbolName, const QString& title, const QString& detail) {
    auto* row = new RowBackground;
    row->setFixedWidth(rowWidth);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);

    auto* icon = new QLabel;
    icon->setFixedWidth(28);
    icon->setAlignment(Qt::AlignCenter);
    if (const Symbol glyph = symbol(symbolName, 16, QFont::DemiBold))
        icon->setPixmap(glyph.pixmap(Brand::accent(), devicePixelRatioF()));
    // The row's title says what the symbol shows.
    setAccessibleKind(icon, AccessibleKind::Decoration);

    auto* text = new QWidget;
    auto* textColumn = new QVBoxLayout(text);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(1);
    textColumn->addWidget(makeLabel(title, 13, QFont::DemiBold, primaryLabelColor()), 0, Qt::AlignLeft);
    // Wrapped: a detail is never cut off.
    auto* detailLabel = new QLabel(detail);
    detailLabel->setWordWrap(true);
    detailLabel->setFont(systemFont(11.5));
    QPalette detailColour = detailLabel->palette();
    detailColour.setColor(QPalette::WindowText, secondaryLabelColor());
    detailLabel->setPalette(detailColour);
    textColumn->addWidget(detailLabel);

    Label* status = makeLabel(QString(), 12, QFont::DemiBold, systemGreen());
    auto* button = new QPushButton(QStringLiteral("Allow"));
    button->setObjectName(key);
    button->setFont(systemFont(12.5));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QAbstractButton::clicked, this, [this, button] { allowTapped(button->objectName()); });

    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(status, 0, Qt::AlignVCenter);
    layout->addWidget(button, 0, Qt::AlignVCenter);

    m_rows[key] = Row{status, button};
    return row;
}

// An unknown key yields an empty view instead of adding a row, as operator[] on the map would.
PermissionsWindow::RowView PermissionsWindow::row(const QString& key) const {
    const auto found = m_rows.find(key);
    if (found == m_rows.end())
        return {};
    return {found->second.status, found->second.button};
}

// Reads all permissions anew and rewrites every row, so it can be called at any time and in any
// order with the user's actions. It only changes the display and requests nothing.
void PermissionsWindow::refresh() {
    const PermissionStatus camera = m_permissions.authorizationStatus(MediaKind::video);
    const PermissionStatus mic = m_permissions.authorizationStatus(MediaKind::audio);
    const bool screen = m_permissions.screenCaptureGranted();
    // A desktop that asks in a dialog of its own applies the answer at once: no relaunch there.
    const bool relaunchPath = m_screenRequested && !m_permissions.asksForScreenCaptureInDialog();

    // The system is asked only while the answer is undetermined. After that the user has to change
    // it in the settings, so a denied camera shows "Open Settings", matching what allowTapped()
    // does.
    const auto deviceTitle = [](PermissionStatus status) {
        return status == PermissionStatus::notDetermined ? QStringLiteral("Allow") : QStringLiteral("Open Settings");
    };
    struct State {
        const QString& key;
        bool granted;
        QString buttonTitle;
    };
    const State states[] = {
        {cameraKey, camera == PermissionStatus::authorized, deviceTitle(camera)},
        {micKey, mic == PermissionStatus::authorized, deviceTitle(mic)},
        {screenKey, screen, relaunchPath ? QStringLiteral("Relaunch") : QStringLiteral("Allow")},
    };
    for (const State& state : states) {
        const auto found = m_rows.find(state.key);
        if (found == m_rows.end())
            continue;
        const Row& row = found->second;
        row.status->setText(state.granted ? QStringLiteral("✓ Allowed") : QString());
        // A granted row shows its status in place of the button. If the permission is withdrawn
        // later, the next refresh brings the button back.
        row.button->setHidden(state.granted);
        row.button->setText(state.buttonTitle);
    }
    // The note needs both conditions: screen capture still missing and a request already made on a
    // desktop where a relaunch is required. Otherwise it is emptied but keeps its space.
    m_relaunchNote->setText(!screen && relaunchPath ? relaunchHint : QString());
}

void PermissionsWindow::allowTapped(const QString& key) {
    if (key == cameraKey || key == micKey) {
        const MediaKind kind = key == cameraKey ? MediaKind::video : MediaKind::audio;
        if (m_permissions.authorizationStatus(kind) == PermissionStatus::notDetermined)
            m_permissions.requestAccess(kind);
        else
            m_permissions.openSettingsPage(anchorFor(key));
    } else if (key == screenKey && m_permissions.asksForScreenCaptureInDialog()) {
        // The desktop's dialog is an ordinary window, so it opens below this floating one, where
        // its buttons cannot be reached: this window steps aside until the answer comes.
        const bool shown = isVisible();
        hide();
        QPointer<PermissionsWindow> self(this);
        m_permissions.obtainScreenCaptureConsent(0, [self, shown](ScreenConsent, const Error&, std::optional<uint32_t>) {
            if (!self)
                return;
            if (shown)
                self->show();
            self->refresh();
        });
    } else if (key == screenKey) {
        if (m_screenRequested) {
            relaunch();
        } else {
            m_screenRequested = true;
            if (!m_permissions.requestScreenCapture())
                m_permissions.openSettingsPage(SettingsPages::screenCapture);
        }
    }
    refresh();
}

// Finishing is possible without any permission granted: onboarding is recorded as done regardless
// of the rows.
void PermissionsWindow::doneTapped() {
    Prefs::setOnboarded(true);
    m_timer.stop();
    close();
}

// Covers every way of closing, including Escape and the close button, neither of which passes
// through doneTapped().
void PermissionsWindow::closeEvent(QCloseEvent* event) {
    m_timer.stop();
    QWidget::closeEvent(event);
}

// Replaces the two steps of relaunch(), which by default start a new instance and quit this one.
// An empty function skips its step.
void PermissionsWindow::setRelaunchHooks(std::function<bool()> start, std::function<void()> quit) {
    m_startRelaunch = std::move(start);
    m_quit = std::move(quit);
}

void PermissionsWindow::relaunch() {
    // A shell that did not start changes nothing: the application quits all the same.
    if (m_startRelaunch)
        m_startRelaunch();
    // Quitting comes second, as the new start has to be arranged while this process is still
    // running.
    if (m_quit)
        m_quit();
}

#include "windows/overlays/RecordingBar.h"

#include "ui/UI.h"
#include "ui/Accessibility.h"
#include "windows/overlays/LevelMeter.h"
#include "windows/overlays/RecordingDot.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

namespace {
// "Pause (Ctrl+Alt+P)", or just "Pause" where no hot key is bound.
QString tip(const QString& action, const std::optional<QString>& shortcut) {
    return shortcut ? QStringLiteral("%1 (%2)").arg(action, *shortcut) : action;
}
} // namespace

RecordingBar::RecordingBar(QScreen* screen, FloatingWindows& windows)
    : QWidget(nullptr) {
    setWindowTitle(Brand::name);
    const bool translucent = windows.system().compositorRunning();
    windows.makeFloating(this, WindowLevel::Status,
                       translucent
                           ? FloatingOptions(FloatingOption::NonActivating | FloatingOption::Translucent)
                           : FloatingOptions(FloatingOption::NonActivating));
    applyDarkPalette(this);
    // The bar never becomes the active window, and Qt shows tool-tips only in the active one:
    // without this its symbol-only buttons would never say what they do.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    if (screen)
        setScreen(screen);
    setGeometry(frameFor(screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900)));
    setFixedSize(kWidth, kHeight);

    HudBackground* background = hudBackground(25, translucent);
    pin(background, this);

    m_dot = new RecordingDot;
    m_dot->setColor(Brand::record());
    m_dot->setAccessibleName(QStringLiteral("Recording"));
    m_timeLabel = makeLabel(QStringLiteral("00:00"), 15, QFont::DemiBold, Qt::white);
    m_timeLabel->setFont(monospacedDigitFont(15, QFont::DemiBold));
    m_timeLabel->setFixedWidth(60);
    m_meter = new LevelMeter;
    auto* separator = new QWidget;
    separator->setFixedSize(1, 22);
    separator->setAutoFillBackground(true);
    QPalette sp = separator->palette();
    sp.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.18f));
    separator->setPalette(sp);

    m_pauseButton = new IconButton(QStringLiteral("pause.fill"), QString());
    m_stopButton = new IconButton(QStringLiteral("stop.fill"), QString(), Brand::record());
    m_restartButton = new IconButton(QStringLiteral("arrow.counterclockwise"),
                                     QStringLiteral("Restart (moves this take to the Trash)"));
    m_discardButton =
        new IconButton(QStringLiteral("trash"), QStringLiteral("Discard (moves the take to the Trash)"));
    m_cameraButton = new IconButton(QStringLiteral("video.fill"), QStringLiteral("Show / hide camera"));

    auto* row = new QHBoxLayout(background);
    row->setContentsMargins(18, 10, 12, 10);
    row->setSpacing(0);
    struct Item {
        QWidget* view;
        int gapAfter;
    };
    const Item items[] = {{m_dot, 10},          {m_timeLabel, 6},    {m_meter, 12},
                          {separator, 10},      {m_stopButton, 6},   {m_pauseButton, 6},
                          {m_restartButton, 6}, {m_cameraButton, 6}, {m_discardButton, 0}};
    for (const Item& item : items) {
        row->addWidget(item.view, 0, Qt::AlignVCenter);
        if (item.gapAfter)
            row->addSpacing(item.gapAfter);
    }
    row->addStretch(1);

    setHotKeyTexts(HotKeyTexts::preferred());

    connect(m_stopButton, &IconButton::clicked, this, &RecordingBar::stopTapped);
    connect(m_pauseButton, &IconButton::clicked, this, &RecordingBar::pauseTapped);
    connect(m_restartButton, &IconButton::clicked, this, &RecordingBar::restartTapped);
    connect(m_cameraButton, &IconButton::clicked, this, &RecordingBar::cameraTapped);
    connect(m_discardButton, &IconButton::clicked, this, &RecordingBar::discardTapped);

    // A child of the bar: it cannot outlive it.
    m_blink = new QTimer(this);
    m_blink->setInterval(kBlinkIntervalMs);
    connect(m_blink, &QTimer::timeout, this, &RecordingBar::blinkTick);
    m_blink->start();
}

RecordingBar::~RecordingBar() = default;

void RecordingBar::setHotKeyTexts(const HotKeyTexts& texts) {
    m_hotKeys = texts;
    updateToolTips();
}

// Depends on both the paused flag and the hot keys, so it has to run after either one changes.
void RecordingBar::updateToolTips() {
    m_pauseButton->setToolTip(
        tip(m_isPausedUI ? QStringLiteral("Resume") : QStringLiteral("Pause"), m_hotKeys.pauseResume));
    m_stopButton->setToolTip(tip(QStringLiteral("Stop & save"), m_hotKeys.startStop));
}

// Centred horizontally, with its bottom edge 24 px above the end of the available area. For 1440 ×
// 900 at the origin, x is 720 - 165 = 555 and y is 900 - 24 - 50 = 826. The area's own origin is
// added, so screens that do not start at 0,0 work too.
QRect RecordingBar::frameFor(const QRect& available) {
    const int x = available.x() + available.width() / 2 - kWidth / 2;
    const int y = available.y() + available.height() - 24 - kHeight;
    return QRect(x, y, kWidth, kHeight);
}

// Keeps two views of one object: the interface pointer to call through and a QPointer that turns
// null when the object is destroyed. A delegate that is not a QObject trips the assertion in debug
// builds; where assertions are compiled out, barDelegate() returns null and the clicks go nowhere.
// Passing null detaches the delegate.
void RecordingBar::setBarDelegate(RecordingBarDelegate* delegate) {
    m_delegate = delegate;
    m_delegateObject = dynamic_cast<QObject*>(delegate);
    Q_ASSERT_X(!delegate || m_delegateObject, "RecordingBar", "the bar delegate must be a QObject");
}

// The raw pointer is not cleared when the delegate dies, so callers must come through here and not
// read m_delegate themselves.
RecordingBarDelegate* RecordingBar::barDelegate() const {
    return m_delegateObject ? m_delegate : nullptr;
}

void RecordingBar::update(double elapsed, bool paused, bool cameraVisible) {
    m_timeLabel->setText(formatDuration(elapsed));
    if (paused != m_isPausedUI) {
        m_isPausedUI = paused;
        m_pauseButton->setSymbol(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
        updateToolTips();
        m_dot->setColor(paused ? systemYellow() : Brand::record());
        m_dot->setAlpha(1.0);
        // The dot's colour says it on screen; a screen reader is told in words.
        m_dot->setAccessibleName(paused ? QStringLiteral("Paused") : QStringLiteral("Recording"));
        announce(this, paused ? QStringLiteral("Recording paused") : QStringLiteral("Recording resumed"));
    }
    const QString camera = cameraVisible ? QStringLiteral("video.fill") : QStringLiteral("video.slash.fill");
    if (m_cameraButton->symbolName() != camera)
        m_cameraButton->setSymbol(camera);
}

void RecordingBar::setMicLevel(float level) {
    m_meter->setLevel(level);
}

// Belongs after the last update(), which would write the elapsed time over this text. Nothing here
// enables the buttons again.
void RecordingBar::setSaving() {
    m_timeLabel->setText(QStringLiteral("Saving…"));
    for (IconButton* b : {m_stopButton, m_pauseButton, m_restartButton, m_cameraButton, m_discardButton})
        b->setEnabled(false);
}

// Alternates between 1.0 and 0.25, with 0.5 as the dividing line. At 600 ms a step, one full blink
// takes 1.2 s. The timer keeps running during a pause and its ticks are ignored, so resuming needs
// no restart.
void RecordingBar::blinkTick() {
    if (m_isPausedUI)
        return;
    m_dot->setAlpha(m_dot->alpha() > 0.5 ? 0.25 : 1.0);
}

bool RecordingBar::isBlinking() const {
    return m_blink && m_blink->isActive() && !m_isPausedUI;
}

// Each button handler passes its delegate method here, so the check for a live delegate sits in
// one place. No member is touched after the call.
void RecordingBar::send(void (RecordingBarDelegate::*operation)()) {
    if (RecordingBarDelegate* d = barDelegate())
        (d->*operation)();
}

void RecordingBar::stopTapped() {
    send(&RecordingBarDelegate::barStop);
}
void RecordingBar::pauseTapped() {
    send(&RecordingBarDelegate::barPauseResume);
}
void RecordingBar::restartTapped() {
    send(&RecordingBarDelegate::barRestart);
}
void RecordingBar::discardTapped() {
    send(&RecordingBarDelegate::barDiscard);
}
void RecordingBar::cameraTapped() {
    send(&RecordingBarDelegate::barToggleCamera);
}

void RecordingBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The bar comes with each take: the start a screen reader user waits for after the count.
    announce(this, m_isPausedUI ? QStringLiteral("Recording paused") : QStringLiteral("Recording started"));
}

// Closing does not by itself destroy the widget, so the timer is stopped here. Nothing starts it
// again, and a bar shown after closing would not blink.
void RecordingBar::closeEvent(QCloseEvent* event) {
    if (m_blink)
        m_blink->stop();
    QWidget::closeEvent(event);
}

// Remembers where inside the bar it was grabbed. With the bar at 555,826 and a press at 600,840
// the offset is 45,14; moving the pointer to 700,800 then puts the bar at 655,786. Global
// coordinates are needed because local ones shift as the bar moves.
void RecordingBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
    }
}

void RecordingBar::mouseMoveEvent(QMouseEvent* event) {
    // The held buttons are checked as well as the flag, so a drag whose release never arrived does
    // not leave the bar following the pointer.
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
}

void RecordingBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

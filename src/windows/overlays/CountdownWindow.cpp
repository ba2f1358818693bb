#include "windows/overlays/CountdownWindow.h"

#include "platform/base/MainQueue.h"
#include "ui/Accessibility.h"
#include "ui/UI.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

namespace {
constexpr int kFadeInMs = 150;
constexpr int kPulseMs = 350;
constexpr int kStackOffsetY = 4; // the two lines sit a little below the centre
} // namespace

CountdownWindow::CountdownWindow(QScreen* screen, FloatingWindows& windows)
    : QWidget(nullptr) {
    setWindowTitle(Brand::name);
    const bool translucent = windows.system().compositorRunning();
    windows.makeFloating(this, WindowLevel::ScreenSaver,
                       translucent
                           ? FloatingOptions(FloatingOption::NonActivating | FloatingOption::Translucent)
                           : FloatingOptions(FloatingOption::NonActivating));
    applyDarkPalette(this);
    if (screen)
        setScreen(screen);
    setGeometry(frameFor(screen ? screen->geometry() : QRect(0, 0, 1440, 900)));
    setFixedSize(kDiameter, kDiameter);

    m_background = hudBackground(kDiameter / 2.0, translucent);
    pin(m_background, this);

    m_stack = new QWidget(m_background);
    auto* column = new QVBoxLayout(m_stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(-4);
    m_label = makeLabel(QStringLiteral("3"), 92, QFont::Bold, Qt::white);
    m_label->setAlignment(Qt::AlignCenter);
    auto* hint =
        makeLabel(QStringLiteral("click to cancel"), 11, QFont::Normal, QColor::fromRgbF(1, 1, 1, 0.6f));
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(m_label, 0, Qt::AlignHCenter);
    column->addWidget(hint, 0, Qt::AlignHCenter);

    // The digit's own alpha pulses (a graphics effect would not survive the window's shaping).
    m_pulse = new QVariantAnimation(this);
    m_pulse->setDuration(kPulseMs);
    m_pulse->setStartValue(0.2);
    m_pulse->setEndValue(1.0);
    connect(m_pulse, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_label->setTextColor(QColor::fromRgbF(1, 1, 1, v.toFloat())); });
    m_fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_fade->setDuration(kFadeInMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
}

CountdownWindow::~CountdownWindow() = default;

QRect CountdownWindow::frameFor(const QRect& g) {
    const QPoint middle(g.x() + g.width() / 2, g.y() + g.height() / 2);
    return QRect(middle.x() - kDiameter / 2, middle.y() - kDiameter / 2, kDiameter, kDiameter);
}

void CountdownWindow::run(int from, std::function<void(bool)> done) {
    m_onDone = std::move(done);
    delete m_timer.data();
    showDigit(from);
    setWindowOpacity(0.0);
    QWidget::show();
    raise();
    announce(this, QString::number(from));
    m_fade->stop();
    m_fade->start();
    // The badge never takes focus, so Escape reaches it only through a grab. Taken only when
    // Lumora is the active application (a start from the panel): a start by hot key from
    // another application leaves that application its keys.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        grabKeyboard();
        m_grabbedKeys = true;
    }

    // The remaining count belongs to the running timer.
    auto* timer = new QTimer(this);
    timer->setInterval(m_tickMs);
    connect(timer, &QTimer::timeout, this, [this, timer, remaining = from]() mutable {
        remaining -= 1;
        if (remaining <= 0) {
            timer->stop();
            finish(false);
            return;
        }
        showDigit(remaining);
    });
    m_timer = timer;
    timer->start();
}

void CountdownWindow::showDigit(int digit) {
    m_label->setText(QString::number(digit));
    resizeEvent(nullptr);
    pulse();
    // The badge never takes focus: readers are told each digit as it comes.
    if (isVisible())
        announce(this, QString::number(digit));
    emit digitShown(digit);
}

void CountdownWindow::pulse() {
    // A new pulse replaces the one still running.
    m_pulse->stop();
    m_label->setTextColor(QColor::fromRgbF(1, 1, 1, 0.2f));
    m_pulse->start();
}

void CountdownWindow::cancelTapped() {
    if (m_timer)
        m_timer->stop();
    finish(true);
}

void CountdownWindow::finish(bool cancelled) {
    // Taken out first: a late click, or a second one, finds nothing to call.
    std::function<void(bool)> done = std::move(m_onDone);
    m_onDone = nullptr;
    if (std::exchange(m_grabbedKeys, false))
        releaseKeyboard();
    hide();
    // Called from the main loop, not from inside the timer's or the click's handler: the owner
    // usually drops this window in the callback.
    if (done)
        MainQueue::post([done = std::move(done), cancelled] { done(cancelled); });
}

qreal CountdownWindow::digitAlpha() const {
    return m_label->textColor().alphaF();
}

bool CountdownWindow::isCounting() const {
    return m_timer && m_timer->isActive();
}

void CountdownWindow::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void CountdownWindow::mouseReleaseEvent(QMouseEvent* event) {
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        cancelTapped();
}

void CountdownWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_onDone) {
        cancelTapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CountdownWindow::resizeEvent(QResizeEvent*) {
    m_stack->layout()->activate();
    const QSize s = m_stack->sizeHint();
    m_stack->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2 + kStackOffsetY, s.width(),
                         s.height());
}

#include "windows/review/Scrubber.h"

#include "ui/FocusRing.h"
#include "ui/Format.h"
#include "ui/Palette.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
constexpr qreal kKnob = 12;
constexpr qreal kTrackHeight = 4;
constexpr double kKeyStepSeconds = 5;
constexpr double kFineKeyStepSeconds = 1;
} // namespace

Scrubber::Scrubber(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Playback position, seconds"));
    installAccessibility();
}

double Scrubber::accessibleStep() const { return kFineKeyStepSeconds; }

QString Scrubber::accessibleValueText() const {
    return formatDuration(m_position) + QStringLiteral(" of ") + formatDuration(m_duration);
}

void Scrubber::seekTo(double seconds) {
    if (m_duration <= 0)
        return;
    double low = m_kept ? m_kept->first : 0.0;
    double high = m_kept ? m_kept->second : m_duration;
    m_position = std::clamp(seconds, low, high);
    update();
    accessibleValueChanged(this);
    emit seekRequested(m_position);
}

void Scrubber::keyPressEvent(QKeyEvent* event) {
    const double step = event->modifiers() & Qt::ShiftModifier ? kFineKeyStepSeconds : kKeyStepSeconds;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        seekTo(m_position - step);
        return;
    case Qt::Key_Right:
    case Qt::Key_Up:
        seekTo(m_position + step);
        return;
    case Qt::Key_Home:
        seekTo(0);
        return;
    case Qt::Key_End:
        seekTo(m_duration);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void Scrubber::setKeptRange(double start, double end) {
    m_kept = std::make_pair(std::clamp(start, 0.0, m_duration), std::clamp(end, 0.0, m_duration));
    update();
}

void Scrubber::setDuration(double seconds) {
    m_duration = std::max(0.0, seconds);
    update();
}

void Scrubber::setPosition(double seconds) {
    if (m_dragging)
        return;
    const bool moved = m_position != std::clamp(seconds, 0.0, m_duration);
    m_position = std::clamp(seconds, 0.0, m_duration);
    update();
    if (moved && hasFocus())
        accessibleValueChanged(this);
}

QRectF Scrubber::track() const {
    // The inset of half a knob on each side keeps the knob inside the widget at both ends; the
    // minimum width of 1 keeps timeAt from dividing by zero.
    return QRectF(kKnob / 2, (height() - kTrackHeight) / 2, std::max<qreal>(1, width() - kKnob), kTrackHeight);
}

double Scrubber::timeAt(int x) const {
    QRectF t = track();
    // With a width of 212 the track runs from 6 to 206, so x = 106 gives half the duration and
    // anything left of 6 gives 0.
    return m_duration * std::clamp((x - t.left()) / t.width(), 0.0, 1.0);
}

void Scrubber::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF t = track();
    painter.setPen(Qt::NoPen);
    const auto xAt = [&](double seconds) {
        return t.left() + (m_duration > 0 ? t.width() * seconds / m_duration : 0);
    };
    // Outside a trim the track is faint: only the kept part plays and exports.
    painter.setBrush(QColor::fromRgbF(1, 1, 1, m_kept ? 0.10f : 0.25f));
    painter.drawRoundedRect(t, kTrackHeight / 2, kTrackHeight / 2);
    if (m_kept) {
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.25f));
        painter.drawRect(
            QRectF(QPointF(xAt(m_kept->first), t.top()), QPointF(xAt(m_kept->second), t.bottom())));
    }
    QRectF played = t;
    played.setRight(xAt(m_position));
    if (m_kept)
        played.setLeft(std::min(xAt(m_kept->first), played.right()));
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.9f));
    painter.drawRoundedRect(played, kTrackHeight / 2, kTrackHeight / 2);
    if (m_kept) {
        painter.setBrush(systemYellow());
        for (double edge : {m_kept->first, m_kept->second})
            painter.drawRoundedRect(QRectF(xAt(edge) - 1.5, t.center().y() - 6, 3, 12), 1.5, 1.5);
    }
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(played.right(), t.center().y()), kKnob / 2, kKnob / 2);
    if (showsFocusRing(this))
        drawFocusRing(painter, QRectF(rect()), height() / 2.0);
}

void Scrubber::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_duration <= 0)
        return;
    pointerTookFocus(this);
    m_dragging = true;
    m_position = timeAt(event->position().toPoint().x());
    update();
    emit seekRequested(m_position);
}

void Scrubber::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging)
        return;
    m_position = timeAt(event->position().toPoint().x());
    update();
    emit seekRequested(m_position);
}

void Scrubber::mouseReleaseEvent(QMouseEvent*) { m_dragging = false; }

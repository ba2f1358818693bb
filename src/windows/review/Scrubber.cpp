/*
 * Draws a time line and turns left-button presses and drags into seek requests, converting between
 * seconds and pixels over one shared track rectangle. The duration has to be set before the
 * position and the kept range, because both are clamped to it when they arrive. During a drag the
 * mouse owns the position, and setPosition is ignored until a button is released.
 */
#include "windows/review/Scrubber.h"

#include "ui/Palette.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
constexpr qreal kKnob = 12;
constexpr qreal kTrackHeight = 4;
} // namespace

Scrubber::Scrubber(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Playback position"));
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
    // Without this, updates during playback would pull the knob away from the pointer between two
    // mouse moves.
    if (m_dragging)
        return;
    m_position = std::clamp(seconds, 0.0, m_duration);
    update();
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
    // The fill starts at the kept start, or at the knob when the position lies before it, so its
    // width can't turn negative.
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
}

void Scrubber::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_duration <= 0)
        return;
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

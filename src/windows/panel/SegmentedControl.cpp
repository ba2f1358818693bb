#include "windows/panel/SegmentedControl.h"

#include "windows/panel/SegmentedControlAccessible.h"

#include "ui/Brand.h"
#include "ui/FocusRing.h"
#include "ui/Palette.h"
#include "ui/Symbol.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <utility>

SegmentedControl::SegmentedControl(QList<Segment> segments, qreal symbolSize, QWidget* parent)
    : QWidget(parent), m_segments(std::move(segments)), m_symbolSize(symbolSize) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(systemFont(12, QFont::Medium));
    // Has to be in place before a screen reader asks for this widget, or it would get a plain
    // widget interface without segments.
    SegmentedControlAccessible::installFactory();
}

void SegmentedControl::setSelectedSegment(int index) {
    const int selected = index >= 0 && index < segmentCount() ? index : -1;
    if (selected == m_selected)
        return;
    // The new index is stored before accessibility is told, because assistive technologies read
    // the state back from the control.
    const int previous = std::exchange(m_selected, selected);
    update();
    SegmentedControlAccessible::selectionChanged(this, previous, selected);
}

QString SegmentedControl::segmentName(int index) const {
    if (index < 0 || index >= segmentCount())
        return {};
    const Segment& s = m_segments[index];
    return s.toolTip.isEmpty() ? s.label : s.toolTip;
}

QRect SegmentedControl::segmentRect(int index) const {
    if (index < 0 || index >= segmentCount())
        return {};
    // Segments share the width equally; rounding leftovers go to the last ones.
    const int left = width() * index / segmentCount();
    // Each right edge is computed like the next segment's left edge, so there are no gaps or
    // overlaps: 100 pixels over 3 segments give edges 0, 33, 66 and 100, hence widths 33, 33 and
    // 34.
    const int right = width() * (index + 1) / segmentCount();
    return QRect(left, 0, right - left, height());
}

int SegmentedControl::segmentAt(const QPoint& position) const {
    for (int i = 0; i < segmentCount(); ++i)
        if (segmentRect(i).contains(position))
            return i;
    return -1;
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const Segment& s : m_segments)
        widest = std::max(widest, s.symbolName.isEmpty() ? metrics.horizontalAdvance(s.label) : qRound(m_symbolSize * 1.6));
    // The widest content sets the width of all segments: with a widest label of 40 pixels, three
    // segments ask for (40 + 16) * 3 = 168.
    return QSize((widest + 16) * std::max(1, segmentCount()), 24);
}

bool SegmentedControl::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = segmentAt(help->pos());
        if (index >= 0 && !m_segments[index].toolTip.isEmpty())
            QToolTip::showText(help->globalPos(), m_segments[index].toolTip, this, segmentRect(index));
        else
            QToolTip::hideText();
        // Handled even when there is no tip, so the event does not travel on to the parent widget.
        return true;
    }
    return QWidget::event(event);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, isEnabled() ? 0.10f : 0.05f));
    p.drawRoundedRect(track, 6, 6);

    for (int i = 0; i < segmentCount(); ++i) {
        const QRectF cell = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
        if (i == m_selected) {
            p.setBrush(QColor::fromRgbF(1, 1, 1, isEnabled() ? 0.26f : 0.12f));
            p.drawRoundedRect(cell, 4.5, 4.5);
        } else if (i > 0 && i - 1 != m_selected) {
            // A separator appears only between two unselected neighbours. With segment 1 of four
            // selected, just the line left of segment 3 is drawn.
            p.setPen(QPen(separatorColor(), 1));
            const qreal x = segmentRect(i).left() + 0.5;
            p.drawLine(QPointF(x, 6), QPointF(x, height() - 6));
            p.setPen(Qt::NoPen);
        }
        QColor ink = i == m_selected ? QColor(Qt::white) : primaryLabelColor();
        if (!isEnabled())
            ink.setAlphaF(ink.alphaF() * 0.45f);
        const Segment& s = m_segments[i];
        const Symbol glyph = s.symbolName.isEmpty() ? Symbol() : symbol(s.symbolName, m_symbolSize, QFont::DemiBold);
        // A symbol that could not be found falls back to the label, as does a segment without a
        // symbol name.
        if (glyph) {
            const QSizeF size = glyph.size();
            glyph.paint(p, QRectF(cell.center() - QPointF(size.width() / 2, size.height() / 2), size), ink);
        } else {
            p.setPen(ink);
            p.drawText(cell, Qt::AlignCenter, s.label);
            p.setPen(Qt::NoPen);
        }
    }
    if (showsFocusRing(this))
        drawFocusRing(p, QRectF(rect()), 6);
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    pointerTookFocus(this);
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = segmentAt(event->position().toPoint());
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    // Reset on any release, so a press is used at most once. Releasing over a different segment
    // than the one pressed cancels the click.
    const int pressed = std::exchange(m_pressed, -1);
    if (event->button() == Qt::LeftButton && pressed >= 0 && pressed == segmentAt(event->position().toPoint()))
        choose(pressed);
}

// The selection stops at both ends instead of wrapping. With nothing selected (-1), Right picks
// segment 0 and Left falls through to the base class, as do unused keys.
void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left && m_selected > 0)
        choose(m_selected - 1);
    else if (event->key() == Qt::Key_Right && m_selected + 1 < segmentCount())
        choose(m_selected + 1);
    else
        QWidget::keyPressEvent(event);
}

void SegmentedControl::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // After Qt tells readers that the group took the focus, which it does once this returns.
    QMetaObject::invokeMethod(
        this, [this] {
            if (hasFocus())
                SegmentedControlAccessible::focusMoved(this);
        },
        Qt::QueuedConnection);
}

void SegmentedControl::choose(int index) {
    if (!isEnabled() || index < 0 || index >= segmentCount())
        return;
    // Selecting first lets receivers of the signal read the new selection. The signal is sent even
    // if the segment was already selected.
    setSelectedSegment(index);
    emit segmentTapped(index);
}

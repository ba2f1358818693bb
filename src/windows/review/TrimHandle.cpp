#include "windows/review/TrimHandle.h"

#include "ui/FocusRing.h"
#include "ui/Format.h"

#include <QKeyEvent>
#include <QPainter>

TrimHandle::TrimHandle(TrimTrack* track, TrimTrack::Handle handle)
    : QWidget(track), m_track(track), m_handle(handle) {
    setFocusPolicy(Qt::TabFocus);
    // The track hit-tests the pointer itself, handles and all.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(handle == TrimTrack::Handle::In ? QStringLiteral("Trim start, seconds")
                                                      : QStringLiteral("Trim end, seconds"));
    installAccessibility();
}

double TrimHandle::accessibleValue() const {
    return (m_handle == TrimTrack::Handle::In ? m_track->in() : m_track->out()).seconds();
}

double TrimHandle::accessibleMaximum() const { return m_track->duration().seconds(); }

double TrimHandle::accessibleStep() const { return m_track->frameDuration().seconds(); }

void TrimHandle::setAccessibleValue(double seconds) {
    m_track->setHandleTime(m_handle, MediaTime::fromSeconds(seconds, TrimTrack::kTimescale));
}

QString TrimHandle::accessibleValueText() const { return formatDuration(accessibleValue()); }

void TrimHandle::keyPressEvent(QKeyEvent* event) {
    const bool bySecond = event->modifiers() & Qt::ShiftModifier;
    const MediaTime step = bySecond ? MediaTime::fromSeconds(1, TrimTrack::kTimescale) : m_track->frameDuration();
    const MediaTime now = m_handle == TrimTrack::Handle::In ? m_track->in() : m_track->out();
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        m_track->setHandleTime(m_handle, now - step);
        return;
    case Qt::Key_Right:
    case Qt::Key_Up:
        m_track->setHandleTime(m_handle, now + step);
        return;
    case Qt::Key_Home:
        m_track->setHandleTime(m_handle, MediaTime::zero());
        return;
    case Qt::Key_End:
        m_track->setHandleTime(m_handle, m_track->duration());
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TrimHandle::paintEvent(QPaintEvent*) {
    if (!showsFocusRing(this))
        return;
    QPainter painter(this);
    drawFocusRing(painter, QRectF(rect()), 5);
}

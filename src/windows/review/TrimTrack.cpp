#include "windows/review/TrimTrack.h"

#include "ui/Palette.h"
#include "windows/review/TrimHandle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
constexpr qreal kHandleWidth = 12;
// Until the recording's own rate is known.
constexpr int kDefaultFramesPerSecond = 30;
// The focus ring's room around a drawn handle.
constexpr int kRingMargin = 3;
// The handles keep at least this much of the recording between them.
constexpr double kMinimumKept = 0.1;
} // namespace

TrimTrack::TrimTrack(QWidget* parent)
    : QWidget(parent)
    , m_frame(MediaTime::fromSeconds(1.0 / kDefaultFramesPerSecond, kTimescale))
    , m_inHandle(new TrimHandle(this, Handle::In))
    , m_outHandle(new TrimHandle(this, Handle::Out)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(36);
    setTabOrder(m_inHandle, m_outHandle);
}

TrimHandle* TrimTrack::handleWidget(Handle handle) const {
    return handle == Handle::In ? m_inHandle : handle == Handle::Out ? m_outHandle : nullptr;
}

void TrimTrack::setFrameDuration(const MediaTime& frame) {
    if (frame.isValid() && frame.seconds() > 0)
        m_frame = frame;
}

void TrimTrack::setDuration(const MediaTime& duration) {
    m_duration = duration.isValid() ? duration : MediaTime::zero();
    placeHandles();
    update();
}

void TrimTrack::setRange(const MediaTime& in, const MediaTime& out) {
    m_in = in;
    m_out = out;
    placeHandles();
    update();
    emit rangeChanged();
}

void TrimTrack::placeHandles() {
    for (TrimHandle* handle : {m_inHandle, m_outHandle}) {
        handle->setGeometry(handleRect(handle->handle())
                                .toAlignedRect()
                                .adjusted(-kRingMargin, -kRingMargin, kRingMargin, kRingMargin)
                                .intersected(rect()));
        handle->update();
    }
}

void TrimTrack::resizeEvent(QResizeEvent*) { placeHandles(); }

void TrimTrack::setPlayhead(double seconds) {
    m_playhead = seconds;
    update();
}

void TrimTrack::setFilmstripSize(int count) {
    // Every slice becomes a null image again, which paintEvent skips until its picture is set.
    m_filmstrip.assign(size_t(std::max(count, 0)), QImage());
    update();
}

void TrimTrack::setFilmstripPicture(int index, const QImage& picture) {
    if (index < 0 || size_t(index) >= m_filmstrip.size())
        return;
    m_filmstrip[size_t(index)] = picture;
    update();
}

QRectF TrimTrack::track() const {
    // A handle's width is left free on each side, because the handles are drawn outside the kept
    // part and would be cut off at the ends.
    return QRectF(kHandleWidth, 2, std::max<qreal>(1, width() - 2 * kHandleWidth), height() - 4);
}

qreal TrimTrack::xOf(const MediaTime& time) const {
    double total = m_duration.seconds();
    QRectF t = track();
    return t.left() + (total > 0 ? t.width() * std::clamp(time.seconds() / total, 0.0, 1.0) : 0);
}

MediaTime TrimTrack::timeAt(qreal x) const {
    QRectF t = track();
    // Half a pixel of tolerance makes the exact ends reachable. With a width of 424 the track runs
    // from 12 to 412: x = 12.5 gives zero, 411.5 gives the duration itself without rounding, and
    // 112 gives a quarter of the duration.
    if (x <= t.left() + 0.5)
        return MediaTime::zero();
    if (x >= t.right() - 0.5)
        return m_duration;
    return MediaTime::fromSeconds(m_duration.seconds() * (x - t.left()) / t.width(), kTimescale);
}

QRectF TrimTrack::handleRect(Handle handle) const {
    QRectF t = track();
    // The in handle ends where the kept part begins and the out handle starts where it ends, so
    // neither covers a kept picture.
    if (handle == Handle::In)
        return QRectF(xOf(m_in) - kHandleWidth, t.top(), kHandleWidth, t.height());
    return QRectF(xOf(m_out), t.top(), kHandleWidth, t.height());
}

void TrimTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF t = track();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.12f));
    painter.drawRoundedRect(t, 4, 4);
    if (!m_filmstrip.empty()) {
        // The rounded clip applies to the pictures only; it has to be undone before the handles
        // are drawn, as they lie outside the track.
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(t, 4, 4);
        painter.setClipPath(clip);
        qreal slice = t.width() / qreal(m_filmstrip.size());
        for (size_t i = 0; i < m_filmstrip.size(); ++i) {
            const QImage& picture = m_filmstrip[i];
            if (picture.isNull())
                continue;
            QRectF target(t.left() + slice * qreal(i), t.top(), slice, t.height());
            // Cover the slice, cropping the picture's sides.
            QSizeF covered = QSizeF(picture.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
            // The centred part of the picture that fills the slice, in picture pixels. A 160 x 90
            // picture in a 40 x 36 slice scales to 64 x 36, so the source is 160 * 40 / 64 = 100
            // wide, starts at 30 and has the full height.
            QRectF source((picture.width() - picture.width() * target.width() / covered.width()) / 2,
                          (picture.height() - picture.height() * target.height() / covered.height()) / 2,
                          picture.width() * target.width() / covered.width(),
                          picture.height() * target.height() / covered.height());
            painter.drawImage(target, picture, source);
        }
        painter.restore();
    }
    QRectF kept(QPointF(xOf(m_in), t.top()), QPointF(xOf(m_out), t.bottom()));
    // Outside the kept part the pictures are dimmed.
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawRect(QRectF(QPointF(t.left(), t.top()), QPointF(kept.left(), t.bottom())));
    painter.drawRect(QRectF(QPointF(kept.right(), t.top()), QPointF(t.right(), t.bottom())));
    if (m_filmstrip.empty()) {
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.28f));
        painter.drawRect(kept);
    }

    QColor yellow = systemYellow();
    painter.setBrush(yellow);
    QRectF in = handleRect(Handle::In);
    QRectF out = handleRect(Handle::Out);
    painter.drawRoundedRect(in, 4, 4);
    painter.drawRoundedRect(out, 4, 4);
    painter.drawRect(QRectF(kept.left(), t.top(), kept.width(), 3));
    painter.drawRect(QRectF(kept.left(), t.bottom() - 3, kept.width(), 3));
    painter.setBrush(QColor(0, 0, 0, 140));
    for (const QRectF& h : {in, out})
        painter.drawRoundedRect(QRectF(h.center().x() - 1, h.top() + h.height() * 0.3, 2, h.height() * 0.4), 1, 1);

    double total = m_duration.seconds();
    if (total > 0) {
        qreal x = t.left() + t.width() * std::clamp(m_playhead / total, 0.0, 1.0);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(x - 1, t.top() - 2, 2, t.height() + 4));
    }
}

void TrimTrack::mousePressEvent(QMouseEvent* event) {
    QPointF p = event->position();
    QRectF in = handleRect(Handle::In).adjusted(-4, 0, 4, 0);
    QRectF out = handleRect(Handle::Out).adjusted(-4, 0, 4, 0);
    // The grab areas are 4 pixels wider on each side and can overlap when the handles are close;
    // the out handle then wins.
    if (out.contains(p))
        m_dragged = Handle::Out;
    else if (in.contains(p))
        m_dragged = Handle::In;
    else
        m_dragged = Handle::None;
}

void TrimTrack::mouseMoveEvent(QMouseEvent* event) {
    // The pointer is taken as the middle of the handle, while the time belongs to its inner edge,
    // hence half a width to the right for the in handle and to the left for the out handle.
    if (m_dragged != Handle::None)
        moveHandle(m_dragged, m_dragged == Handle::In ? event->position().x() + kHandleWidth / 2
                                                      : event->position().x() - kHandleWidth / 2);
}

void TrimTrack::mouseReleaseEvent(QMouseEvent*) { m_dragged = Handle::None; }

void TrimTrack::moveHandle(Handle handle, qreal x) { setHandleTime(handle, timeAt(x)); }

void TrimTrack::setHandleTime(Handle handle, const MediaTime& time) {
    if (handle == Handle::None)
        return;
    MediaTime gap = MediaTime::fromSeconds(std::min(kMinimumKept, m_duration.seconds()), kTimescale);
    if (handle == Handle::In) {
        MediaTime latest = m_out - gap;
        m_in = compare(time, latest) > 0 ? latest : time;
        if (compare(m_in, MediaTime::zero()) < 0)
            m_in = MediaTime::zero();
    } else {
        MediaTime earliest = m_in + gap;
        m_out = compare(time, earliest) < 0 ? earliest : time;
        if (compare(m_out, m_duration) > 0)
            m_out = m_duration;
    }
    placeHandles();
    update();
    accessibleValueChanged(handleWidget(handle));
    emit rangeChanged();
    emit handleMoved(handle, handle == Handle::In ? m_in : m_out);
}

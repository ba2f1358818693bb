#pragma once

#include "platform/media/MediaTime.h"

#include <QImage>
#include <QWidget>

#include <vector>

class TrimHandle;

// The trimming time line: the kept part framed in yellow between an in and an out handle,
// the rest dimmed. Dragging a handle moves it (never past the other) and reports the time
// under it, so the player can show that frame. Each handle is also a focus stop of its own
// (TrimHandle) that the keyboard moves.
class TrimTrack final : public QWidget {
    Q_OBJECT
public:
    enum class Handle { None, In, Out };
    static constexpr int kTimescale = 600;

    explicit TrimTrack(QWidget* parent = nullptr);

    void setDuration(const MediaTime& duration);
    MediaTime duration() const { return m_duration; }
    void setRange(const MediaTime& in, const MediaTime& out);
    MediaTime in() const { return m_in; }
    MediaTime out() const { return m_out; }
    void setPlayhead(double seconds);
    // Moves a handle to `time`, kept inside the recording and clear of the other handle, and
    // reports it as a drag does.
    void setHandleTime(Handle handle, const MediaTime& time);
    // The keyboard's finest step: one frame of the recording.
    void setFrameDuration(const MediaTime& frame);
    MediaTime frameDuration() const { return m_frame; }
    TrimHandle* handleWidget(Handle handle) const;
    // Pictures shown along the track, `count` slices of equal width.
    void setFilmstripSize(int count);
    void setFilmstripPicture(int index, const QImage& picture);

    // Where a handle is drawn, for hit tests and for tests that drag it.
    QRectF handleRect(Handle handle) const;
    // The time a handle at this horizontal position stands for: the track's ends snap to
    // exactly zero and the duration, so that the whole recording can be selected.
    MediaTime timeAt(qreal x) const;

    QSize sizeHint() const override { return {400, 40}; }

signals:
    void handleMoved(TrimTrack::Handle handle, const MediaTime& time);
    void rangeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF track() const;
    qreal xOf(const MediaTime& time) const;
    void moveHandle(Handle handle, qreal x);
    void placeHandles();

    MediaTime m_duration = MediaTime::zero();
    MediaTime m_in = MediaTime::zero();
    MediaTime m_out = MediaTime::zero();
    double m_playhead = 0;
    std::vector<QImage> m_filmstrip;
    Handle m_dragged = Handle::None;
    MediaTime m_frame;
    TrimHandle* m_inHandle;
    TrimHandle* m_outHandle;
};

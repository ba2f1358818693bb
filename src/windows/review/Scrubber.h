#pragma once

#include <QWidget>

// The player's time line: the played part filled, a knob at the position. Pressing or
// dragging asks to seek there; while dragged it ignores position updates from the player.
class Scrubber final : public QWidget {
    Q_OBJECT
public:
    explicit Scrubber(QWidget* parent = nullptr);

    void setDuration(double seconds);
    void setPosition(double seconds);
    double position() const { return m_position; }
    bool isDragging() const { return m_dragging; }
    // The time under a horizontal position in this widget.
    double timeAt(int x) const;

    QSize sizeHint() const override { return {200, 18}; }

signals:
    void seekRequested(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF track() const;

    double m_duration = 0;
    double m_position = 0;
    bool m_dragging = false;
};

#pragma once

#include "ui/Accessibility.h"

#include <QWidget>

#include <optional>
#include <utility>

// The player's time line: the played part filled, a knob at the position, and after a trim the
// kept part marked between two yellow ticks, the rest faint. Pressing or dragging asks to seek
// there; while dragged it ignores position updates from the player. From the keyboard it is a
// focus stop: the arrow keys seek 5 s (with Shift a second), Home and End to the ends of what
// plays. Screen readers see a slider whose value is the position in seconds.
class Scrubber final : public QWidget, public AccessibleValue {
    Q_OBJECT
public:
    explicit Scrubber(QWidget* parent = nullptr);

    void setDuration(double seconds);
    void setPosition(double seconds);
    double position() const { return m_position; }
    // The trimmed range kept, in seconds.
    void setKeptRange(double start, double end);
    std::optional<std::pair<double, double>> keptRange() const { return m_kept; }
    bool isDragging() const { return m_dragging; }
    // The time under a horizontal position in this widget.
    double timeAt(int x) const;

    QSize sizeHint() const override { return {200, 18}; }

    double accessibleValue() const override { return m_position; }
    double accessibleMinimum() const override { return 0; }
    double accessibleMaximum() const override { return m_duration; }
    double accessibleStep() const override;
    void setAccessibleValue(double seconds) override { seekTo(seconds); }
    QString accessibleValueText() const override;

signals:
    void seekRequested(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF track() const;
    void seekTo(double seconds);

    double m_duration = 0;
    double m_position = 0;
    bool m_dragging = false;
    std::optional<std::pair<double, double>> m_kept;
};

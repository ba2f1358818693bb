#pragma once

#include <QList>
#include <QString>
#include <QWidget>

// A row of equally wide segments of which one is selected, each showing a label or a symbol
// from Lumora's set. A click (or the arrow keys, once tabbed to) selects a segment and reports
// it; setting the selection in code reports nothing. Screen readers see a group of radio
// buttons named after the segments.
class SegmentedControl final : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString label;
        QString symbolName; // drawn at symbolSize when set, instead of the label
        QString toolTip;
    };

    explicit SegmentedControl(QList<Segment> segments, qreal symbolSize = 12, QWidget* parent = nullptr);

    int segmentCount() const { return static_cast<int>(m_segments.size()); }
    const Segment& segment(int index) const { return m_segments.at(index); }
    // -1 when none is selected.
    int selectedSegment() const { return m_selected; }
    // An index outside the segments clears the selection.
    void setSelectedSegment(int index);
    // Selects a segment as a click on it does, and reports it (keyboard, screen readers).
    void choose(int index);
    // The segment's name: its tool-tip, else its label.
    QString segmentName(int index) const;
    QRect segmentRect(int index) const;
    int segmentAt(const QPoint& position) const;

    QSize sizeHint() const override;

signals:
    void segmentTapped(int index);

protected:
    void focusInEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QList<Segment> m_segments;
    qreal m_symbolSize;
    int m_selected = -1;
    int m_pressed = -1;
};

#pragma once

#include <QColor>
#include <QWidget>

// A vertical microphone level bar on a faint track, growing upwards; red above 0.9. Silence
// still shows a 4 % stub so the meter reads as present.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent = nullptr);

    float level() const { return m_level; }
    void setLevel(float level);

    // The bar as drawn for a level in a meter of the given height.
    static QColor barColor(float level);
    static qreal barHeight(float level, qreal height);

    QSize sizeHint() const override { return QSize(6, 22); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level = 0;
};

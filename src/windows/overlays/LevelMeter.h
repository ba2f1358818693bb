#pragma once

#include <QColor>
#include <QWidget>

// A vertical microphone level bar on a faint track, growing upwards; red above 0.9. Silence
// still shows a 4 % stub so the meter reads as present. A negative level means the microphone
// sends no sound at all (not even silence): the track is outlined in yellow, without a bar, and
// the tool tip says so, until a level comes again.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent = nullptr);

    float level() const { return m_level; }
    bool showsNoSound() const { return m_level < 0; }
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

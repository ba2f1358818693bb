#pragma once

#include "ui/Accessibility.h"

#include <QColor>
#include <QWidget>

// A vertical microphone level bar on a faint track, growing upwards; red above 0.9. Silence
// still shows a 4 % stub so the meter reads as present. A negative level means the microphone
// sends no sound at all (not even silence): the track is outlined in yellow, without a bar, and
// the tool tip says so, until a level comes again. Screen readers read it as a level in per
// cent, on demand (it changes too often to be announced).
class LevelMeter : public QWidget, public AccessibleValue {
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

    double accessibleValue() const override;
    double accessibleMinimum() const override { return 0; }
    double accessibleMaximum() const override { return 100; }
    double accessibleStep() const override { return 1; }
    void setAccessibleValue(double) override {}
    QString accessibleValueText() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::ProgressBar; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_level = 0;
};

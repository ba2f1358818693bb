#pragma once

#include <QColor>
#include <QWidget>

// The dark heads-up panel background: a tinted fill with rounded corners. Translucent where a
// compositing manager runs; opaque otherwise, and then, when it fills its window, it also
// shapes the window to its rounded outline so the corners show the desktop.
class HudBackground : public QWidget {
    Q_OBJECT
public:
    // `translucent`: whether a compositor blends the window (WindowSystem::compositorRunning).
    HudBackground(qreal cornerRadius, bool translucent, QWidget* parent = nullptr);

    qreal cornerRadius() const { return m_cornerRadius; }
    bool clipsToShape() const { return m_cornerRadius > 0; }
    // The fill as painted: sRGB 0.08, 0.07, 0.12 at 0.90, or opaque without a compositor.
    QColor fillColor() const;
    void setTranslucent(bool translucent);
    bool isTranslucent() const { return m_translucent; }

    static QColor tint() { return QColor::fromRgbF(0.08f, 0.07f, 0.12f, 0.90f); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void shapeWindow();

    qreal m_cornerRadius;
    bool m_translucent;
};

// Factory: a HudBackground the caller adds its content on top of.
HudBackground* hudBackground(qreal cornerRadius, bool translucent);

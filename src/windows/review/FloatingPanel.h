#pragma once

#include <QWidget>

// The dark translucent rounded panel the player's controls float on, over the picture.
class FloatingPanel final : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget* parent = nullptr);

    // Dark enough that secondary text on it stays legible over a white picture.
    static QColor fillColor() { return QColor::fromRgbF(0.10f, 0.10f, 0.12f, 0.88f); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

#pragma once

#include <QWidget>

// The dark translucent rounded panel the player's controls float on, over the picture.
class FloatingPanel final : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

#pragma once

#include <QAbstractButton>

// An on/off switch: a rounded track with a sliding knob, accent-coloured when on. It keeps its
// natural size in form rows.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

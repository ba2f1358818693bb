#pragma once

#include "windows/panel/ButtonLayout.h"

#include <QAbstractButton>

// The close control of Lumora's frameless windows: a round button with a ×, in the top corner on
// the side where the desktop puts its close buttons (the right unless the desktop says
// otherwise). Lighter under the mouse, a ring when tabbed to. Closing hides the window; its
// owner keeps it.
class WindowCloseButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 24;
    static constexpr int kInset = 8;

    explicit WindowCloseButton(QWidget* window, ButtonLayout::Side side = ButtonLayout::closeSide());

    ButtonLayout::Side side() const { return m_side; }
    // The circle's fill now: faint, lighter while hovered, lighter still while pressed.
    QColor backgroundColor() const;
    QSize sizeHint() const override { return QSize(kSize, kSize); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void place();

    ButtonLayout::Side m_side;
    bool m_hovering = false;
};

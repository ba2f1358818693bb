#pragma once

#include <QAbstractButton>

// The close control of Lumora's frameless windows: a small round button in the top-left
// corner that closes its window (closing hides; the owner keeps the window).
class WindowCloseButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit WindowCloseButton(QWidget* window);

    QSize sizeHint() const override { return QSize(14, 14); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovering = false;
};

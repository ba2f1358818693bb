#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

// Lets a frameless window be moved by dragging any part of it that does not take the click
// itself (its background, labels). Owned by the window.
class BackgroundDrag final : public QObject {
    Q_OBJECT
public:
    static void install(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit BackgroundDrag(QWidget* window);

    QWidget* m_window;
    bool m_dragging = false;
    QPoint m_grabOffset;
};

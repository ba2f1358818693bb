#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QWidget;

// The keys a window answers when its focused control leaves them alone, as in a dialog:
// Return and Enter press the focused push button, or else the window's default button;
// Escape runs the window's cancel action. Owned by the window.
class WindowKeys final : public QObject {
    Q_OBJECT
public:
    // The window's handler, made on first use.
    static WindowKeys* of(QWidget* window);

    void setDefaultButton(QAbstractButton* button) { m_defaultButton = button; }
    QAbstractButton* defaultButton() const { return m_defaultButton; }
    void setEscapeAction(std::function<void()> action) { m_escape = std::move(action); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowKeys(QWidget* window);

    QWidget* m_window;
    QPointer<QAbstractButton> m_defaultButton;
    std::function<void()> m_escape;
};

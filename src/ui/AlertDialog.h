#pragma once

#include <QDialog>
#include <QString>

class PillButton;
class QLabel;
class QPushButton;

// Lumora's own alert: a dark dialog with the title in bold, the message under it, and OK (with
// "Copy Path" beside it when the alert names a file). Wide enough that neither its window title
// in the title bar nor its title line is cut off; the message wraps. The window manager gives
// it a close button only: it cannot be minimised or maximised.
class AlertDialog final : public QDialog {
    Q_OBJECT
public:
    // An empty path leaves out the path line and its button.
    AlertDialog(const QString& title, const QString& message, const QString& path = QString(),
                QWidget* parent = nullptr);

    QString title() const;
    QString message() const;
    QPushButton* okButton() const;
    // Null without a path.
    QPushButton* copyButton() const { return m_copy; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }

    // The room a title bar needs around its title for the window manager's button and margins.
    static constexpr int kTitleBarRoom = 140;
    static constexpr int kMinimumWidth = 380;
    static constexpr int kMaximumWidth = 640;

private:
    int neededWidth() const;

    QLabel* m_title;
    QLabel* m_message;
    PillButton* m_ok;
    QPushButton* m_copy = nullptr;
};

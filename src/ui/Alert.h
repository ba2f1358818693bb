#pragma once

#include <QString>

#include <functional>

class AlertDialog;
class QWidget;

// Tells that a file or folder could not be shown on the desktop and where it is: the lead, then
// the path on a line of its own, and a "Copy Path" button next to OK that puts the path on the
// clipboard. Waits like showAlert, and presented the same way (the message ends with the path).
void showPathAlert(const QString& title, const QString& lead, const QString& path);
// That dialog, not yet shown.
AlertDialog* makePathAlert(const QString& title, const QString& lead, const QString& path,
                           QWidget* parent = nullptr);

// Shows an alert with a title and a message and returns once it is dismissed. Modal to no
// window: the recording's bar and Lumora's other windows stay usable while it is open.
void showAlert(const QString& title, const QString& message);

// The same alert without waiting for it: the caller goes on, and a quit is never held up by it.
void presentAlert(const QString& title, const QString& message);

// Shows the same kind of message without waiting for it: for things the user should know that
// need no answer, told while the application carries on.
void showNotice(const QString& title, const QString& message);

// Replaces how alerts and notices are presented (tests record them instead of showing a dialog).
// An empty function restores the message box.
using AlertPresenter = std::function<void(const QString& title, const QString& message)>;
void setAlertPresenter(AlertPresenter presenter);

#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// Tells that a file or folder could not be shown on the desktop and where it is: the lead, then
// the path on a line of its own, and a "Copy Path" button next to OK that puts the path on the
// clipboard. Modal like showAlert, and presented the same way (the message ends with the path).
void showPathAlert(const QString& title, const QString& lead, const QString& path);
// That message box, not yet shown.
QMessageBox* makePathAlert(const QString& title, const QString& lead, const QString& path,
                           QWidget* parent = nullptr);

// Shows an application-modal alert with a title and a message and returns once it is dismissed.
void showAlert(const QString& title, const QString& message);

// Shows the same kind of message without waiting for it: for things the user should know that
// need no answer, told while the application carries on.
void showNotice(const QString& title, const QString& message);

// Replaces how alerts and notices are presented (tests record them instead of showing a dialog).
// An empty function restores the message box.
using AlertPresenter = std::function<void(const QString& title, const QString& message)>;
void setAlertPresenter(AlertPresenter presenter);

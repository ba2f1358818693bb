#pragma once

#include <QString>

#include <functional>

// Shows an application-modal alert with a title and a message and returns once it is dismissed.
void showAlert(const QString& title, const QString& message);

// Shows the same kind of message without waiting for it: for things the user should know that
// need no answer, told while the application carries on.
void showNotice(const QString& title, const QString& message);

// Replaces how alerts and notices are presented (tests record them instead of showing a dialog).
// An empty function restores the message box.
using AlertPresenter = std::function<void(const QString& title, const QString& message)>;
void setAlertPresenter(AlertPresenter presenter);

#pragma once

#include <QString>

#include <functional>

// Shows an application-modal alert with a title and a message and returns once it is dismissed.
void showAlert(const QString& title, const QString& message);

// Replaces how alerts are presented (tests record them instead of blocking on a dialog).
// An empty function restores the message box.
using AlertPresenter = std::function<void(const QString& title, const QString& message)>;
void setAlertPresenter(AlertPresenter presenter);

#include "ui/Alert.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {
AlertPresenter& presenter() {
    static AlertPresenter p; // main thread only, like every window
    return p;
}

void presentMessageBox(const QString& title, const QString& message) {
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}
} // namespace

void showAlert(const QString& title, const QString& message) {
    if (presenter())
        presenter()(title, message);
    else
        presentMessageBox(title, message);
}

void setAlertPresenter(AlertPresenter p) {
    presenter() = std::move(p);
}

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
void presentNotice(const QString& title, const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::Ok);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
}
} // namespace

void showNotice(const QString& title, const QString& message) {
    if (presenter())
        presenter()(title, message);
    else
        presentNotice(title, message);
}

void showAlert(const QString& title, const QString& message) {
    if (presenter())
        presenter()(title, message);
    else
        presentMessageBox(title, message);
}

void setAlertPresenter(AlertPresenter p) {
    presenter() = std::move(p);
}

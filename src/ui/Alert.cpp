#include "ui/Alert.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <memory>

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
    box.setWindowModality(Qt::WindowModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}
void presentOpenBox(QMessageBox::Icon icon, const QString& title, const QString& message, bool activate) {
    auto* box = new QMessageBox(icon, title, title, QMessageBox::Ok);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    if (activate) {
        box->raise();
        box->activateWindow();
    }
}
} // namespace

void presentAlert(const QString& title, const QString& message) {
    if (presenter())
        presenter()(title, message);
    else
        presentOpenBox(QMessageBox::Warning, title, message, /*activate*/ true);
}

void showNotice(const QString& title, const QString& message) {
    if (presenter())
        presenter()(title, message);
    else
        presentOpenBox(QMessageBox::Information, title, message, /*activate*/ false);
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

namespace {
QString pathAlertMessage(const QString& lead, const QString& path) {
    return lead + QLatin1Char('\n') + QDir::toNativeSeparators(path);
}
} // namespace

QMessageBox* makePathAlert(const QString& title, const QString& lead, const QString& path, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(pathAlertMessage(lead, path));
    // The path can be selected and copied by hand too.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton* copy = box->addButton(QStringLiteral("Copy Path"), QMessageBox::ActionRole);
    box->setDefaultButton(box->addButton(QMessageBox::Ok));
    QObject::connect(copy, &QPushButton::clicked, box,
                     [path] { QGuiApplication::clipboard()->setText(path); });
    return box;
}

void showPathAlert(const QString& title, const QString& lead, const QString& path) {
    if (presenter()) {
        presenter()(title, pathAlertMessage(lead, path));
        return;
    }
    std::unique_ptr<QMessageBox> box(makePathAlert(title, lead, path));
    box->setWindowModality(Qt::WindowModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    box->raise();
    box->activateWindow();
    box->exec();
}

#include "ui/Alert.h"

#include "ui/AlertDialog.h"

#include <QDir>
#include <QWidget>

#include <memory>

namespace {
AlertPresenter& presenter() {
    static AlertPresenter p; // main thread only, like every window
    return p;
}

// Waits for the dialog, yet blocks no window: the recording's bar stays usable meanwhile.
void presentAndWait(AlertDialog& box) {
    box.setWindowModality(Qt::WindowModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

void presentOpenBox(const QString& title, const QString& message, bool activate) {
    auto* box = new AlertDialog(title, message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    if (!activate)
        box->setAttribute(Qt::WA_ShowWithoutActivating);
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
        presentOpenBox(title, message, /*activate*/ true);
}

void showNotice(const QString& title, const QString& message) {
    if (presenter())
        presenter()(title, message);
    else
        presentOpenBox(title, message, /*activate*/ false);
}

void showAlert(const QString& title, const QString& message) {
    if (presenter())
        presenter()(title, message);
    else {
        AlertDialog box(title, message);
        presentAndWait(box);
    }
}

void setAlertPresenter(AlertPresenter p) {
    presenter() = std::move(p);
}

namespace {
QString pathAlertMessage(const QString& lead, const QString& path) {
    return lead + QLatin1Char('\n') + QDir::toNativeSeparators(path);
}
} // namespace

AlertDialog* makePathAlert(const QString& title, const QString& lead, const QString& path, QWidget* parent) {
    return new AlertDialog(title, lead, path, parent);
}

void showPathAlert(const QString& title, const QString& lead, const QString& path) {
    if (presenter()) {
        presenter()(title, pathAlertMessage(lead, path));
        return;
    }
    std::unique_ptr<AlertDialog> box(makePathAlert(title, lead, path));
    presentAndWait(*box);
}

/*
 * Replaces the clipboard content with a reference to a file, offered in two formats built from the
 * same absolute URL.
 */
#include "platform/desktop/QtFileClipboard.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

QMimeData* QtFileClipboard::mimeDataForFile(const QString& path) {
    QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    auto* data = new QMimeData;
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    return data;
}

void QtFileClipboard::copyFile(const QString& path) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setMimeData(mimeDataForFile(path)); // the clipboard takes ownership
    }
}

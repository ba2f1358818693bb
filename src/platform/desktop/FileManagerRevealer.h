#pragma once

#include "platform/desktop/FileRevealer.h"

#include <QDBusConnection>
#include <QUrl>

#include <functional>

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to show the file
// selected; when no file manager answers, opens the file's folder instead.
class FileManagerRevealer final : public FileRevealer {
public:
    using FolderOpener = std::function<void(const QUrl& folder)>;

    // Defaults: the session bus and QDesktopServices::openUrl.
    FileManagerRevealer();
    FileManagerRevealer(QDBusConnection bus, FolderOpener openFolder);

    void reveal(const QString& path) override;

private:
    QDBusConnection m_bus;
    FolderOpener m_openFolder;
};

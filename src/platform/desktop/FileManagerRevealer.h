#pragma once

#include "platform/desktop/FileRevealer.h"

#include <QDBusConnection>
#include <QUrl>

#include <functional>

// Asks the file manager over D-Bus (org.freedesktop.FileManager1: ShowItems for a file,
// ShowFolders for a folder); when no file manager answers, opens the folder with the desktop's
// default application for folders, but only when that is a file manager (FolderHandler).
class FileManagerRevealer final : public FileRevealer {
public:
    // False when nothing could be started to open the folder.
    using FolderOpener = std::function<bool(const QUrl& folder)>;

    // Defaults: the session bus and FolderHandler::openInFileManager.
    FileManagerRevealer();
    FileManagerRevealer(QDBusConnection bus, FolderOpener openFolder);

    void reveal(const QString& path, Done done = {}) override;
    void openFolder(const QString& folder, Done done = {}) override;

private:
    void ask(const QString& method, const QString& item, const QUrl& fallback, Done done);

    QDBusConnection m_bus;
    FolderOpener m_openFolder;
};

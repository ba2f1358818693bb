#pragma once

#include "platform/desktop/FileTrash.h"

#include <QDateTime>

#include <functional>

// The freedesktop.org trash: $XDG_DATA_HOME/Trash (by default ~/.local/share/Trash) for files
// on the home's file system, $topdir/.Trash/$uid or $topdir/.Trash-$uid for files on another
// one. Each trashed file gets an info file with its original path and the deletion date, so a
// file manager can put it back.
class FreedesktopTrash final : public FileTrash {
public:
    // `now` gives the deletion date (tests pin it); the local clock when empty.
    explicit FreedesktopTrash(std::function<QDateTime()> now = {});

    bool moveToTrash(const QString& path) override;

    // "[Trash Info]" with the path percent-encoded (slashes kept) and the local deletion time.
    static QByteArray infoFor(const QByteArray& path, const QDateTime& deleted);

private:
    std::function<QDateTime()> m_now;
};

#pragma once

#include "platform/desktop/FileTrash.h"

// The freedesktop.org trash, through QFile::moveToTrash.
class FreedesktopTrash final : public FileTrash {
public:
    bool moveToTrash(const QString& path) override;
};

#pragma once

#include <QString>

// Moves files to the desktop's trash.
class FileTrash {
public:
    virtual ~FileTrash() = default;
    // False when the file could not be moved.
    virtual bool moveToTrash(const QString& path) = 0;
};

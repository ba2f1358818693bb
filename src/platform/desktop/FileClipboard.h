#pragma once

#include <QString>

// Puts a file on the clipboard so that pasting it elsewhere inserts the file itself.
class FileClipboard {
public:
    virtual ~FileClipboard() = default;
    virtual void copyFile(const QString& path) = 0;
};

#pragma once

#include <QString>

// Shows a file in the file manager, selected.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QString& path) = 0;
};

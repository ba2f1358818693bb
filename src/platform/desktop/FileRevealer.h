#pragma once

#include <QString>

#include <functional>

// Shows a file in the file manager, selected, or a folder. `done` (optional) hears whether
// something on the desktop took the request: false when nothing could show it, so the caller
// can tell the user where the file is instead. It may be called after the call returns.
class FileRevealer {
public:
    using Done = std::function<void(bool shown)>;

    virtual ~FileRevealer() = default;
    virtual void reveal(const QString& path, Done done = {}) = 0;
    virtual void openFolder(const QString& folder, Done done = {}) = 0;
};

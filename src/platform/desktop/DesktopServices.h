#pragma once

#include "platform/desktop/FileClipboard.h"
#include "platform/desktop/FileRevealer.h"
#include "platform/desktop/FileTrash.h"

#include <memory>

// The file-manager side of the desktop, as a window uses it.
struct DesktopServices {
    std::shared_ptr<FileClipboard> clipboard;
    std::shared_ptr<FileRevealer> revealer;
    std::shared_ptr<FileTrash> trash;
};

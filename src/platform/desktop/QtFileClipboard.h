#pragma once

#include "platform/desktop/FileClipboard.h"

class QMimeData;

// The application clipboard, offering the file as text/uri-list and as
// x-special/gnome-copied-files (which GNOME-style file managers need to paste a file).
class QtFileClipboard final : public FileClipboard {
public:
    void copyFile(const QString& path) override;

    // The clipboard content for a file; the caller owns it.
    static QMimeData* mimeDataForFile(const QString& path);
};

#pragma once

#include <QString>

class FileRevealer;

namespace RecordingsFolder {
// Opens the recordings folder in the file manager; when nothing on the desktop can, an alert
// says where the recordings are and offers to copy the path.
void open(FileRevealer& revealer, const QString& folder);
void open(const QString& folder); // through the desktop's file manager
} // namespace RecordingsFolder

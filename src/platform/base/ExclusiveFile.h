#pragma once

#include <QString>

#include <optional>

// Files Lumora writes are created, never opened where they stand: whatever already sits at the
// name (a file, or a link planted in a shared or synced folder, dangling or not) is refused
// instead of written through. Both return an errno value on failure, 0 on success.
namespace ExclusiveFile {

// Creates an empty file at `path` (mode 0644 less the umask).
int create(const QString& path);

// Creates an empty file named `<stem>XXXXXX<suffix>` in `folder`, the X's chosen so that the name
// is new, readable by all (0644), and returns its path; nothing when it fails, with the reason in *error.
std::optional<QString> createUnique(const QString& folder, const QString& stem, const QString& suffix,
                                    int* error);

} // namespace ExclusiveFile

#pragma once

#include <QString>

namespace TinyDisk {

// Enters a mount namespace of its own (and a user namespace when not root) so that a tiny
// tmpfs can be mounted on `dir` without touching the rest of the machine. For a child process:
// the namespace stays with the calling process.
bool mount(const QString& dir, const char* size);

} // namespace TinyDisk

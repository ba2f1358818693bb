/*
 * Mounts a tmpfs of limited size inside namespaces of the calling process. The order is fixed:
 * enter the namespaces, map the user, make the mounts private, then mount.
 */
#include "TinyDisk.h"

#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace TinyDisk {

bool mount(const QString& dir, const char* size) {
    // Read before unshare: in a new user namespace without a mapping, these calls no longer return
    // the real ids.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    if (uid != 0) {
        const auto writeFile = [](const char* file, const std::string& text) {
            const int fd = open(file, O_WRONLY);
            const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0)
                close(fd);
            return ok;
        };
        // Without privileges, gid_map can be written only after setgroups is denied.
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // Keeps the new mount from spreading to the parent namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string options = std::string("size=") + size;
    return ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.c_str()) == 0;
}

} // namespace TinyDisk

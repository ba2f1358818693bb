#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// How much room the file system holding a folder has left for this user.
class FreeSpace {
public:
    virtual ~FreeSpace() = default;
    // Bytes an unprivileged writer may still use there; nothing when the folder can't be asked.
    virtual std::optional<uint64_t> bytesAvailable(const QString& folder) const = 0;
};

// statvfs(3): the blocks available to unprivileged users.
class FileSystemFreeSpace final : public FreeSpace {
public:
    std::optional<uint64_t> bytesAvailable(const QString& folder) const override;
};

#pragma once

#include <cstddef>
#include <cstdint>

// Whole reads and writes at a position of a file, through short transfers and interruptions:
// what finishing, recovery and the journal's spill file need of pread and pwrite.
namespace PositionalIo {
// 0, or the errno of the failure (EIO where the file takes nothing more).
int writeAt(int fd, const void* from, size_t size, uint64_t offset);
// False on an error or when the file ends first.
bool readAt(int fd, void* into, size_t size, uint64_t offset);
} // namespace PositionalIo

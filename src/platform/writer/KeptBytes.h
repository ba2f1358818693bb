#pragma once

#include "platform/base/Error.h"
#include "platform/writer/FragmentedMovie.h"

#include <QString>

#include <optional>

// The bytes of a take that finishing it in place overwrites, kept in a small file of their own
// before any of them is written, so a finish that fails, or that a crash or a power loss
// interrupts, can be undone: the take goes back to exactly what it was. For a take of an hour
// they are a few tens of kilobytes (four bytes per fragment), against the gigabytes a copy of the
// take would need.
namespace KeptBytes {

// Keeps what `plan` overwrites in `take` at `path`, flushed to the disk before it returns.
std::optional<Error> keep(int take, const FragmentedMovie::Plan& plan, const QString& path);
// Writes the plan into the take and flushes it.
std::optional<Error> apply(int take, const FragmentedMovie::Plan& plan);
// Puts back what was kept at `path` and truncates the take to its size then; then removes the
// file. Nothing to do when there is none.
std::optional<Error> putBack(int take, const QString& path);

} // namespace KeptBytes

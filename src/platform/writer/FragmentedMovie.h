#pragma once

#include "platform/base/Error.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class MovieJournal;

// A take is written as an initial movie header followed by self-contained fragments, so that
// whatever reached the disk plays even when the process never gets to write an index. Finishing
// turns such a file into a standard QuickTime movie in place: one complete index is appended at
// the end, and the fragment headers (and the initial header) become free space, so every player
// reads the samples through the one index. Nothing of the media is moved or removed.
//
// The steps are ordered so that a file cut short at any moment of finishing is still either a
// fragmented movie or a standard one, and finishing it again completes the job.
namespace FragmentedMovie {

enum class Layout {
    Fragmented, // an initial header with fragments (possibly a torn last one)
    Standard,   // a complete index; leftover fragment headers may still need turning into free space
    Unreadable, // neither: no movie header at all
};

struct Facts {
    Layout layout = Layout::Unreadable;
    int fragments = 0;       // complete fragments
    long long tornBytes = 0; // bytes after the last complete box (a fragment the writer never finished)
};

// What the file at `path` holds; an error when it can't be read.
Result<Facts> inspect(const QString& path);

// Makes the file a standard movie in place (see above) and flushes it to the disk. A file that is
// already standard is left as it is, apart from leftover fragment headers. A torn last fragment is
// kept as free space. Fails without changing anything when the file isn't a movie of this kind.
// With the journal of the writer that wrote the whole file, nothing is read back; without one (or
// when it doesn't match the file) the file is read, as for a take of a process that died.
std::optional<Error> finishInPlace(const QString& path, const MovieJournal* journal = nullptr);
// The same through a descriptor open for reading and writing, which stays open: the file is
// finished wherever it is now, even when its folder was renamed or deleted meanwhile. `name` is
// what errors call it. A failure for lack of room is ErrorKind::NoRoom and leaves the file as it
// was, to be finished again once there is room.
std::optional<Error> finishInPlace(int fd, const QString& name, const MovieJournal* journal = nullptr);

// Finishing a take a process left behind, worked out before anything is written, so that
// recovery can keep aside the bytes it overwrites and put them back when the result doesn't
// decode. Such a take is trusted less than one its writer finishes: see Repair.
struct Patch {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct Repair {
    // Samples stored at or after this offset are left out: where decoding failed before.
    uint64_t cutFrom = UINT64_MAX;
    // How long the take can have lasted (from when it was started to its last write); it bounds
    // the gaps a take of one track may claim. Unknown: not bounded.
    std::optional<double> longestSeconds;
};

struct Plan {
    // In order; the file is a standard movie once all are written, and finishing it again from
    // any point in between completes it.
    std::vector<Patch> patches;
    uint64_t size = 0; // of the file before them
};

// What finishing the file behind `fd` writes. Beyond what finishInPlace does, the samples at the
// end that are all zeros (blocks the file system never got to write before the power went) are
// left out, a decode time that would have a track run on far longer than the take's other
// tracks is not believed, and a time scale of zero is refused.
Result<Plan> planRepair(int fd, const QString& path, const Repair& repair);

// The movie's first bytes (its file type and initial header, as they go out before any fragment)
// with an edit that skips the given media time at the start of each given track (by track id)
// that has no edit yet: what the format writes for an encoder's priming when the track already
// has samples at the header. The edit's length is the movie's so far; finishing sets the real one.
// Nothing when the bytes aren't whole boxes with an initial header, or no track needed an edit.
std::optional<std::vector<uint8_t>> withLeadingEdits(const uint8_t* data, size_t size,
                                                     const std::map<uint32_t, uint64_t>& skipByTrack);

} // namespace FragmentedMovie

#include "platform/writer/FragmentedMovie.h"

#include "platform/writer/MovieJournal.h"
#include "platform/writer/PositionalIo.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace FragmentedMovie {

namespace {

// Packs four characters into the big-endian number that be32 reads from a box's type field, so
// types compare as integers: "moov" becomes 0x6d6f6f76. The array of five counts the closing zero,
// so a literal of another length doesn't compile.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kMoov = fourcc("moov");
constexpr uint32_t kMoof = fourcc("moof");
constexpr uint32_t kMdat = fourcc("mdat");
constexpr uint32_t kMfra = fourcc("mfra");
constexpr uint32_t kMvex = fourcc("mvex");
constexpr uint32_t kTrex = fourcc("trex");
constexpr uint32_t kTraf = fourcc("traf");
constexpr uint32_t kTfhd = fourcc("tfhd");
constexpr uint32_t kTfdt = fourcc("tfdt");
constexpr uint32_t kTrun = fourcc("trun");
constexpr uint32_t kTrak = fourcc("trak");
constexpr uint32_t kMdia = fourcc("mdia");
constexpr uint32_t kMinf = fourcc("minf");
constexpr uint32_t kStbl = fourcc("stbl");
constexpr uint32_t kEdts = fourcc("edts");
constexpr uint32_t kElst = fourcc("elst");
constexpr uint32_t kMvhd = fourcc("mvhd");
constexpr uint32_t kTkhd = fourcc("tkhd");
constexpr uint32_t kMdhd = fourcc("mdhd");
constexpr uint32_t kFree = fourcc("free");

// The sample sample-flags bit that marks a sample other samples depend on being decoded first.
constexpr uint32_t kNonSyncSample = 0x10000;

Error ioError(const QString& path, int code) {
    const bool noRoom = code == ENOSPC || code == EDQUOT;
    return Error::of(noRoom ? ErrorKind::NoRoom : ErrorKind::FileSystem,
                     QStringLiteral("Couldn't finish the movie “%1”: %2.")
                         .arg(path, QString::fromLocal8Bit(strerror(code))));
}

Error formatError(const QString& path, const QString& what) {
    return Error::lumora(QStringLiteral("“%1” isn't a movie Lumora can finish: %2.").arg(path, what));
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

// A cursor over the payload of one box; reads past the end give zeros and set `bad`.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Stays set once a read has failed, so a caller can read several fields in a row and test it
    // once at the end. A failed read leaves `at` where it was.
    bool bad = false;

    bool has(size_t n) const { return at + n <= size; }
    uint32_t u32() {
        if (!has(4)) {
            bad = true;
            return 0;
        }
        const uint32_t v = be32(data + at);
        at += 4;
        return v;
    }
    uint64_t u64() {
        if (!has(8)) {
            bad = true;
            return 0;
        }
        const uint64_t v = be64(data + at);
        at += 8;
        return v;
    }
};

// Builds boxes in memory with big-endian numbers. A box's size isn't known until its contents are
// written, so `begin` leaves a zero there and `end` fills it in; boxes nest as long as each `end`
// gets the position its own `begin` returned.
class Writer {
public:
    void u8(uint8_t v) { m_bytes.push_back(v); }
    void u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            m_bytes.push_back(uint8_t(v >> s));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v >> 32));
        u32(uint32_t(v));
    }
    void bytes(const std::vector<uint8_t>& b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); }
    size_t begin(uint32_t type) {
        const size_t at = m_bytes.size();
        u32(0);
        u32(type);
        return at;
    }
    // The size counts the eight header bytes: an stts box with one run is 8 + 4 + 4 + 8, so 24 is
    // written at `at`. The field has 32 bits, which limits a box built here to less than 4 GiB.
    void end(size_t at) { put32(at, uint32_t(m_bytes.size() - at)); }
    std::vector<uint8_t>& data() { return m_bytes; }

private:
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m_bytes[at + i] = uint8_t(v >> (24 - 8 * i));
    }
    std::vector<uint8_t> m_bytes;
};

// The header of a free box `length` bytes long (a 64-bit size when it needs one): what turns the
// unfinished bytes after the last complete fragment into space a reader skips.
std::vector<uint8_t> freeBoxHeader(uint64_t length) {
    Writer w;
    if (length > 0xffffffffULL) {
        w.u32(1);
        w.u32(kFree);
        w.u64(length);
    } else {
        w.u32(uint32_t(length));
        w.u32(kFree);
    }
    return std::move(w.data());
}

// A box in the file's outermost sequence. `size` includes the header, which is 8 bytes, or 16 when
// the size is stored as a 64-bit number, so the payload begins at offset + header.
struct TopBox {
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t header = 8;
};

struct File {
    int fd = -1;
    uint64_t size = 0;
    bool owned = true; // false: the caller's descriptor, left open
    ~File() {
        if (fd >= 0 && owned)
            ::close(fd);
    }
    bool read(uint64_t offset, void* into, size_t n) const { return PositionalIo::readAt(fd, into, n, offset); }
    int write(uint64_t offset, const void* from, size_t n) const { return PositionalIo::writeAt(fd, from, n, offset); }
    // Empty for a box too large to be a header of ours: a damaged size must not make us
    // allocate gigabytes.
    std::vector<uint8_t> payload(const TopBox& box) const {
        constexpr uint64_t kLargestHeader = 256ULL << 20;
        if (box.size - box.header > kLargestHeader)
            return {};
        std::vector<uint8_t> bytes(box.size - box.header);
        if (!read(box.offset + box.header, bytes.data(), bytes.size()))
            bytes.clear();
        return bytes;
    }
};

// The boxes at the top of the file, in order, and where the complete ones end.
struct TopLevel {
    std::vector<TopBox> boxes;
    uint64_t completeEnd = 0;
};

TopLevel scanTopLevel(const File& file) {
    TopLevel top;
    uint64_t at = 0;
    // `at` advances by sizes already checked to fit, so the subtraction can't wrap. Example: in a
    // file of 1000 bytes, boxes of 24 and 700 bytes are kept; a third claiming 500 doesn't fit in
    // the 276 left, so the scan stops with completeEnd at 724.
    while (file.size - at >= 8) {
        uint8_t head[16];
        if (!file.read(at, head, 8))
            break;
        TopBox box{be32(head + 4), at, be32(head), 8};
        if (box.size == 1) {
            if (file.size - at < 16 || !file.read(at + 8, head + 8, 8))
                break;
            box.size = be64(head + 8);
            box.header = 16;
        }
        // A size of zero means "up to the end of the file": only ever seen in a box cut short.
        if (box.size < box.header || box.size > file.size - at)
            break;
        top.boxes.push_back(box);
        at += box.size;
    }
    top.completeEnd = at;
    return top;
}

// A box inside a payload: its type and payload bounds.
struct Child {
    uint32_t type = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Splits a payload into its child boxes by the same size rules as scanTopLevel, stopping at the
// first one that doesn't fit and keeping those before it. The results point into `data`, so that
// buffer has to outlive them.
std::vector<Child> children(const uint8_t* data, size_t size) {
    std::vector<Child> out;
    size_t at = 0;
    while (size - at >= 8) {
        uint64_t boxSize = be32(data + at);
        size_t header = 8;
        if (boxSize == 1) {
            if (size - at < 16)
                break;
            boxSize = be64(data + at + 8);
            header = 16;
        }
        if (boxSize < header || boxSize > size - at)
            break;
        out.push_back({be32(data + at + 4), data + at + header, size_t(boxSize) - header});
        at += size_t(boxSize);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The initial header as a tree, so its tables can be replaced and its sizes recomputed.

struct Node {
    uint32_t type = 0;
    std::vector<uint8_t> payload; // leaves only
    std::vector<Node> kids;
    bool container = false;

    Node* find(uint32_t t) {
        for (Node& k : kids) {
            if (k.type == t)
                return &k;
        }
        return nullptr;
    }
};

// These boxes hold nothing but other boxes, so they can be taken apart. Types not listed, stsd
// among them, stay as raw bytes and are written back unchanged.
bool isContainer(uint32_t type) {
    return type == kMoov || type == kTrak || type == kMdia || type == kMinf || type == kStbl ||
           type == kEdts || type == kMvex;
}

Node parseNode(uint32_t type, const uint8_t* data, size_t size) {
    Node node;
    node.type = type;
    node.container = isContainer(type);
    if (!node.container) {
        node.payload.assign(data, data + size);
        return node;
    }
    for (const Child& c : children(data, size))
        node.kids.push_back(parseNode(c.type, c.data, c.size));
    return node;
}

// Sizes come from `begin` and `end` around the recursion, so replacing or removing nodes needs no
// size corrections elsewhere in the tree.
void serialise(const Node& node, Writer& out) {
    const size_t at = out.begin(node.type);
    if (node.container) {
        for (const Node& k : node.kids)
            serialise(k, out);
    } else {
        out.bytes(node.payload);
    }
    out.end(at);
}

// ---------------------------------------------------------------------------------------------
// Samples, as the fragments describe them.

struct Sample {
    uint64_t offset = 0;
    uint32_t size = 0;
    // In the track's own timescale, like compositionOffset and Track::decodeEnd.
    uint32_t duration = 0;
    int32_t compositionOffset = 0;
    bool sync = true;
};

struct Track {
    uint32_t id = 0;
    uint32_t defaultDuration = 0;
    uint32_t defaultSize = 0;
    uint32_t defaultFlags = 0;
    std::vector<Sample> samples;
    std::vector<uint32_t> chunkSizes; // samples per chunk; a chunk is one run of contiguous samples
    uint64_t decodeEnd = 0;           // decode time after the last sample
    bool started = false;
    uint32_t timescale = 0; // of its media header; 0 when it has none that reads
};

std::map<uint32_t, Track> tracksFromHeader(Node& moov) {
    std::map<uint32_t, Track> tracks;
    for (Node& trak : moov.kids) {
        if (trak.type != kTrak)
            continue;
        Node* tkhd = trak.find(kTkhd);
        if (!tkhd || tkhd->payload.size() < 24)
            continue;
        const bool v1 = tkhd->payload[0] == 1;
        const uint32_t id = be32(tkhd->payload.data() + (v1 ? 20 : 12));
        tracks[id].id = id;
        Node* mdia = trak.find(kMdia);
        Node* mdhd = mdia ? mdia->find(kMdhd) : nullptr;
        if (mdhd && mdhd->payload.size() >= 24)
            tracks[id].timescale = be32(mdhd->payload.data() + (mdhd->payload[0] == 1 ? 20 : 12));
    }
    if (Node* mvex = moov.find(kMvex)) {
        for (Node& trex : mvex->kids) {
            if (trex.type != kTrex || trex.payload.size() < 24)
                continue;
            const uint8_t* p = trex.payload.data();
            auto it = tracks.find(be32(p + 4));
            if (it == tracks.end())
                continue;
            it->second.defaultDuration = be32(p + 12);
            it->second.defaultSize = be32(p + 16);
            it->second.defaultFlags = be32(p + 20);
        }
    }
    return tracks;
}

// Fragments are cut at least every second and the writer keeps its tracks within one of each
// other, so no track of a take runs ahead of the others by more than this.
constexpr double kTrackSkewSeconds = 2.0;

// Whether a damaged take's gap before `decodeTime` can be true: a still screen records few frames
// while the sound runs on, so a track may skip ahead as far as another track has run; a take of
// one track, as far as the take can have lasted. A flipped bit in a decode time would otherwise
// hold one frame for minutes.
bool plausibleGap(const std::map<uint32_t, Track>& tracks, const Track& track, uint64_t decodeTime,
                  const Repair& repair) {
    if (track.timescale == 0)
        return false;
    const double at = double(decodeTime) / track.timescale;
    bool others = false;
    for (const auto& [id, other] : tracks) {
        if (id == track.id || other.timescale == 0 || !other.started)
            continue;
        others = true;
        if (at <= double(other.decodeEnd) / other.timescale + kTrackSkewSeconds)
            return true;
    }
    if (others)
        return false;
    return !repair.longestSeconds || at <= *repair.longestSeconds + kTrackSkewSeconds;
}

// What a sample of the track lasts when its own duration can't be true.
uint32_t ordinaryDuration(const Track& track) {
    if (track.defaultDuration > 0 && track.defaultDuration <= track.timescale)
        return track.defaultDuration;
    if (!track.samples.empty() && track.samples.back().duration <= track.timescale)
        return track.samples.back().duration;
    return track.timescale / 30;
}

// Reads one fragment's runs into the tracks; false, possibly with part of it read, when it
// refers to data outside its own media box (a fragment the writer never completed). With a
// repair, the fragment's decode times are believed only where they can be true.
bool readFragmentRuns(const std::vector<uint8_t>& moof, uint64_t moofOffset, const TopBox& mdat,
                      std::map<uint32_t, Track>& staged, const Repair* repair) {
    const uint64_t dataBegin = mdat.offset + mdat.header;
    const uint64_t dataEnd = mdat.offset + mdat.size;
    uint64_t previousTrafEnd = moofOffset;
    for (const Child& traf : children(moof.data(), moof.size())) {
        if (traf.type != kTraf)
            continue;
        const std::vector<Child> parts = children(traf.data, traf.size);
        const auto tfhdIt =
            std::find_if(parts.begin(), parts.end(), [](const Child& c) { return c.type == kTfhd; });
        if (tfhdIt == parts.end())
            return false;
        Reader h{tfhdIt->data, tfhdIt->size};
        const uint32_t flags = h.u32() & 0xffffff;
        auto trackIt = staged.find(h.u32());
        if (trackIt == staged.end())
            return false;
        Track& track = trackIt->second;
        uint64_t base = previousTrafEnd;
        if (flags & 0x1)
            base = h.u64();
        else if (flags & 0x20000)
            base = moofOffset;
        if (flags & 0x2)
            h.u32();
        const uint32_t duration = (flags & 0x8) ? h.u32() : track.defaultDuration;
        const uint32_t size = (flags & 0x10) ? h.u32() : track.defaultSize;
        const uint32_t sampleFlags = (flags & 0x20) ? h.u32() : track.defaultFlags;
        if (h.bad)
            return false;

        uint64_t dataAt = base;
        for (const Child& part : parts) {
            if (part.type == kTfdt) {
                Reader t{part.data, part.size};
                const bool v1 = (t.u32() >> 24) == 1;
                const uint64_t decodeTime = v1 ? t.u64() : t.u32();
                // A gap in the timeline (samples the writer could not take) lengthens the sample
                // before it; the index has no other way to say "nothing here".
                if (!t.bad && track.started && decodeTime > track.decodeEnd && !track.samples.empty() &&
                    (!repair || plausibleGap(staged, track, decodeTime, *repair))) {
                    track.samples.back().duration += uint32_t(decodeTime - track.decodeEnd);
                    track.decodeEnd = decodeTime;
                }
                continue;
            }
            if (part.type != kTrun)
                continue;
            Reader r{part.data, part.size};
            const uint32_t versionFlags = r.u32();
            const bool signedOffsets = (versionFlags >> 24) == 1;
            const uint32_t runFlags = versionFlags & 0xffffff;
            const uint32_t count = r.u32();
            if (runFlags & 0x1)
                dataAt = base + uint64_t(int64_t(int32_t(r.u32())));
            const bool hasFirstFlags = (runFlags & 0x4) != 0;
            const uint32_t firstFlags = hasFirstFlags ? r.u32() : 0;
            if (r.bad)
                return false;
            const size_t perSample = 4 * size_t(((runFlags & 0x100) != 0) + ((runFlags & 0x200) != 0) +
                                                ((runFlags & 0x400) != 0) + ((runFlags & 0x800) != 0));
            if (size_t(count) * perSample > part.size - r.at)
                return false;
            for (uint32_t i = 0; i < count; ++i) {
                Sample s;
                s.offset = dataAt;
                s.duration = (runFlags & 0x100) ? r.u32() : duration;
                s.size = (runFlags & 0x200) ? r.u32() : size;
                uint32_t f = (runFlags & 0x400) ? r.u32() : sampleFlags;
                if (i == 0 && hasFirstFlags)
                    f = firstFlags;
                if (runFlags & 0x800) {
                    const uint32_t cto = r.u32();
                    s.compositionOffset =
                        signedOffsets ? int32_t(cto) : int32_t(std::min<uint32_t>(cto, INT32_MAX));
                }
                s.sync = (f & kNonSyncSample) == 0;
                if (s.offset < dataBegin || s.offset + s.size > dataEnd)
                    return false;
                // A sample of more than a second is as unlikely inside a fragment (they are cut
                // every second) as a gap before one: held to what the take's other tracks show.
                if (repair && s.duration > track.timescale &&
                    !plausibleGap(staged, track, track.decodeEnd + s.duration, *repair))
                    s.duration = ordinaryDuration(track);
                dataAt += s.size;
                track.samples.push_back(s);
                track.decodeEnd += s.duration;
            }
            if (count > 0)
                track.chunkSizes.push_back(count);
            track.started = true;
        }
        previousTrafEnd = dataAt;
    }
    return true;
}

// Where a track stood before a fragment, to take back what a torn fragment added. Copying the
// tracks instead would copy every sample so far once per fragment.
struct TrackMark {
    size_t samples = 0;
    size_t chunks = 0;
    uint64_t decodeEnd = 0;
    bool started = false;
    uint32_t lastDuration = 0; // a gap before the fragment lengthens the sample before it
};

// Reads one fragment into the tracks, all of it or, for a fragment the writer never completed,
// none of it (false).
bool readFragment(const std::vector<uint8_t>& moof, uint64_t moofOffset, const TopBox& mdat,
                  std::map<uint32_t, Track>& tracks, const Repair* repair = nullptr) {
    std::map<uint32_t, TrackMark> marks;
    for (const auto& [id, t] : tracks)
        marks[id] = {t.samples.size(), t.chunkSizes.size(), t.decodeEnd, t.started,
                     t.samples.empty() ? 0 : t.samples.back().duration};
    if (readFragmentRuns(moof, moofOffset, mdat, tracks, repair))
        return true;
    for (auto& [id, t] : tracks) {
        const TrackMark& m = marks[id];
        t.samples.resize(m.samples);
        t.chunkSizes.resize(m.chunks);
        t.decodeEnd = m.decodeEnd;
        t.started = m.started;
        if (!t.samples.empty())
            t.samples.back().duration = m.lastDuration;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The standard index.

std::vector<uint8_t> sampleTables(const Track& track) {
    // The tables are written one after another with no enclosing box; standardHeader splits them
    // again with `children`.
    Writer w;
    // Decoding times: runs of equal durations.
    {
        // Durations 3000, 3000 and 6000 become the runs (2, 3000) and (1, 6000).
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        for (const Sample& s : track.samples) {
            if (!runs.empty() && runs.back().second == s.duration)
                ++runs.back().first;
            else
                runs.emplace_back(1, s.duration);
        }
        const size_t at = w.begin(fourcc("stts"));
        w.u32(0);
        w.u32(uint32_t(runs.size()));
        for (const auto& [count, duration] : runs) {
            w.u32(count);
            w.u32(duration);
        }
        w.end(at);
    }
    // Composition offsets, only when some sample is shown at another time than it is decoded.
    if (std::any_of(track.samples.begin(), track.samples.end(),
                    [](const Sample& s) { return s.compositionOffset != 0; })) {
        std::vector<std::pair<uint32_t, int32_t>> runs;
        for (const Sample& s : track.samples) {
            if (!runs.empty() && runs.back().second == s.compositionOffset)
                ++runs.back().first;
            else
                runs.emplace_back(1, s.compositionOffset);
        }
        const bool negative =
            std::any_of(runs.begin(), runs.end(), [](const auto& r) { return r.second < 0; });
        const size_t at = w.begin(fourcc("ctts"));
        w.u32(negative ? 0x01000000 : 0);
        w.u32(uint32_t(runs.size()));
        for (const auto& [count, offset] : runs) {
            w.u32(count);
            w.u32(uint32_t(offset));
        }
        w.end(at);
    }
    // Sync samples, only when not every sample is one.
    if (std::any_of(track.samples.begin(), track.samples.end(), [](const Sample& s) { return !s.sync; })) {
        // Sample numbers count from 1: key frames at indices 0 and 60 are listed as 1 and 61.
        // Without this table a player takes each sample for a key frame, so it is written even
        // when the list is empty.
        std::vector<uint32_t> sync;
        for (size_t i = 0; i < track.samples.size(); ++i) {
            if (track.samples[i].sync)
                sync.push_back(uint32_t(i + 1));
        }
        const size_t at = w.begin(fourcc("stss"));
        w.u32(0);
        w.u32(uint32_t(sync.size()));
        for (uint32_t n : sync)
            w.u32(n);
        w.end(at);
    }
    // Samples per chunk, run-length coded by chunk number.
    {
        std::vector<std::pair<uint32_t, uint32_t>> entries; // first chunk (1-based), samples per chunk
        // An entry holds until the next one, so chunks of 30, 30 and 12 samples give (1, 30) and
        // (3, 12).
        for (size_t c = 0; c < track.chunkSizes.size(); ++c) {
            if (entries.empty() || entries.back().second != track.chunkSizes[c])
                entries.emplace_back(uint32_t(c + 1), track.chunkSizes[c]);
        }
        const size_t at = w.begin(fourcc("stsc"));
        w.u32(0);
        w.u32(uint32_t(entries.size()));
        for (const auto& [first, count] : entries) {
            w.u32(first);
            w.u32(count);
            w.u32(1); // the one sample description
        }
        w.end(at);
    }
    // Sample sizes.
    {
        // When the sizes are equal, one number at the start of the table replaces the list; a 0
        // there says that a list follows. An empty track takes the second form with no entries.
        const bool same = !track.samples.empty() &&
                          std::all_of(track.samples.begin(), track.samples.end(),
                                      [&](const Sample& s) { return s.size == track.samples.front().size; });
        const size_t at = w.begin(fourcc("stsz"));
        w.u32(0);
        w.u32(same ? track.samples.front().size : 0);
        w.u32(uint32_t(track.samples.size()));
        if (!same) {
            for (const Sample& s : track.samples)
                w.u32(s.size);
        }
        w.end(at);
    }
    // Chunk offsets: 64-bit only when the file needs it.
    {
        std::vector<uint64_t> offsets;
        // Index of the current chunk's first sample. It stays in range because no chunk has a
        // count of zero.
        size_t sample = 0;
        for (uint32_t count : track.chunkSizes) {
            offsets.push_back(track.samples[sample].offset);
            sample += count;
        }
        const bool wide = !offsets.empty() && offsets.back() > 0xffffffffULL;
        const size_t at = w.begin(wide ? fourcc("co64") : fourcc("stco"));
        w.u32(0);
        w.u32(uint32_t(offsets.size()));
        for (uint64_t o : offsets) {
            if (wide)
                w.u64(o);
            else
                w.u32(uint32_t(o));
        }
        w.end(at);
    }
    return std::move(w.data());
}

// Where the duration (and the timescale before it) sit in a movie or media header.
struct HeaderField {
    size_t timescale;
    size_t duration;
    bool wide;
};
// Version 1 widens the two times before the timescale, and the duration itself, to 8 bytes. The
// length is checked too: version 0 needs 20 bytes and version 1 needs 32, so the caller can read
// the timescale and write the duration without further tests.
std::optional<HeaderField> timeFields(const std::vector<uint8_t>& payload) {
    if (payload.empty())
        return std::nullopt;
    const HeaderField f = payload[0] == 1 ? HeaderField{20, 24, true} : HeaderField{12, 16, false};
    if (payload.size() < f.duration + (f.wide ? 8 : 4))
        return std::nullopt;
    return f;
}

void put(std::vector<uint8_t>& p, size_t at, uint64_t v, bool wide) {
    const int bytes = wide ? 8 : 4;
    for (int i = 0; i < bytes; ++i)
        p[at + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// Converts a length between timescales, rounded to the nearest unit: 270000 at 90000 per second is
// 3000 at 1000 per second. A zero source scale gives 0 instead of a division by zero.
uint64_t rescale(uint64_t value, uint32_t from, uint32_t to) {
    if (from == 0)
        return 0;
    return uint64_t(std::llround(double(value) * double(to) / double(from)));
}

// Builds the complete header: the initial one with its empty tables filled, durations set and
// the fragment description removed.
std::optional<std::vector<uint8_t>> standardHeader(Node moov, const std::map<uint32_t, Track>& tracks) {
    // `moov` is a copy, so a failure halfway leaves the caller's tree as it was. Missing boxes,
    // unknown tracks and durations too long for a 32-bit header field give nullopt.
    Node* mvhd = moov.find(kMvhd);
    const std::optional<HeaderField> movieTime = mvhd ? timeFields(mvhd->payload) : std::nullopt;
    if (!movieTime)
        return std::nullopt;
    const HeaderField movieFields = *movieTime;
    const uint32_t movieScale = be32(mvhd->payload.data() + movieFields.timescale);
    // `classify` tells the two kinds of header apart by this box, and a player would go on looking
    // for fragments while it is there.
    std::erase_if(moov.kids, [](const Node& n) { return n.type == kMvex; });

    uint64_t movieDuration = 0;
    for (Node& trak : moov.kids) {
        if (trak.type != kTrak)
            continue;
        Node* tkhd = trak.find(kTkhd);
        Node* mdia = trak.find(kMdia);
        Node* mdhd = mdia ? mdia->find(kMdhd) : nullptr;
        Node* minf = mdia ? mdia->find(kMinf) : nullptr;
        Node* stbl = minf ? minf->find(kStbl) : nullptr;
        const std::optional<HeaderField> mediaTime = mdhd ? timeFields(mdhd->payload) : std::nullopt;
        // 36 bytes cover the duration field of both versions: bytes 20 to 23 in version 0, bytes
        // 28 to 35 in version 1.
        if (!tkhd || tkhd->payload.size() < 36 || !mediaTime || !stbl)
            return std::nullopt;
        const bool tkhdWide = tkhd->payload[0] == 1;
        const auto trackIt = tracks.find(be32(tkhd->payload.data() + (tkhdWide ? 20 : 12)));
        if (trackIt == tracks.end())
            return std::nullopt;
        const Track& track = trackIt->second;

        const HeaderField mediaFields = *mediaTime;
        const uint32_t mediaScale = be32(mdhd->payload.data() + mediaFields.timescale);
        const uint64_t mediaDuration = track.decodeEnd;
        if (!mediaFields.wide && mediaDuration > 0xffffffffULL)
            return std::nullopt;
        put(mdhd->payload, mediaFields.duration, mediaDuration, mediaFields.wide);

        // Without an edit list the track lasts as long as its media; with one, it lasts as long as
        // its edits together, and this value is replaced.
        uint64_t trackDuration = rescale(mediaDuration, mediaScale, movieScale);
        if (Node* edts = trak.find(kEdts)) {
            if (Node* elst = edts->find(kElst); elst && elst->payload.size() >= 8) {
                std::vector<uint8_t>& p = elst->payload;
                const bool wide = p[0] == 1;
                const size_t entrySize = wide ? 20 : 12;
                const uint32_t count = be32(p.data() + 4);
                if (p.size() < 8 + size_t(count) * entrySize)
                    return std::nullopt;
                trackDuration = 0;
                for (uint32_t e = 0; e < count; ++e) {
                    const size_t at = 8 + e * entrySize;
                    // A media time of -1 marks an empty edit, a stretch in which the track shows
                    // nothing; the cast to int32_t keeps the 32-bit form negative.
                    const int64_t mediaTime =
                        wide ? int64_t(be64(p.data() + at + 8)) : int64_t(int32_t(be32(p.data() + at + 4)));
                    uint64_t segment = wide ? be64(p.data() + at) : be32(p.data() + at);
                    // The edit that shows media plays it to the end; empty edits keep their length.
                    if (mediaTime >= 0) {
                        // Example: media of 270000 at 90000 per second, entered at 3000, shows
                        // 267000, which is 2967 in a movie scale of 1000. An empty edit of 500
                        // before it makes the track 3467 long.
                        const uint64_t shown =
                            mediaDuration > uint64_t(mediaTime) ? mediaDuration - uint64_t(mediaTime) : 0;
                        segment = rescale(shown, mediaScale, movieScale);
                        put(p, at, segment, wide);
                    }
                    trackDuration += segment;
                }
            }
        }
        if (!tkhdWide && trackDuration > 0xffffffffULL)
            return std::nullopt;
        put(tkhd->payload, tkhdWide ? 28 : 20, trackDuration, tkhdWide);
        movieDuration = std::max(movieDuration, trackDuration);

        static const uint32_t kTables[] = {fourcc("stts"), fourcc("ctts"), fourcc("stss"), fourcc("stsc"),
                                           fourcc("stsz"), fourcc("stz2"), fourcc("stco"), fourcc("co64"),
                                           fourcc("sdtp"), fourcc("sbgp")};
        // The old tables have to go, or stbl would hold two of a kind. sdtp and sbgp also describe
        // samples by position and aren't rebuilt, while stsd, which describes the codec, isn't
        // listed and stays.
        std::erase_if(stbl->kids, [](const Node& n) {
            return std::find(std::begin(kTables), std::end(kTables), n.type) != std::end(kTables);
        });
        const std::vector<uint8_t> bytes = sampleTables(track);
        for (const Child& c : children(bytes.data(), bytes.size()))
            stbl->kids.push_back(parseNode(c.type, c.data, c.size));
    }
    if (!movieFields.wide && movieDuration > 0xffffffffULL)
        return std::nullopt;
    put(mvhd->payload, movieFields.duration, movieDuration, movieFields.wide);

    Writer out;
    serialise(moov, out);
    return std::move(out.data());
}

// Written over the type field of a box to turn it into free space; its size field stays, so the
// boxes after it are still found.
const uint8_t kFreeType[4] = {'f', 'r', 'e', 'e'};

bool hasChild(const std::vector<uint8_t>& payload, uint32_t type) {
    for (const Child& c : children(payload.data(), payload.size())) {
        if (c.type == type)
            return true;
    }
    return false;
}

struct Opened {
    std::unique_ptr<File> file;
    std::optional<Error> error;
};

Opened openFile(const QString& path, bool forWriting) {
    auto file = std::make_unique<File>();
    file->fd = ::open(QFile::encodeName(path).constData(),
                      (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file->fd < 0)
        return {nullptr, ioError(path, errno)};
    struct stat st {};
    if (::fstat(file->fd, &st) != 0)
        return {nullptr, ioError(path, errno)};
    if (!S_ISREG(st.st_mode))
        return {nullptr, formatError(path, QStringLiteral("not a regular file"))};
    file->size = uint64_t(st.st_size);
    return {std::move(file), std::nullopt};
}

// The boxes of a file: which header is the initial one, which is a complete index.
struct Classified {
    Facts facts;
    TopLevel top;
    std::optional<TopBox> initialHeader; // with a fragment description
    std::optional<TopBox> standardIndex; // without one
};

// A box's payload, from the file or from what the writer kept.
using PayloadOf = std::function<std::vector<uint8_t>(const TopBox&)>;

Classified classify(const File& file, TopLevel top, const PayloadOf& payload) {
    Classified c;
    c.top = std::move(top);
    for (const TopBox& box : c.top.boxes) {
        if (box.type == kMoov) {
            if (hasChild(payload(box), kMvex)) {
                if (!c.initialHeader)
                    c.initialHeader = box;
            } else {
                c.standardIndex = box;
            }
        } else if (box.type == kMoof) {
            ++c.facts.fragments;
        }
    }
    c.facts.tornBytes = static_cast<long long>(file.size - c.top.completeEnd);
    // An index wins even when the initial header is still there: such a file was finished up to
    // the writing of the index, and freeing the old headers is all that remains.
    c.facts.layout = c.standardIndex   ? Layout::Standard
                     : c.initialHeader ? Layout::Fragmented
                                       : Layout::Unreadable;
    return c;
}

Classified classify(const File& file) {
    return classify(file, scanTopLevel(file), [&](const TopBox& box) { return file.payload(box); });
}

// The boxes as the writer saw them go out; nullopt when they may not be what the file holds.
std::optional<Classified> classify(const File& file, const MovieJournal& journal) {
    if (!journal.usable() || journal.size() != file.size)
        return std::nullopt;
    std::map<uint64_t, const MovieJournal::Box*> kept;
    TopLevel top;
    for (const MovieJournal::Box& box : journal.boxes()) {
        // Boxes have to follow one another from offset 0 with no gap. At the first that doesn't,
        // or that reaches past the end of the file, the list ends, much as scanTopLevel stops at a
        // torn box.
        if (box.offset != top.completeEnd || box.size > file.size - box.offset)
            break;
        top.boxes.push_back({box.type, box.offset, box.size, box.header});
        top.completeEnd = box.offset + box.size;
        if (!box.bytes.empty())
            kept[box.offset] = &box;
    }
    return classify(file, std::move(top), [&](const TopBox& box) {
        const auto it = kept.find(box.offset);
        return it == kept.end() || it->second->bytes.size() != box.size
                   ? std::vector<uint8_t>()
                   : std::vector<uint8_t>(it->second->bytes.begin() + box.header, it->second->bytes.end());
    });
}

// Turns every leftover fragment header and fragment description into free space. Pages the
// writer kept are patched in memory and written whole, in file order: a few bytes written into
// a page that left the page cache would read it from the disk first. Every patch goes into every
// kept page it touches, so writing a page never undoes one written directly.
int freeLeftovers(const File& file, const Classified& c, const MovieJournal* journal,
                  uint64_t keptUpTo = UINT64_MAX) {
    constexpr uint64_t kPage = MovieJournal::kPage;
    // The pages a patch touches: one, or two when it straddles a page boundary.
    const auto pagesOf = [](uint64_t at) {
        // With pages of 4096 bytes, a patch at 4094 covers bytes 4094 to 4097 and so touches the
        // pages at 0 and 4096.
        std::vector<uint64_t> starts{at / kPage * kPage};
        if ((at + 3) / kPage != at / kPage)
            starts.push_back((at + 3) / kPage * kPage);
        return starts;
    };
    std::vector<uint64_t> patches;
    std::map<uint64_t, std::vector<uint8_t>> pages;
    for (const TopBox& box : c.top.boxes) {
        // Media boxes aren't leftovers, because the index points into them. Neither is the
        // complete index, whose offset differs from the initial header's.
        const bool leftover = box.type == kMoof || box.type == kMfra ||
                              (c.initialHeader && box.offset == c.initialHeader->offset);
        if (!leftover)
            continue;
        patches.push_back(box.offset + 4);
        if (!journal)
            continue;
        for (const uint64_t start : pagesOf(box.offset + 4)) {
            const auto kept = journal->pages().find(start);
            // A kept page that reaches past keptUpTo is left out: the file has newer bytes there,
            // and writing the page whole would put the old ones back.
            if (kept != journal->pages().end() && start + kept->second.size() <= keptUpTo)
                pages.emplace(start, kept->second);
        }
    }
    for (const uint64_t at : patches) {
        size_t covered = 0;
        for (const uint64_t start : pagesOf(at)) {
            const auto page = pages.find(start);
            if (page == pages.end())
                continue;
            for (size_t i = 0; i < 4; ++i) {
                if (at + i >= start && at + i < start + page->second.size()) {
                    page->second[size_t(at + i - start)] = kFreeType[i];
                    ++covered;
                }
            }
        }
        // Fewer than 4 means that a page the patch touches wasn't kept. For a patch at 4094 with
        // just the first 4096-byte page kept, `covered` is 2, so the four bytes are also written
        // directly.
        if (covered < 4) {
            if (const int e = file.write(at, kFreeType, 4))
                return e;
        }
    }
    for (const auto& [start, bytes] : pages) {
        if (const int e = file.write(start, bytes.data(), bytes.size()))
            return e;
    }
    return 0;
}

// fdatasync also stores a changed file length, without which an index appended at the end couldn't
// be read back. Returns 0 or errno.
int flush(const File& file) {
    return ::fdatasync(file.fd) == 0 ? 0 : errno;
}

std::optional<Error> finishOpened(File& file, const QString& path, const MovieJournal* journal) {
    std::optional<Classified> fromJournal = journal ? classify(file, *journal) : std::nullopt;
    if (!fromJournal)
        journal = nullptr;
    const Classified c = fromJournal ? std::move(*fromJournal) : classify(file);
    std::map<uint64_t, const MovieJournal::Box*> kept;
    if (journal) {
        for (const MovieJournal::Box& box : journal->boxes())
            kept[box.offset] = &box;
    }
    const PayloadOf payload = [&](const TopBox& box) {
        const auto it = kept.find(box.offset);
        if (it != kept.end() && it->second->bytes.size() == box.size)
            return std::vector<uint8_t>(it->second->bytes.begin() + box.header, it->second->bytes.end());
        return file.payload(box);
    };
    if (c.facts.layout == Layout::Unreadable)
        return formatError(path, QStringLiteral("it has no movie header"));
    if (c.facts.layout == Layout::Standard) {
        if (int e = freeLeftovers(file, c, journal); e || (e = flush(file)))
            return ioError(path, e);
        return std::nullopt;
    }

    std::vector<uint8_t> headerBytes = payload(*c.initialHeader);
    Node moov = parseNode(kMoov, headerBytes.data(), headerBytes.size());
    std::map<uint32_t, Track> tracks = tracksFromHeader(moov);
    uint64_t mediaEnd = c.top.completeEnd; // where the complete fragments end
    for (size_t i = 0; i < c.top.boxes.size(); ++i) {
        const TopBox& box = c.top.boxes[i];
        if (box.type != kMoof)
            continue;
        const bool withData = i + 1 < c.top.boxes.size() && c.top.boxes[i + 1].type == kMdat;
        if (!withData || !readFragment(payload(box), box.offset, c.top.boxes[i + 1], tracks)) {
            // A fragment header whose samples never all reached the disk: it and everything after
            // it become free space.
            mediaEnd = box.offset;
            break;
        }
    }
    const std::optional<std::vector<uint8_t>> index = standardHeader(moov, tracks);
    if (!index)
        return formatError(path, QStringLiteral("its movie header can't be completed"));

    // Whatever follows the last complete fragment is kept, wrapped as free space, so the index
    // can follow it; a wrapped region shorter than a box header grows to one.
    uint64_t indexAt = file.size;
    if (mediaEnd < file.size) {
        const uint64_t length = std::max<uint64_t>(file.size - mediaEnd, 8);
        std::vector<uint8_t> header = freeBoxHeader(length);
        if (const int e = file.write(mediaEnd, header.data(), header.size()))
            return ioError(path, e);
        indexAt = mediaEnd + length;
    }
    // The index first, then the old headers turned into free space: in between, the file is a
    // standard movie with leftovers that finishing again removes.
    if (int e = file.write(indexAt, index->data(), index->size()); e || (e = flush(file))) {
        // Without room for the whole index the file goes back to its length, so that finishing
        // it again once there is room starts from the same file rather than after a torn index.
        if (::ftruncate(file.fd, off_t(file.size)) == 0)
            flush(file);
        return ioError(path, e);
    }
    Classified leftovers = c; // boxes inside the wrapped region are free space already
    std::erase_if(leftovers.top.boxes, [&](const TopBox& b) { return b.offset >= mediaEnd; });
    if (int e = freeLeftovers(file, leftovers, journal, mediaEnd); e || (e = flush(file)))
        return ioError(path, e);
    return std::nullopt;
}

} // namespace

Result<Facts> inspect(const QString& path) {
    Opened opened = openFile(path, false);
    if (!opened.file)
        return *opened.error;
    return classify(*opened.file).facts;
}

std::optional<Error> finishInPlace(const QString& path, const MovieJournal* journal) {
    Opened opened = openFile(path, true);
    if (!opened.file)
        return opened.error;
    return finishOpened(*opened.file, path, journal);
}

std::optional<Error> finishInPlace(int fd, const QString& name, const MovieJournal* journal) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return ioError(name, errno);
    if (!S_ISREG(st.st_mode))
        return formatError(name, QStringLiteral("not a regular file"));
    File file;
    file.fd = fd;
    file.size = uint64_t(st.st_size);
    file.owned = false;
    return finishOpened(file, name, journal);
}

namespace {

// Where the run of samples at the end of the take that hold nothing but zeros starts: blocks a
// delayed-allocation file system had sized but never written when the power went. Any sample
// format of ours starts with a length or a header, never with zeros.
uint64_t zeroedFrom(const File& file, const std::map<uint32_t, Track>& tracks) {
    uint64_t from = UINT64_MAX;
    for (const auto& [id, track] : tracks) {
        for (auto s = track.samples.rbegin(); s != track.samples.rend(); ++s) {
            uint8_t head[16] = {};
            const size_t n = std::min<size_t>(sizeof head, s->size);
            if (n == 0 || !file.read(s->offset, head, n) ||
                std::any_of(head, head + n, [](uint8_t b) { return b != 0; }))
                break;
            from = std::min(from, s->offset);
        }
    }
    return from;
}

// Leaves out the samples stored at or after `cut`.
void cutFrom(Track& track, uint64_t cut) {
    while (!track.samples.empty() && track.samples.back().offset >= cut) {
        track.decodeEnd -= track.samples.back().duration;
        track.samples.pop_back();
        if (--track.chunkSizes.back() == 0)
            track.chunkSizes.pop_back();
    }
}

std::vector<Patch> leftoverPatches(const Classified& c, uint64_t before) {
    std::vector<Patch> patches;
    for (const TopBox& box : c.top.boxes) {
        const bool leftover = box.type == kMoof || box.type == kMfra ||
                              (c.initialHeader && box.offset == c.initialHeader->offset);
        if (leftover && box.offset < before)
            patches.push_back({box.offset + 4, std::vector<uint8_t>(kFreeType, kFreeType + 4)});
    }
    return patches;
}

bool zeroTimescale(Node& moov, const std::map<uint32_t, Track>& tracks) {
    Node* mvhd = moov.find(kMvhd);
    const std::optional<HeaderField> movieTime = mvhd ? timeFields(mvhd->payload) : std::nullopt;
    if (movieTime && be32(mvhd->payload.data() + movieTime->timescale) == 0)
        return true;
    return std::any_of(tracks.begin(), tracks.end(), [](const auto& t) { return t.second.timescale == 0; });
}

} // namespace

Result<Plan> planRepair(int fd, const QString& path, const Repair& repair) {
    File file;
    file.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        return ioError(path, errno);
    if (!S_ISREG(st.st_mode))
        return formatError(path, QStringLiteral("not a regular file"));
    file.size = uint64_t(st.st_size);
    const Classified c = classify(file);
    Plan plan;
    plan.size = file.size;
    if (c.facts.layout == Layout::Unreadable)
        return formatError(path, QStringLiteral("it has no movie header"));
    if (c.facts.layout == Layout::Standard) {
        plan.patches = leftoverPatches(c, UINT64_MAX);
        return plan;
    }

    std::vector<uint8_t> headerBytes = file.payload(*c.initialHeader);
    Node moov = parseNode(kMoov, headerBytes.data(), headerBytes.size());
    std::map<uint32_t, Track> tracks = tracksFromHeader(moov);
    if (zeroTimescale(moov, tracks))
        return formatError(path, QStringLiteral("its movie header gives a time scale of zero"));
    uint64_t mediaEnd = c.top.completeEnd;
    for (size_t i = 0; i < c.top.boxes.size(); ++i) {
        const TopBox& box = c.top.boxes[i];
        if (box.type != kMoof)
            continue;
        const bool withData = i + 1 < c.top.boxes.size() && c.top.boxes[i + 1].type == kMdat;
        if (!withData || !readFragment(file.payload(box), box.offset, c.top.boxes[i + 1], tracks, &repair)) {
            mediaEnd = box.offset;
            break;
        }
    }
    const uint64_t cut = std::min(repair.cutFrom, zeroedFrom(file, tracks));
    for (auto& [id, track] : tracks)
        cutFrom(track, cut);
    const std::optional<std::vector<uint8_t>> index = standardHeader(moov, tracks);
    if (!index)
        return formatError(path, QStringLiteral("its movie header can't be completed"));

    // As finishInPlace: what follows the last complete fragment becomes free space, then the index.
    uint64_t indexAt = file.size;
    if (mediaEnd < file.size) {
        const uint64_t length = std::max<uint64_t>(file.size - mediaEnd, 8);
        std::vector<uint8_t> header = freeBoxHeader(length);
        plan.patches.push_back({mediaEnd, std::move(header)});
        indexAt = mediaEnd + length;
    }
    plan.patches.push_back({indexAt, *index});
    for (Patch& p : leftoverPatches(c, mediaEnd))
        plan.patches.push_back(std::move(p));
    return plan;
}

namespace {

uint32_t trackId(Node& trak) {
    Node* tkhd = trak.find(kTkhd);
    if (!tkhd || tkhd->payload.size() < 24)
        return 0;
    return be32(tkhd->payload.data() + (tkhd->payload[0] == 1 ? 20 : 12));
}

Node leadingEdit(uint64_t segment, uint64_t skip) {
    const bool wide = segment > 0x7fffffffULL || skip > 0x7fffffffULL;
    Writer w;
    w.u32(wide ? 0x01000000 : 0);
    w.u32(1);
    if (wide) {
        w.u64(segment);
        w.u64(skip);
    } else {
        w.u32(uint32_t(segment));
        w.u32(uint32_t(skip));
    }
    w.u32(0x00010000); // played at normal speed
    Node elst{kElst, std::move(w.data()), {}, false};
    return Node{kEdts, {}, {std::move(elst)}, true};
}

// Adds the edits to the initial header; false when it has no movie header or needed none.
bool addLeadingEdits(Node& moov, const std::map<uint32_t, uint64_t>& skipByTrack) {
    Node* mvhd = moov.find(kMvhd);
    const std::optional<HeaderField> movieTime = mvhd ? timeFields(mvhd->payload) : std::nullopt;
    if (!movieTime)
        return false;
    const uint8_t* at = mvhd->payload.data() + movieTime->duration;
    const uint64_t movieDuration = movieTime->wide ? be64(at) : be32(at);
    bool edited = false;
    for (Node& trak : moov.kids) {
        if (trak.type != kTrak || trak.find(kEdts))
            continue;
        const auto skip = skipByTrack.find(trackId(trak));
        if (skip == skipByTrack.end() || skip->second == 0)
            continue;
        const auto tkhd = std::find_if(trak.kids.begin(), trak.kids.end(),
                                       [](const Node& n) { return n.type == kTkhd; });
        trak.kids.insert(tkhd + 1, leadingEdit(movieDuration, skip->second));
        edited = true;
    }
    return edited;
}

} // namespace

std::optional<std::vector<uint8_t>> withLeadingEdits(const uint8_t* data, size_t size,
                                                     const std::map<uint32_t, uint64_t>& skipByTrack) {
    const std::vector<Child> boxes = children(data, size);
    if (boxes.empty() || boxes.back().data + boxes.back().size != data + size)
        return std::nullopt;
    Writer out;
    bool edited = false;
    for (const Child& box : boxes) {
        Node node = parseNode(box.type, box.data, box.size);
        if (box.type == kMoov && node.find(kMvex))
            edited = addLeadingEdits(node, skipByTrack) || edited;
        serialise(node, out);
    }
    if (!edited)
        return std::nullopt;
    return std::move(out.data());
}

} // namespace FragmentedMovie

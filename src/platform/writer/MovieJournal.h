#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// What finishing a take needs of the file, kept while the take is written so that a normal stop
// reads nothing back: a take of an hour has thousands of fragment headers, and by the time it
// stops they have long left the page cache, so reading them back (and patching them in place,
// which reads each page first) costs a second or more on a busy disk.
//
// It follows the boxes at the top of the file as the bytes go out in order, and keeps the
// movie and fragment headers whole (a few kilobytes each) and the one page of the file around
// the type of each, so turning them into free space writes whole pages. A write anywhere but
// at the end leaves it unusable, and finishing reads the file as recovery does.
//
// Kept in memory, that is about 10 kB for every second of a take (40 MB an hour), so each
// header and page goes, once complete, to a spill file beside the take (unlinked, so nothing is
// left behind whatever happens to the process) and memory holds only where it went. Finishing
// reads the spill file back in one sequential read. Where no spill file can be made, everything
// stays in memory; a spill that can't be written or read back leaves the journal unusable.
class MovieJournal final {
public:
    struct Box {
        uint32_t type = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
        uint32_t header = 8;
        std::vector<uint8_t> bytes; // the whole box, for headers only
    };

    // The page size the kept pages are aligned to; a whole page written needs no read first.
    static constexpr uint64_t kPage = 4096;

    // Spills into an unnamed file in `folder`; with no folder, keeps everything in memory.
    explicit MovieJournal(const QString& folder = QString());
    ~MovieJournal();
    MovieJournal(const MovieJournal&) = delete;
    MovieJournal& operator=(const MovieJournal&) = delete;

    void append(uint64_t offset, const uint8_t* data, size_t size);

    // These read the spilled headers and pages back first.
    bool usable() const;
    uint64_t size() const { return m_end; }
    // The boxes seen so far, the last possibly incomplete.
    const std::vector<Box>& boxes() const;
    // By where they start; the last may end short of a page at the end of the file.
    const std::map<uint64_t, std::vector<uint8_t>>& pages() const;

    // Whether headers and pages go to a spill file, and the bytes they hold in memory.
    bool spills() const { return m_spill >= 0; }
    size_t bytesInMemory() const;

private:
    // Where a header's or page's bytes sit in the spill file.
    struct Spilled {
        uint64_t at = 0;
        uint32_t size = 0;
    };

    void startBox(uint64_t at);
    void take(uint64_t at, const uint8_t* data, size_t size);
    void keepPageAround(uint64_t at);
    bool hasPage(uint64_t start) const;
    void spillBox(size_t index);
    void spillPage(uint64_t start);
    bool spill(std::vector<uint8_t>& bytes, Spilled& where);
    void giveUp();
    // Brings what was spilled back into m_boxes and m_pages.
    void restore() const;

    int m_spill = -1;        // the spill file, or -1
    uint64_t m_spillEnd = 0; // its length
    mutable bool m_usable = true;
    uint64_t m_end = 0;
    uint64_t m_nextBox = 0;      // where the box after the current one starts
    std::vector<uint8_t> m_head; // the header of the box at m_nextBox, while it comes in
    std::vector<uint8_t> m_tail; // the last two pages of bytes before m_end
    // In memory: headers and pages under way, and whatever restore() brought back.
    mutable std::vector<Box> m_boxes;
    mutable std::map<uint64_t, std::vector<uint8_t>> m_pages;
    mutable std::vector<std::pair<size_t, Spilled>> m_spilledBoxes; // by index into m_boxes
    mutable std::map<uint64_t, Spilled> m_spilledPages;             // by where the page starts
    std::vector<uint64_t> m_filling;                                // pages still short of their end
};

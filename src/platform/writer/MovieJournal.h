#pragma once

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

    void append(uint64_t offset, const uint8_t* data, size_t size);

    bool usable() const { return m_usable; }
    uint64_t size() const { return m_end; }
    // The boxes seen so far, the last possibly incomplete.
    const std::vector<Box>& boxes() const { return m_boxes; }
    // By where they start; the last may end short of a page at the end of the file.
    const std::map<uint64_t, std::vector<uint8_t>>& pages() const { return m_pages; }

private:
    void startBox(uint64_t at);
    void take(uint64_t at, const uint8_t* data, size_t size);
    void keepPageAround(uint64_t at);

    bool m_usable = true;
    uint64_t m_end = 0;
    uint64_t m_nextBox = 0;      // where the box after the current one starts
    std::vector<uint8_t> m_head; // the header of the box at m_nextBox, while it comes in
    std::vector<uint8_t> m_tail; // the last two pages of bytes before m_end
    std::vector<Box> m_boxes;
    std::map<uint64_t, std::vector<uint8_t>> m_pages;
    std::vector<uint64_t> m_filling; // pages still short of their end
};

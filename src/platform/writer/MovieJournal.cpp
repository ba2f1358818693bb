#include "platform/writer/MovieJournal.h"

#include "platform/writer/PositionalIo.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr uint32_t kMoov = 0x6d6f6f76;
constexpr uint32_t kMoof = 0x6d6f6f66;
constexpr uint32_t kMfra = 0x6d667261;

bool isHeader(uint32_t type) {
    return type == kMoov || type == kMoof || type == kMfra;
}

// An unnamed file in `folder`: O_TMPFILE where the file system has it, else a file unlinked as
// soon as it is made.
int openSpill(const QString& folder) {
    if (folder.isEmpty())
        return -1;
    const QByteArray dir = QFile::encodeName(folder);
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    QByteArray name = dir + "/.lumora-journal-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.constData());
    return fd;
}

} // namespace

MovieJournal::MovieJournal(const QString& folder)
    : m_spill(openSpill(folder)) {}

MovieJournal::~MovieJournal() {
    if (m_spill >= 0)
        ::close(m_spill);
}

bool MovieJournal::usable() const {
    restore();
    return m_usable;
}

const std::vector<MovieJournal::Box>& MovieJournal::boxes() const {
    restore();
    return m_boxes;
}

const std::map<uint64_t, std::vector<uint8_t>>& MovieJournal::pages() const {
    restore();
    return m_pages;
}

size_t MovieJournal::bytesInMemory() const {
    size_t bytes = m_head.capacity() + m_tail.capacity() + m_boxes.capacity() * sizeof(Box) +
                   m_spilledBoxes.capacity() * sizeof(m_spilledBoxes[0]) + m_spilledPages.size() * 64;
    for (const Box& box : m_boxes)
        bytes += box.bytes.capacity();
    for (const auto& [start, page] : m_pages)
        bytes += page.capacity() + 64;
    return bytes;
}

void MovieJournal::giveUp() {
    m_usable = false;
    m_boxes.clear();
    m_pages.clear();
    m_spilledBoxes.clear();
    m_spilledPages.clear();
    m_filling.clear();
}

bool MovieJournal::spill(std::vector<uint8_t>& bytes, Spilled& where) {
    where = Spilled{m_spillEnd, uint32_t(bytes.size())};
    if (PositionalIo::writeAt(m_spill, bytes.data(), bytes.size(), m_spillEnd) != 0)
        return false;
    m_spillEnd += bytes.size();
    std::vector<uint8_t>().swap(bytes);
    return true;
}

void MovieJournal::spillBox(size_t index) {
    if (m_spill < 0)
        return;
    Spilled where;
    if (!spill(m_boxes[index].bytes, where))
        return giveUp();
    m_spilledBoxes.emplace_back(index, where);
}

void MovieJournal::spillPage(uint64_t start) {
    if (m_spill < 0)
        return;
    const auto page = m_pages.find(start);
    Spilled where;
    if (!spill(page->second, where))
        return giveUp();
    m_pages.erase(page);
    m_spilledPages.emplace(start, where);
}

bool MovieJournal::hasPage(uint64_t start) const {
    return m_pages.count(start) || m_spilledPages.count(start);
}

void MovieJournal::restore() const {
    if (!m_usable || (m_spilledBoxes.empty() && m_spilledPages.empty()))
        return;
    std::vector<uint8_t> all(static_cast<size_t>(m_spillEnd));
    if (!PositionalIo::readAt(m_spill, all.data(), all.size(), 0)) {
        m_usable = false;
        m_boxes.clear();
        m_pages.clear();
        m_spilledBoxes.clear();
        m_spilledPages.clear();
        return;
    }
    const auto bytesOf = [&](const Spilled& s) {
        return std::vector<uint8_t>(all.begin() + std::ptrdiff_t(s.at),
                                    all.begin() + std::ptrdiff_t(s.at + s.size));
    };
    for (const auto& [index, where] : m_spilledBoxes)
        m_boxes[index].bytes = bytesOf(where);
    for (const auto& [start, where] : m_spilledPages)
        m_pages.emplace(start, bytesOf(where));
    m_spilledBoxes.clear();
    m_spilledPages.clear();
}

void MovieJournal::append(uint64_t offset, const uint8_t* data, size_t size) {
    if (!m_usable)
        return;
    if (offset != m_end)
        return giveUp();
    while (size > 0 && m_usable) {
        size_t step = size;
        if (m_end >= m_nextBox) {
            // A box header, possibly split across writes.
            const size_t want = m_head.size() < 8 ? 8 - m_head.size() : 16 - m_head.size();
            step = std::min(step, want);
            m_head.insert(m_head.end(), data, data + step);
            take(m_end, data, step);
            m_end += step;
            startBox(m_end - m_head.size());
        } else {
            step = size_t(std::min<uint64_t>(step, m_nextBox - m_end));
            take(m_end, data, step);
            m_end += step;
        }
        data += step;
        size -= step;
    }
}

void MovieJournal::startBox(uint64_t at) {
    if (m_head.size() < 8)
        return;
    uint64_t size = be32(m_head.data());
    uint32_t header = 8;
    if (size == 1) {
        if (m_head.size() < 16)
            return;
        size = uint64_t(be32(m_head.data() + 8)) << 32 | be32(m_head.data() + 12);
        header = 16;
    }
    if (size < header) {
        m_usable = false; // a box up to the end of the file: nothing after it can be followed
        return;
    }
    Box box{be32(m_head.data() + 4), at, size, header, {}};
    if (isHeader(box.type)) {
        box.bytes = m_head;
        keepPageAround(at);
    }
    m_head.clear();
    m_nextBox = at + size;
    m_boxes.push_back(std::move(box));
}

void MovieJournal::keepPageAround(uint64_t at) {
    const uint64_t start = (at + 4) / kPage * kPage;
    if (hasPage(start))
        return;
    // The page begins in bytes already gone by; the last page of them is kept for that.
    std::vector<uint8_t> page;
    if (start < m_end) {
        const uint64_t from = m_end - m_tail.size();
        if (start < from)
            return; // finishing patches this one on the disk
        page.assign(m_tail.begin() + std::ptrdiff_t(start - from), m_tail.end());
    }
    const bool full = page.size() >= kPage;
    page.resize(std::min<size_t>(page.size(), kPage));
    m_pages.emplace(start, std::move(page));
    if (full)
        spillPage(start);
    else
        m_filling.push_back(start);
}

void MovieJournal::take(uint64_t at, const uint8_t* data, size_t size) {
    if (!m_boxes.empty() && !m_boxes.back().bytes.empty() &&
        at >= m_boxes.back().offset + m_boxes.back().bytes.size()) {
        Box& box = m_boxes.back();
        const uint64_t boxEnd = box.offset + box.size;
        if (at < boxEnd && at == box.offset + box.bytes.size()) {
            box.bytes.insert(box.bytes.end(), data, data + size_t(std::min<uint64_t>(size, boxEnd - at)));
            if (box.bytes.size() == box.size)
                spillBox(m_boxes.size() - 1);
        }
    }
    if (!m_usable)
        return;
    std::vector<uint64_t> full;
    std::erase_if(m_filling, [&](uint64_t start) {
        std::vector<uint8_t>& page = m_pages[start];
        if (start + page.size() == at)
            page.insert(page.end(), data, data + size_t(std::min<uint64_t>(size, kPage - page.size())));
        if (page.size() < kPage)
            return false;
        full.push_back(start);
        return true;
    });
    for (const uint64_t start : full)
        spillPage(start);
    // At least two pages: a box's page may begin up to a page before the end of its header. It
    // is trimmed at four so that small writes don't move it each time.
    constexpr size_t kTail = 2 * kPage;
    if (size >= kTail) {
        m_tail.assign(data + size - kTail, data + size);
    } else {
        m_tail.insert(m_tail.end(), data, data + size);
        if (m_tail.size() > 2 * kTail)
            m_tail.erase(m_tail.begin(), m_tail.end() - std::ptrdiff_t(kTail));
    }
}

#include "platform/writer/MovieJournal.h"

#include <algorithm>
#include <cstddef>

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

} // namespace

void MovieJournal::append(uint64_t offset, const uint8_t* data, size_t size) {
    if (!m_usable)
        return;
    if (offset != m_end) {
        m_usable = false;
        m_boxes.clear();
        m_pages.clear();
        return;
    }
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
    if (m_pages.count(start))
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
    if (!full)
        m_filling.push_back(start);
}

void MovieJournal::take(uint64_t at, const uint8_t* data, size_t size) {
    if (!m_boxes.empty() && !m_boxes.back().bytes.empty() &&
        at >= m_boxes.back().offset + m_boxes.back().bytes.size()) {
        Box& box = m_boxes.back();
        const uint64_t boxEnd = box.offset + box.size;
        if (at < boxEnd && at == box.offset + box.bytes.size())
            box.bytes.insert(box.bytes.end(), data, data + size_t(std::min<uint64_t>(size, boxEnd - at)));
    }
    std::erase_if(m_filling, [&](uint64_t start) {
        std::vector<uint8_t>& page = m_pages[start];
        if (start + page.size() == at)
            page.insert(page.end(), data, data + size_t(std::min<uint64_t>(size, kPage - page.size())));
        return page.size() >= kPage;
    });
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

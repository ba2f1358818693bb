#include "platform/export/AudioMixer.h"

#include <algorithm>
#include <cstring>

AudioMixer::AudioMixer(int sources, int64_t maxLag) : m_sources(std::max(sources, 0)), m_maxLag(maxLag) {}

void AudioMixer::reset(int64_t position) {
    m_base = position;
    m_buffer.clear();
    m_offset = 0;
    m_deferred.clear();
    for (Source& source : m_sources)
        source = Source{};
}

void AudioMixer::add(int source, int64_t position, const float* frames, int64_t count) {
    if (source < 0 || source >= int(m_sources.size()) || count <= 0)
        return;
    Source& s = m_sources[source];
    s.delivered = std::max(s.delivered, position + count);
    int64_t first = std::max(position, m_base);
    int64_t last = std::min(position + count, m_end);
    if (last <= first)
        return;
    const float* from = frames + (first - position) * kChannels;
    if (first - m_base > kBufferedAhead) {
        m_deferred.push_back(Deferred{first, std::vector<float>(from, from + (last - first) * kChannels)});
        return;
    }
    sum(first, from, last - first);
}

void AudioMixer::sum(int64_t first, const float* from, int64_t count) {
    const int64_t last = first + count;
    size_t needed = m_offset + size_t(last - m_base) * kChannels;
    if (m_buffer.size() < needed)
        m_buffer.resize(needed, 0.0f);
    float* into = m_buffer.data() + m_offset + size_t(first - m_base) * kChannels;
    for (int64_t i = 0, n = (last - first) * kChannels; i < n; ++i)
        into[i] += from[i];
}

void AudioMixer::finish(int source) {
    if (source >= 0 && source < int(m_sources.size()))
        m_sources[source].finished = true;
}

int64_t AudioMixer::limit() const {
    int64_t slowest = INT64_MAX;
    int64_t fastest = INT64_MIN;
    for (const Source& s : m_sources) {
        fastest = std::max(fastest, s.delivered);
        if (!s.finished)
            slowest = std::min(slowest, s.delivered);
    }
    int64_t limit = slowest == INT64_MAX       ? fastest
                    : m_maxLag == kNoLagLimit  ? slowest
                    : fastest == INT64_MIN     ? slowest
                                               : std::max(slowest, fastest - m_maxLag);
    return std::min(limit, m_end);
}

int64_t AudioMixer::readable() const {
    int64_t limit = this->limit();
    return limit == INT64_MIN || limit <= m_base ? 0 : limit - m_base;
}

int64_t AudioMixer::read(float* out, int64_t maxFrames) {
    int64_t count = std::min(readable(), maxFrames);
    if (count <= 0)
        return 0;
    takeDeferred(m_base + count);
    size_t samples = size_t(count) * kChannels;
    size_t buffered = m_buffer.size() - m_offset;
    size_t copied = std::min(samples, buffered);
    for (size_t i = 0; i < copied; ++i)
        out[i] = std::clamp(m_buffer[m_offset + i], -1.0f, 1.0f);
    std::fill(out + copied, out + samples, 0.0f); // a stretch no source covered is silence
    m_offset += copied;
    m_base += count;
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > (1u << 16) && m_offset * 2 > m_buffer.size()) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(m_offset));
        m_offset = 0;
    }
    return count;
}

bool AudioMixer::atEnd() const {
    bool allFinished = std::all_of(m_sources.begin(), m_sources.end(), [](const Source& s) { return s.finished; });
    return (allFinished && readable() == 0) || m_base >= m_end;
}

void AudioMixer::takeDeferred(int64_t before) {
    auto due = std::stable_partition(m_deferred.begin(), m_deferred.end(),
                                     [&](const Deferred& d) { return d.position >= before; });
    for (auto it = due; it != m_deferred.end(); ++it)
        sum(it->position, it->frames.data(), int64_t(it->frames.size() / kChannels));
    m_deferred.erase(due, m_deferred.end());
}

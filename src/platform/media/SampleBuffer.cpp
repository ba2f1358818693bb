#include "SampleBuffer.h"

#include <cstring>

std::shared_ptr<const MediaPayload> MediaPayload::copyOf(const void* data, size_t size) {
    std::vector<uint8_t> bytes(size);
    // memcpy must not be given a null pointer even for zero bytes, so empty input skips it.
    if (size > 0)
        std::memcpy(bytes.data(), data, size);
    return adopt(std::move(bytes));
}

std::shared_ptr<const MediaPayload> MediaPayload::adopt(std::vector<uint8_t> bytes) {
    // The bytes move to their final owner before the plane takes their address; the owner is
    // passed along with the planes that point into it.
    auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::vector<Plane> planes{Plane{owner->data(), owner->size()}};
    return std::make_shared<const MediaPayload>(std::move(planes), owner);
}

SampleBuffer::SampleBuffer(FormatDescription format, std::vector<SampleTimingInfo> timing,
                           std::shared_ptr<const MediaPayload> payload, int64_t numSamples,
                           std::optional<FrameStatus> frameStatus, Continuity continuity)
    : m_format(std::move(format))
    , m_timing(std::move(timing))
    , m_payload(std::move(payload))
    , m_numSamples(numSamples)
    , m_frameStatus(frameStatus)
    , m_continuity(continuity) {}

SampleBufferRef SampleBuffer::copyWithNewTiming(const SampleBuffer& source, std::vector<SampleTimingInfo> timing) {
    return copyWithNewTiming(source, std::move(timing), source.m_continuity);
}

SampleBufferRef SampleBuffer::copyWithNewTiming(const SampleBuffer& source, std::vector<SampleTimingInfo> timing,
                                                Continuity continuity) {
    if (timing.empty())
        return nullptr;
    return std::make_shared<const SampleBuffer>(source.m_format, std::move(timing), source.m_payload,
                                                source.m_numSamples, source.m_frameStatus, continuity);
}

bool SampleBuffer::isValid() const {
    return !std::holds_alternative<std::monostate>(m_format) && m_payload != nullptr;
}

MediaTime SampleBuffer::presentationTimeStamp() const {
    return m_timing.empty() ? MediaTime::invalid() : m_timing.front().presentationTimeStamp;
}

MediaTime SampleBuffer::duration() const {
    // 1024 samples at 48000 Hz last 1024/48000 s, whatever the timing entries say. Without a
    // positive rate the entries are summed: none gives zero, and one invalid duration makes the
    // total invalid.
    if (const AudioFormat* audio = audioFormat(); audio && audio->sampleRate > 0)
        return MediaTime::make(m_numSamples, static_cast<int32_t>(audio->sampleRate));
    MediaTime total = MediaTime::zero();
    for (const SampleTimingInfo& t : m_timing)
        total = total + t.duration;
    return total;
}

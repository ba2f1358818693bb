#pragma once

#include "platform/media/MediaTime.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// Four-character codes, written the way the file formats spell them.
constexpr uint32_t fourCC(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}
constexpr uint32_t kPixelFormatBGRA = fourCC("BGRA");
constexpr uint32_t kAudioFormatLinearPCM = fourCC("lpcm");
constexpr uint32_t kAudioFormatMPEG4AAC = fourCC("aac ");
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

struct SampleTimingInfo {
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;
};

// A video frame: BGRA (premultiplied alpha, little-endian B,G,R,A bytes) with a row stride.
struct VideoFormat {
    uint32_t pixelFormat = kPixelFormatBGRA;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
};

// Linear PCM: interleaved unless kAudioFormatFlagIsNonInterleaved is set, in which case each
// channel is one plane of the payload.
struct AudioFormat {
    uint32_t formatID = kAudioFormatLinearPCM;
    uint32_t formatFlags = 0;
    double sampleRate = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
};

using FormatDescription = std::variant<std::monostate, VideoFormat, AudioFormat>;

// Status of a captured screen frame: Complete when the picture changed, Idle when the stream
// repeats the last one; the others describe a stream without a picture.
enum class FrameStatus { Complete, Idle, Blank, Suspended, Started, Stopped };

// Whether a run of audio follows on from the one before it, or comes after a break in its
// timeline: samples the sound server lost, with the stamps re-anchored or moved over them, a
// run dropped on the way to the file, or a pause cut out of the take. Within continuous capture
// a stamp a little off the previous run's end is clock jitter; after a break the stamp is the
// only thing that says where the run belongs.
enum class Continuity { Continuous, AfterBreak };

// The media bytes of a sample, in one or more planes, kept alive by an owner (a pooled frame,
// a vector). Shared between a sample and its retimed copies; never written after creation.
class MediaPayload final {
public:
    struct Plane {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };

    MediaPayload(std::vector<Plane> planes, std::shared_ptr<const void> owner)
        : m_planes(std::move(planes))
        , m_owner(std::move(owner)) {}

    // A payload owning a copy of the given bytes, as one plane.
    static std::shared_ptr<const MediaPayload> copyOf(const void* data, size_t size);
    // A payload owning the given bytes, as one plane.
    static std::shared_ptr<const MediaPayload> adopt(std::vector<uint8_t> bytes);

    const std::vector<Plane>& planes() const { return m_planes; }

private:
    std::vector<Plane> m_planes;
    std::shared_ptr<const void> m_owner;
};

class SampleBuffer;
using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

// One captured sample: a video frame or a run of audio frames, with its timing entries, its
// screen frame's status, its format and its payload.
class SampleBuffer final {
public:
    SampleBuffer(FormatDescription format, std::vector<SampleTimingInfo> timing,
                 std::shared_ptr<const MediaPayload> payload, int64_t numSamples,
                 std::optional<FrameStatus> frameStatus = std::nullopt,
                 Continuity continuity = Continuity::Continuous);

    // A sample with the same payload, format, sample count, frame status and continuity but new
    // timing entries; nothing when no entries are given.
    static SampleBufferRef copyWithNewTiming(const SampleBuffer& source, std::vector<SampleTimingInfo> timing);
    // The same, with the continuity given.
    static SampleBufferRef copyWithNewTiming(const SampleBuffer& source, std::vector<SampleTimingInfo> timing,
                                             Continuity continuity);

    // A buffer is valid when it has a format and a payload.
    bool isValid() const;

    // Number of timing entries, then the entries themselves.
    int64_t timingEntryCount() const { return static_cast<int64_t>(m_timing.size()); }
    const std::vector<SampleTimingInfo>& timingInfo() const { return m_timing; }
    // The first entry's PTS, or invalid when there are no entries.
    MediaTime presentationTimeStamp() const;
    // Total duration: for audio the sample count over the sample rate; otherwise the sum of the
    // entries' durations.
    MediaTime duration() const;

    // Screen frames only: absent on audio, and on a frame whose source does not say.
    std::optional<FrameStatus> frameStatus() const { return m_frameStatus; }
    Continuity continuity() const { return m_continuity; }
    const FormatDescription& format() const { return m_format; }
    const VideoFormat* videoFormat() const { return std::get_if<VideoFormat>(&m_format); }
    const AudioFormat* audioFormat() const { return std::get_if<AudioFormat>(&m_format); }
    const std::shared_ptr<const MediaPayload>& payload() const { return m_payload; }
    int64_t numSamples() const { return m_numSamples; }

private:
    FormatDescription m_format;
    std::vector<SampleTimingInfo> m_timing;
    std::shared_ptr<const MediaPayload> m_payload;
    int64_t m_numSamples = 0;
    std::optional<FrameStatus> m_frameStatus;
    Continuity m_continuity = Continuity::Continuous;
};

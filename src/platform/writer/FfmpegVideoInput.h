#pragma once

#include "platform/ffmpeg/FfmpegHandles.h"
#include "platform/writer/FfmpegWriterInput.h"
#include "platform/writer/VideoEncoderChooser.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

// The video track: BGRA frames encoded on the graphics card where the machine has an encoder
// for the codec (VAAPI, NVENC), else with libx264 or libx265 (VideoEncoderChooser). Frames carry their capture times, so the track has a variable frame rate: each
// frame lasts until the next one, the last one until the session's end.
class FfmpegVideoInput final : public FfmpegWriterInput {
public:
    // Frames waiting for the encoder. Eight frames is about 130 ms at 60 fps: enough to ride
    // out a slow frame of the encoder. Larger pictures get fewer places (at least two), so
    // that the queue never holds more than about 72 MB (8 × 8 MB at 1080p, 2 × 33 MB at 4K).
    static constexpr int64_t kQueuedFrameLimit = 8;
    static constexpr int64_t kQueuedBytesLimit = 72'000'000;
    static int64_t queuedFrameLimit(const VideoEncoderSettings& settings);
    static constexpr int kTimescale = VideoEncoder::kTimescale;
    // Encoded frames are kept back from the file until a frame this much later (in track
    // time) exists, so that the session's end can still cut them and give the last one its
    // length.
    static constexpr int64_t kHoldBack = kTimescale / 4;
    // A take tells the chooser what the CPU's encoder kept once at least this many pictures
    // waited for it (two seconds' worth at 60 fps), fewer say little.
    static constexpr int64_t kThroughputPictures = 120;

    FfmpegVideoInput(const VideoEncoderSettings& settings, std::shared_ptr<WriterState> state,
                     const void* owner, std::shared_ptr<VideoEncoderChooser> chooser);
    ~FfmpegVideoInput() override;

    const VideoEncoderSettings& settings() const { return m_settings; }
    std::optional<QString> unsupportedReason() const override;
    std::optional<Error> open(const std::shared_ptr<MovieMuxer>& muxer) override;

    // The encoder `open` chose; the CPU's until then.
    VideoEncoderChoice choice() const;

private:
    bool admits(const SampleBuffer& sample) override;
    int64_t queueCost(const SampleBuffer&) const override { return 1; }
    void encode(const SampleBuffer& sample, const Timeline& timeline) override;
    void flush(const Timeline& timeline) override;

    void receivePackets(const Timeline& timeline);
    void takePacket(ffmpeg::PacketPtr packet, const Timeline& timeline);
    void writeOldestHeld();
    void noteThroughput();

    const VideoEncoderSettings m_settings;
    const std::shared_ptr<VideoEncoderChooser> m_chooser;
    mutable std::mutex m_choiceMutex;
    VideoEncoderChoice m_choice; // under m_choiceMutex

    MediaTime m_lastAdmittedPTS = MediaTime::invalid(); // caller side, under the queue lock

    // Encoding thread only, once opened.
    std::shared_ptr<MovieMuxer> m_muxer;
    std::unique_ptr<VideoEncoder> m_encoder;
    int m_stream = -1;
    int64_t m_lastPTS = INT64_MIN;
    std::deque<ffmpeg::PacketPtr> m_held; // encoded, not yet written, in decode order
    // Pictures taken up the moment the previous one was done (they waited in the queue), and
    // the time spent on them: the encoder's own pace under the take's load.
    std::chrono::steady_clock::time_point m_lastEncodeEnd;
    int64_t m_waitedPictures = 0;
    std::chrono::steady_clock::duration m_waitedTime{};
};

#pragma once

#include "platform/ffmpeg/FfmpegHandles.h"
#include "platform/writer/FfmpegWriterInput.h"

#include <cstdint>
#include <memory>
#include <vector>

// An AAC track. Float PCM of any rate and channel count is converted with libswresample to the
// track's rate and channels, and placed on the track by its timestamps: the track starts at the
// session's start (audio before it is cut at the exact sample, a late first buffer is preceded
// by silence), small timing jitter within continuous capture is taken as contiguous, a larger
// gap is filled with silence and a larger overlap is dropped, a run after a break in the
// source's timeline goes exactly at its stamp, and the track ends at the session's end.
class FfmpegAudioInput final : public FfmpegWriterInput {
public:
    // Audio waiting for the encoder, in microseconds of sound. Sources hand their sound over in
    // bursts of up to two seconds (PulseAudio's sine source, devices and servers with long
    // buffers, a server catching up after a stall); the queue holds two such bursts, so one that
    // arrives while the last is still being encoded is taken whole. 1.5 MB of 48 kHz stereo.
    static constexpr int64_t kQueueLimitMicroseconds = 4'000'000;
    // Differences between where a continuous buffer's timestamp puts it and where the previous
    // buffer ended, up to this many seconds, are clock jitter and ignored.
    static constexpr double kAlignmentTolerance = 0.005;
    // Converted audio kept back from the encoder while recording, in seconds, so that the
    // session's end can still cut it at the exact sample.
    static constexpr double kHoldBack = 0.25;

    FfmpegAudioInput(const AudioEncoderSettings& settings, std::shared_ptr<WriterState> state,
                     const void* owner, QString trackName);
    ~FfmpegAudioInput() override;

    const AudioEncoderSettings& settings() const { return m_settings; }
    std::optional<QString> unsupportedReason() const override;
    std::optional<Error> open(const std::shared_ptr<MovieMuxer>& muxer) override;

private:
    struct SourceFormat {
        int rate = 0;
        int channels = 0;
        bool planar = false;
        bool operator==(const SourceFormat&) const = default;
    };

    bool admits(const SampleBuffer& sample) override;
    int64_t queueCost(const SampleBuffer& sample) const override;
    void encode(const SampleBuffer& sample, const Timeline& timeline) override;
    void flush(const Timeline& timeline) override;

    bool prepareResampler(const SourceFormat& format);
    int64_t nextPosition() const;
    void pushSilence(int64_t count, int64_t endPosition);
    void pushConverted(const SampleBuffer& sample, const SourceFormat& format, int64_t skip,
                       int64_t endPosition);
    void encodeAvailable(bool final, int64_t endPosition);
    void sendFrame(AVFrame* frame, int64_t endPosition);

    const AudioEncoderSettings m_settings;
    const QString m_trackName; // for messages: "microphone audio", "system audio"

    // Encoding thread only, once opened.
    std::shared_ptr<MovieMuxer> m_muxer;
    ffmpeg::CodecPtr m_encoder;
    ffmpeg::AudioFifoPtr m_fifo;
    ffmpeg::SwrPtr m_resampler;
    SourceFormat m_resamplerFormat;
    std::vector<std::vector<float>> m_scratch; // one converted run per output channel
    int m_stream = -1;
    int64_t m_fifoStart = 0; // track position (in output samples) of the first sample in m_fifo
    // The next run goes exactly at its stamp: the track's first, and the first after a break.
    bool m_atStamp = true;
};

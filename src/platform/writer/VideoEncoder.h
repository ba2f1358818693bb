#pragma once

#include "capture/api/MovieWriter.h"
#include "platform/base/Error.h"
#include "platform/ffmpeg/FfmpegHandles.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVBufferRef;

// Where a take's pictures are encoded: on the CPU, or on the graphics card through VAAPI or
// NVENC.
enum class VideoEncoderKind { Software, Vaapi, Nvenc };

struct VideoEncoderCandidate {
    VideoEncoderKind kind = VideoEncoderKind::Software;
    std::string name;   // FFmpeg's name of the encoder
    std::string driver; // a library the encoder needs, looked for before it is opened; may be empty
    friend bool operator==(const VideoEncoderCandidate&, const VideoEncoderCandidate&) = default;
};

// The encoders for a codec in the order they are tried: VAAPI, NVENC, then the CPU's, which is
// always last and never tried by a probe (it is what remains).
std::vector<VideoEncoderCandidate> videoEncoderCandidates(VideoCodec codec);
VideoEncoderCandidate softwareEncoder(VideoCodec codec);
// "VAAPI", "NVENC" or "CPU", for the log and the panel.
QString kindName(VideoEncoderKind kind);

// One open video encoder for a take's settings, fed with BGRA pictures: converted to 4:2:0
// with libyuv on the CPU (I420 for libx264, libx265 and NVENC, which uploads them itself; NV12
// for VAAPI, copied into the device's surfaces through FFmpeg's hardware frames). Used by one
// thread at a time.
class VideoEncoder final {
public:
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Timestamps are counted in 1/90000 s, fine enough for any capture rate.
    static constexpr int kTimescale = 90000;

    // `globalHeader` when the container wants the parameter sets out of band.
    static Result<std::unique_ptr<VideoEncoder>>
    open(const VideoEncoderSettings& settings, const VideoEncoderCandidate& candidate, bool globalHeader);

    const AVCodecContext& context() const { return *m_context; }
    const VideoEncoderCandidate& candidate() const { return m_candidate; }

    // Converts one picture and hands it to the encoder at `pts` (in the context's time base).
    // 0, or an FFmpeg error code.
    int sendPicture(const uint8_t* bgra, int bytesPerRow, int64_t pts);
    // No more pictures: the encoder gives out what it holds.
    int sendEnd();
    // 0 with a packet, AVERROR(EAGAIN) when it needs more pictures, AVERROR_EOF once drained.
    int receivePacket(AVPacket* packet);

    // The libx264/libx265 preset for these settings.
    static const char* softwarePreset(const VideoEncoderSettings& settings);

private:
    struct BufferRefDeleter {
        void operator()(AVBufferRef* ref) const;
    };
    using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;

    VideoEncoder(VideoEncoderCandidate candidate, int width, int height);
    int openDevice();
    ffmpeg::FramePtr makeSoftwareFrame();

    const VideoEncoderCandidate m_candidate;
    const int m_width;
    const int m_height;
    ffmpeg::CodecPtr m_context;
    ffmpeg::BufferPoolPtr m_picturePool; // the 4:2:0 pictures converted on the CPU
    BufferRefPtr m_device;               // VAAPI only
    BufferRefPtr m_surfaces;             // VAAPI only: the device's frame pool
};

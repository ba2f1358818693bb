#pragma once

#include <memory>

// Owning handles for the FFmpeg objects Lumora keeps. Only the names are declared here, so that
// a header holding a handle pulls in none of FFmpeg's own.
struct AVFrame;
struct AVPacket;
struct AVCodecContext;
struct AVFormatContext;
struct AVAudioFifo;
struct AVBufferPool;
struct SwrContext;
struct SwsContext;

namespace ffmpeg {

// A movie opened for reading (avformat_open_input).
struct InputDeleter {
    void operator()(AVFormatContext* context) const;
};
// A context made for writing; its I/O belongs to the Muxer, which frees it first.
struct OutputDeleter {
    void operator()(AVFormatContext* context) const;
};
struct CodecDeleter {
    void operator()(AVCodecContext* context) const;
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const;
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const;
};
struct AudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const;
};
struct BufferPoolDeleter {
    void operator()(AVBufferPool* pool) const;
};
struct SwrDeleter {
    void operator()(SwrContext* context) const;
};
struct SwsDeleter {
    void operator()(SwsContext* context) const;
};

using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// Null when out of memory.
FramePtr makeFrame();
PacketPtr makePacket();

} // namespace ffmpeg

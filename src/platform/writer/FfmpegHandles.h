#pragma once

#include <memory>

// Owning handles for the FFmpeg objects the writer keeps. Only the names are declared here, so
// that no header of the writer pulls in FFmpeg's own.
struct AVFrame;
struct AVPacket;
struct AVCodecContext;
struct AVFormatContext;
struct AVAudioFifo;
struct AVBufferPool;
struct SwrContext;

struct AVFrameDeleter {
    void operator()(AVFrame* frame) const;
};
struct AVPacketDeleter {
    void operator()(AVPacket* packet) const;
};
struct AVCodecContextDeleter {
    void operator()(AVCodecContext* context) const;
};
// Frees an output context; its file must have been closed already (MovieMuxer does that).
struct AVOutputContextDeleter {
    void operator()(AVFormatContext* context) const;
};
struct AVAudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const;
};
struct AVBufferPoolDeleter {
    void operator()(AVBufferPool* pool) const;
};
struct SwrContextDeleter {
    void operator()(SwrContext* context) const;
};

using FramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, AVOutputContextDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AVAudioFifoDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, AVBufferPoolDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;

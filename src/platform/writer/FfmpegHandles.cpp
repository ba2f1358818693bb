/*
 * Releases each handle's object with the FFmpeg function for its type. Functions that take a
 * pointer's address clear only the deleter's own copy.
 */
#include "platform/writer/FfmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

void AVFrameDeleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}
void AVPacketDeleter::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}
void AVCodecContextDeleter::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}
void AVOutputContextDeleter::operator()(AVFormatContext* context) const {
    avformat_free_context(context);
}
void AVAudioFifoDeleter::operator()(AVAudioFifo* fifo) const {
    av_audio_fifo_free(fifo);
}
void AVBufferPoolDeleter::operator()(AVBufferPool* pool) const {
    // Buffers still in use stay valid: FFmpeg frees the pool itself once the last of them is
    // returned.
    av_buffer_pool_uninit(&pool);
}
void SwrContextDeleter::operator()(SwrContext* context) const {
    swr_free(&context);
}

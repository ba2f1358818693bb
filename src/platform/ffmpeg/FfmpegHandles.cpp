/*
 * Pairs each handle type with the FFmpeg call that releases its object; the calls taking an
 * address clear only the local parameter, which is enough because unique_ptr drops its own
 * pointer.
 */
#include "platform/ffmpeg/FfmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ffmpeg {

void InputDeleter::operator()(AVFormatContext* context) const {
    avformat_close_input(&context);
}
// Frees the context with its streams but leaves the I/O context alone, unlike closing an input.
void OutputDeleter::operator()(AVFormatContext* context) const {
    avformat_free_context(context);
}
void CodecDeleter::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}
void FrameDeleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}
void PacketDeleter::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}
void AudioFifoDeleter::operator()(AVAudioFifo* fifo) const {
    av_audio_fifo_free(fifo);
}
// Buffers still in use stay valid; the pool itself goes once the last of them is returned.
void BufferPoolDeleter::operator()(AVBufferPool* pool) const {
    av_buffer_pool_uninit(&pool);
}
void SwrDeleter::operator()(SwrContext* context) const {
    swr_free(&context);
}
void SwsDeleter::operator()(SwsContext* context) const {
    sws_freeContext(context);
}

FramePtr makeFrame() {
    return FramePtr(av_frame_alloc());
}
PacketPtr makePacket() {
    return PacketPtr(av_packet_alloc());
}

} // namespace ffmpeg

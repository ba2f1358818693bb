#pragma once

#include "platform/ffmpeg/FfmpegHandles.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct AVStream;

// What reading a movie takes, shared by the exporter and playback.
namespace ffmpeg {

// Opens a movie for reading and reads its stream facts; null with the error code on failure.
InputPtr openInput(const QString& path, int* error);

// An opened decoder for the stream; null with the error code when there is no decoder for it
// (AVERROR_DECODER_NOT_FOUND) or it does not open. `threads` 0 lets FFmpeg choose.
CodecPtr openDecoder(const AVStream* stream, int threads, int* error);
// An opened decoder for an audio stream, or null (such a track is left out rather than failing
// the whole movie).
CodecPtr openAudioDecoder(const AVStream* stream);

// Hands each frame the decoder has ready to `onFrame`, unreferencing it afterwards, until the
// decoder wants more input or `onFrame` returns false. False when `onFrame` stopped it.
bool receiveFrames(AVCodecContext* decoder, AVFrame* frame, const std::function<bool(AVFrame*)>& onFrame);

// Converts what the decoder gives into interleaved float stereo at the rate; null on failure.
SwrPtr stereoFloatResampler(const AVCodecContext* decoder, int rate);
// Converts one decoded frame into `out` (interleaved stereo); the frames produced, 0 or more.
int resampleStereo(SwrContext* resampler, const AVFrame& frame, std::vector<float>& out);

// The frame's time in its stream's ticks, or AV_NOPTS_VALUE.
int64_t framePts(const AVFrame& frame);
// Seconds on the movie's own timeline, which starts where the container starts.
double movieSeconds(const AVFormatContext* input, const AVStream* stream, int64_t pts);

} // namespace ffmpeg

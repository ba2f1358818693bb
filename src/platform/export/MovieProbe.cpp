#include "platform/export/MovieProbe.h"

#include "platform/ffmpeg/FfmpegDecoding.h"
#include "platform/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {
// Above this a base rate is a time scale, not frames.
constexpr double kMostFramesPerSecond = 240;
} // namespace

MovieFacts probeMovie(const QString& path) {
    ffmpeg::quietLogs();
    MovieFacts facts;
    int code = 0;
    ffmpeg::InputPtr input = ffmpeg::openInput(path, &code);
    if (!input)
        return facts;
    if (input->duration != AV_NOPTS_VALUE && input->duration >= 0)
        facts.duration = input->duration / double(AV_TIME_BASE);
    int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodecParameters* parameters = input->streams[index]->codecpar;
        if (parameters->width > 0 && parameters->height > 0)
            facts.videoSize = QSize(parameters->width, parameters->height);
        if (input->streams[index]->nb_frames > 0)
            facts.videoFrames = input->streams[index]->nb_frames;
        // A take's frames come as the screen changes: its average rate says how often it changed,
        // the stream's base rate what it was recorded at.
        for (const AVRational rate : {input->streams[index]->r_frame_rate, input->streams[index]->avg_frame_rate})
            if (rate.num > 0 && rate.den > 0 && av_q2d(rate) <= kMostFramesPerSecond) {
                facts.frameRate = av_q2d(rate);
                break;
            }
    }
    return facts;
}

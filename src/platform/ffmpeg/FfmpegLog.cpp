#include "platform/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

namespace ffmpeg {

// libav has one log level for the whole process and none per context, so this cannot be narrower.
// It keeps no state of its own: calling it again finds the level already lowered.
void quietLogs() {
    if (av_log_get_level() == AV_LOG_INFO)
        av_log_set_level(AV_LOG_ERROR);
}

} // namespace ffmpeg

#include "platform/ffmpeg/FfmpegError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace ffmpeg {

// FFmpeg's own texts are ASCII; an errno value's is strerror's, in the locale's encoding, and Qt 6
// runs the process under a UTF-8 locale (it switches to one when the environment names another).
QString errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace ffmpeg

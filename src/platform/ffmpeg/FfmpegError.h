#pragma once

#include <QString>

namespace ffmpeg {

// FFmpeg's own words for an error code (an AVERROR tag or a negative errno value).
QString errorText(int code);

} // namespace ffmpeg

#pragma once

#include "capture/api/MovieWriter.h"
#include "windows/panel/EncoderSpeedSource.h"

#include <QString>

#include <optional>

// The line under the panel's quality choice. It speaks only when the machine falls short:
// "4K HEVC: about 35 fps on this computer" where the CPU's encoder keeps less than the
// quality's rate (less than 95 % of it); nothing while unknown, on a graphics card, or where
// the rate is kept.
namespace QualityNote {

QString text(const VideoEncoderSettings& settings, const std::optional<EncoderSpeed>& speed);
// "4K HEVC", "1080p H.264": the picture's height class and the codec.
QString qualityName(const VideoEncoderSettings& settings);

} // namespace QualityNote

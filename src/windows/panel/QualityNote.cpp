#include "windows/panel/QualityNote.h"

#include <cmath>

namespace QualityNote {

namespace {
// Below this share of the quality's rate the shortfall is worth a word.
constexpr double kKeptShare = 0.95;
} // namespace

QString qualityName(const VideoEncoderSettings& settings) {
    const QString codec =
        settings.codec == VideoCodec::HEVC ? QStringLiteral("HEVC") : QStringLiteral("H.264");
    const int lines = std::min(settings.width, settings.height);
    const QString size = lines >= 2000 ? QStringLiteral("4K") : QStringLiteral("%1p").arg(lines);
    return size + QLatin1Char(' ') + codec;
}

QString text(const VideoEncoderSettings& settings, const std::optional<EncoderSpeed>& speed) {
    if (!speed || !speed->hardware.isEmpty() || !speed->framesPerSecond)
        return {};
    const double fps = *speed->framesPerSecond;
    if (fps >= kKeptShare * settings.expectedSourceFrameRate)
        return {};
    return QStringLiteral("%1: about %2 fps on this computer")
        .arg(qualityName(settings))
        .arg(std::max(1L, std::lround(fps)));
}

} // namespace QualityNote

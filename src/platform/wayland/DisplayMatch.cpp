#include "platform/wayland/DisplayMatch.h"

#include <cmath>

namespace {

bool sizeFits(const CaptureDisplay& display, const QSize& size) {
    const QSizeF points = display.frame.size();
    const QSize pixels(int(std::lround(points.width() * display.pointPixelScale)),
                       int(std::lround(points.height() * display.pointPixelScale)));
    return points.toSize() == size || pixels == size;
}

// The one display that passes, or none when none or several do.
template <typename Test>
std::optional<uint32_t> only(const std::vector<CaptureDisplay>& displays, Test&& passes) {
    std::optional<uint32_t> found;
    for (const CaptureDisplay& d : displays) {
        if (!passes(d))
            continue;
        if (found)
            return std::nullopt;
        found = d.displayID;
    }
    return found;
}

// A monitor the compositor scales shows the same picture at another size: X11 clients on
// Xwayland may see its pixels while the portal gives its logical size.
bool scaledFits(const CaptureDisplay& display, const QSize& size) {
    const QSizeF points = display.frame.size();
    if (size.isEmpty() || points.isEmpty())
        return false;
    const double factor = points.width() / size.width();
    return std::abs(points.height() / factor - size.height()) <= 1.0;
}

} // namespace

std::optional<uint32_t> matchDisplay(const ScreenCastStream& stream,
                                     const std::vector<CaptureDisplay>& displays, bool placesAreReal) {
    const auto sized = [&](const CaptureDisplay& d) { return !stream.size || sizeFits(d, *stream.size); };
    if (stream.position && placesAreReal) {
        const auto at = [&](const CaptureDisplay& d) {
            return d.frame.topLeft().toPoint() == *stream.position &&
                   (!stream.size || sizeFits(d, *stream.size) || scaledFits(d, *stream.size));
        };
        if (auto id = only(displays, at))
            return id;
    }
    if (stream.size)
        if (auto id = only(displays, sized))
            return id;
    if (displays.size() == 1)
        return displays.front().displayID;
    return std::nullopt;
}

/*
 * Resolves a stream to a display ID by trying rules from strictest to loosest. A rule counts only
 * when exactly one display satisfies it; with none or several, the next rule gets its turn.
 */
#include "platform/wayland/DisplayMatch.h"

#include <algorithm>

std::optional<uint32_t> matchDisplay(const ScreenCastStream& stream,
                                     const std::vector<CaptureDisplay>& displays) {
    const auto find = [&](auto&& matches) -> std::optional<uint32_t> {
        std::optional<uint32_t> found;
        for (const CaptureDisplay& d : displays) {
            if (!matches(d))
                continue;
            if (found)
                return std::nullopt; // more than one: this rule does not decide
            found = d.displayID;
        }
        return found;
    };
    const auto at = [&](const CaptureDisplay& d) {
        // A stream without a position matches no display here, which leaves the decision to the
        // size rule.
        return stream.position && d.frame.topLeft().toPoint() == *stream.position;
    };
    const auto sized = [&](const CaptureDisplay& d) {
        return stream.size && d.frame.size().toSize() == *stream.size;
    };
    if (auto id = find([&](const CaptureDisplay& d) { return at(d) && sized(d); }))
        return id;
    if (auto id = find(at))
        return id;
    if (auto id = find(sized))
        return id;
    if (displays.size() == 1)
        return displays.front().displayID;
    return std::nullopt;
}

#pragma once

#include <array>
#include <optional>

// The camera bubble's outline; the raw values are what the settings store.
enum class BubbleShape : int { circle = 0, rounded = 1, wide = 2 };

namespace BubbleShapes {
inline constexpr std::array<BubbleShape, 3> allCases{BubbleShape::circle, BubbleShape::rounded, BubbleShape::wide};
// Nothing for a raw value outside 0...2; callers then fall back to circle.
constexpr std::optional<BubbleShape> fromRawValue(long long raw) {
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return static_cast<BubbleShape>(raw);
}
constexpr int rawValue(BubbleShape shape) { return static_cast<int>(shape); }
} // namespace BubbleShapes

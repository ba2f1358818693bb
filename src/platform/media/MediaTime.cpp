/*
 * Does rational time arithmetic in 128-bit integers, so that products of values and timescales
 * cannot overflow before the result is checked against 64 bits. Sums and differences go through
 * combine, and rescaling shares its rounding helper. Results that do not fit become invalid times,
 * and invalid operands carry through, except in compare, which gives them a place in the order.
 */
#include "MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace {

using i128 = __int128;

bool fitsInt64(i128 v) {
    return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

i128 roundedDivide(i128 num, i128 den) {
    // Round half away from zero; den > 0.
    const i128 half = den / 2;
    // Works on the magnitude because integer division cuts toward zero: 5/2 gives (5+1)/2 = 3, and
    // -5/2 gives -3.
    return num >= 0 ? (num + half) / den : -((-num + half) / den);
}

// a ± b on a shared timescale: the least common multiple when it fits, otherwise the larger
// of the two timescales with the result rounded (and flagged as such).
MediaTime combine(const MediaTime& a, const MediaTime& b, int sign) {
    if (!a.isValid() || !b.isValid())
        return MediaTime::invalid();
    const int64_t lcm = std::lcm(static_cast<int64_t>(a.timescale), static_cast<int64_t>(b.timescale));
    // 1/30 + 1/25 uses timescale 150: 1*5 + 1*6 = 11/150, with no rounding.
    if (lcm <= std::numeric_limits<int32_t>::max()) {
        const i128 sum = static_cast<i128>(a.value) * (lcm / a.timescale) +
                         sign * static_cast<i128>(b.value) * (lcm / b.timescale);
        if (fitsInt64(sum))
            return MediaTime{static_cast<int64_t>(sum), static_cast<int32_t>(lcm), MediaTime::Valid, a.epoch};
    }
    // Also reached when the exact sum overflows 64 bits, since a coarser scale may still hold it.
    // For timescales 44100 and 1'000'000'000 the common multiple is too large, so 1/44100 plus
    // zero becomes 22676 ns.
    const int32_t scale = std::max(a.timescale, b.timescale);
    const i128 num = static_cast<i128>(a.value) * scale * b.timescale +
                     sign * static_cast<i128>(b.value) * scale * a.timescale;
    const i128 v = roundedDivide(num, static_cast<i128>(a.timescale) * b.timescale);
    if (!fitsInt64(v))
        return MediaTime::invalid();
    return MediaTime{static_cast<int64_t>(v), scale, MediaTime::Valid | MediaTime::HasBeenRounded, a.epoch};
}

} // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
    if (!std::isfinite(seconds) || timescale <= 0)
        return invalid();
    return make(static_cast<int64_t>(std::llround(seconds * timescale)), timescale);
}

double MediaTime::seconds() const {
    if (!isValid())
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / timescale;
}

MediaTime MediaTime::convertScale(int32_t newTimescale) const {
    if (!isValid() || newTimescale <= 0)
        return invalid();
    if (newTimescale == timescale)
        return *this;
    const i128 v = roundedDivide(static_cast<i128>(value) * newTimescale, timescale);
    if (!fitsInt64(v))
        return invalid();
    MediaTime t{static_cast<int64_t>(v), newTimescale, flags, epoch};
    // Multiplies back to detect a loss: 1/3 on timescale 1000 gives 333, and 333*3 = 999 is not
    // 1000. A flag already set on the source is kept.
    if (static_cast<i128>(t.value) * timescale != static_cast<i128>(value) * newTimescale)
        t.flags |= HasBeenRounded;
    return t;
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return combine(a, b, +1); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return combine(a, b, -1); }

int compare(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid())
        return static_cast<int>(a.isValid()) - static_cast<int>(b.isValid());
    // The epoch outranks the value: any time in a lower epoch comes first.
    if (a.epoch != b.epoch)
        return a.epoch < b.epoch ? -1 : 1;
    // Cross-multiplying avoids division, so 1/2 and 2/4 both give 4 and compare equal.
    const i128 lhs = static_cast<i128>(a.value) * b.timescale;
    const i128 rhs = static_cast<i128>(b.value) * a.timescale;
    return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

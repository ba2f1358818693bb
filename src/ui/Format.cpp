#include "ui/Format.h"

#include <cmath>
#include <limits>

QString formatDuration(double seconds) {
    // NaN and negatives show as zero; absurdly large values are capped rather than overflowing.
    long long s = 0;
    if (std::isfinite(seconds) && seconds > 0)
        s = seconds >= 1e15 ? 1000000000000000LL : static_cast<long long>(std::trunc(seconds));
    if (s >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

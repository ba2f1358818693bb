#pragma once

#include <cstdint>

// An exact rational time: value / timescale seconds. Sums, differences and comparisons
// across timescales are exact; an invalid operand makes a sum or difference invalid.
struct MediaTime {
    enum Flags : uint32_t { Valid = 1u << 0, HasBeenRounded = 1u << 1 };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    static constexpr MediaTime zero() { return MediaTime{0, 1, Valid, 0}; }
    static constexpr MediaTime invalid() { return MediaTime{}; }
    static constexpr MediaTime make(int64_t value, int32_t timescale) {
        return timescale > 0 ? MediaTime{value, timescale, Valid, 0} : invalid();
    }
    static constexpr MediaTime fromNanoseconds(int64_t ns) { return make(ns, 1'000'000'000); }
    // Nearest time on the given timescale (nanoseconds by default).
    static MediaTime fromSeconds(double seconds, int32_t timescale = 1'000'000'000);

    constexpr bool isValid() const { return (flags & Valid) != 0 && timescale > 0; }
    double seconds() const;
    // The same time on another timescale, rounded to the nearest unit.
    MediaTime convertScale(int32_t newTimescale) const;
    int64_t nanoseconds() const { return convertScale(1'000'000'000).value; }
};

MediaTime operator+(const MediaTime& a, const MediaTime& b);
MediaTime operator-(const MediaTime& a, const MediaTime& b);
// Negative, zero or positive as a is before, at or after b. An invalid time compares equal to
// another invalid time and before every valid one.
int compare(const MediaTime& a, const MediaTime& b);
inline bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
inline bool operator<(const MediaTime& a, const MediaTime& b) { return compare(a, b) < 0; }
inline bool operator>(const MediaTime& a, const MediaTime& b) { return compare(a, b) > 0; }
inline bool operator<=(const MediaTime& a, const MediaTime& b) { return compare(a, b) <= 0; }
inline bool operator>=(const MediaTime& a, const MediaTime& b) { return compare(a, b) >= 0; }

#pragma once

#include <cstdint>
#include <optional>

// Puts a video producer's buffer times on the host clock (CLOCK_MONOTONIC), where the audio is.
//
// A buffer's header carries the producer's presentation time. Compositors stamp the moment
// they captured the picture on CLOCK_MONOTONIC, which is already ours and better than the
// moment the buffer reached us (it leaves out the copy and the hop through the daemon). Other
// producers count on a clock of their own (a media pipeline's running time from 0, the wall
// clock): their times keep their spacing but get an offset, the smallest arrival-minus-pts seen,
// since the least delayed buffer tells the offset best. Without a time the arrival is used.
// Stamps never lie after the arrival and always increase.
class ProducerClock final {
public:
    // How far before its arrival a buffer may have been captured for its time to count as ours.
    static constexpr int64_t kSameClockWindowNs = 250'000'000;
    // How far after its arrival a buffer's time may lie and still count as ours: clocks read on
    // different cores, or rounded to microseconds, disagree by that little.
    static constexpr int64_t kAheadToleranceNs = 5'000'000;
    // A mapped time this far from the arrival means the producer's clock jumped: map afresh.
    static constexpr int64_t kResyncDistanceNs = 1'000'000'000;
    static constexpr int64_t kMinimumStepNs = 1'000;

    enum class Source { Arrival, ProducerHostClock, ProducerOwnClock };

    int64_t map(std::optional<int64_t> producerNs, int64_t arrivalNs);
    Source lastSource() const { return m_lastSource; }

private:
    std::optional<int64_t> m_offset; // added to a foreign producer time
    std::optional<int64_t> m_last;
    Source m_lastSource = Source::Arrival;
};

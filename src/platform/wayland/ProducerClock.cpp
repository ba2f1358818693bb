/*
 * Turns each buffer's producer time and arrival time into one host clock stamp, with state carried
 * from call to call.
 */
#include "platform/wayland/ProducerClock.h"

#include <algorithm>

int64_t ProducerClock::map(std::optional<int64_t> producerNs, int64_t arrivalNs) {
    int64_t stamp = arrivalNs;
    m_lastSource = Source::Arrival;
    if (producerNs) {
        const int64_t delay = arrivalNs - *producerNs;
        if (delay >= -kAheadToleranceNs && delay <= kSameClockWindowNs) {
            stamp = std::min(*producerNs, arrivalNs);
            m_lastSource = Source::ProducerHostClock;
        } else {
            // First pts 0 arriving at 10 s sets the offset to 10 s; pts 33 ms arriving at 10.040 s
            // then maps to 10.033 s.
            if (!m_offset || delay < *m_offset || *producerNs + *m_offset < arrivalNs - kResyncDistanceNs)
                m_offset = delay;
            stamp = *producerNs + *m_offset;
            m_lastSource = Source::ProducerOwnClock;
        }
    }
    stamp = std::min(stamp, arrivalNs);
    if (m_last && stamp < *m_last + kMinimumStepNs)
        stamp = *m_last + kMinimumStepNs;
    m_last = stamp;
    return stamp;
}

#include "platform/wayland/PictureSequence.h"

#include <limits>

namespace {

// The step from one number to the next, modulo the width the producer counts in: one that
// stays below 2^32 may wrap there.
uint64_t stepBetween(uint64_t last, uint64_t seq) {
    constexpr uint64_t k32 = std::numeric_limits<uint32_t>::max();
    if (last <= k32 && seq <= k32)
        return static_cast<uint32_t>(static_cast<uint32_t>(seq) - static_cast<uint32_t>(last));
    return seq - last;
}

} // namespace

uint64_t PictureSequence::observe(uint64_t seq) {
    const std::optional<uint64_t> last = m_last;
    m_last = seq;
    if (!last)
        return 0;
    const uint64_t step = stepBetween(*last, seq);
    // 0: a producer that does not number, or sent this picture again.
    if (step == 0 || step - 1 > kLargestGap)
        return 0;
    return step - 1;
}

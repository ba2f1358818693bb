#pragma once

#include <cstdint>
#include <optional>

// Finds the pictures a producer numbered but that never reached us, from the sequence number
// in each buffer's header. PipeWire's stream can drop a picture silently before our queue sees
// it (a producer that reuses a buffer we handed back faster than the stream recycles it), so
// gaps in the numbering are the only trace of such a loss.
//
// Producers differ: some leave the number at 0, some count on 32 bits and wrap, and a
// renegotiation or a restarted producer may start again anywhere. Only a small step forward
// counts as a gap; anything else starts a fresh run, so a number that jumps never invents
// losses.
class PictureSequence final {
public:
    // The longest run of missing numbers still taken as pictures lost in transit (two seconds
    // at 60 Hz); a longer jump is a producer that restarted its count.
    static constexpr uint64_t kLargestGap = 120;

    // The pictures missing between the previous buffer and this one.
    uint64_t observe(uint64_t seq);
    // After a renegotiation: the producer may number afresh.
    void restart() { m_last.reset(); }

private:
    std::optional<uint64_t> m_last;
};

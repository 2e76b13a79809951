#pragma once

#include "programme/ProgrammeTransportTypes.h"

namespace kirvo {

/// Judges each host transport block against the previous valid one. Lives with the producer
/// (the audio thread); not thread-safe. Allocates nothing.
class ProgrammeTransportClock {
public:
    /// Returns the block as a step with `continuity` and `timecodeValid` set and the clock-coordinate
    /// fields cleared. Codes: 0 first valid block; 1 continuous; 2 invalid block (the clock then
    /// forgets its previous block); 3 capture discontinuity; 4 host sample lost; 5 host sample
    /// gained; 6 playing changed; 7 frame rate changed; 8 edit origin changed by more than 1e-9 s;
    /// 9 host position jump. The first matching code in that order (3 to 9) wins.
    ProgrammeTransportStep accept(const ProgrammeTransportBlock& block) noexcept;

    /// Forgets the previous block: the next valid block gets code 0.
    void clear() noexcept { hasPrevious_ = false; }

    bool hasPrevious() const noexcept { return hasPrevious_; }

    /// True when the rate is one the timecode maths supports and the host position and origin are known.
    static bool timecodeValid(const ProgrammeTransportBlock& block) noexcept;

private:
    ProgrammeTransportBlock previous_{};
    bool hasPrevious_ = false;
};

} // namespace kirvo

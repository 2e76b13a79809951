#pragma once

#include "master/RerovevHealHopIndex.h"
#include "master/RerovevHostClock.h"
#include "master/RerovevMasterProgrammeRecords.h"
#include "meter/ProgrammeEvents.h"
#include "programme/ProgrammeTransportJournal.h"
#include "programme/ProgrammeTransportTypes.h"
#include "programme/Selection.h"

#include <cstdint>
#include <span>

namespace kirvo {

/// The room's one master programme. This declaration holds so far the parts that the timeline, the
/// stem meters and the heal planning share: the host clock of a hop and the heal in force.
class RerovevMasterProgramme : public RerovevMasterProgrammeRecords {
public:
    /// Which raw hops the heal in force keeps (see RerovevHealHopIndex).
    using HealHopIndex = RerovevHealHopIndex;

    /// The heal in force: the healed selection, its hop index and what it took away.
    struct ActiveHeal {
        /// The healed selection: its heal window is the active window readers see, its revision the
        /// programme's selection revision.
        Selection selection{kMaxHealRanges};
        HealHopIndex index{};
        /// Active samples of every hop the heal dropped; the live measured seconds exclude them.
        std::int64_t droppedSamples = 0;
    };

    /// Range limit of a healed selection (that of a new selection).
    static constexpr std::uint64_t kMaxHealRanges = 4096;

    /// Most spans read for the transport marks of one hop.
    static constexpr std::size_t kMaxMarkSpans = 256;

    /// The host clock of `hop` from transport spans ordered by captureBegin: the marks of the spans
    /// that begin inside the hop's capture range, and, when one playing span with a host sample
    /// (not a gap) covers the hop's programme part, a valid reading at the start of that part.
    /// `sampleRate` is left 0 for the caller. The zero clock when there are no spans or the hop's
    /// capture range is empty. Never allocates.
    static RerovevHostClock hostClock(std::span<const ProgrammeTransportSpan> spans,
                                      const ProgrammeHopEvent& hop) noexcept;
    /// The same over a journal's ring, oldest span first.
    static RerovevHostClock hostClock(const ProgrammeTransportJournal& journal, const ProgrammeHopEvent& hop) noexcept;

    /// Transport mark bits of one span (its boundary kind, and the break bit for a gap span).
    static std::uint8_t spanMarks(const ProgrammeTransportSpan& span) noexcept;
};

} // namespace kirvo

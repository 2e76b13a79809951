// Read side of ProgrammeIngester: pages pinned to the revision and hop support records.
#include "programme/ProgrammeIngester.h"

#include <algorithm>
#include <new>

namespace kirvo {
namespace {

// Serves read requests over rows the ingester has retained, either copied straight from a ring or
// computed from the retained hops. Ring pages and support pages run through page_, which checks
// count, revision and offset in that order before it copies anything, and takes the row source as
// a callable. Support is not stored: it is rebuilt from neighbouring hops at each request, so it
// changes when older hops leave the ring. Offsets only keep their meaning within one revision, so
// a caller reading several pages passes the same expected revision each time.
constexpr std::uint32_t kMaxContiguousHops = 30;
constexpr std::uint32_t kMomentaryHops = 4;
constexpr std::uint32_t kShortTermHops = 30;

// Sequence numbers alone are not enough: the capture and programme spans must also touch exactly,
// so a gap on either clock breaks a chain even between hops numbered 7 and 8.
bool directSuccessor(const ProgrammeHopEvent& earlier, const ProgrammeHopEvent& later) noexcept {
    return later.epoch == earlier.epoch && later.sequence == earlier.sequence + 1 &&
           later.captureBegin == earlier.captureEnd && later.programmeBegin == earlier.programmeEnd;
}

SupportEligibility supportRecord(const HopRow& row, std::uint32_t contiguousHops) noexcept {
    const ProgrammeHopEvent& e = row.event;
    SupportEligibility s;
    s.ordinal = row.ordinal;
    s.epoch = e.epoch;
    s.sequence = e.sequence;
    s.channels = e.channels;
    s.contiguousHops = contiguousHops;
    // Both conditions matter. If only hops 4 and 5 are still retained, hop 5 has a chain of 2 and
    // is not eligible here, although its sequence is past 4.
    s.eligibleM = contiguousHops >= kMomentaryHops && e.sequence >= kMomentaryHops;
    s.eligibleS = contiguousHops >= kShortTermHops && e.sequence >= kShortTermHops;
    s.mFullSupport = e.mFullSupport;
    s.sFullSupport = e.sFullSupport;
    // Signed channels times active samples, compared without overflow in 64 bits.
    s.inputComplete = e.channels >= 0 && e.activeSamples >= 0 &&
                      static_cast<std::uint64_t>(e.channels) * static_cast<std::uint64_t>(e.activeSamples) ==
                          e.rawPowerDenominator;
    return s;
}

} // namespace

SupportEligibility ProgrammeIngester::supportAt(std::uint64_t index) const noexcept {
    std::uint32_t chain = 1;
    std::uint64_t i = index;
    // Walks backwards until the chain reaches 30, the oldest retained hop is reached or a link is
    // broken, so one call makes at most 29 steps. The index must be below hops_.size().
    while (chain < kMaxContiguousHops && i > 0 && directSuccessor(hops_.at(i - 1).event, hops_.at(i).event)) {
        ++chain;
        --i;
    }
    return supportRecord(hops_.at(index), chain);
}

bool ProgrammeIngester::latestSupport(SupportEligibility& out) const noexcept {
    if (hops_.empty()) return false;
    out = supportAt(hops_.size() - 1);
    return true;
}

std::vector<SupportEligibility> ProgrammeIngester::currentSupport() const {
    std::vector<SupportEligibility> out;
    out.reserve(hops_.size());
    std::uint32_t chain = 0;
    for (std::uint64_t i = 0; i < hops_.size(); ++i) {
        const bool follows = i > 0 && directSuccessor(hops_.at(i - 1).event, hops_.at(i).event);
        // The cap makes this single forward pass agree with supportAt: the 40th hop of an unbroken
        // chain reports 30 in both.
        chain = follows ? std::min(chain + 1, kMaxContiguousHops) : 1;
        out.push_back(supportRecord(hops_.at(i), chain));
    }
    return out;
}

template <typename Row, typename RowAt>
Page<Row> ProgrammeIngester::page_(std::uint64_t rows, std::uint64_t offset, std::uint64_t count,
                                   std::uint64_t expectedRevision, RowAt rowAt) const {
    Page<Row> page;
    page.status = kPageEmpty;
    page.revision = cursor_.revision;
    if (count < 1 || count > kMaxPageRows) {
        page.status = kPageBadCount;
        return page;
    }
    if (expectedRevision != cursor_.revision) {
        page.status = kPageRevisionMismatch;
        return page;
    }
    // With no rows the status stays kPageEmpty whatever the offset, so kPagePastEnd is reported
    // only when rows exist.
    if (rows == 0) return page;
    if (offset >= rows) {
        page.status = kPagePastEnd;
        return page;
    }
    // The subtraction cannot wrap because offset is below rows here. With 10 rows, offset 8 and
    // count 5, the page holds 2 rows.
    const std::uint64_t n = std::min(count, rows - offset);
    try {
        page.rows.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) page.rows.push_back(rowAt(offset + i));
    } catch (const std::bad_alloc&) {
        // Rows copied before the failure are dropped, so a failed page never carries a partial
        // result.
        page.rows = {};
        page.status = kPageAllocationFailure;
        return page;
    }
    page.status = kPageOk;
    return page;
}

template <typename Row>
Page<Row> ProgrammeIngester::pageRing_(const RowRing<Row>& ring, std::uint64_t offset, std::uint64_t count,
                                       std::uint64_t expectedRevision) const {
    return page_<Row>(ring.size(), offset, count, expectedRevision,
                      [&ring](std::uint64_t i) { return ring.at(i); });
}

Page<HopRow> ProgrammeIngester::pageHops(std::uint64_t offset, std::uint64_t count,
                                         std::uint64_t expectedRevision) const {
    return pageRing_(hops_, offset, count, expectedRevision);
}

Page<NormalMappingRow> ProgrammeIngester::pageMappings(std::uint64_t offset, std::uint64_t count,
                                                       std::uint64_t expectedRevision) const {
    return pageRing_(mappings_, offset, count, expectedRevision);
}

Page<LossSlot> ProgrammeIngester::pageLosses(std::uint64_t offset, std::uint64_t count,
                                             std::uint64_t expectedRevision) const {
    return pageRing_(losses_, offset, count, expectedRevision);
}

Page<BoundaryRow> ProgrammeIngester::pageBoundaries(std::uint64_t offset, std::uint64_t count,
                                                    std::uint64_t expectedRevision) const {
    return pageRing_(boundaries_, offset, count, expectedRevision);
}

Page<SupportEligibility> ProgrammeIngester::pageSupport(std::uint64_t offset, std::uint64_t count,
                                                        std::uint64_t expectedRevision) const {
    // Indexes the hop ring, so at one revision offset i here describes the same hop as offset i in
    // pageHops.
    return page_<SupportEligibility>(hops_.size(), offset, count, expectedRevision,
                                     [this](std::uint64_t i) { return supportAt(i); });
}

} // namespace kirvo

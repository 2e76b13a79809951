/*
 * Formats the programme summary and the heal restriction as JSON objects for the replies that
 * embed them. Both have a fixed set of keys, whatever the values are.
 */
#include "logic/replies/SummaryWire.h"

#include "logic/replies/ProgrammeFields.h"
#include "logic/replies/ReplyValues.h"

namespace kirvo {
namespace {

// The caller must guarantee n readable values from first; nothing here checks the bound.
JsonValue counts(const std::uint64_t* first, std::size_t n) {
    JsonValue::Array out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(first[i]);
    return out;
}

} // namespace

JsonValue programmeSummaryVar(const ProgrammeQuery::Summary& s) {
    // The distribution is one run of 2n counts, the m buckets first and the s buckets from index
    // n. Bucket i stands at lo + i * step, so index 94 is -70 + 47 = -23 LUFS. Changing the bucket
    // count or layout means changing both calls to counts.
    constexpr auto n = ProgrammeQuery::kDistributionBuckets;
    return JsonValue(JsonValue::Object{
        {"seconds", s.seconds},
        {"measuredHops", decimal(s.measuredHops)},
        {"g10", finiteOrNull(s.g10)},
        {"g8", finiteOrNull(s.g8)},
        {"leq", finiteOrNull(s.leq)},
        {"lra", finiteOrNull(s.lra)},
        {"lraLow", finiteOrNull(s.lraLow)},
        {"lraHigh", finiteOrNull(s.lraHigh)},
        {"mMax", finiteOrNull(s.mMax)},
        {"sMax", finiteOrNull(s.sMax)},
        {"tpMaxDb", finiteOrNull(s.tpMaxDb)},
        {"rms", s.rms},
        {"distribution",
         JsonValue::Object{
             {"lo", kSummaryDistributionLow},
             {"step", kSummaryDistributionStep},
             {"m", counts(s.distribution.data(), n)},
             {"s", counts(s.distribution.data() + n, n)},
         }},
        {"multipleEpochs", s.multipleEpochs},
    });
}

JsonValue healRestrictionVar(const owner::HealRestrictionState& r) {
    // The remaining fields are written even when active is false, so a reader should test active
    // before using them.
    return JsonValue(JsonValue::Object{
        {"active", r.active},
        {"firstFrame", decimal(r.firstFrame)},
        {"endFrame", decimal(r.endFrame)},
        {"base", std::uint64_t{r.base}},
        {"pulldown", r.pulldown},
        {"drop", r.drop},
        {"nativeClock", r.nativeClock},
        {"erasedRanges", decimal(r.erasedRanges)},
    });
}

} // namespace kirvo

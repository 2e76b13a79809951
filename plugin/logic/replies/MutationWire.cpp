/*
 * Converts a programme summary and a heal restriction into reply objects, and numeric worker
 * outcomes into words. The word functions index fixed tables by the status number and fall back to
 * an unknown word, so an unexpected number never reads outside a table. Nothing here holds state.
 */
#include "logic/replies/MutationWire.h"

#include "logic/replies/ReplyValues.h"
#include "programme/ProgrammeHeal.h"

#include <span>

namespace kirvo {
namespace {

constexpr std::string_view kUnknown = "unknown";

// The position in the table is the status value, so inserting or reordering words silently renames
// the outcomes after them; new words belong at the end.
std::string_view wordAt(std::span<const std::string_view> words, std::uint64_t index,
                        std::string_view otherwise = kUnknown) noexcept {
    return index < words.size() ? words[index] : otherwise;
}

// Writes the counts as JSON numbers, unlike measuredHops, which is sent as decimal text.
JsonValue counts(std::span<const std::uint64_t> values) {
    JsonValue::Array out;
    out.reserve(values.size());
    for (const std::uint64_t v : values) out.emplace_back(v);
    return JsonValue(std::move(out));
}

} // namespace

JsonValue programmeSummaryWire(const ProgrammeQuery::Summary& s) {
    // One array holds both histograms back to back: the first n counts are "m", the next n are
    // "s". It must hold at least 2n entries. With lo -70 and step 0.5, index 20 stands at -70 + 20
    // × 0.5 = -60.
    constexpr std::size_t n = ProgrammeQuery::kDistributionBuckets;
    const std::span<const std::uint64_t> all(s.distribution);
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
             {"lo", -70},
             {"step", 0.5},
             {"m", counts(all.first(n))},
             {"s", counts(all.subspan(n, n))},
         }},
        {"multipleEpochs", s.multipleEpochs},
    });
}

// Has the same eight keys, in the same order, as the "restriction" object of liveSnapshotOpenWire;
// keep the two alike.
JsonValue healRestrictionWire(const owner::HealRestrictionState& r) {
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

// Negative numbers are answered before the cast to unsigned. Status 4 gives "stale-revision", 5
// and -1 give "unknown".
std::string_view workerExecWord(std::int32_t status) noexcept {
    static constexpr std::string_view kWords[] = {"executed", "cancelled", "closed", "faulted", "stale-revision"};
    return status < 0 ? kUnknown : wordAt(kWords, static_cast<std::uint64_t>(status));
}

std::string_view selectionEditWord(std::uint32_t status) noexcept {
    static constexpr std::string_view kWords[] = {"ok", "empty-range", "capacity-exhausted", "revision-exhausted",
                                                  "allocation-failed"};
    return wordAt(kWords, status);
}

// No table here: the range check and the capitalised words belong to
// programmeHealPlanStatusToString.
std::string_view healPlanWord(std::uint32_t status) noexcept {
    return programmeHealPlanStatusToString(status);
}

std::string_view healRestoreWord(std::int32_t status) noexcept {
    static constexpr std::string_view kWords[] = {"ok", "invalid", "capacity-exhausted", "allocation-failed"};
    return status < 0 ? kUnknown : wordAt(kWords, static_cast<std::uint64_t>(status));
}

} // namespace kirvo

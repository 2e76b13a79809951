/*
 * Writes the loudness statistics payload: two nested objects for the raw and the plain RMS
 * readings, then the derived statistics at the top level. Each nested object has its own status
 * and stops after it on failure, so one failed reading does not hide the other or the derived
 * values. The functions append to an object the caller owns and leave the keys already in it
 * alone.
 */
#include "logic/replies/StatisticsWire.h"

#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/ReplyValues.h"

namespace kirvo {

namespace {

// The value keys the raw and the derived statistics share, in their reply order.
template <typename Statistics>
void loudnessFields(JsonValue::Object& out, const Statistics& s) {
    // The template needs only matching member names, so both statistics types go through it and
    // their 16 keys cannot drift apart. Flag and value are sent separately: with integratedValid
    // true and integrated at minus infinity, the reply holds true and null, so a reader must also
    // check the value for null.
    out.push_back({"integratedValid", s.integratedValid});
    out.push_back({"integrated", flaggedNumber(s.integratedValid, s.integrated)});
    out.push_back({"lraValid", s.lraValid});
    // One flag, lraValid, governs the range and both of its ends.
    out.push_back({"lra", flaggedNumber(s.lraValid, s.lra)});
    out.push_back({"lraLow", flaggedNumber(s.lraValid, s.lraLow)});
    out.push_back({"lraHigh", flaggedNumber(s.lraValid, s.lraHigh)});
    out.push_back({"mMaxValid", s.mMaxValid});
    out.push_back({"mMax", flaggedNumber(s.mMaxValid, s.mMax)});
    out.push_back({"sMaxValid", s.sMaxValid});
    out.push_back({"sMax", flaggedNumber(s.sMaxValid, s.sMax)});
    out.push_back({"truePeakHistoryComplete", s.truePeakHistoryComplete});
    out.push_back({"tpMaxValid", s.tpMaxValid});
    out.push_back({"tpMaxDb", flaggedNumber(s.tpMaxValid, s.tpMaxDb)});
    out.push_back({"integratedAbsoluteCount", decimal(s.integratedAbsoluteCount)});
    out.push_back({"integratedGatedCount", decimal(s.integratedGatedCount)});
    out.push_back({"lraGatedCount", decimal(s.lraGatedCount)});
}

JsonValue rawStatisticsWire(std::int32_t status, const owner::RawStatisticsResult& raw) {
    JsonValue::Object out{{"status", statisticsNestedStatusWord(status)}};
    if (status != owner::kStatisticsOk) return JsonValue(std::move(out));
    // The full size: the status already present, the four keys below and the 16 from
    // loudnessFields make 21.
    out.reserve(21);
    out.push_back({"clockEpoch", decimal(raw.epoch)});
    out.push_back({"sourceSequence", decimal(raw.sequence)});
    out.push_back({"sourceCaptureEnd", signedDecimal(raw.captureEnd)});
    out.push_back({"measurementCounter", decimal(raw.measurementCounter)});
    loudnessFields(out, raw);
    return JsonValue(std::move(out));
}

JsonValue plainRmsWire(std::int32_t status, const owner::PlainRmsSnapshot& reading) {
    JsonValue::Object out{{"status", statisticsNestedStatusWord(status)}};
    if (status != owner::kStatisticsOk) return JsonValue(std::move(out));
    // The epoch is added here and not in plainRmsFieldsWire, so other callers of that function
    // must write it themselves if their reply needs it.
    out.push_back({"clockEpoch", decimal(reading.epoch)});
    plainRmsFieldsWire(out, reading);
    return JsonValue(std::move(out));
}

} // namespace

std::string_view statisticsNestedStatusWord(std::int32_t code) noexcept {
    // Success takes the word the other replies use; other codes are left to the core's table.
    return code == owner::kStatisticsOk ? programme_status::kOk : owner::statisticsStatusWord(code);
}

void plainRmsFieldsWire(JsonValue::Object& reply, const owner::PlainRmsSnapshot& reading) {
    reply.push_back({"sourceSequence", decimal(reading.sequence)});
    reply.push_back({"sourceCaptureEnd", signedDecimal(reading.captureEnd)});
    reply.push_back({"valid", reading.valid});
    reply.push_back({"db", flaggedNumber(reading.valid, reading.db)});
}

void historyStatisticsFieldsWire(JsonValue::Object& reply, const owner::StatisticsSnapshot& s, std::uint64_t dropped,
                                 std::uint64_t evicted) {
    // Two nested objects, nine positions and counters, 16 loudness keys and the distribution make
    // 28.
    reply.reserve(reply.size() + 28);
    reply.push_back({"rawStatistics", rawStatisticsWire(s.rawStatus, s.raw)});
    reply.push_back({"plainRms", plainRmsWire(s.plainRmsStatus, s.plainRms)});
    // The nested objects have a sourceSequence and sourceCaptureEnd of their own, which come from
    // their own readings and need not equal these.
    reply.push_back({"sourceSequence", decimal(s.sourceSequence)});
    reply.push_back({"sourceDisplayCounter", decimal(s.sourceDisplayCounter)});
    reply.push_back({"sourceCaptureEnd", signedDecimal(s.sourceCaptureEnd)});
    reply.push_back({"mappedSequence", decimal(s.mappedSequence)});
    reply.push_back({"mappedDisplayCounter", decimal(s.mappedDisplayCounter)});
    reply.push_back({"mappedCaptureEnd", signedDecimal(s.mappedCaptureEnd)});
    reply.push_back({"editSelectionRevision", decimal(s.editSelectionRevision)});
    reply.push_back({"dropped", decimal(dropped)});
    reply.push_back({"evicted", decimal(evicted)});
    loudnessFields(reply, s);
    JsonValue::Array bins;
    bins.reserve(s.shortTermDistribution.size());
    // Each 32-bit count is widened and sent as a number, not as a decimal text.
    for (const std::uint32_t bin : s.shortTermDistribution) bins.emplace_back(std::uint64_t{bin});
    reply.push_back({"shortTermDistribution", std::move(bins)});
}

} // namespace kirvo

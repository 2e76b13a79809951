/*
 * Reads text, numbers and live-snapshot keys out of request objects and writes 64-bit values back
 * as decimal text. Lookups go through one function that yields a null value for a missing member,
 * so each reader treats absent and wrongly typed fields alike. Two number readers share one digit
 * scanner but differ in strictness and in what they leave behind on failure.
 */
#include "logic/replies/ProgrammeFields.h"

#include <charconv>
#include <limits>

namespace kirvo {

namespace {

// Plain ASCII comparison, independent of locale and valid for negative char values.
bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Reads the run of digits at the start of text (which begins with a digit). Gives the run's
// length, or nothing when the value does not fit 64 bits.
std::optional<std::size_t> digitRun(std::string_view text, std::uint64_t& value) noexcept {
    std::size_t end = 0;
    while (end < text.size() && isDigit(text[end])) ++end;
    // The scan above bounds the input, so the only failure left is overflow:
    // "18446744073709551615" is read, while "18446744073709551616" gives nothing and leaves value
    // untouched.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
    if (ec != std::errc{}) return std::nullopt;
    return end;
}

} // namespace

std::string programmeWireDecimal(std::uint64_t value) {
    return std::to_string(value);
}

std::string programmeWireInt64(std::int64_t value) {
    return std::to_string(value);
}

// The result refers into request or to a static null, so it must not outlive the request.
const JsonValue& requestField(const JsonValue& request, std::string_view name) noexcept {
    static const JsonValue absent;
    const JsonValue* field = request.find(name);
    return field ? *field : absent;
}

bool timelineDecimalField(const JsonValue& value, std::uint64_t& out) noexcept {
    const std::string* text = value.string();
    if (!text || text->empty() || !isDigit(text->front())) return false;
    // Tested before any digits are read, so "007" fails with out untouched, while "0" passes.
    if (text->size() > 1 && text->front() == '0') return false;
    std::uint64_t read = 0;
    const auto run = digitRun(*text, read);
    if (!run) return false;
    // A valid run followed by other characters still fails, but leaves its value for the echo.
    out = read;
    return *run == text->size();
}

// Unlike the strict reader, it writes out only on success: "12abc" leaves it alone. A number held
// as neither integer form, such as 1.5, falls through to the text test and fails.
bool unsignedField(const JsonValue& value, std::uint64_t& out) noexcept {
    if (const std::uint64_t* u = value.uint64()) {
        out = *u;
        return true;
    }
    if (const std::int64_t* i = value.int64()) {
        if (*i < 0) return false;
        out = static_cast<std::uint64_t>(*i);
        return true;
    }
    if (const bool* b = value.boolean()) {
        out = *b ? 1 : 0;
        return true;
    }
    const std::string* text = value.string();
    if (!text || text->empty() || !isDigit(text->front())) return false;
    // Stops before the last digit, so "007" becomes "7" and "000" becomes "0" rather than an empty
    // text.
    std::string_view digits(*text);
    while (digits.size() > 1 && digits.front() == '0' && isDigit(digits[1])) digits.remove_prefix(1);
    std::uint64_t read = 0;
    const auto run = digitRun(digits, read);
    if (!run || *run != digits.size()) return false;
    out = read;
    return true;
}

// Absent and null fields give an empty text, which is how a missing sourceId gets refused by the
// endpoints parser. It may throw std::bad_alloc.
std::string textField(const JsonValue& value) {
    if (const std::string* text = value.string()) return *text;
    if (const bool* b = value.boolean()) return *b ? "1" : "0";
    if (value.isNumber()) return value.toJson();
    return {};
}

bool timelineKeyFromRequest(const JsonValue& request, plugin::ProgrammeLiveSnapshotKey& key) {
    key.sourceId = textField(requestField(request, "sourceId"));
    // Numbers are gathered here first and copied only when all five are valid, so the key never
    // mixes old and new numbers. Zero is accepted; callers that forbid it must check.
    std::uint64_t numbers[5] = {};
    static constexpr std::string_view kNames[5] = {"archiveEpoch", "liveGeneration", "snapshotId", "prefixRevision",
                                                   "prefixSelectionRevision"};
    for (std::size_t i = 0; i < 5; ++i)
        if (!timelineDecimalField(requestField(request, kNames[i]), numbers[i])) return false;
    key.archiveEpoch = numbers[0];
    key.liveGeneration = numbers[1];
    key.snapshotId = numbers[2];
    key.prefixRevision = numbers[3];
    key.prefixSelectionRevision = numbers[4];
    return true;
}

// Appends without looking for keys already present, so call it once per reply.
void echoLiveKey(JsonValue::Object& reply, const plugin::ProgrammeLiveSnapshotKey& key) {
    reply.push_back({"sourceId", key.sourceId});
    reply.push_back({"archiveEpoch", decimal(key.archiveEpoch)});
    reply.push_back({"liveGeneration", decimal(key.liveGeneration)});
    reply.push_back({"snapshotId", decimal(key.snapshotId)});
    reply.push_back({"prefixRevision", decimal(key.prefixRevision)});
    reply.push_back({"prefixSelectionRevision", decimal(key.prefixSelectionRevision)});
}

JsonValue decimal(std::uint64_t value) {
    return JsonValue(programmeWireDecimal(value));
}

// Both bounds are written as stored, with no check for an empty range: first 5 and last 9 give
// ["5","9"].
JsonValue intervalVar(const OrdinalRange& range) {
    return JsonValue(JsonValue::Array{decimal(range.first), decimal(range.last)});
}

} // namespace kirvo

/*
 * Answers a route's bus format command with a JSON result. A "get" is a single reading of the
 * control, while a "set" is checked against a fresh reading, requested from the room and then
 * polled until its members settle or time runs out. The clock and the sleep come in through
 * BusFormatTiming, and the calling thread is blocked meanwhile.
 */
#include "shell/BusFormatRequest.h"

#include <algorithm>
#include <charconv>

namespace kirvo {

namespace {

JsonValue outcomeOnly(const std::string& uid, std::string_view outcome) {
    return JsonValue(JsonValue::Object{{"uid", uid}, {"outcome", outcome}});
}

// Only these two words are final; "pending" and "unconfirmed" may still be replaced by a later
// reading.
bool settled(const std::string& word) {
    return word == busFormatWord::applied || word == busFormatWord::refused;
}

JsonValue readyResult(const std::string& uid, const BusFormatControl& control) {
    JsonValue channels, format;
    if (!control.members.empty()) {
        channels = control.members.front().channels;
        const std::int64_t first = control.members.front().format;
        // Members with formats 5 and 5 report 5; with 5 and 7 the format stays unset, though
        // channels still come from the first member.
        const bool shared = std::all_of(control.members.begin(), control.members.end(),
                                        [first](const BusFormatControl::Member& m) { return m.format == first; });
        if (shared) format = first;
    }
    return JsonValue(JsonValue::Object{{"uid", uid},
                                       {"outcome", busFormatWord::ready},
                                       {"epoch", control.authorityEpoch},
                                       {"selection", control.selection},
                                       {"channels", std::move(channels)},
                                       {"format", std::move(format)},
                                       {"memberCount", static_cast<std::int64_t>(control.members.size())}});
}

/// Follows a requested change until every member has settled or the deadline has passed.
std::vector<std::string> followChange(RouteRoom& room, const BusFormatControl& updated, std::int64_t format,
                                      const BusFormatTiming& timing) {
    std::vector<std::string> outcomes(updated.members.size(), std::string(busFormatWord::pending));
    const double deadline = timing.uptime() + timing.deadlineSeconds;
    while (true) {
        const auto progress = room.busFormatProgress(updated, format);
        // A settled word is kept even if a later reading differs. If progress has fewer entries
        // than there are members, the surplus members count as unconfirmed for this round.
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            if (!settled(outcomes[i]))
                outcomes[i] = i < progress.size() ? progress[i] : std::string(busFormatWord::unconfirmed);
        if (allBusFormatOutcomesSettled(outcomes)) break;
        timing.sleep(timing.pollSeconds);
        // Tested after the sleep, so at least one reading is taken even with a deadline of zero.
        // With the default timing, readings start at 0 s and follow about every 0.1 s until 2.5 s
        // have passed.
        if (timing.uptime() >= deadline) break;
    }
    for (auto& word : outcomes)
        if (word == busFormatWord::pending) word = busFormatWord::unconfirmed;
    return outcomes;
}

} // namespace

std::optional<std::int64_t> canonicalSignedDecimal(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the parse to end at the last character refuses "12x"; a value beyond 64 bits is
    // refused through error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Refuses other spellings of the same number: "007" parses as 7 and "-0" as 0, and neither
    // prints back as it was written.
    if (std::to_string(value) != text) return std::nullopt;
    return value;
}

JsonValue busFormatResult(RouteRoom& room, const std::vector<std::string>& params, const BusFormatTiming& timing) {
    const std::string& uid = params.front();
    const auto control = room.busFormatControl(uid);
    if (!control) return outcomeOnly(uid, busFormatWord::unavailable);
    // Returns for every two-text command, so the reads of params[2] to params[4] below rely on the
    // caller's promise of five texts.
    if (params.size() == 2)
        return params[1] == "get" ? readyResult(uid, *control) : outcomeOnly(uid, busFormatWord::refused);
    const auto format = canonicalSignedDecimal(params[4]);
    // The epoch and selection must equal those just read, so a page acting on an outdated "get" is
    // refused and no request is made.
    if (params[1] != "set" || params[2] != control->authorityEpoch || params[3] != control->selection || !format)
        return outcomeOnly(uid, busFormatWord::refused);
    const auto updated = room.requestBusFormat(*control, *format);
    if (!updated) return outcomeOnly(uid, busFormatWord::unconfirmed);
    // Follows the updated control and not the one read above, so the member words line up with the
    // members of the control the request returned.
    const auto outcomes = followChange(room, *updated, *format, timing);
    JsonValue::Array members(outcomes.begin(), outcomes.end());
    return JsonValue(JsonValue::Object{
        {"uid", uid}, {"outcome", overallBusFormatOutcome(outcomes)}, {"members", std::move(members)}});
}

} // namespace kirvo

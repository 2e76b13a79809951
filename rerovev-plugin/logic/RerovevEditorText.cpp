/*
 * Builds the editor's text lines from plain values and from the room's JSON reply. Numbers go
 * through std::to_chars or integer formatting, so the decimal point stays a point under any C
 * locale. Missing or unusable measurements become a dash, a zero time or a fixed notice rather
 * than an error.
 */
#include "logic/RerovevEditorText.h"

#include "json/JsonValue.h"
#include "limits/InputBusFormats.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kirvo::rerovev {
namespace {

constexpr const char* kEmDash = "\xE2\x80\x94";

// One decimal place and the unit, or a lone em dash when the value is no number.
std::string valueText(const JsonValue& reply, std::string_view key, std::string_view unit) {
    const JsonValue* v = reply.find(key);
    const auto number = v != nullptr ? v->number() : std::nullopt;
    if (!number || !std::isfinite(*number)) return kEmDash;
    char buffer[64];
    // For example -23.04 with "LUFS" reads "-23.0 LUFS". A number too long for the buffer in fixed
    // notation, such as 1e70, fails here and shows the dash.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, *number, std::chars_format::fixed, 1);
    if (end.ec != std::errc()) return kEmDash;
    std::string out(buffer, end.ptr);
    return out + " " + std::string(unit);
}

// An absent key or a value that is not a boolean counts as false.
bool isTrue(const JsonValue& reply, std::string_view key) {
    const JsonValue* v = reply.find(key);
    return v != nullptr && v->boolean() != nullptr && *v->boolean();
}

std::string timeText(const JsonValue& reply) {
    const JsonValue* v = reply.find("seconds");
    const auto seconds = v != nullptr ? v->number() : std::nullopt;
    // Stays 0 for a missing, negative or NaN time, since the comparison below fails for each. The
    // cap at 9.0e18 keeps the cast inside the 64-bit range, beyond which it is undefined. Minutes
    // do not roll over into hours: 125.9 gives "2:05" and 3725 gives "62:05".
    std::int64_t t = 0;
    if (seconds && *seconds >= 1.0)
        t = *seconds >= 9.0e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(*seconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(t / 60), static_cast<long long>(t % 60));
    return buffer;
}

} // namespace

StatusLine statusLine(bool registered, bool standby, bool active) {
    // The order sets the priority: a missing registration hides the other two states but keeps the
    // standby colour, and standby hides whether audio is running.
    if (!registered) return {"SOURCE LIMIT REACHED", standby};
    if (standby) return {"STANDBY MASTER \xC2\xB7 ACTING AS STEM", true};
    return {active ? "LOCAL PCM READY" : "WAITING FOR AUDIO", false};
}

std::string formatLine(int channels, double sampleRate) {
    if (channels < 1) return "NO HOST STREAM";
    // Up to six significant digits, no fraction for whole rates.
    char rate[64];
    const auto end = std::to_chars(rate, rate + sizeof rate, sampleRate, std::chars_format::general, 6);
    return std::to_string(channels) + " CH  \xC2\xB7  " + std::string(rate, end.ptr) + " Hz";
}

ProgrammeLines programmeLines(std::string_view programmeJson, std::string_view sourceId) {
    const auto reply = JsonValue::parse(programmeJson);
    const std::string* id = reply && reply->object() != nullptr ? reply->findString("sourceId") : nullptr;
    // A failed parse or a reply that is not an object leaves id null, so this test must come
    // before reply is dereferenced. Comparing the id keeps another instance's loudness off this
    // editor.
    if (id == nullptr || *id != sourceId || !isTrue(*reply, "measured")) return {"NO MEASUREMENT", ""};
    ProgrammeLines lines;
    lines.values = "I " + valueText(*reply, "i", "LUFS") + "   LRA " + valueText(*reply, "lra", "LU") + "   TP " +
                   valueText(*reply, "truePeakDb", "dBTP");
    lines.live = "M " + valueText(*reply, "m", "LUFS") + "   S " + valueText(*reply, "s", "LUFS") + "   TIME " +
                 timeText(*reply);
    if (isTrue(*reply, "incomplete")) lines.live += "   PARTIAL";
    if (isTrue(*reply, "paused")) lines.live += "   PAUSED";
    return lines;
}

bool busFormatOffered(std::int32_t format, int channels) {
    // The host layout fits any channel count; a table row is offered only at exactly its own
    // count.
    if (format == 0) return true;
    const auto* row = inputBusFormatRow(format);
    return row != nullptr && row->channels == static_cast<std::uint64_t>(channels);
}

bool busFormatBoxShown(int channels) {
    return channels == 8 || channels == 10 || channels == 12 || channels == 14;
}

bool inputOrderShown(int channels) {
    return channels == 12;
}

} // namespace kirvo::rerovev

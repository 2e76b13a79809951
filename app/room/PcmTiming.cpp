/*
 * Parses the text fields that describe the timing of a sample window and stores them in its PCM.
 * applyTiming is the entry point: it passes each field to its parser and stops at the first
 * malformed one. The PCM must already be decoded, since transport runs are checked against its
 * frame count and the clock against its generation, epoch and end. A false result can leave the
 * PCM partly filled, so the caller has to discard it.
 */
#include "room/PcmTiming.h"

#include <charconv>
#include <cmath>
#include <string>

#include "wire/RerovevTransportRuns.h"

namespace kirvo::room {
namespace {

constexpr std::size_t maxClockTextBytes = 224;
constexpr std::int64_t maxFrameRateBase = 255;

// from_chars skips no whitespace and ignores the locale, and the end check demands that the whole
// text is used. Thus " 5", "5 " and values too large for T are all refused.
template <class T>
std::optional<T> wholeNumber(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> finiteDecimal(std::string_view text) {
    const auto value = wholeNumber<double>(text);
    // from_chars reads "inf" and "nan" as valid doubles, so they are filtered out here.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<bool> binaryFlag(std::string_view text) {
    if (text == "1") return true;
    if (text == "0") return false;
    return std::nullopt;
}

/// An unsigned 32-bit value written canonically.
bool canonicalEquals(std::string_view text, std::uint32_t expected) {
    // Comparing the printed form, not the parsed value, refuses spellings such as "007" for 7.
    return text == std::to_string(expected);
}

} // namespace

// The result has one piece more than there are separators, so positions stay fixed when a field is
// empty, and empty text gives one empty piece. The pieces are views into `text`.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::int64_t> signedDecimal(std::string_view text) {
    // from_chars takes a leading "-" but no "+", and digits only after it.
    return wholeNumber<std::int64_t>(text);
}

std::optional<std::int64_t> signedInteger(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // Without this check "+-5" would pass as -5 once the plus sign is gone.
        if (text.starts_with('-')) return std::nullopt;
    }
    return signedDecimal(text);
}

std::optional<std::int64_t> canonicalSignedDecimal(std::string_view text) {
    const auto value = signedDecimal(text);
    // Printing the value back exposes other spellings: "05" prints as "5" and "-0" as "0", so both
    // are refused.
    if (!value || std::to_string(*value) != text) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> canonicalUnsignedDecimal(std::string_view text) {
    const auto value = wholeNumber<std::uint64_t>(text);
    if (!value || std::to_string(*value) != text) return std::nullopt;
    return value;
}

bool nonZeroSerial(std::string_view text) {
    const auto value = canonicalUnsignedDecimal(text);
    return value && *value != 0;
}

std::optional<std::vector<std::uint8_t>> transportRuns(std::string_view text, std::int64_t frames) {
    // The upper bound also keeps the narrowing to int below from changing the value.
    if (frames < 1 || frames > RerovevTransportRuns::kMaxFrames) return std::nullopt;
    std::vector<std::uint8_t> states;
    if (!RerovevTransportRuns::decode(text, static_cast<int>(frames), states)) return std::nullopt;
    return states;
}

std::optional<RerovevRoomClient::Timecode> timecode(std::string_view text) {
    const auto pieces = splitKeepingEmpty(text, ':');
    if (pieces.size() != 4) return std::nullopt;
    const auto base = wholeNumber<std::int64_t>(pieces[0]);
    const auto pulldown = binaryFlag(pieces[1]);
    const auto drop = binaryFlag(pieces[2]);
    if (!base || *base < 1 || *base > maxFrameRateBase || !pulldown || !drop) return std::nullopt;
    RerovevRoomClient::Timecode result{*base, *pulldown, *drop, std::nullopt};
    // "25:0:0:-" gives base 25 with no origin, whereas "25:0:0:0" gives an origin of zero seconds;
    // the two stay distinct.
    if (pieces[3] != "-") {
        const auto origin = finiteDecimal(pieces[3]);
        if (!origin) return std::nullopt;
        result.editOriginSeconds = origin;
    }
    return result;
}

std::optional<RerovevRoomClient::DirectClock> directClock(std::string_view text, std::uint32_t generation,
                                                          std::uint32_t epoch, std::int64_t end) {
    if (text.size() > maxClockTextBytes) return std::nullopt;
    const auto p = splitKeepingEmpty(text, ':');
    // Generation and epoch must equal those of the packet, which ties the clock to this very
    // window and refuses one that belongs to another.
    if (p.size() != 8 || p[0] != "1" || !canonicalEquals(p[1], generation) || !canonicalEquals(p[2], epoch))
        return std::nullopt;
    const auto localStart = canonicalSignedDecimal(p[3]);
    const auto localEnd = canonicalSignedDecimal(p[4]);
    const auto origin = canonicalSignedDecimal(p[5]);
    const auto seconds = finiteDecimal(p[6]);
    const auto playing = binaryFlag(p[7]);
    if (!localStart || !localEnd || !origin || !seconds || !playing) return std::nullopt;
    // The required order is 0 <= origin <= start < end, with the end equal to the window's. For
    // generation 7, epoch 2 and end 1480, "1:7:2:1000:1480:0:12.5:1" is accepted; a window ending
    // at 1481 refuses it.
    if (*origin < 0 || *origin > *localStart || *localStart >= *localEnd || *localEnd != end) return std::nullopt;
    return RerovevRoomClient::DirectClock{generation, epoch, *localStart, *localEnd, *origin, *seconds, *playing};
}

bool applyTiming(const TimingFields& fields, RerovevRoomClient::PCM& pcm) {
    if (fields.runs != "-") {
        auto states = transportRuns(fields.runs, pcm.frames);
        if (!states) return false;
        pcm.transport = std::move(*states);
    }
    if (fields.hostSampleEnd != "-") {
        // The strict form refuses "007", which the lenient one reads as 7.
        const auto end = fields.canonicalHostEnd ? canonicalSignedDecimal(fields.hostSampleEnd)
                                                 : signedDecimal(fields.hostSampleEnd);
        if (!end) return false;
        pcm.hostSampleEnd = end;
    }
    if (fields.timecode != "-") {
        const auto settings = timecode(fields.timecode);
        if (!settings) return false;
        pcm.timecode = settings;
    }
    if (fields.letter) {
        // "U" is valid but leaves transportPlaying untouched; any letter besides these three
        // refuses the reply.
        if (*fields.letter == "P") {
            pcm.transportPlaying = true;
        } else if (*fields.letter == "S") {
            pcm.transportPlaying = false;
        } else if (*fields.letter != "U") {
            return false;
        }
    }
    if (fields.clock) {
        // Set even when the clock is "U", so that a reply with a clock field but no reading
        // differs from one without the field.
        pcm.hasDirectClock = true;
        if (*fields.clock != "U") {
            const auto clock = directClock(*fields.clock, pcm.generation, pcm.epoch, pcm.sampleEnd);
            if (!clock) return false;
            pcm.directClock = clock;
        }
    }
    return true;
}

} // namespace kirvo::room

// The master's one-second timeline pages: the page and row rules, and the host clock and
// timecode of a row.

#include <cmath>

#include "limits/CoreLimits.h"
#include "room/PcmTiming.h"
#include "room/RerovevRoomClient.h"
#include "room/RoomJson.h"

namespace kirvo {
namespace {

using Client = RerovevRoomClient;
using room::JsonObject;

constexpr std::int64_t maxMarks = 31;

// Treats a null and an absent key alike, so either spelling can stand for "no clock" or "no
// timecode".
bool nullOrMissing(const JsonObject& row, std::string_view key) {
    const auto value = row.find(key);
    return !value || value->isNull();
}

/// A JSON number written as an integer: no fraction, no exponent.
bool integerToken(std::string_view raw) {
    // "1000" passes, "1e3" and "1000.0" do not. It looks for these characters only, so the caller
    // must already know that the text is a number.
    return raw.find_first_of(".eE") == std::string_view::npos;
}

/// "host" and "rate" of a row: absent together, or an integer host (a canonical decimal text for
/// LAN replies) with a rate of 8,000 … 192,000.
bool hostClockFits(const JsonObject& row, std::string_view rowText, bool lan) {
    // Without a host, a rate on its own refuses the row.
    if (nullOrMissing(row, "host")) return nullOrMissing(row, "rate");
    if (lan) {
        const auto text = room::textAt(row, "host");
        if (!text || !room::canonicalSignedDecimal(*text)) return false;
    } else {
        // Two checks are combined: the typed read shows that the value fits 64 signed bits, and
        // the raw text shows that it was spelled as an integer.
        const auto raw = room::rawMember(rowText, "host");
        if (!room::integerAt<std::int64_t>(row, "host") || !raw || !integerToken(*raw)) return false;
    }
    const auto rate = room::numberAt(row, "rate");
    return rate && limits::isSupportedSampleRate(*rate);
}

/// "fps" ("base:pulldown:drop") and "origin": absent together, or a timecode on a row with a host.
bool timecodeFits(const JsonObject& row) {
    if (nullOrMissing(row, "fps")) return nullOrMissing(row, "origin");
    // A timecode needs a host clock on the same row.
    if (nullOrMissing(row, "host")) return false;
    const auto fps = room::textAt(row, "fps");
    // The three fields are the timecode text's first three; its fourth (the origin) is a member here.
    if (!fps || !room::timecode(std::string(*fps) + ":-")) return false;
    // A timecode may come without an origin, but an origin without "fps" was refused above.
    if (nullOrMissing(row, "origin")) return true;
    const auto origin = room::numberAt(row, "origin");
    return origin && std::isfinite(*origin);
}

// Checks one row against the page's totals. The caller must already have made sure that retained
// is not negative and not above total, or the subtraction below would wrap.
std::optional<Client::ProgrammeSecond> decodeSecond(std::string_view rowText, std::uint64_t total,
                                                    std::int64_t retained, bool hasPartial, bool lan) {
    const auto document = room::parseObject(rowText);
    if (!document) return std::nullopt;
    const auto row = document->root();
    const auto index = room::integerAt<std::uint64_t>(row, "index");
    // With total 100 and retained 60, indices 40 to 100 pass. Index 100 is one past the completed
    // seconds and is reserved for the unfinished one.
    if (!index || *index > total || *index < total - static_cast<std::uint64_t>(retained)) return std::nullopt;
    // The row at index total is allowed only when the page announces a partial second, and the row
    // must then be marked partial itself.
    if (*index == total && !hasPartial) return std::nullopt;
    const auto gap = room::flagAt(row, "gap");
    const auto partial = room::flagAt(row, "partial");
    if (!gap || !partial || (*index == total && !*partial) || (*partial && *gap)) return std::nullopt;

    std::optional<double> values[5];
    // The order counts: the comparison after the loop takes values[0] as sMax and values[1] as
    // sMin.
    const char* keys[5] = {"sMax", "sMin", "mMax", "tp", "rms"};
    for (int k = 0; k < 5; ++k) {
        const auto value = room::readingAt(row, keys[k]);
        // Each key must be present even when it has no value; null passes, a missing key refuses
        // the row.
        if (!value) return std::nullopt;
        values[k] = *value;
        // A gap row must hold null for all five readings.
        if (*gap && values[k]) return std::nullopt;
    }
    if (values[0] && values[1] && *values[0] < *values[1]) return std::nullopt;
    const auto marks = room::integerAt<std::int64_t>(row, "marks");
    if (!marks || *marks < 0 || *marks > maxMarks) return std::nullopt;
    if (!hostClockFits(row, rowText, lan) || !timecodeFits(row)) return std::nullopt;
    // Keeps a copy of the row's own text, since rowText is only a view into the reply.
    return Client::ProgrammeSecond{*index, *partial, std::string(rowText)};
}

} // namespace

// Reads the page in two forms, the parsed tree for types and the raw text for each row, and one
// bad row refuses the whole page. An authorityEpoch marks a LAN reply, in which "host" is a text.
// The session serial is the caller's and is copied into the page, not compared with the JSON.
std::optional<Client::ProgrammeTimelinePage>
Client::decodeProgrammeTimeline(std::string_view json, std::string_view sourceId, std::uint64_t sessionSerial,
                                std::optional<std::uint64_t> afterIndex, std::int64_t limit,
                                std::optional<std::string> authorityEpoch) {
    const auto document = room::parseObject(json);
    if (!document) return std::nullopt;
    const auto root = document->root();
    ProgrammeTimelinePage page;
    const auto generation = room::integerAt<std::int64_t>(root, "generation");
    const auto revision = room::integerAt<std::uint64_t>(root, "revision");
    const auto total = room::integerAt<std::uint64_t>(root, "total");
    const auto retained = room::integerAt<std::int64_t>(root, "retained");
    const auto hasPartial = room::flagAt(root, "hasPartial");
    const auto incomplete = room::flagAt(root, "incomplete");
    const auto cursorEvicted = room::flagAt(root, "cursorEvicted");
    if (room::textAt(root, "sourceId") != sourceId || !generation || *generation < 1 || !revision || *revision == 0 ||
        !total || !retained || *retained < 0 || *retained > maxRetainedSeconds ||
        (*retained != 0 && static_cast<std::uint64_t>(*retained) > *total) || !hasPartial || !incomplete ||
        !cursorEvicted)
        return std::nullopt;
    const auto rows = room::listAt(root, "rows");
    const auto rawRows = room::rawMember(json, "rows");
    if (!rows || !room::allObjects(*rows) || static_cast<std::int64_t>(rows->size()) > limit || !rawRows)
        return std::nullopt;
    const auto rowTexts = room::rawElements(*rawRows);
    // The parser and the scan must agree on the number of rows before the raw texts are trusted to
    // stand for them.
    if (!rowTexts || rowTexts->size() != rows->size()) return std::nullopt;

    for (const auto rowText : *rowTexts) {
        auto second = decodeSecond(rowText, *total, *retained, *hasPartial, authorityEpoch.has_value());
        // Rows must follow each other without a break: 41, 42, 43 passes, while 41, 43 refuses the
        // page.
        if (!second || (!page.rows.empty() && second->index != page.rows.back().index + 1)) return std::nullopt;
        page.rows.push_back(std::move(*second));
    }
    // After a request for rows past 50, a first row of 50 or less is accepted only if the page
    // says the cursor was evicted. An empty page passes.
    if (afterIndex && !page.rows.empty() && page.rows.front().index <= *afterIndex && !*cursorEvicted)
        return std::nullopt;

    page.sessionSerial = sessionSerial;
    page.generation = *generation;
    page.revision = *revision;
    page.total = *total;
    page.retained = static_cast<std::uint64_t>(*retained);
    page.hasPartial = *hasPartial;
    page.incomplete = *incomplete;
    page.cursorEvicted = *cursorEvicted;
    page.authorityEpoch = std::move(authorityEpoch);
    return page;
}

} // namespace kirvo

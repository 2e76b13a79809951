/*
 * Gives the longest reply line accepted for a command by scanning a constant table, with a small
 * default when no row matches. The first match decides, so a narrow row must stand before a
 * broader one that also fits.
 */
#include "room/AuthorityLineCaps.h"

#include <array>

namespace kirvo::room {
namespace {

enum class Match { Is, Begins, BeginsAndEnds };

// The suffix is read only for BeginsAndEnds and stays empty in the other rows.
struct CapRow {
    Match match;
    std::string_view text;
    std::string_view suffix;
    std::size_t cap;
};

// In order; the first matching row decides. A timed group read asking for the clock ("F…\tC")
// gets the room of the timed source read's clock line.
constexpr std::array<CapRow, 18> capRows{{
    {Match::Is, "L", {}, 65'536},
    {Match::Begins, "LOUDNESS_RADAR\t", {}, 262'144},
    {Match::Is, "M", {}, 32'768},
    {Match::Begins, "LOUDNESS\tM\t", {}, 32'768},
    {Match::Begins, "RMS\t", {}, 512},
    {Match::Begins, "LOUDNESS\t", {}, 2'048},
    {Match::Begins, "HEAL", {}, 2'048},
    {Match::Begins, "LANHEAL", {}, 2'048},
    {Match::Begins, "FORMATGET\t", {}, 2'048},
    {Match::Begins, "FORMATSET\t", {}, 2'048},
    {Match::Begins, "FORMATGROUPGET\t", {}, 16'384},
    {Match::Begins, "FORMATGROUPSET\t", {}, 16'384},
    {Match::Begins, "LANFORMAT", {}, 16'384},
    {Match::BeginsAndEnds, "E\t", "\tC", 1'024},
    {Match::BeginsAndEnds, "F\t", "\tC", 1'024},
    {Match::Begins, "E\t", {}, 640},
    {Match::Begins, "LANPCMTIME\t", {}, 640},
    {Match::BeginsAndEnds, "F\t", "\tT", 640},
}};

constexpr std::size_t otherCommandCap = 128;

bool matches(const CapRow& row, std::string_view command) {
    switch (row.match) {
    case Match::Is:
        return command == row.text;
    case Match::Begins:
        return command.starts_with(row.text);
    case Match::BeginsAndEnds:
        return command.starts_with(row.text) && command.ends_with(row.suffix);
    }
    return false;
}

} // namespace

std::size_t authorityLineCap(std::string_view command) noexcept {
    // "LOUDNESS\tM\t1" gets 32768 because its row precedes the one for "LOUDNESS\t", which would
    // allow only 2048. Likewise "E\t5\tC" gets 1024 and "E\t5" gets 640, while "F\t5" fits no row
    // and gets 128.
    for (const auto& row : capRows) {
        if (matches(row, command)) return row.cap;
    }
    return otherCommandCap;
}

} // namespace kirvo::room

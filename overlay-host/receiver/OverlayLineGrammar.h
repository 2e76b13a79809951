#pragma once

// The two control lines a connection may send besides documents: FRAME (the panel mode it asks
// for) and VIEW (a view command). Pure functions over one line, line feed excluded.

#include "receiver/ExternalOverlayFrameMode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::overlay {

// "FRAME\t1\t" followed by exactly one raw mode value; nothing for any other line (skipped by
// the receiver, never a reason to drop).
std::optional<ExternalOverlayFrameMode> frameLineMode(std::string_view line) noexcept;

struct ViewLine {
    std::string_view action; // one of kViewActionNames
    std::string_view epoch;  // as sent; the client compares it with its epoch
    std::uint64_t serial = 0;
    std::string view; // the sent field, invalid UTF-8 replaced
};

// "VIEW\t1\t" action "\t" epoch "\t" serial "\t" view, checked in the receiver's order: six
// fields, version "1", a known action, a canonical non-zero serial, a view of 1 to 64 bytes once
// read as UTF-8. Nothing means the line breaks the grammar (the connection is dropped). The
// result's views into line stay valid while line does.
std::optional<ViewLine> parseViewLine(std::string_view line);

// A canonical decimal serial that is not 0.
std::optional<std::uint64_t> viewSerial(std::string_view text) noexcept;
// 1 to 64 bytes of valid UTF-8.
bool validView(std::string_view text) noexcept;

// The bytes read as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string lossyUtf8(std::string_view bytes);

} // namespace kirvo::overlay

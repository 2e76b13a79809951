#pragma once
// The longest reply line the room client accepts for each kind of command sent to the authority.

#include <cstddef>
#include <string_view>

namespace kirvo::room {

/** The cap in bytes, the newline included, for the reply to `command` (the first matching row of
    the table in AuthorityLineCaps.cpp decides). */
std::size_t authorityLineCap(std::string_view command) noexcept;

} // namespace kirvo::room

#pragma once

// Unicode general categories Cc (control) and Cf (format), from the table generated beside this
// file out of Debian's unicode-data (see make_control_format_table.py).

#include <string_view>

namespace kirvo::overlay {

bool isControlOrFormat(char32_t scalar) noexcept;

// True when text is well-formed UTF-8 and none of its scalars is of category Cc or Cf.
bool isFreeOfControlAndFormat(std::string_view text) noexcept;

} // namespace kirvo::overlay

#pragma once
// Text helpers shared by every reply and parser of the room service. All of them are locale-free:
// plug-in hosts and applications may run with any C locale.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

/** Splits a command line on TAB. Empty fields are kept: an empty line gives one empty field and a
    trailing TAB gives a trailing empty field. */
std::vector<std::string> fields(std::string_view line);

/** 1 to 7 characters, all decimal digits (leading zeros allowed), value not above `max` (checked after
    each digit). Writes the parsed value to `value` whenever every character was a digit within the
    bound; returns true only when that value is not 0. */
bool decimal(std::string_view text, std::uint32_t max, std::uint32_t& value);

/** 1 to 20 characters parsed as one whole base-10 signed 64-bit number with an optional sign.
    Out-of-range values fail. `value` is untouched on failure. */
bool signedSample(std::string_view text, std::int64_t& value);

/** 1 to 20 characters, decimal digits only, parsed as unsigned 64-bit with overflow refused. 0 is
    accepted; callers that need an ordinal refuse it themselves. `value` is untouched on failure. */
bool unsignedOrdinal(std::string_view text, std::uint64_t& value);

/** A JSON string literal: quote and backslash get a backslash, bytes below 0x20 become "\u%04x",
    bytes from 0x80 pass unchanged. */
std::string escaped(std::string_view text);

/** "%.17g" of a finite double (C locale), "null" otherwise. */
std::string exactNumber(double x);

/** "[" + the escaped texts joined by "," + "]". */
std::string array(const std::vector<std::string>& texts);

/** The six-decimal fixed form of the C library ("%f"): 48000 gives "48000.000000". */
std::string fixedSix(double x);

/** Unsigned decimal text. */
std::string decimalText(std::uint64_t value);

/** Parses a whole finite floating-point number the way POSIX strtod does in the C locale: at least
    one character must be read and nothing may follow. `value` is untouched on failure. */
bool wholeNumber(std::string_view text, double& value);

/** A whole finite decimal number, whatever the process locale: an optional sign, digits with an
    optional point (at least one digit), an optional exponent ("e" or "E", optional sign, digits).
    No space, hexadecimal, infinity or NaN. `value` is untouched on failure. */
bool decimalNumber(std::string_view text, double& value);

} // namespace kirvo

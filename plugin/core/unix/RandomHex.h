#pragma once
// Lower-case hexadecimal tokens from the kernel's random source.

#include <cstddef>
#include <string>

namespace kirvo::platform {

/** `length` characters of "0123456789abcdef", each from the low four bits of a fresh 32-bit draw of
    getrandom. Empty when the kernel gives no randomness (a token must never be guessable). */
std::string randomHexToken(std::size_t length);

} // namespace kirvo::platform

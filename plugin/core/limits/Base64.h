#pragma once

// Base64 text: RFC 4648, standard alphabet, "=" padding. Decoding is strict: the length is a
// multiple of 4, every character is of the alphabet, "=" appears only as the one or two pad
// characters at the very end, and nothing else (no line break, no space) is allowed. The overlay
// host's packed fields and chunk lines and the page bridge's file bodies all use it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::limits {

// The bits of the last group beyond the encoded bytes: `free` accepts any; `zero` refuses
// non-zero ones, so only the canonical text (the encoding of what it decodes to) passes.
enum class Base64SpareBits { free, zero };

std::string base64Encode(std::span<const std::uint8_t> bytes);

// The byte count text decodes to, judged from its length and pad characters alone (the alphabet
// is not checked); nothing when the length is not a multiple of 4.
std::optional<std::size_t> base64DecodedSize(std::string_view text) noexcept;

// Decodes text into out, which must hold exactly base64DecodedSize(text) bytes: the caller picks
// the space (reserved and uninitialised, reused, or the end of a larger buffer). False on a
// refusal or a size mismatch; out's bytes are then unspecified.
bool base64DecodeTo(std::string_view text, std::span<std::uint8_t> out,
                    Base64SpareBits spare = Base64SpareBits::free) noexcept;

// The decoded bytes, or nothing when the text breaks the rules above.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// The same decoding into out (its old content replaced; a reused scratch keeps its capacity);
// false, with out unspecified, on a refusal.
bool base64DecodeInto(std::string_view text, std::string& out, Base64SpareBits spare = Base64SpareBits::free);

// True when text decodes with zero spare bits, that is when it equals, byte for byte, the
// encoding of what it decodes to.
bool isCanonicalBase64(std::string_view text) noexcept;

} // namespace kirvo::limits

#pragma once

// Packed fields: RFC 4648 base64 with the standard alphabet and "=" padding. Decoding is strict:
// the length is a multiple of 4, every character is of the alphabet, "=" appears only as the one
// or two pad characters at the very end, and nothing else (no line break, no space) is allowed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

std::string base64Encode(std::span<const std::uint8_t> bytes);

// The decoded bytes, or nothing when the text breaks the rules above. Spare bits of the last
// group may be non-zero: only where a field asks for the canonical form are they refused.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// The same decoding into out (its old content replaced); false, with out unspecified, on a refusal.
bool base64DecodeInto(std::string_view text, std::string& out);

// The same decoding appended to out, written in place; on a refusal out keeps its old content.
bool base64DecodeAppend(std::string_view text, std::string& out);

// The byte count text decodes to, judged from its length and pad characters alone (the alphabet
// is not checked); nothing when the length is not a multiple of 4.
std::optional<std::size_t> base64DecodedSize(std::string_view text) noexcept;

// True when text decodes and equals, byte for byte, the encoding of what it decodes to (strict
// decoding plus zero spare bits).
bool isCanonicalBase64(std::string_view text) noexcept;

} // namespace kirvo::overlay

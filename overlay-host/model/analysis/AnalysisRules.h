#pragma once

// Small checks the analysis documents share: vocabulary membership, text lengths in UTF-8 bytes
// and packed base64 fields decoded into reused scratch.

#include "limits/Base64.h"
#include "model/rules/PackedBytes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kirvo::overlay {

template <class Set, class T>
bool isOneOf(const Set& set, const T& value) noexcept {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// No two equal texts among texts (compared byte for byte).
template <class Texts>
bool pairwiseDistinct(const Texts& texts) {
    return std::set<std::string_view>(texts.begin(), texts.end()).size() == texts.size();
}

// A text of minimum to maximum UTF-8 bytes (texts reach the model as checked UTF-8).
inline bool hasByteLength(std::string_view text, std::size_t minimum, std::size_t maximum) noexcept {
    return text.size() >= minimum && text.size() <= maximum;
}

// A finite value, negative zero included, that is not below zero.
inline bool isFiniteNonNegative(double v) noexcept {
    return std::isfinite(v) && v >= 0.0;
}

// Decodes a packed field (strict base64, spare bits allowed) into scratch when it decodes to
// exactly bytes bytes; false otherwise. The length is judged before anything is decoded.
inline bool decodePackedOfSize(std::string_view text, std::size_t bytes, std::string& scratch) {
    return limits::base64DecodedSize(text) == bytes && limits::base64DecodeInto(text, scratch) &&
           scratch.size() == bytes;
}

// Every little-endian binary32 value of bytes (a multiple of 4 bytes) is finite.
inline bool packedFloatsFinite(const std::string& bytes) noexcept {
    const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4)
        if (!std::isfinite(std::bit_cast<float>(readU32(at + k)))) return false;
    return true;
}

} // namespace kirvo::overlay

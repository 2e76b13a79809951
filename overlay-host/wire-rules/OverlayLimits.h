#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kirvo::overlay {

// Longest line the host reads, header included, line feed excluded. Every single-line decoder
// and the chunk assembler refuse a longer input by themselves.
inline constexpr std::size_t kMaximumLineBytes = 8192;

// Sample rates of the documents' "sampleRate": 1000 Hz to 768000 Hz inclusive.
inline constexpr double kMinimumDocumentSampleRate = 1000.0;
inline constexpr double kMaximumDocumentSampleRate = 768000.0;

inline bool isValidDocumentSampleRate(double hz) noexcept {
    return hz >= kMinimumDocumentSampleRate && hz <= kMaximumDocumentSampleRate; // NaN refused
}

// The JSON text of a single-line document: what follows `header` (tag, tab, "1", tab) on a line
// of at most kMaximumLineBytes; nothing when the line is longer or starts otherwise.
inline std::optional<std::string_view> singleLineBody(std::string_view line, std::string_view header) noexcept {
    if (line.size() > kMaximumLineBytes || !line.starts_with(header)) return std::nullopt;
    return line.substr(header.size());
}

} // namespace kirvo::overlay

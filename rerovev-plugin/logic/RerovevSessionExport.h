#pragma once
// A room master's session image for its saved state: "Q\t<source id>\t-" on a connection of its
// own to the authority, 30 s time-outs, a "STATE\t<n>" line, then exactly n bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::rerovev {

inline constexpr int kSessionExportTimeoutMs = 30'000;
inline constexpr std::size_t kSessionReplyLineCap = 2048;

/// n of a "STATE\t<n>" line: decimal digits only (leading zeros allowed), 24 ≤ n ≤ 536,870,912.
std::optional<std::uint64_t> sessionStateLength(std::string_view line) noexcept;

/// The image, or nothing on any failure (no authority, time-out, another reply, too short a read).
std::optional<std::vector<std::uint8_t>> exportSession(const std::string& directory, const std::string& sourceId,
                                                       int timeoutMs = kSessionExportTimeoutMs);

} // namespace kirvo::rerovev

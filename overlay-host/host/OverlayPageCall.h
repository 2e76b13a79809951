#pragma once

// One call of the page function: the 22 arguments, each a JSON text the call body parses, and
// the identities the page holds once it accepts the call. A document goes only when its identity
// differs from the one the page last accepted; the frame, the source epoch and the view actions
// go with every call.

#include "receiver/ExternalOverlayDisplay.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::overlay {

inline constexpr std::size_t kPageArgumentCount = 22;

// The page function's parameters, in their order.
inline constexpr std::array<std::string_view, kPageArgumentCount> kPageArgumentNames{
    "sceneID",     "document",    "frame",     "history",     "seconds",       "spectrum", "spectrogram", "vu",
    "goniometer",  "downmix",     "spatial",   "vectorscope", "bridge",        "backfill", "secondsBase", "correlation",
    "sourceEpoch", "viewActions", "meterView", "transport",   "transportBase", "archive"};

// Identities by argument position: the scene's under "document", each document's under its own
// argument; the positions sent on every call stay empty.
using PageIdentities = std::array<std::optional<std::string>, kPageArgumentCount>;

struct OverlayPageCall {
    std::optional<std::string> sceneID;
    std::array<std::string, kPageArgumentCount> arguments; // JSON texts; "null" for nothing
    PageIdentities identities;                             // what the page holds once it accepts
};

// The call for the current display (absent: nothing to show) against what the page holds.
OverlayPageCall pageCall(const std::optional<ExternalOverlayDisplay>& latest, const PageIdentities& accepted);

// The script body: parses each argument (a text that does not parse is null) and returns the
// page function's answer.
std::string pageCallBody();

// The trace line of a finished call: its sceneID, the arguments that were not null and the result.
std::string pageCallTraceLine(const OverlayPageCall& call, std::string_view result);

} // namespace kirvo::overlay

#pragma once

// The "snapshot-clock" and "archived-clock" kinds: the loudness clock drawn from an immutable copy
// (the held live snapshot, or one archived generation), answered at once.

#include "json/JsonValue.h"
#include "logic/programme/ProgrammeLifecycle.h"

#include <cstdint>
#include <mutex>
#include <string_view>

namespace kirvo {

/// The word of an archived clock's radar code; a code without a word of its own is an
/// unattested clock.
std::string_view archivedClockCodeWord(std::int32_t code) noexcept;

/// The whole answer, with the processor mutex held throughout; null when memory runs out.
JsonValue programmeSnapshotClockReply(const JsonValue& request, const plugin::ProgrammeLifecycle& programme) noexcept;

/// The whole answer; null when memory runs out. `lock` holds the processor mutex on entry: it is
/// released while the request is read and the reply written, and held only for the lookup and
/// the radar.
JsonValue programmeArchivedClockReply(const JsonValue& request, std::unique_lock<std::mutex> lock,
                                      const plugin::ProgrammeLifecycle& programme) noexcept;

} // namespace kirvo

#pragma once
// The steps that keep the audio thread, configuration and teardown of one Zadudiv instance apart.
// The audio thread passes `active` and `inUse`, then the capture's `busy` try-lock; configuration
// and teardown clear `active`, wait for `inUse` to fall to 0, and spin on `busy` under the capture
// lock before they touch the feed.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logic/RerovevBlockTiming.h"
#include "room/AnalysisCapture.h"

namespace kirvo::rerovev {

/// Keeps the audio thread out: `active` false, then yield until no block is inside.
void deactivate(std::atomic<bool>& active, const std::atomic<int>& inUse) noexcept;

/// Audio thread: enters the capture path when active (raising `inUse`); `leave` after a true answer.
bool enter(const std::atomic<bool>& active, std::atomic<int>& inUse) noexcept;
void leave(std::atomic<int>& inUse) noexcept;

/// Audio thread, inside `enter`: pushes the block unless the feed is closing, reconfiguring, not
/// ready or busy. Never blocks or allocates.
void captureBlock(AnalysisCapture& capture, const float* const* channels, int count, int frames,
                  const BlockTiming& timing) noexcept;

/// Configures the feed with the audio thread kept out (by `deactivate`): the feed's new generation,
/// or nothing when the rate or labels are refused or teardown has begun (then not ready).
std::optional<std::uint32_t> configureCapture(AnalysisCapture& capture, const std::vector<std::string>& labels,
                                              double sampleRate);

/// The feed's generation when the capture is ready, read under the capture lock.
std::optional<std::uint32_t> readyGeneration(AnalysisCapture& capture);

/// Teardown: nothing configures or reads the feed afterwards, and no push is still inside it.
void closeCapture(AnalysisCapture& capture);

} // namespace kirvo::rerovev

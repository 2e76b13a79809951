/*
 * Keeps pushes, configuration and teardown of one capture's feed from overlapping. The audio
 * thread goes through enter, captureBlock and leave, and drops a block rather than wait.
 * Configuration and teardown take turns on the capture lock, then spin on busy until a running
 * push has ended.
 */
#include "logic/RerovevCapture.h"

#include <mutex>
#include <thread>

namespace kirvo::rerovev {
namespace {

// Waits without bound, so it is for the configuring and closing threads. The acquire pairs with
// the release in captureBlock, which makes the last push's writes to the feed visible here.
void takeBusy(AnalysisCapture& capture) noexcept {
    while (capture.busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}

} // namespace

void deactivate(std::atomic<bool>& active, const std::atomic<int>& inUse) noexcept {
    active.store(false, std::memory_order_release);
    while (inUse.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

bool enter(const std::atomic<bool>& active, std::atomic<int>& inUse) noexcept {
    if (!active.load(std::memory_order_acquire)) return false;
    inUse.fetch_add(1, std::memory_order_acq_rel);
    // Seen again after raising inUse: a configuration that cleared it meanwhile waits for us or
    // finds us gone.
    if (active.load(std::memory_order_acquire)) return true;
    // Without this the count would stay raised and deactivate would never return.
    leave(inUse);
    return false;
}

void leave(std::atomic<int>& inUse) noexcept {
    inUse.fetch_sub(1, std::memory_order_acq_rel);
}

void captureBlock(AnalysisCapture& capture, const float* const* channels, int count, int frames,
                  const BlockTiming& timing) noexcept {
    if (capture.closing.load(std::memory_order_acquire) || capture.reconfiguring.load(std::memory_order_acquire) ||
        !capture.ready.load(std::memory_order_acquire))
        return;
    if (capture.busy.exchange(true, std::memory_order_acquire)) return;
    // Read again under busy: closeCapture sets closing before it takes busy, so a push that wins
    // busy afterwards sees the flag, and one that won it earlier is waited for.
    if (!capture.closing.load(std::memory_order_acquire))
        capture.feed.push(channels, count, frames, timing.hostSample, timing.transport, timing.clock, timing.timecode);
    capture.busy.store(false, std::memory_order_release);
}

std::optional<std::uint32_t> configureCapture(AnalysisCapture& capture, const std::vector<std::string>& labels,
                                              double sampleRate) {
    const std::lock_guard lock(capture.lock);
    if (capture.closing.load()) {
        capture.ready = false;
        return std::nullopt;
    }
    // Raised before the spin so that new blocks turn back at the first check instead of competing
    // for busy.
    capture.reconfiguring = true;
    takeBusy(capture);
    std::optional<std::uint32_t> generation;
    if (!capture.closing.load() && capture.feed.configure(labels, sampleRate)) generation = capture.feed.generation();
    // A refused rate or label list leaves the feed as it was, which no longer matches the host.
    capture.ready = generation.has_value();
    capture.busy.store(false, std::memory_order_release);
    capture.reconfiguring = false;
    return generation;
}

std::optional<std::uint32_t> readyGeneration(AnalysisCapture& capture) {
    const std::lock_guard lock(capture.lock);
    if (!capture.ready.load() || capture.closing.load()) return std::nullopt;
    return capture.feed.generation();
}

void closeCapture(AnalysisCapture& capture) {
    const std::lock_guard lock(capture.lock);
    capture.closing = true;
    capture.ready = false;
    // Taken and released at once, only to wait out a push already inside. Closing stays set, so a
    // later configureCapture returns nothing.
    takeBusy(capture);
    capture.busy.store(false, std::memory_order_release);
}

} // namespace kirvo::rerovev

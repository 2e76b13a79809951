/*
 * Puts one feed behind a mutex for readers and a try-once flag for the audio thread, and turns
 * feed snapshots into wire packets or a fixed float layout. Blocks enter through offer; readers
 * take them out through snapshot, on which encode builds. A read may run beside a push, because
 * the feed's ring allows one writer next to one reader, whereas configure and close also take the
 * push flag to keep the writer out. copyLegacyView works on a snapshot the caller holds and
 * touches no endpoint state.
 */
#include "feed/AnalysisEndpoint.h"

#include "wire/AnalysisWire.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace kirvo {

void AnalysisEndpoint::takePushFlag_() noexcept {
    while (pushFlag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

bool AnalysisEndpoint::configure(const std::vector<std::string>& labels, double sampleRate) {
    std::lock_guard lock(mutex_);
    if (closed_.load()) {
        configured_.store(false);
        return false;
    }
    // Raised before the spin so that later offers turn back without trying the flag, which leaves
    // at most a push already past that check to wait for.
    configuring_.store(true);
    takePushFlag_();
    if (closed_.load()) {
        pushFlag_.clear(std::memory_order_release);
        configuring_.store(false);
        return false;
    }
    bool ok = false;
    try {
        ok = feed_.configure(labels, sampleRate);
    } catch (...) {
        ok = false;
    }
    // A refusal leaves the feed's former setup in place, but with this false readers get nothing
    // and offers are turned away until a configure succeeds.
    configured_.store(ok);
    pushFlag_.clear(std::memory_order_release);
    configuring_.store(false);
    return ok;
}

bool AnalysisEndpoint::offer(const float* const* channels, int count, int frames) noexcept {
    if (closed_.load() || configuring_.load() || !configured_.load()) return false;
    if (pushFlag_.test_and_set(std::memory_order_acquire)) return false;
    bool stored = false;
    // Tested again under the flag because close may have run since the first test: either close
    // finds the flag taken and waits for this push, or this line sees closed_ and leaves the feed
    // alone.
    if (!closed_.load()) stored = feed_.push(channels, count, frames, std::nullopt, kTransportUnknown, std::nullopt, std::nullopt);
    pushFlag_.clear(std::memory_order_release);
    return stored;
}

void AnalysisEndpoint::close() {
    std::lock_guard lock(mutex_);
    closed_.store(true);
    configured_.store(false);
    takePushFlag_();
    pushFlag_.clear(std::memory_order_release);
}

bool AnalysisEndpoint::snapshot(int frames, AnalysisSnapshot& out) {
    std::lock_guard lock(mutex_);
    if (closed_.load() || !configured_.load()) return false;
    feed_.snapshot(std::clamp(frames, 0, AnalysisFeed::kWindowFrames), out);
    return true;
}

int AnalysisEndpoint::encode(std::uint8_t* out, int capacity, int frames) {
    if (out == nullptr || capacity < 0) return 0;
    AnalysisSnapshot window;
    // snapshot locks and unlocks the mutex itself, so it must not be held here; encoding then
    // works on a local copy without blocking other readers.
    if (!snapshot(frames, window) || window.actualFrames < 1) return 0;
    return AnalysisWire::encodePacket(window, out, capacity, false);
}

int AnalysisEndpoint::copyLegacyView(const AnalysisSnapshot& s, int frames, float* out) noexcept {
    const int n = std::clamp(frames, 0, AnalysisFeed::kWindowFrames);
    const int total = n + 2 * kLegacySideFrames;
    if (out == nullptr) return total;
    std::fill(out, out + total, 0.0f);
    const int actual = s.actualFrames;
    const auto channels = static_cast<std::size_t>(std::max(0, s.channels));
    if (actual < 1 || channels == 0 || s.samples.size() < channels * static_cast<std::size_t>(actual)) return total;
    auto channelData = [&](std::size_t c) { return s.samples.data() + c * static_cast<std::size_t>(actual); };
    auto labelOf = [&](std::size_t c) -> const std::string* { return c < s.labels.size() ? &s.labels[c] : nullptr; };

    // Mono: newest min(n, actual) frames, right-aligned at n - 1.
    std::size_t mixCount = 0;
    for (std::size_t c = 0; c < channels; ++c) {
        const std::string* label = labelOf(c);
        const bool available = c < s.availability.size() && s.availability[c] != 0;
        if (available && !(label && label->rfind("LFE", 0) == 0)) ++mixCount;
    }
    // With frames 1,024 and 300 actual frames, the mix fills out[724..1023], left out[2772..3071]
    // and right out[4820..5119]; the floats before each stretch stay 0.
    const int monoFrames = std::min(n, actual);
    if (mixCount > 0 && monoFrames > 0) {
        const double scale = static_cast<double>(1.0f / static_cast<float>(mixCount));
        for (int j = 0; j < monoFrames; ++j) {
            const int frame = actual - monoFrames + j;
            double sum = 0.0;
            for (std::size_t c = 0; c < channels; ++c) {
                const std::string* label = labelOf(c);
                const bool available = c < s.availability.size() && s.availability[c] != 0;
                if (available && !(label && label->rfind("LFE", 0) == 0)) sum += channelData(c)[frame];
            }
            out[n - monoFrames + j] = static_cast<float>(sum * scale);
        }
    }

    std::size_t left = 0;
    // Both sides are copied even from a channel marked unavailable; availability affects the mono
    // mix alone.
    std::size_t right = channels >= 2 ? 1 : 0;
    for (std::size_t c = 0; c < channels; ++c)
        if (labelOf(c) && *labelOf(c) == "L") { left = c; break; }
    for (std::size_t c = 0; c < channels; ++c)
        if (labelOf(c) && *labelOf(c) == "R") { right = c; break; }
    const int sideFrames = std::min(actual, kLegacySideFrames);
    std::memcpy(out + n + kLegacySideFrames - sideFrames, channelData(left) + actual - sideFrames,
                sizeof(float) * static_cast<std::size_t>(sideFrames));
    std::memcpy(out + n + 2 * kLegacySideFrames - sideFrames, channelData(right) + actual - sideFrames,
                sizeof(float) * static_cast<std::size_t>(sideFrames));
    return total;
}

bool AnalysisEndpoint::configured() {
    std::lock_guard lock(mutex_);
    return !closed_.load() && configured_.load() && feed_.configured();
}

int AnalysisEndpoint::channels() {
    std::lock_guard lock(mutex_);
    return !closed_.load() && configured_.load() ? feed_.channels() : 0;
}

double AnalysisEndpoint::sampleRate() {
    std::lock_guard lock(mutex_);
    return !closed_.load() && configured_.load() ? feed_.sampleRate() : 0.0;
}

// The feed counts its first successful configure as generation 1, so 0 stands for no
// configuration.
std::uint32_t AnalysisEndpoint::generation() {
    std::lock_guard lock(mutex_);
    return !closed_.load() && configured_.load() ? feed_.generation() : 0u;
}

} // namespace kirvo

/*
 * Lets real-time threads copy the owner's binding without a lock, using one state word and a
 * token. An entering thread adds itself to the count before it looks at the closed bit, so once
 * the owner has closed the gate and seen the count at zero, no thread can still be copying the
 * binding. The owner may then clear it, which open requires before it publishes another. Closing
 * alone does not wait; drain does.
 */
#include "gate/CaptureGate.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

namespace kirvo {

// The binding crosses the exported interface: its layout is fixed.
static_assert(sizeof(void*) == 8, "the binding layout assumes 64-bit pointers");
static_assert(offsetof(kirvo_gate_binding, unit) == 0);
static_assert(offsetof(kirvo_gate_binding, list) == 8);
static_assert(offsetof(kirvo_gate_binding, ptrs) == 16);
static_assert(offsetof(kirvo_gate_binding, core) == 24);
static_assert(offsetof(kirvo_gate_binding, channels) == 32);
static_assert(offsetof(kirvo_gate_binding, maxFrames) == 36);
static_assert(sizeof(kirvo_gate_binding) == 40);
static_assert(alignof(kirvo_gate_binding) == 8);
static_assert(CaptureGate::lockFree(), "the capture gate needs lock-free atomics");

int CaptureGate::active() const noexcept {
    return static_cast<int>(state_.load(std::memory_order_relaxed) >> 1);
}

bool CaptureGate::isOpen() const noexcept {
    return (state_.load(std::memory_order_relaxed) & kClosedBit) == 0;
}

std::uint64_t CaptureGate::epoch() const noexcept {
    return currentToken_.load();
}

std::uint64_t CaptureGate::open(const kirvo_gate_binding* binding) noexcept {
    if (binding == nullptr || binding->unit == nullptr || binding->list == nullptr || binding->ptrs == nullptr ||
        binding->core == nullptr || binding->channels <= 0 || binding->maxFrames <= 0)
        return 0;
    // The word equals kClosedBit only when closed and empty; one thread still inside makes it 3. A
    // nonzero token means clear has not run.
    if (state_.load() != kClosedBit || currentToken_.load() != 0) return 0;
    // Past kMaxToken open refuses for good instead of wrapping round to a used token.
    if (nextToken_ < 1 || nextToken_ > kMaxToken) return 0;
    const std::uint64_t token = nextToken_++;
    std::memcpy(&binding_, binding, sizeof binding_);
    currentToken_.store(token);
    // Binding and token are written before the gate opens: a thread that sees it open sees them.
    state_.fetch_and(~kClosedBit);
    return token;
}

void CaptureGate::close() noexcept {
    state_.fetch_or(kClosedBit);
}

bool CaptureGate::drain(int polls, int micros) noexcept {
    return drainWith(polls, micros, [](int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); });
}

bool CaptureGate::clear() noexcept {
    if (state_.load() != kClosedBit) return false;
    binding_ = kirvo_gate_binding{};
    currentToken_.store(0);
    return true;
}

bool CaptureGate::peek(kirvo_gate_binding* out) const noexcept {
    if (out == nullptr || state_.load() != kClosedBit) return false;
    std::memcpy(out, &binding_, sizeof binding_);
    return true;
}

bool CaptureGate::enter(std::uint64_t token, kirvo_gate_binding* out) noexcept {
    if (token == 0 || out == nullptr) return false;
    // Testing before counting would let the owner drain in between and change the binding during
    // the copy.
    const std::uint32_t before = state_.fetch_add(kInsideStep);
    // The closed bit is tested before the token is read: a closed gate's token may be changing.
    if ((before & kClosedBit) != 0 || before >= kInsideLimit || currentToken_.load() != token) {
        // Takes back the count added above, so a refused caller must not call exit.
        state_.fetch_sub(kInsideStep);
        return false;
    }
    std::memcpy(out, &binding_, sizeof binding_);
    return true;
}

void CaptureGate::exit() noexcept {
    // An unmatched call on a closed, empty gate would wrap the word from 1 to 0xFFFFFFFF, and
    // drain would then fail.
    state_.fetch_sub(kInsideStep);
}

} // namespace kirvo

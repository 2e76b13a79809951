/*
 * Exports a single static gate as C functions that forward to its methods and turn bool results
 * into 1 or 0. C++ callers get the same object from processCaptureGate, so a token opened through
 * one route can be entered through the other.
 */
#include "gate/CaptureGate.h"
#include "gate/kirvo_gate.h"

namespace kirvo {
namespace {
// Constant-initialised: the gate exists before any code of the process runs.
constinit CaptureGate gProcessGate;
} // namespace

CaptureGate& processCaptureGate() noexcept {
    return gProcessGate;
}
} // namespace kirvo

using kirvo::gProcessGate;

extern "C" {

int kirvo_gate_lock_free(void) {
    return kirvo::CaptureGate::lockFree() ? 1 : 0;
}

uint64_t kirvo_gate_max_token_value(void) {
    return kirvo::CaptureGate::kMaxToken;
}

int kirvo_gate_active(void) {
    return gProcessGate.active();
}

int kirvo_gate_is_open(void) {
    return gProcessGate.isOpen() ? 1 : 0;
}

uint64_t kirvo_gate_epoch(void) {
    return gProcessGate.epoch();
}

// Only the struct is copied: the caller may drop it afterwards, but what its pointers name must
// outlive the last thread inside.
uint64_t kirvo_gate_open(const kirvo_gate_binding* binding) {
    return gProcessGate.open(binding);
}

void kirvo_gate_close(void) {
    gProcessGate.close();
}

int kirvo_gate_drain(int polls, int micros) {
    return gProcessGate.drain(polls, micros) ? 1 : 0;
}

int kirvo_gate_clear(void) {
    return gProcessGate.clear() ? 1 : 0;
}

int kirvo_gate_peek(kirvo_gate_binding* out) {
    return gProcessGate.peek(out) ? 1 : 0;
}

int kirvo_gate_enter(uint64_t token, kirvo_gate_binding* out) {
    return gProcessGate.enter(token, out) ? 1 : 0;
}

void kirvo_gate_exit(void) {
    gProcessGate.exit();
}

} // extern "C"

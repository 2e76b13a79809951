/*
 * Capture gate: the one hand-over point between the thread that owns the capture resources
 * (the application's main thread) and the real-time capture thread that uses them.
 *
 * The owner publishes a binding (everything the capture thread may touch) with a fresh token;
 * the capture thread enters with that token, gets its own copy of the binding, renders and
 * meters one block and exits. Before the owner stops, disposes or frees anything the binding
 * names it closes the gate and drains it, so that no capture thread is inside or can enter.
 *
 * There is one gate per process, in static storage, reached through these functions (and from
 * C++ through kirvo::processCaptureGate()). Owner side (one thread): open, close, drain, clear,
 * peek. Real-time side (any number of threads): enter, exit; they never block, allocate or make
 * a system call. "int" results are 1 for true and 0 for false unless said otherwise.
 *
 * Owner order: open once the stream, buffers and core exist; to stop: close, stop the stream,
 * drain until it returns 1, release the stream, destroy the core, clear, then free the buffers.
 * Capture side: enter; when it returned 1 use the copy, then exit exactly once; when it
 * returned 0 do nothing and do not exit.
 */
#ifndef KIRVO_GATE_H
#define KIRVO_GATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KIRVO_GATE_API __attribute__((visibility("default")))
#else
#define KIRVO_GATE_API
#endif

struct kmc;

/* What a capture thread may touch: 40 bytes, natural alignment. The gate owns none of it. */
typedef struct kirvo_gate_binding {
    void* unit;         /*  0: the capture stream the thread renders from */
    float** list;       /*  8: `channels` mono float buffers of `maxFrames` samples each */
    const float** ptrs; /* 16: scratch array of `channels` pointers filled before metering */
    struct kmc* core;   /* 24: the native meter core that meters the block */
    int32_t channels;   /* 32: captured channels, above 0 */
    int32_t maxFrames;  /* 36: most frames one render delivers, above 0 */
} kirvo_gate_binding;

/* 1: the gate's atomics are lock-free here (a capture refuses to start on 0). */
KIRVO_GATE_API int kirvo_gate_lock_free(void);

/* 0xFFFFFFFFFFFF: the largest token; also the limit of the other sources' session counters. */
KIRVO_GATE_API uint64_t kirvo_gate_max_token_value(void);

/* Capture threads currently inside (a plain read, for reports). */
KIRVO_GATE_API int kirvo_gate_active(void);

/* 1 while the gate is open (a plain read, for reports). */
KIRVO_GATE_API int kirvo_gate_is_open(void);

/* The published token, 0 when no binding is published. */
KIRVO_GATE_API uint64_t kirvo_gate_epoch(void);

/*
 * Publishes a copy of *binding with a new token and opens the gate; returns the token.
 * 0 and no change when binding or any of its pointers is null, channels or maxFrames is not
 * above 0, the gate is not closed and empty of threads, a binding is still published (clear was
 * not called), or every token has been handed out. Tokens are never reused within a process.
 */
KIRVO_GATE_API uint64_t kirvo_gate_open(const kirvo_gate_binding* binding);

/* Closes the gate; threads inside stay until they exit. Closing a closed gate changes nothing. */
KIRVO_GATE_API void kirvo_gate_close(void);

/*
 * Waits, bounded, until no capture thread is inside: checks up to max(polls, 1) times, sleeping
 * `micros` microseconds after each unsuccessful check (no sleep when micros <= 0), then checks
 * once more. 1 when none is inside, else 0. Does not close the gate: close first.
 */
KIRVO_GATE_API int kirvo_gate_drain(int polls, int micros);

/* Forgets the binding and the token; 1 done, 0 (no change) unless closed with nobody inside. */
KIRVO_GATE_API int kirvo_gate_clear(void);

/* Copies the stored binding (all zero after a clear) into *out; 1 done, 0 (out untouched) when
 * out is null or the gate is not closed with nobody inside. */
KIRVO_GATE_API int kirvo_gate_peek(kirvo_gate_binding* out);

/* Real-time entry: 1 and *out filled when the gate is open and `token` is the published token;
 * 0 (out untouched, nothing to undo) otherwise, also for token 0 or a null out. */
KIRVO_GATE_API int kirvo_gate_enter(uint64_t token, kirvo_gate_binding* out);

/* Real-time exit: exactly once after every enter that returned 1. */
KIRVO_GATE_API void kirvo_gate_exit(void);

#ifdef __cplusplus
}
#endif

#endif /* KIRVO_GATE_H */

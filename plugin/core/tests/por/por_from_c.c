/* Drives the programme-owner interface from C, so that its header stays a C interface. */
#define _POSIX_C_SOURCE 199309L

#include "por/kirvo_por.h"

#include <stddef.h>
#include <string.h>
#include <time.h>

int por_c_call_sequence(void);

/* One million nanoseconds is 1 ms. A signal may cut the sleep short, which is harmless because
   callers check their condition again. */
static void pause_ms(void) {
    struct timespec t = {0, 1000000L};
    nanosleep(&t, NULL);
}

/* Waits end on the event; this bound (the C++ tests' kirvo::test::kHangBound) only ends a hang. */
static double seconds_now(void) {
    struct timespec t;
    /* The monotonic clock is not moved by wall-clock changes, so a deadline can neither jump
       closer nor recede. */
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Gives a point in time, not a duration: take it once before a loop, or the bound would move along
   with each round. */
static double hang_deadline(void) {
    return seconds_now() + 30.0;
}

static kirvo_por_request_v1 request(uint32_t type, uint32_t pageKind, uint64_t count, uint64_t id) {
    kirvo_por_request_v1 r;
    /* Fields not set below stay zero. */
    memset(&r, 0, sizeof r);
    r.structSize = 80;
    r.version = 1;
    r.type = type;
    r.pageKind = pageKind;
    r.count = count;
    r.requestId = id;
    return r;
}

/* Polls until an answer arrives; the poll's status, or 1 when none came. */
static int32_t poll_wait(kirvo_por_owner* owner, kirvo_por_result_header_v1* header, void* rows, uint64_t rowBytes,
                         void* record, uint64_t recordBytes) {
    const double deadline = hang_deadline();
    for (;;) {
        int32_t status = kirvo_por_owner_poll(owner, 1, header, sizeof *header, rows, rowBytes, record, recordBytes);
        /* Any status but 1 ends the wait, including -10, so a caller can pass null buffers to
           learn the sizes. The clock is read after the poll, so at least one poll is made. */
        if (status != 1 || seconds_now() >= deadline) return status;
        pause_ms();
    }
}

/* Submits, asking again while the owner's lock is busy (-16) this instant. */
static int32_t submit_wait(kirvo_por_owner* owner, const kirvo_por_request_v1* r) {
    const double deadline = hang_deadline();
    for (;;) {
        int32_t status = kirvo_por_owner_submit(owner, 1, r);
        if (status != -16 || seconds_now() >= deadline) return status;
        pause_ms();
    }
}

/* Hop rows the ingester holds, from a state answer; -1 on failure. */
static int64_t retained_hops(kirvo_por_owner* owner) {
    kirvo_por_request_v1 r = request(5, 0, 1, 99);
    kirvo_por_result_header_v1 header;
    kirvo_por_state_v1 state;
    /* A busy owner (-16) is not retried here: it gives -1, and the caller's loop simply asks
       again. */
    if (kirvo_por_owner_submit(owner, 1, &r) != 0) return -1;
    if (poll_wait(owner, &header, NULL, 0, &state, sizeof state) != 0) return -1;
    /* The size must agree in three places: the expected 344, the header's recordBytes and the
       record's own structSize. */
    if (header.kind != 8 || header.recordBytes != 344 || state.structSize != 344) return -1;
    return (int64_t)state.hops.retained;
}

/* 0 when every step answers as documented, else the number of the failing step. */
int por_c_call_sequence(void) {
    static float left[480];
    static float right[480];
    static unsigned char rows[1920];
    const float* channels[2];
    kirvo_por_config_v1 config;
    kirvo_por_owner* owner = NULL;
    kirvo_por_result_header_v1 header;
    kirvo_por_request_v1 page;
    /* Starts as a failure, so a start that returns 0 without writing the status is still caught. */
    int32_t coreStatus = -1;
    int i;
    int step = 0;
    /* Rate, channel count and labels here match the config filled in below. */
    kmc* core = kmc_create(2, "L,R", 48000.0);
    if (core == NULL) return 1;

    memset(&config, 0, sizeof config);
    config.structSize = 1384;
    config.version = 1;
    config.producerGeneration = 1;
    config.sampleRate = 48000.0;
    config.channels = 2;
    config.sourceIdLength = 4;
    /* Four bytes without a terminator; sourceIdLength carries the length, as labelLengths does for
       the labels. */
    memcpy(config.sourceId, "desk", 4);
    config.labelLengths[0] = 1;
    config.labelLengths[1] = 1;
    config.labels[0][0] = 'L';
    config.labels[1][0] = 'R';
    config.applyDefaults = 1;

    if (kirvo_por_owner_make(core, 1, &config, &owner) != 0 || owner == NULL) {
        step = 2;
        goto done;
    }
    if (kirvo_por_owner_start(owner, &coreStatus) != 0 || coreStatus != 0) {
        step = 3;
        goto done;
    }

    for (i = 0; i < 480; ++i) {
        /* A ramp from -0.25 to just under 0.24 every 48 samples. A block holds ten whole ramps, so
           repeating the same block continues the wave without a break. */
        left[i] = (float)(i % 48) / 96.0f - 0.25f;
        right[i] = -left[i];
    }
    channels[0] = left;
    channels[1] = right;
    for (i = 0; i < 100; ++i) kmc_process(core, channels, 2, 480); /* one second: ten hops */
    {
        /* The page below needs all ten hops taken in first. A failed query counts as -1 and is
           tried again; if time runs out, a page with fewer than ten rows fails step 6. */
        const double deadline = hang_deadline();
        while (retained_hops(owner) < 10 && seconds_now() < deadline) pause_ms();
    }

    page = request(3, 0, 10, 7);
    if (submit_wait(owner, &page) != 0) {
        step = 4;
        goto done;
    }
    /* Asking without buffers must give -10 and leave the answer in place, so the later poll with
       buffers can fetch it without waiting. */
    if (poll_wait(owner, &header, NULL, 0, NULL, 0) != -10) {
        step = 5;
        goto done;
    }
    /* Ten rows of 192 bytes make 1920, the exact size of the rows buffer. */
    if (header.rowBytes != 1920 || header.rowCount != 10 || header.rowStride != 192 || header.requestId != 7) {
        step = 6;
        goto done;
    }
    if (kirvo_por_owner_poll(owner, 1, &header, sizeof header, rows, sizeof rows, NULL, 0) != 0) {
        step = 7;
        goto done;
    }
    if (header.kind != 2 || header.rowBytes != 1920) {
        step = 8;
        goto done;
    }
    if (kirvo_por_owner_stop(owner) != 0) {
        step = 9;
        goto done;
    }
    for (i = 0; i < 100; ++i) {
        int32_t status = kirvo_por_owner_poll(owner, 1, &header, sizeof header, NULL, 0, NULL, 0);
        if (status == 1) break;
    }
    /* The loop leaves early only on status 1, so reaching 100 means the stopped owner never
       reported that it had nothing left. */
    if (i == 100) {
        step = 10;
        goto done;
    }
    if (kirvo_por_owner_destroy(owner) != 0) {
        step = 11;
        goto done;
    }
    /* Keeps the cleanup below, which success also passes through, from destroying the owner twice. */
    owner = NULL;

done:
    /* After a failed step the owner may still be running; if it refuses to be destroyed, it is
       stopped and destroyed again. The core goes last because the owner was made on it. */
    if (owner != NULL && kirvo_por_owner_destroy(owner) != 0) {
        kirvo_por_owner_stop(owner);
        kirvo_por_owner_destroy(owner);
    }
    kmc_destroy(core);
    return step;
}

/*
 * Native meter core: the flat C interface through which the application meters
 * exactly one source at a time.
 *
 * A `kmc` bundles the loudness meter of the measured channels, optional level
 * meters, a clock-only history of 100 ms hops with its statistics, a two-slot
 * exchange of meter JSON texts and an analysis endpoint that keeps the newest PCM
 * of every captured channel.
 *
 * Threads: kmc_process runs on one producer thread at a time and never blocks or
 * allocates (it only tries its locks once and drops work when they are busy).
 * Every other call comes from reader/control threads that the caller serialises.
 * kmc_destroy must only run once no kmc_process call can still run or start.
 *
 * A null `kmc` is accepted everywhere and gives 0 (or nothing), except by
 * kmc_process, kmc_take_snapshot and kmc_feed, which need a live `kmc`.
 */
#ifndef KIRVO_KMC_H
#define KIRVO_KMC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kmc kmc;

/* History statistics of the current clock epoch: 80 bytes, natural alignment. */
typedef struct kmc_history_statistics_v1 {
    uint64_t generation;   /* configuration generation when the answer was cached */
    uint64_t epoch;        /* clock epoch the statistics belong to */
    uint64_t sequence;     /* clock-hop sequence the statistics stand at */
    uint64_t reset_serial; /* reset serial of the snapshot slot they were asked for */
    int64_t capture_end;   /* capture position of that hop's end, samples */
    double integrated;     /* LUFS, always valid in a handed-out record */
    double lra;            /* LU */
    double lra_low;        /* LUFS */
    double lra_high;       /* LUFS */
    uint64_t lra_valid;    /* 1 when lra, lra_low and lra_high are valid, else 0 */
} kmc_history_statistics_v1;

/* The first six fields of kmc_history_statistics_v1: 48 bytes, same offsets. */
typedef struct kmc_history_integrated_v1 {
    uint64_t generation;
    uint64_t epoch;
    uint64_t sequence;
    uint64_t reset_serial;
    int64_t capture_end;
    double integrated;
} kmc_history_integrated_v1;

/*
 * Plain core: the caller's channels are the measured channels (below 2 become 1).
 * labels: comma-separated, may be null; an empty item is kept, a trailing comma
 * adds nothing, missing labels become "Ch<n>", surplus ones are dropped.
 * NULL for a sample rate that is not finite or outside 8,000..192,000 Hz, or when
 * memory ran out. Labels the history cannot take (empty or repeated ones, more
 * than 32 channels) give a core that meters but never answers history statistics.
 */
kmc* kmc_create(int channels, const char* labels, double sampleRate);

/*
 * Capture core: kmc_process delivers all captureChannels (1..32) channels; the
 * measurementChannels distinct indices pick the measured ones. Both label lists
 * are strict: exactly the expected count of non-empty items of at most 32 bytes
 * of valid UTF-8, unique, no trailing comma. NULL when any argument is refused or
 * the core, its analysis endpoint or its history cannot be built or started.
 */
kmc* kmc_create_with_capture(int captureChannels, const char* captureLabels, const int* measurementIndices,
                             int measurementChannels, const char* measurementLabels, double sampleRate);

/* Closes the analysis endpoint (waiting out a push in progress), then frees everything.
 * Not while a programme-owner handle (kirvo_por.h) observes the core. */
void kmc_destroy(kmc* core);

/*
 * Relabels the measured channels: a plain core is rebuilt with lenient labels (the
 * analysis endpoint too); a capture core takes a strict list of its measured
 * channel count or changes nothing. Either way a new meter and history start.
 * Not while a programme-owner handle (kirvo_por.h) observes the core.
 */
void kmc_set_labels(kmc* core, const char* labels);

/* Host transport running flag, handed to the meter before every block. */
void kmc_set_running(kmc* core, int running);

/* Asks for a reset of the meters at the next block; snapshots published before
 * it was applied are no longer handed out. */
void kmc_reset(kmc* core);

/* Marks the next block as following a gap (re-arms the true-peak holdoff). */
void kmc_mark_discontinuity(kmc* core);

/* Switches the level meters on or off; rmsWindowMs and aes17 set their RMS options. */
void kmc_set_levels(kmc* core, int levelsOn, int aes17, double rmsWindowMs);

/* Measured channel count. */
int kmc_measurement_channels(kmc* core);

/*
 * Meters one block of `frames` samples per channel. channels holds channelCount
 * pointers; a null pointer, a pointer beyond channelCount or a null array is a
 * missing channel. Publishes a snapshot every max(32, round(rate / 50)) frames.
 * Drops the block when a reconfiguration holds the core.
 */
void kmc_process(kmc* core, const float* const* channels, int channelCount, int frames);

/*
 * Copies the newest unread meter JSON text and a terminating zero into dst and
 * returns its length. 0 when none is waiting, when a reset was asked for after it
 * was published, or when capacity is not above its length; each published
 * snapshot is handed out at most once.
 */
int kmc_take_snapshot(kmc* core, char* dst, int capacity);

/* 1 and out filled with the newest statistics of the current clock epoch, else 0
 * (the query runs in the background; poll again). */
int kmc_read_history_statistics(kmc* core, kmc_history_statistics_v1* out);

/* As kmc_read_history_statistics, writing only the first six fields. */
int kmc_read_history_integrated(kmc* core, kmc_history_integrated_v1* out);

/*
 * Legacy PCM view: n + 4,096 floats (n = frames clamped to 0..32,768): the newest
 * mono mix in [0, n), the left channel in [n, n + 2,048), the right channel in
 * [n + 2,048, n + 4,096), right-aligned, zero where there is nothing. out may be
 * null (only the size is returned).
 */
int kmc_feed(kmc* core, int frames, float* out);

/* Largest analysis packet for channels (clamped to 1..32) of frames (clamped to 32..32,768, as the take does):
 * 67 + c * (4 * f + 34). */
int kmc_maxsize_analysisfeed(int channels, int frames);

/*
 * One analysis packet ("KRAV", version 1) of the newest frames (clamped to
 * 32..32,768) of every captured channel. Its size; 0 when capacity is negative,
 * out is null or there is nothing to send; minus the needed size when capacity is
 * too small.
 */
int kmc_take_analysisfeed(kmc* core, uint8_t* out, int capacity, int frames);

/* The analysis feed's figures while it is configured, else 0. */
int kmc_analysisfeed_configured(kmc* core);
int kmc_analysisfeed_channels(kmc* core);
double kmc_analysisfeed_rate(kmc* core);
uint32_t kmc_analysisfeed_generation(kmc* core);

#ifdef __cplusplus
}
#endif

#endif /* KIRVO_KMC_H */

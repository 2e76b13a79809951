/*
 * Programme owner flat interface: runs a programme owner over the meter core of
 * an existing `kmc` (kmc.h) and hands its answers out as fixed, versioned plain
 * records. Every function takes and returns only integers, pointers and plain
 * records and never throws.
 *
 * Records are little-endian and packed exactly as declared below (every offset
 * is fixed); bools are u32 0/1, reserved words are 0. Records are read and
 * written byte-wise, so callers' buffers need no particular alignment.
 *
 * Calling order: make, start, then submit and poll in any order, stop, poll
 * until 1 ("empty"), destroy.
 *
 * Status codes (kirvo_por_status_text gives their texts):
 *   1 empty, 0 ok, -1 bad-abi, -2 range, -3 null, -4 oom, -5 thread,
 *   -6 already-attempted, -7 attach-failed, -8 not-running, -9 closed,
 *   -10 buffer-too-small, -11 ring-full, -13 bad-argument, -16 busy,
 *   -17 owner-active, -18 unsupported, -19 faulted; every other code "unknown".
 *
 * Lifetime of the observed core: the `kmc` given to make must stay alive and
 * keep its meter core until the handle is destroyed: no kmc_destroy, and no
 * kmc_set_labels (which rebuilds the meter core) while a handle observes it.
 * That is the caller's duty; debug builds assert it through a count of the
 * handles attached to the `kmc`.
 *
 * Handles: a handle carries a tag that destroy clears. Every function answers
 * -3 for a pointer without the tag; this guards against stale or foreign
 * pointers on a best-effort basis only (reading a freed or foreign pointer is
 * still undefined).
 *
 * Threads: calls on one handle must not overlap; submit and poll never block,
 * start, stop and destroy may wait for the owner's worker.
 */
#ifndef KIRVO_POR_H
#define KIRVO_POR_H

#include "kmc/kmc.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kirvo_por_owner kirvo_por_owner;

/* Configuration of make: 1,384 bytes. */
typedef struct kirvo_por_config_v1 {
    uint32_t structSize;         /* 1384 */
    uint32_t version;            /* 1 */
    uint32_t reserved0;          /* 0 */
    uint32_t reserved1;          /* 0 */
    uint64_t producerGeneration; /* non-zero */
    double sampleRate;           /* finite, 8,000..192,000, equal to the meter core's */
    uint32_t channels;           /* 1..32, equal to the meter core's */
    uint32_t sourceIdLength;     /* 1..128 */
    uint8_t sourceId[128];       /* first sourceIdLength bytes: well-formed UTF-8 */
    uint32_t labelLengths[32];   /* first `channels`: 1..32 */
    uint8_t labels[32][32];      /* first `channels`: well-formed UTF-8, all different */
    uint64_t maxPayloadBytes;    /* 1..536,870,912 */
    uint32_t profile;            /* 0 Standard, 1 Extended24h */
    uint32_t maxHops;            /* 1..864,000 */
    uint32_t maxMappings;        /* 1..131,072 */
    uint32_t maxLosses;          /* 1..65,536 */
    uint32_t maxBoundaries;      /* 1..65,536 */
    uint32_t cmdSlots;           /* 1..1,024 */
    uint32_t resultSlots;        /* 1..1,024 */
    uint32_t drainQuota;         /* 1..65,536 */
    uint32_t cmdQuota;           /* 1..1,024 */
    uint32_t waitMs;             /* 1..1,000 */
    uint32_t flushDeadlineMs;    /* 1..60,000 */
    uint32_t applyDefaults;      /* 0 or 1: zeros above (profile excepted) become the defaults */
    uint32_t reserved2;          /* 0 */
    uint32_t padding;            /* not read */
} kirvo_por_config_v1;

/* One command: 80 bytes. */
typedef struct kirvo_por_request_v1 {
    uint32_t structSize; /* 80 */
    uint32_t version;    /* 1 */
    uint64_t rangeBegin; /* selection edits: first ordinal */
    uint64_t rangeEnd;   /* selection edits: last ordinal */
    uint64_t offset;
    uint64_t count; /* at most 4,096 */
    uint64_t revision;
    uint64_t selectionRevision;
    uint64_t requestId;
    uint32_t type;     /* 0..5: retain, drop, reset selection, page, summary, state */
    uint32_t pageKind; /* 0..4: hops, mappings, losses, boundaries, support */
    uint32_t cancelSequence;
    uint32_t reserved; /* 0 */
} kirvo_por_request_v1;

/* Header of every polled answer: 112 bytes. */
typedef struct kirvo_por_result_header_v1 {
    uint32_t structSize; /* 112 */
    uint32_t version;    /* 1 */
    uint64_t requestId;
    uint64_t revision;
    uint64_t selectionRevision;
    uint64_t pageRevision;
    uint64_t faultOrdinal;
    uint64_t rowBytes;    /* rows needed (-10) or written (0) */
    uint64_t recordBytes; /* state or summary record needed (-10) or written (0) */
    uint32_t cancelSequence;
    uint32_t type;
    uint32_t pageKind;
    int32_t status; /* 0 ok, 1 cancelled, 2 closed, 3 faulted, 4 stale */
    uint32_t kind;  /* 0 none, 1 edit, 2..6 rows, 7 summary, 8 state */
    uint32_t editStatus;
    uint32_t pageStatus;
    uint32_t queryStatus;
    uint32_t faulted;
    uint32_t faultStatus;
    uint32_t rowCount;
    uint32_t rowStride;
} kirvo_por_result_header_v1;

/* Hop row (kind 2): 192 bytes. */
typedef struct kirvo_por_hop_row_v1 {
    uint64_t ordinal;
    uint64_t epoch;
    uint64_t sequence;
    int64_t captureBegin;
    int64_t captureEnd;
    int64_t programmeBegin;
    int64_t programmeEnd;
    uint64_t heldSamples;
    int64_t mSupportBegin;
    int64_t mSupportEnd;
    int64_t sSupportBegin;
    int64_t sSupportEnd;
    uint64_t rawPowerDenominator;
    uint64_t overCount;
    double kEnergySum;
    double rawPowerSum;
    double tpMax;
    double mEnergyEnd;
    double sEnergyEnd;
    double maxMEnergy;
    double maxSEnergy;
    int32_t channels;
    int32_t activeSamples;
    uint32_t mFullSupport;
    uint32_t sFullSupport;
    uint32_t availability;
    uint32_t reserved;
} kirvo_por_hop_row_v1;

/* Mapping row (kind 3): 104 bytes. */
typedef struct kirvo_por_mapping_row_v1 {
    uint64_t firstOrdinal;
    uint64_t lastOrdinal;
    uint64_t eventCount;
    uint64_t firstHopSequence;
    uint64_t lastHopSequence;
    uint64_t hopBoundaryCount;
    uint64_t epoch;
    int64_t captureBegin;
    int64_t captureEnd;
    int64_t programmeBegin;
    int64_t programmeEnd;
    uint32_t channels;
    uint32_t running;
    uint32_t availability;
    uint32_t reserved;
} kirvo_por_mapping_row_v1;

/* First or last event of a dropped run, inside a loss row: 80 bytes. */
typedef struct kirvo_por_loss_endpoint_v1 {
    uint32_t kind;
    uint32_t reserved0;
    uint64_t epoch;
    uint64_t hopSequence;
    int64_t captureBegin;
    int64_t captureEnd;
    int64_t programmeBegin;
    int64_t programmeEnd;
    uint32_t channels;
    uint32_t running;
    uint32_t isHopBoundary;
    uint32_t isResetBoundary;
    uint32_t availability;
    uint32_t reserved1;
} kirvo_por_loss_endpoint_v1;

/* Loss row (kind 4): 216 bytes; the last four bytes are never written. */
typedef struct kirvo_por_loss_slot_v1 {
    uint64_t ordinal;
    uint64_t firstDroppedOrdinal;
    uint64_t lastDroppedOrdinal;
    uint64_t hopDropped;
    uint64_t mappingDropped;
    kirvo_por_loss_endpoint_v1 first;
    kirvo_por_loss_endpoint_v1 last;
    uint32_t spansEpoch;
    uint32_t containsResetBoundary;
    uint32_t reserved;
    uint8_t padding[4];
} kirvo_por_loss_slot_v1;

/* Boundary row (kind 5): 96 bytes. */
typedef struct kirvo_por_boundary_row_v1 {
    uint64_t ordinal;
    uint32_t kind;
    uint32_t reserved0;
    uint64_t epoch;
    uint32_t channels;
    uint32_t reserved1;
    int64_t captureBegin;
    int64_t captureEnd;
    int64_t programmeBegin;
    int64_t programmeEnd;
    uint32_t running;
    uint32_t isHopBoundary;
    uint32_t isResetBoundary;
    uint32_t reserved2;
    uint64_t hopSequence;
    uint32_t availability;
    uint32_t reserved3;
} kirvo_por_boundary_row_v1;

/* Support row (kind 6): 64 bytes; the last four bytes are never written. */
typedef struct kirvo_por_support_row_v1 {
    uint64_t ordinal;
    uint64_t epoch;
    uint64_t hopSequence;
    uint32_t channels;
    uint32_t reserved0;
    uint32_t eligibleM;
    uint32_t eligibleS;
    uint32_t mFullSupport;
    uint32_t sFullSupport;
    uint32_t inputComplete;
    uint32_t contiguousHops;
    uint32_t reserved1;
    uint8_t padding[4];
} kirvo_por_support_row_v1;

/* One ring of the ingester state: 48 bytes. */
typedef struct kirvo_por_ring_state_v1 {
    uint64_t capacity;
    uint64_t retained;
    uint64_t evicted;
    uint64_t oldestOrdinal;
    uint64_t lastEvictedOrdinal;
    uint32_t hasOldest;
    uint32_t evictedAny;
} kirvo_por_ring_state_v1;

/* Ingester state record (kind 8): 344 bytes. */
typedef struct kirvo_por_state_v1 {
    uint32_t structSize; /* 344 */
    uint32_t version;    /* 1 */
    uint64_t revision;
    uint64_t nextSequence;
    uint64_t acceptedSlots;
    uint64_t droppedHops;
    uint64_t droppedMappings;
    uint64_t coalescedMappings;
    uint64_t oldestRetainedOrdinal;
    uint64_t payloadBytes;
    uint64_t maxPayloadBytes;
    uint64_t outcomeCounts[7];
    double retainedProgrammeSeconds;
    uint32_t hasOldest;
    uint32_t reserved;
    kirvo_por_ring_state_v1 hops;
    kirvo_por_ring_state_v1 mappings;
    kirvo_por_ring_state_v1 losses;
    kirvo_por_ring_state_v1 boundaries;
} kirvo_por_state_v1;

/* Programme summary record (kind 7): 240 bytes. */
typedef struct kirvo_por_summary_v1 {
    uint32_t structSize; /* 240 */
    uint32_t version;    /* 1 */
    double g10;
    double g8;
    double leq;
    double lra;
    double lraLow;
    double lraHigh;
    double mMax;
    double sMax;
    double tpMaxDb;
    double rms;
    double seconds;
    uint64_t measuredHops;
    uint64_t overCount;
    uint64_t eligibleMHops;
    uint64_t eligibleSHops;
    uint64_t mWindowsKept;
    uint64_t sWindowsKept;
    uint64_t mMaxCandidates;
    uint64_t sMaxCandidates;
    uint64_t deletedHops;
    uint64_t incompleteInputHops;
    uint64_t mWindowsBroken;
    uint64_t sWindowsBroken;
    uint64_t mMaxRejected;
    uint64_t sMaxRejected;
    uint64_t hopsDropped;
    uint64_t mappingsDropped;
    uint64_t hopsEvicted;
    uint32_t multipleEpochs;
    uint32_t reserved;
} kirvo_por_summary_v1;

/* 112. */
uint32_t kirvo_por_result_header_size(void);

/* Bytes of one row of answer kind 2..6 (192, 104, 216, 96, 64); 0 for any other kind. */
uint32_t kirvo_por_row_stride(uint32_t kind);

/* Static text of a status code; "unknown" for codes without one. */
const char* kirvo_por_status_text(int32_t code);

/*
 * Builds an owner (not started) over the meter core of `core`; `*out` is null
 * unless 0 is returned. -3 null argument or no meter core; -1 wrong version or
 * record size; -13 a field failed its checks, the meter core's rate or channel
 * count differs, or the owner refused the configuration; -2 a value outside
 * its range (after the defaults); -4 allocation failure; -19 anything else.
 */
int32_t kirvo_por_owner_make(kmc* core, uint32_t version, const kirvo_por_config_v1* config, kirvo_por_owner** out);

/*
 * Starts the worker and attaches the programme observer. `coreStatus` (may be
 * null) receives 0, then the meter core's refusal code. 0, -6 already
 * attempted, -5 no thread, -7 attachment refused, -3, -4, -19.
 */
int32_t kirvo_por_owner_start(kirvo_por_owner* owner, int32_t* coreStatus);

/* Queues one command. 0, -1, -2 (count above 4,096), -3, -13 (reserved word,
 * type above 5, page kind above 4, or refused by the owner), -16 busy,
 * -11 ring full, -9 closed, -8 not running, -19. */
int32_t kirvo_por_owner_submit(kirvo_por_owner* owner, uint32_t version, const kirvo_por_request_v1* request);

/*
 * Delivers the oldest answer: 0 written; 1 nothing waiting. Rows (kinds 2..6)
 * go to `rows`, the summary or state record (kinds 7, 8) to `record`; pass
 * null with size 0 for a buffer the answer does not need. -10: a buffer is
 * too small (the header holds the sizes needed); -3: a needed buffer is null
 * or an unneeded one was given (that one is zeroed over its size); -18: a
 * kind this interface cannot deliver. After -3, -10 and -18 the answer stays
 * and the next fitting call delivers it. -2: the pending ring overflowed.
 */
int32_t kirvo_por_owner_poll(kirvo_por_owner* owner, uint32_t version, kirvo_por_result_header_v1* header,
                             uint32_t headerBytes, void* rows, uint64_t rowBytes, void* record, uint64_t recordBytes);

/* Stops the owner and keeps its remaining answers for poll. 0 (also when
 * already stopped), -8 never started or start failed, -2, -3, -4, -19. */
int32_t kirvo_por_owner_stop(kirvo_por_owner* owner);

/* 0 and the lifecycle state (0 created, 1 running, 2 faulted, 3 stopped,
 * 4 failed, 5 suspended); -3 bad handle or null `state`. */
int32_t kirvo_por_owner_phase(kirvo_por_owner* owner, uint32_t* state);

/* Frees the handle: 0 (also for null); -3 no tag; -17 the owner is running or
 * faulted (nothing released: stop first). */
int32_t kirvo_por_owner_destroy(kirvo_por_owner* owner);

#ifdef __cplusplus
}
#endif

#endif

/* The exported gate functions in a fresh process: the static gate starts closed and empty, and
 * one whole owner/capture cycle works through the C interface. Returns 0 when every check held. */
#include "gate/kirvo_gate.h"

#include <stdio.h>
#include <string.h>

/* With 8-byte pointers the four addresses take 32 bytes, which leaves 8 for the two counts. */
_Static_assert(sizeof(kirvo_gate_binding) == 40, "the binding is 40 bytes");

static int failures = 0;

/* Evaluates the condition once, so calls that change the gate can stand inside it. A failure is
   counted and the run goes on, so one run reports every failed check. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                   \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

static int allZero(const kirvo_gate_binding* b) {
    static const kirvo_gate_binding zero;
    return memcmp(b, &zero, sizeof zero) == 0;
}

/* The checks depend on their order, since all of them act on the one static gate. The first token
   is 1 only because nothing in this process has opened the gate before. */
int main(void) {
    kirvo_gate_binding seen;
    /* A nonzero pattern, so that the zeros found after peek must have been written by it. */
    memset(&seen, 0xAB, sizeof seen);

    CHECK(kirvo_gate_lock_free() == 1);
    CHECK(kirvo_gate_max_token_value() == 0xFFFFFFFFFFFFull);
    CHECK(kirvo_gate_is_open() == 0);
    CHECK(kirvo_gate_active() == 0);
    CHECK(kirvo_gate_epoch() == 0);
    CHECK(kirvo_gate_peek(&seen) == 1);
    CHECK(allZero(&seen));
    CHECK(kirvo_gate_clear() == 1);

    int unit = 0;
    float samples[4] = {0};
    float* list[1] = {samples};
    const float* ptrs[1] = {0};
    int core = 0;
    kirvo_gate_binding binding = {&unit, list, ptrs, (struct kmc*)&core, 1, 4};

    const uint64_t token = kirvo_gate_open(&binding);
    CHECK(token == 1);
    CHECK(kirvo_gate_is_open() == 1);
    CHECK(kirvo_gate_epoch() == token);
    CHECK(kirvo_gate_enter(token, &seen) == 1);
    CHECK(memcmp(&seen, &binding, sizeof binding) == 0);
    CHECK(kirvo_gate_active() == 1);
    kirvo_gate_close();
    /* The entry above has no exit yet, so both drain and clear must refuse. */
    CHECK(kirvo_gate_drain(1, 0) == 0);
    CHECK(kirvo_gate_clear() == 0);
    kirvo_gate_exit();
    CHECK(kirvo_gate_drain(40, 500) == 1);
    CHECK(kirvo_gate_clear() == 1);
    CHECK(kirvo_gate_epoch() == 0);
    /* Clearing reset the epoch to 0 but not the numbering, so the second session gets token 2. */
    CHECK(kirvo_gate_open(&binding) == token + 1);

    return failures == 0 ? 0 : 1;
}

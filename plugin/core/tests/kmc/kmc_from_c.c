/* Drives the native meter core from C, so that its header stays a C interface. */

#include "kmc/kmc.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

int kmc_c_round_trip(void);

/* Returns 0 when each check passes, otherwise the number of the first one that failed, so the
   caller can tell which step broke. */
int kmc_c_round_trip(void) {
    static const int indices[2] = {1, 0};
    static float left[960];
    static float right[960];
    const float* channels[2];
    char json[16384];
    kmc_history_statistics_v1 statistics;
    float view[4096 + 16];
    uint8_t packet[67 + 2 * (4 * 960 + 34)];
    int i;
    int length;
    kmc* core = kmc_create_with_capture(2, "A,B", indices, 2, "R,L", 48000.0);
    if (core == NULL) return 1;
    for (i = 0; i < 960; ++i) {
        /* A ramp from -0.5 to about 0.479 that repeats each 48 samples; the right channel is its
           mirror image. */
        left[i] = (float)(i % 48) / 48.0f - 0.5f;
        right[i] = -left[i];
    }
    channels[0] = left;
    channels[1] = right;
    kmc_set_levels(core, 1, 0, 300.0);
    kmc_set_running(core, 1);
    kmc_process(core, channels, 2, 960);
    length = kmc_take_snapshot(core, json, (int)sizeof json);
    if (length <= 0 || strncmp(json, "{\"type\":\"meter\"", 15) != 0 || json[length] != '\0') return 2;
    /* No audio has been processed since the last snapshot, so there is nothing new to hand out. */
    if (kmc_take_snapshot(core, json, (int)sizeof json) != 0) return 3;
    if (kmc_read_history_statistics(core, &statistics) != 0) return 4; /* fewer than four hops */
    if (kmc_measurement_channels(core) != 2) return 5;
    if (kmc_feed(core, 16, view) != 16 + 4096) return 6;
    /* Two channels of 960 four-byte floats make 7680 bytes; with 67, 4 and 2 more the packet is
       7753 bytes, which fits the 7815 reserved above. */
    if (kmc_take_analysisfeed(core, packet, (int)sizeof packet, 960) != 67 + 4 + 2 + 2 * 960 * 4) return 7;
    if (memcmp(packet, "KRAV", 4) != 0) return 8;
    if (kmc_analysisfeed_channels(core) != 2 || kmc_analysisfeed_rate(core) != 48000.0) return 9;
    kmc_reset(core);
    kmc_mark_discontinuity(core);
    kmc_set_labels(core, "X,Y");
    kmc_destroy(core);
    kmc_destroy(NULL);
    /* The struct sizes as C sees them are part of the interface: a field added or padded
       differently gives 10. */
    return sizeof(kmc_history_statistics_v1) == 80 && sizeof(kmc_history_integrated_v1) == 48 ? 0 : 10;
}

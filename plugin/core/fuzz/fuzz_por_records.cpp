// Drives the programme-owner flat interface with arbitrary configuration and request records: make,
// start, a few hops of audio, submit, poll with the sizes each answer asks for, stop, drain, destroy.
// Whatever the bytes, nothing may crash, a delivered header must agree with itself, and a stopped
// owner must drain to "empty" and be destroyed.
#include "por/kirvo_por.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

kirvo_por_config_v1 baseConfig() {
    kirvo_por_config_v1 c{};
    c.structSize = 1384;
    c.version = 1;
    c.producerGeneration = 1;
    c.sampleRate = 48000.0;
    c.channels = 2;
    c.sourceIdLength = 1;
    c.sourceId[0] = 's';
    c.labelLengths[0] = c.labelLengths[1] = 1;
    c.labels[0][0] = 'L';
    c.labels[1][0] = 'R';
    c.applyDefaults = 1;
    c.maxHops = 64;
    c.maxMappings = 64;
    c.maxLosses = 8;
    c.maxBoundaries = 8;
    c.waitMs = 1;
    return c;
}

void check(bool condition) {
    if (!condition) std::abort();
}

// One poll at the sizes the answer asks for; the status of the delivering call.
std::int32_t pollOnce(kirvo_por_owner* h, std::vector<unsigned char>& rows, std::vector<unsigned char>& record) {
    kirvo_por_result_header_v1 header{};
    std::int32_t s = kirvo_por_owner_poll(h, 1, &header, sizeof header, nullptr, 0, nullptr, 0);
    if (s != -10) return s;
    check(header.rowBytes == std::uint64_t{header.rowCount} * header.rowStride);
    check(header.rowStride == kirvo_por_row_stride(header.kind));
    rows.assign(static_cast<std::size_t>(header.rowBytes), 0);
    record.assign(static_cast<std::size_t>(header.recordBytes), 0);
    s = kirvo_por_owner_poll(h, 1, &header, sizeof header, rows.empty() ? nullptr : rows.data(), rows.size(),
                             record.empty() ? nullptr : record.data(), record.size());
    check(s == 0);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    ++data, --size;

    // The configuration: raw bytes over the whole record, or a patch of a valid one.
    kirvo_por_config_v1 config = baseConfig();
    auto* bytes = reinterpret_cast<unsigned char*>(&config);
    if ((mode & 1) != 0) {
        const std::size_t n = size < sizeof config ? size : sizeof config;
        std::memcpy(bytes, data, n);
        data += n, size -= n;
    } else if (size >= 3) {
        const std::size_t at = (std::size_t{data[0]} | std::size_t{data[1]} << 8) % sizeof config;
        std::size_t n = data[2] % 16;
        data += 3, size -= 3;
        if (n > size) n = size;
        if (n > sizeof config - at) n = sizeof config - at;
        std::memcpy(bytes + at, data, n);
        data += n, size -= n;
    }
    // Keep the fuzzer from waiting on a slow worker.
    if (config.waitMs > 5) config.waitMs = 5;

    // One core for the whole run: building one per input would dominate the time.
    static kmc* const core = kmc_create(2, "L,R", 48000.0);
    if (core == nullptr) return 0;
    static std::vector<float> left(4800), right(4800);
    static const float* const channels[2] = {left.data(), right.data()};
    kirvo_por_owner* h = nullptr;
    bool fed = false;
    const std::int32_t made = kirvo_por_owner_make(core, (mode & 2) != 0 ? 1 + (mode >> 6) : 1, &config, &h);
    check((made == 0) == (h != nullptr));
    if (made == 0) {
        std::int32_t coreStatus = 0;
        const std::int32_t started = kirvo_por_owner_start(h, &coreStatus);
        if (started == 0 && (mode & 4) != 0) {
            fed = true;
            for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = 0.2f * std::sin(0.05f * i);
            for (int hop = 0; hop < 3; ++hop) kmc_process(core, channels, 2, 4800);
        }
        std::vector<unsigned char> rows, record;
        // Requests: raw 80-byte records, with their size and version words set when asked.
        while (size >= sizeof(kirvo_por_request_v1)) {
            kirvo_por_request_v1 r;
            std::memcpy(&r, data, sizeof r);
            data += sizeof r, size -= sizeof r;
            if ((mode & 8) != 0) r.structSize = 80, r.version = 1, r.reserved = 0;
            const std::int32_t s = kirvo_por_owner_submit(h, 1, &r);
            check(s <= 0 && s >= -19);
            pollOnce(h, rows, record);
        }
        const std::int32_t stopped = kirvo_por_owner_stop(h);
        check(stopped == 0 || stopped == -8);
        int polls = 0;
        while (pollOnce(h, rows, record) != 1) check(++polls < 10000);
        check(kirvo_por_owner_destroy(h) == 0);
    }
    // A reset applied by an empty block leaves the core ready for the next input's observer.
    if (fed) {
        kmc_reset(core);
        kmc_process(core, channels, 2, 0);
    }
    return 0;
}

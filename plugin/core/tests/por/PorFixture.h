#pragma once

// Shared pieces of the programme-owner interface tests: a stereo 48 kHz kmc, a valid configuration
// for it, requests, deterministic audio and helpers that wait on the owner's answers.

#include "WaitUntil.h"
#include "por/kirvo_por.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kirvo::por::testing {

inline constexpr double kRate = 48000.0;
inline constexpr int kHop = 4800;

struct KmcDeleter {
    void operator()(kmc* core) const noexcept { kmc_destroy(core); }
};
using KmcPtr = std::unique_ptr<kmc, KmcDeleter>;

inline KmcPtr makeKmc() {
    return KmcPtr(kmc_create(2, "L,R", kRate));
}

inline void setLabel(kirvo_por_config_v1& c, int i, const char* text) {
    c.labelLengths[i] = static_cast<std::uint32_t>(std::strlen(text));
    std::memcpy(c.labels[i], text, c.labelLengths[i]);
}

/// Valid for makeKmc(): every sized field explicit, defaults off.
inline kirvo_por_config_v1 validConfig() {
    kirvo_por_config_v1 c{};
    c.structSize = 1384;
    c.version = 1;
    c.producerGeneration = 3;
    c.sampleRate = kRate;
    c.channels = 2;
    c.sourceIdLength = 4;
    std::memcpy(c.sourceId, "desk", 4);
    setLabel(c, 0, "L");
    setLabel(c, 1, "R");
    c.maxPayloadBytes = 64u << 20;
    c.maxHops = 2000;
    c.maxMappings = 256;
    c.maxLosses = 16;
    c.maxBoundaries = 16;
    c.cmdSlots = 8;
    c.resultSlots = 8;
    c.drainQuota = 256;
    c.cmdQuota = 8;
    c.waitMs = 1;
    c.flushDeadlineMs = 200;
    return c;
}

inline kirvo_por_request_v1 request(std::uint32_t type, std::uint32_t pageKind = 0, std::uint64_t count = 1,
                                    std::uint64_t id = 1) {
    kirvo_por_request_v1 r{};
    r.structSize = 80;
    r.version = 1;
    r.type = type;
    r.pageKind = pageKind;
    r.count = count;
    r.requestId = id;
    return r;
}

/// Planar stereo ramp audio, `frames` per call.
inline void feed(kmc* core, int frames) {
    static std::vector<float> left, right;
    left.resize(static_cast<std::size_t>(frames));
    right.resize(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        left[static_cast<std::size_t>(i)] = 0.25f * std::sin(0.05f * static_cast<float>(i));
        right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
    }
    const float* channels[2] = {left.data(), right.data()};
    kmc_process(core, channels, 2, frames);
}

inline void feedHops(kmc* core, int hops) {
    for (int i = 0; i < hops * 10; ++i) feed(core, kHop / 10);
}

/// A handle that is stopped and destroyed at the end of the test whatever happened.
struct HandlePtr {
    kirvo_por_owner* h = nullptr;
    HandlePtr() = default;
    HandlePtr(const HandlePtr&) = delete;
    HandlePtr& operator=(const HandlePtr&) = delete;
    ~HandlePtr() { reset(); }
    void reset() {
        if (h == nullptr) return;
        if (kirvo_por_owner_destroy(h) != 0) {
            kirvo_por_owner_stop(h);
            kirvo_por_owner_destroy(h);
        }
        h = nullptr;
    }
};

/// Submits, asking again while the owner's lock is taken this instant (-16 busy): the worker holds
/// it briefly while it ingests hops.
inline std::int32_t submitWait(kirvo_por_owner* h, std::uint32_t version, const kirvo_por_request_v1* request) {
    std::int32_t s = -16;
    kirvo::test::waitUntil([&] { return (s = kirvo_por_owner_submit(h, version, request)) != -16; });
    return s;
}

/// Polls until something other than "empty" (1) comes back; 1 when nothing ever came.
inline std::int32_t pollWait(kirvo_por_owner* h, kirvo_por_result_header_v1& header, void* rows = nullptr,
                             std::uint64_t rowBytes = 0, void* record = nullptr, std::uint64_t recordBytes = 0) {
    std::int32_t s = 1;
    kirvo::test::waitUntil([&] {
        return (s = kirvo_por_owner_poll(h, 1, &header, sizeof header, rows, rowBytes, record, recordBytes)) != 1;
    });
    return s;
}

/// The ingester state through a state request (structSize 0 when none came).
inline kirvo_por_state_v1 readState(kirvo_por_owner* h) {
    kirvo_por_state_v1 state{};
    const kirvo_por_request_v1 r = request(5, 0, 1, 500);
    if (submitWait(h, 1, &r) != 0) return state;
    kirvo_por_result_header_v1 header{};
    if (pollWait(h, header, nullptr, 0, &state, sizeof state) != 0) state.structSize = 0;
    return state;
}

/// Waits until the ingester holds `hops` hop rows.
inline bool waitForHops(kirvo_por_owner* h, std::uint64_t hops) {
    return kirvo::test::waitUntil([&] { return readState(h).hops.retained >= hops; });
}

} // namespace kirvo::por::testing

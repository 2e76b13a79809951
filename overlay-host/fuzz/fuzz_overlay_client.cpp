// Arbitrary reads on four connections through the receiver's framing, dispatch, acceptance rules
// and claimant. Input: a control byte, then (unless it reconnects) a length byte and that many
// sixteen-byte units of read data. Control: the low two bits name the connection; 0xF0 and above
// closes it and opens a new one in its place.
//
// Every display handed on must belong to the claimant and hold what the rules allow: a frame or a
// scene, every gated document of the display's epoch, every analysis document bound to the
// scene's revision, and no epoch going back for one source.

#include "receiver/OverlayClaimant.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace {

using namespace kirvo::overlay;

template <class Doc>
void checkEpoch(const DocumentSlot<Doc>& doc, std::uint64_t epoch) {
    if (doc && doc->publicationEpoch() != epoch) std::abort();
}

template <class Doc>
void checkBound(const DocumentSlot<Doc>& doc, const ExternalOverlayDisplay& d) {
    if (!doc) return;
    if (!d.scene || doc->scene != std::to_string(d.scene->revision())) std::abort();
    checkEpoch(doc, d.epoch);
}

void check(const ExternalOverlayDisplay& d) {
    if (!d.frame && !d.scene) std::abort();
    checkEpoch(d.frame, d.epoch);
    checkEpoch(d.archive, d.epoch);
    checkEpoch(d.transport, d.epoch);
    checkEpoch(d.transportBackfill, d.epoch);
    checkEpoch(d.history, d.epoch);
    checkEpoch(d.historyBackfill, d.epoch);
    checkEpoch(d.seconds, d.epoch);
    checkEpoch(d.secondsBackfill, d.epoch);
    checkBound(d.spectrum, d);
    checkBound(d.spectrogram, d);
    checkBound(d.vu, d);
    checkBound(d.goniometer, d);
    checkBound(d.downmix, d);
    checkBound(d.meterView, d);
    checkBound(d.spatial, d);
    checkBound(d.vectorscope, d);
    checkBound(d.bridge, d);
    checkBound(d.correlation, d);
    if (d.historyBackfill && !d.history) std::abort();
    if (d.secondsBackfill && !d.seconds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::map<std::uint64_t, std::uint64_t> epochs; // per source, the last epoch shown
    std::uint64_t lastSource = 0;
    OverlayClaimant claimant(
        [&](std::optional<ExternalOverlayDisplay> d) {
            if (!d) return;
            check(*d);
            auto [it, fresh] = epochs.try_emplace(d->source, d->epoch);
            if (!fresh && d->epoch < it->second) std::abort();
            it->second = d->epoch;
            lastSource = d->source;
        },
        [&](std::uint64_t source, ExternalOverlayFrameMode) {
            // Only the claimant asks, and it has been shown already.
            if (source != lastSource) std::abort();
        });
    std::array<bool, 4> open{};
    for (int k = 0; k < 4; ++k) {
        claimant.add(k, std::nullopt);
        open[k] = true;
    }
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t control = data[at++];
        const int connection = control & 3;
        if (control >= 0xF0) {
            claimant.remove(connection);
            claimant.add(connection, std::nullopt);
            open[connection] = true;
            continue;
        }
        if (at >= size) break;
        const std::size_t units = std::size_t{data[at++]} + 1;
        const std::size_t length = std::min(units * 16, size - at);
        const std::string_view bytes(reinterpret_cast<const char*>(data + at), length);
        at += length;
        if (open[connection] && !claimant.received(connection, bytes)) open[connection] = false;
    }
    return 0;
}

// Decodes master checkpoint images built from the input. The first byte picks the version; the rest
// is a payload into which the harness splices a zero evidence block (322,857 bytes of plain numbers
// the fuzzer could never grow to) after the view and counters, then frames it with a valid header,
// so the fuzzer spends its time in the structure that follows. Every 16th input is passed whole to
// exercise the framing too. Whatever decodes must encode again, and the re-encoded image must be a
// fixed point.
#include "codec/Framing.h"
#include "master/RerovevMasterSessionCodec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using kirvo::RerovevMasterSessionCodec;
using Checkpoint = RerovevMasterSessionCodec::Checkpoint;

constexpr std::size_t kEvidenceBytes = 322857;
// After the two view strings: generation, serial, six view values, two flags, six counters, two
// archived values and the history flag.
constexpr std::size_t kFixedViewBytes = 4 + 8 + 6 * 8 + 2 + 6 * 8 + 2 * 8 + 1;

const kirvo::codec::FrameFormat kFormat{{'K', 'M', 'C', 'S', 'E', 'S', '0', '1'}, 1, 6, 0x20000000ull};

void check(bool condition) {
    if (!condition) std::abort();
}

/// Where the evidence starts in `payload`, reading the two string counts it holds (clamped to what
/// is there).
std::size_t evidenceOffset(const std::vector<std::uint8_t>& payload) {
    std::size_t at = 0;
    for (int s = 0; s < 2; ++s) {
        if (payload.size() < at + 4) return payload.size();
        std::uint32_t count = 0;
        for (int b = 0; b < 4; ++b) count |= static_cast<std::uint32_t>(payload[at + b]) << (8 * b);
        at = std::min(payload.size(), at + 4 + std::min<std::size_t>(count, 128));
    }
    return std::min(payload.size(), at + kFixedViewBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> image;
    if (data[0] % 16 == 15) {
        image.assign(data + 1, data + size);
    } else {
        const std::uint32_t version = 1 + data[0] % 6;
        std::vector<std::uint8_t> payload(data + 1, data + size);
        const std::size_t at = evidenceOffset(payload);
        payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(at), kEvidenceBytes, 0);
        if (!kirvo::codec::frameImage(kFormat, version, payload, image)) return 0;
    }

    auto checkpoint = std::make_unique<Checkpoint>();
    const int result = RerovevMasterSessionCodec::decode(image.data(), image.size(), *checkpoint);
    if (result != RerovevMasterSessionCodec::kDecodeOk) return 0;

    std::vector<std::uint8_t> first;
    check(RerovevMasterSessionCodec::encode(*checkpoint, first) == RerovevMasterSessionCodec::kEncodeOk);
    auto again = std::make_unique<Checkpoint>();
    check(RerovevMasterSessionCodec::decode(first.data(), first.size(), *again) == RerovevMasterSessionCodec::kDecodeOk);
    std::vector<std::uint8_t> second;
    check(RerovevMasterSessionCodec::encode(*again, second) == RerovevMasterSessionCodec::kEncodeOk);
    check(second == first);
    return 0;
}

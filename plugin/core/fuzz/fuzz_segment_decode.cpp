// Decodes stored programme segments built from the input. Most inputs are taken as a payload and
// framed with a valid header (version from the first byte), so the fuzzer spends its time in the
// parser rather than on the CRC; every 16th input is passed whole to exercise the framing too.
// Whatever decodes must encode again, and the re-encoded image must be a fixed point.
#include "codec/Framing.h"
#include "codec/ProgrammeSessionCodec.h"
#include "codec/SegmentFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using kirvo::ProgrammeSessionCodec;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> image;
    if (data[0] % 16 == 15) {
        image.assign(data + 1, data + size);
    } else {
        const std::uint32_t version = 1 + data[0] % 14;
        const std::vector<std::uint8_t> payload(data + 1, data + size);
        if (!kirvo::codec::frameImage(kirvo::codec::kSegmentFormat, version, payload, image)) return 0;
    }

    std::unique_ptr<kirvo::owner::StoppedProgrammeSegment> segment;
    const int result = ProgrammeSessionCodec::decode(image.data(), image.size(), segment);
    if (result != ProgrammeSessionCodec::kDecodeOk) {
        check(segment == nullptr);
        return 0;
    }
    check(segment != nullptr);

    std::vector<std::uint8_t> first;
    check(ProgrammeSessionCodec::encode(*segment, first) == ProgrammeSessionCodec::kEncodeOk);
    std::unique_ptr<kirvo::owner::StoppedProgrammeSegment> again;
    check(ProgrammeSessionCodec::decode(first.data(), first.size(), again) == ProgrammeSessionCodec::kDecodeOk);
    std::vector<std::uint8_t> second;
    check(ProgrammeSessionCodec::encode(*again, second) == ProgrammeSessionCodec::kEncodeOk);
    check(second == first);
    return 0;
}

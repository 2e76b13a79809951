// Decodes project state containers and runs the identity rules over what decodes. Most inputs are
// taken as a payload and sealed with a valid header (segment count and flags from the first bytes),
// so the fuzzer spends its time in the segment walk rather than on the CRC; every 8th input is passed
// whole. The attribute texts come from the XML bytes, split at the first zero byte.
#include "codec/ProgrammeSessionCodec.h"
#include "logic/state/DawBundle.h"
#include "logic/state/DawIdentity.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace kirvo::plugin::state;

void check(bool condition) {
    if (!condition) std::abort();
}

Bytes sealed(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t count = data[1] % 4;
    const std::uint32_t flags = data[2] % 4;
    const std::uint32_t xmlBytes = size > 4 ? data[3] % (size - 3) : 0;
    Bytes out(kDawHeaderBytes);
    std::memcpy(out.data(), kDawMagic.data(), kDawMagic.size());
    out.insert(out.end(), data + 4, data + size);
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const std::uint64_t payload = out.size() - kDawHeaderBytes;
    put(8, kDawVersion, 4);
    put(12, xmlBytes, 4);
    put(16, count, 4);
    put(20, flags, 4);
    put(24, payload, 8);
    put(32, stateCrc32(out.data() + kDawHeaderBytes, payload), 4);
    return out;
}

void identityRules(const Bytes& xml, const std::vector<kirvo::owner::StoppedProgrammeSegment>& segments,
                   std::uint32_t flags) {
    const std::string_view text(reinterpret_cast<const char*>(xml.data()), xml.size());
    const std::size_t split = text.find('\0');
    const std::string_view source = text.substr(0, split);
    const std::string_view next = split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
    if (const auto generation = positiveGeneration(next)) {
        check(*generation >= 1 && *generation <= kMaxNextGeneration);
        check(std::to_string(*generation) == next);
    }
    const auto identity = restoredIdentity(source, next, segments, flags);
    if (!identity) return;
    check(validSourceId(identity->sourceId));
    if (!segments.empty()) check(identity->nextGeneration > segments.back().ingester->envelope().producerGeneration);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const Bytes image = data[0] % 8 == 7 ? Bytes(data + 1, data + size) : sealed(data, size);
    auto decoded = decodeDawBundle(image.data(), image.size());
    if (!decoded) {
        identityRules(Bytes(data, data + size), {}, kDawFlagComplete);
        return 0;
    }
    identityRules(decoded->xml, decoded->segments, decoded->flags);

    // What decodes must write again and decode to the same shape.
    std::vector<Bytes> images(decoded->segments.size());
    for (std::size_t i = 0; i < images.size(); ++i)
        check(kirvo::ProgrammeSessionCodec::encode(decoded->segments[i], images[i]) ==
              kirvo::ProgrammeSessionCodec::kEncodeOk);
    Bytes again;
    check(encodeDawBundle(decoded->xml, images, decoded->flags, again));
    const auto second = decodeDawBundle(again.data(), again.size());
    check(second && second->xml == decoded->xml && second->flags == decoded->flags &&
          second->segments.size() == decoded->segments.size());
    return 0;
}

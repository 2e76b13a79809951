// Splits saved Zadudiv states and runs the attribute rules over what they hold. Most inputs are
// sealed with a valid container header (the XML length from the first bytes), so the fuzzer spends
// its time past the CRC; every 4th input is passed whole. The attributes come from the XML bytes as
// zero-separated names and values.
#include "codec/Framing.h"
#include "logic/RerovevStateContainer.h"
#include "logic/RerovevStateFields.h"
#include "logic/RerovevStemName.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kirvo::rerovev;
using Bytes = std::vector<std::uint8_t>;

void check(bool condition) {
    if (!condition) std::abort();
}

Bytes sealed(const std::uint8_t* data, std::size_t size) {
    const std::size_t body = size - 3;
    const std::size_t xmlBytes = body > 0 ? (std::size_t{data[1]} | std::size_t{data[2]} << 8) % body + 1 : 0;
    Bytes out(kStateHeaderBytes);
    std::memcpy(out.data(), kStateMagic.data(), kStateMagic.size());
    out.insert(out.end(), data + 3, data + size);
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(8, kStateVersion, 4);
    put(12, xmlBytes, 4);
    put(16, body - xmlBytes, 8);
    put(24, kirvo::codec::crc32(out.data() + kStateHeaderBytes, body), 4);
    return out;
}

std::vector<StateAttribute> attributesOf(std::span<const std::uint8_t> xml) {
    std::vector<std::string> texts(1);
    for (const std::uint8_t b : xml) {
        if (b == 0)
            texts.emplace_back();
        else
            texts.back().push_back(static_cast<char>(b));
    }
    std::vector<StateAttribute> out;
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) out.emplace_back(texts[i], texts[i + 1]);
    return out;
}

void attributeRules(std::span<const std::uint8_t> xml) {
    const auto saved = readStateAttributes(attributesOf(xml));
    if (!saved) return;
    check(saved->role == 0 || saved->role == 1);
    check(saved->busFormat >= 0 && saved->busFormat <= 7);
    check(saved->inputOrder == kHostOrder || saved->inputOrder == kFlatSmpteOrder);
    check(validStemName(saved->stemName));
    constexpr std::uint64_t counts[] = {8, 10, 12, 14};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto format = saved->busFormatByCount[i];
        check(format == 0 || kirvo::inputBusFormatRow(format)->channels == counts[i]);
    }
    check(!saved->transportSync || saved->role == 0);
    // What reads must write again and read back the same.
    const auto again = readStateAttributes(stateAttributes(*saved));
    check(again && again->role == saved->role && again->stemName == saved->stemName &&
          again->busFormat == saved->busFormat && again->busFormatByCount == saved->busFormatByCount &&
          again->inputOrder == saved->inputOrder && again->transportSync == saved->transportSync);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const Bytes state = data[0] % 4 == 3 ? Bytes(data + 1, data + size) : sealed(data, size);
    const auto parts = splitState(state.data(), state.size());
    if (!parts) return 0;
    check(!parts->xml.empty());
    attributeRules(parts->xml);
    if (parts->image.size() >= kMinSessionImageBytes && parts->xml.data() != state.data()) {
        const auto container = encodeStateContainer(parts->xml, parts->image);
        check(container && *container == state);
    }
    return 0;
}

// Feeds arbitrary bytes to every analysis packet reader. A packet that decodes
// must encode back to the same bytes in its own version.

#include "wire/AnalysisWire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Decodes with the third argument true, then encodes the snapshot into a buffer of exactly the
// input's size. Refused packets and those without frames are not compared.
void checkRoundTrip(const std::uint8_t* data, std::size_t size) {
    using kirvo::AnalysisWire;
    kirvo::AnalysisSnapshot snapshot;
    if (AnalysisWire::decodePacket(data, size, true, snapshot) == AnalysisWire::DecodeStatus::Ok &&
        snapshot.actualFrames > 0) {
        // The encoder must use the form named by the packet's own version byte, or the comparison
        // would fail on a correct packet.
        const bool packed = data[AnalysisWire::kOffsetVersion] == AnalysisWire::kVersionPacked24;
        std::vector<std::uint8_t> again(size);
        const int n = AnalysisWire::encodePacket(snapshot, again.data(), static_cast<int>(size), packed);
        if (n != static_cast<int>(size) || std::memcmp(again.data(), data, size) != 0) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kirvo::AnalysisWire;
    checkRoundTrip(data, size);
    // The same bytes with a well-formed envelope reach the checks behind it.
    if (size >= static_cast<std::size_t>(AnalysisWire::kHeaderBytes)) {
        std::vector<std::uint8_t> patched(data, data + size);
        std::memcpy(patched.data(), AnalysisWire::kMagic, 4);
        // The low bit of the original byte 4 picks the version: 0x03 gives 2, 0x04 gives 1.
        patched[AnalysisWire::kOffsetVersion] = (data[4] & 1) ? 2 : 1;
        patched[AnalysisWire::kOffsetVersion + 1] = 0;
        patched[AnalysisWire::kOffsetHeaderLength] = AnalysisWire::kHeaderBytes;
        patched[AnalysisWire::kOffsetHeaderLength + 1] = 0;
        // Stores the length little-endian: 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            patched[static_cast<std::size_t>(AnalysisWire::kOffsetTotalLength + i)] =
                static_cast<std::uint8_t>(size >> (8 * i));
        checkRoundTrip(patched.data(), patched.size());
    }

    kirvo::AnalysisSnapshot upload;
    // Samples are compared only when both readers accept the bytes; one refusing what the other
    // takes is no failure.
    if (kirvo::RerovevAnalysisPacket::decode(data, size, upload)) {
        kirvo::AnalysisSnapshot copy;
        if (AnalysisWire::decodePacket(data, size, false, copy) == AnalysisWire::DecodeStatus::Ok &&
            copy.samples != upload.samples)
            std::abort();
    }

    // The tail after a fixed window exercises the two side codecs.
    kirvo::AnalysisSnapshot window;
    window.actualFrames = 4096;
    window.sampleStart = 1000;
    window.sampleEnd = 1000 + 4096;
    // Rounds the length down to a multiple of 33, so 100 bytes pass as 99. The result is ignored.
    kirvo::RerovevClockRuns::decode(data, size - size % 33, window);
    std::vector<std::uint8_t> states;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A successful decode must fill exactly the 64 states asked for.
    if (kirvo::RerovevTransportRuns::decode(text, 64, states) && states.size() != 64) std::abort();
    return 0;
}

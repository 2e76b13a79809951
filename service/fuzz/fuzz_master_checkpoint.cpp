// Feeds checkpoint images, as an "I" upload or a recovery file brings them, through the decoder and
// into a restore; a restored programme is checkpointed, encoded and decoded again. An input whose
// first byte is even is re-framed first (length and checksum fixed), so mutations reach the content.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/Framing.h"
#include "master/RerovevMasterProgramme.h"
#include "master/RerovevMasterSessionCodec.h"

namespace {

using kirvo::RerovevMasterProgramme;
using kirvo::RerovevMasterSessionCodec;

void writeLe(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}

RerovevMasterProgramme& programme() {
    static RerovevMasterProgramme* p = [] {
        RerovevMasterProgramme::Limits limits;
        limits.ingester = kirvo::CapacityOptions{1024, 1024, 256, 256, kirvo::kMaxPayloadBytes};
        return new RerovevMasterProgramme(limits);
    }();
    return *p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::vector<std::uint8_t> image(data + 1, data + size);
    if ((data[0] & 1) == 0 && image.size() >= kirvo::codec::kHeaderBytes) {
        const std::size_t payload = image.size() - kirvo::codec::kHeaderBytes;
        writeLe(image, 12, payload, 8);
        writeLe(image, 20, kirvo::codec::crc32(image.data() + kirvo::codec::kHeaderBytes, payload), 4);
    }
    auto checkpoint = std::make_unique<RerovevMasterProgramme::Checkpoint>();
    if (RerovevMasterSessionCodec::decode(image.data(), image.size(), *checkpoint) !=
        RerovevMasterSessionCodec::kDecodeOk)
        return 0;
    // The decoder promises a checkpoint that validation accepts.
    if (!RerovevMasterProgramme::validCheckpoint(*checkpoint)) __builtin_trap();

    RerovevMasterProgramme& p = programme();
    if (p.restore(*checkpoint, "src:a", "socket-1", "room1")) {
        if (!p.restorePending || p.view.sessionSerial <= checkpoint->sessionSerial) __builtin_trap();
        if (const std::unique_ptr<RerovevMasterProgramme::Checkpoint> again = p.checkpoint()) {
            std::vector<std::uint8_t> bytes;
            if (RerovevMasterSessionCodec::encode(*again, bytes) == RerovevMasterSessionCodec::kEncodeOk) {
                auto back = std::make_unique<RerovevMasterProgramme::Checkpoint>();
                // What the programme writes it must read back.
                if (RerovevMasterSessionCodec::decode(bytes.data(), bytes.size(), *back) !=
                    RerovevMasterSessionCodec::kDecodeOk)
                    __builtin_trap();
            }
        }
    }
    p.clear();
    return 0;
}

// Feeds arbitrary bytes through the connection framing and the upload header parsers, the way a
// hostile peer would, in arbitrary receive sizes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "warden/ConnectionFramer.h"
#include "warden/UploadHeaders.h"
#include "warden/WireText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kirvo;
    ConnectionFramer framer;
    std::size_t at = 0;
    while (at < size) {
        // The input sets its own receive size, 1 to 97 bytes: a leading byte of 200 gives 1 + 200
        // % 97 = 7. That byte stays part of the stream.
        const std::size_t chunk = 1 + (data[at] % 97);
        const std::size_t take = chunk < size - at ? chunk : size - at;
        if (!framer.append(std::string_view(reinterpret_cast<const char*>(data + at), take))) return 0;
        at += take;
        // Items are drained one at a time, so a length announced by a header line reaches the
        // framer before the next item is asked for.
        for (;;) {
            ConnectionFramer::Item item = framer.next();
            if (item.kind == ConnectionFramer::Kind::NeedMore) break;
            if (item.kind != ConnectionFramer::Kind::Line) {
                if (item.kind == ConnectionFramer::Kind::TooLong || item.kind == ConnectionFramer::Kind::Invalid)
                    return 0;
                continue;
            }
            const auto f = fields(item.bytes);
            PendingPCM pending;
            // Widening first makes the sum run in std::size_t rather than in the field's own type.
            if (parsePacketHeader(f, pending))
                framer.expectPacket(std::size_t{pending.packetBytes} + pending.clockRunBytes);
            std::uint32_t imageBytes = 0;
            // Larger announced images set no expectation.
            if (parseImageHeader(f, "src", imageBytes) && imageBytes < 100000) framer.expectImage(imageBytes);
        }
    }
    return 0;
}

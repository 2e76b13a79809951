// Frames from a helper that does not follow the protocol: the decoder must refuse them, never
// read past what arrived, and never hand out a name or body beyond the limits.
#include "link/WebViewFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kirvo::webview;
    FrameDecoder decoder;
    // Arrives in two pieces, split where the first byte says.
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    decoder.feed(std::span(data, split));
    Frame frame;
    for (int piece = 0; piece < 2; ++piece) {
        while (decoder.next(frame) == FrameDecoder::Status::frame) {
            if (frame.name.size() > kMaxFrameNameBytes || frame.body.size() > kMaxFrameBodyBytes) std::abort();
            if (!isKnownFrameKind(static_cast<std::uint32_t>(frame.kind))) std::abort();
        }
        if (piece == 0) decoder.feed(std::span(data + split, size - split));
    }
    return 0;
}

// One overlay line in: dispatched the way the receiver dispatches lines (first matching prefix
// wins, anything unrecognised is a frame line) to every decoder there is. A document a decoder
// accepts must encode, decode back and compare equal.

#include "model/frame/ExternalOverlayFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class Document>
void checkRoundTrip(std::string_view line) {
    const auto document = Document::decode(line);
    if (!document) return;
    const auto again = Document::decode(document->encode());
    if (!again || !(*again == *document)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // Prefixed kinds come first, in the receiver's order, as their decoders are added.
    checkRoundTrip<kirvo::overlay::ExternalOverlayFrame>(line);
    return 0;
}

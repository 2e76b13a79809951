// One reassembled chunked document: the first byte picks the kind, the rest is the document text,
// handed to the kind's decoder as if its chunks had carried the revision its "serial" names (1
// when it names none). An accepted document must encode, decode back and compare equal.

#include "model/analysis/ExternalOverlayBridge.h"
#include "model/analysis/ExternalOverlayGoniometer.h"
#include "model/analysis/ExternalOverlayMeterView.h"
#include "model/analysis/ExternalOverlaySpatial.h"
#include "model/analysis/ExternalOverlaySonogram.h"
#include "model/analysis/ExternalOverlayVectorscope.h"
#include "model/archive/ExternalOverlayArchive.h"
#include "model/history/ExternalOverlayHistory.h"
#include "model/json/JsonFieldReader.h"
#include "model/rules/DecimalText.h"
#include "model/scene/ExternalOverlayScene.h"
#include "model/seconds/ExternalOverlaySeconds.h"
#include "model/transport/ExternalOverlayTransport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace kirvo::overlay;

struct SerialOnly {
    std::string serial;
};

// The revision a document's own "serial" names, so that a valid seed stays decodable.
std::uint64_t revisionOf(std::string_view text) {
    const auto s = readRecord<SerialOnly>(text, [](auto& io, auto& r) { io.text("serial", r.serial); });
    const auto value = s ? decimal(s->serial) : std::nullopt;
    return value && *value != 0 ? *value : 1;
}

template <class Document, auto decode>
void roundTrip(const ExternalOverlayScene& scene) {
    const std::optional<Document> document = decode(scene);
    if (!document) return;
    const std::optional<Document> again = decode(ExternalOverlayScene(scene.revision(), document->encode()));
    if (!again || !(*again == *document)) std::abort();
}

using Check = void (*)(const ExternalOverlayScene&);

constexpr Check kKinds[] = {
    &roundTrip<ExternalOverlayArchive, &ExternalOverlayArchive::decode>,
    &roundTrip<ExternalOverlayTransport, &ExternalOverlayTransport::decodeBackfill>,
    &roundTrip<ExternalOverlayHistory, &ExternalOverlayHistory::decodeBackfill>,
    &roundTrip<ExternalOverlaySeconds, &ExternalOverlaySeconds::decodeBackfill>,
    &roundTrip<ExternalOverlaySpectrogram, &ExternalOverlaySpectrogram::decode>,
    &roundTrip<ExternalOverlayGoniometer, &ExternalOverlayGoniometer::decode>,
    &roundTrip<ExternalOverlayVectorscope, &ExternalOverlayVectorscope::decode>,
    &roundTrip<ExternalOverlaySpatial, &ExternalOverlaySpatial::decode>,
    &roundTrip<ExternalOverlayMeterView, &ExternalOverlayMeterView::decode>,
    &roundTrip<ExternalOverlayBridge, &ExternalOverlayBridge::decode>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Check check = kKinds[data[0] % std::size(kKinds)];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::uint64_t revision = revisionOf(text);
    check(ExternalOverlayScene(revision, std::move(text)));
    return 0;
}

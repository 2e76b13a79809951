// One overlay line in: dispatched the way the receiver dispatches lines (first matching prefix
// wins, anything unrecognised is a frame line) to every single-line decoder there is. A document a
// decoder accepts must encode, decode back and compare equal. Chunk lines are left to
// fuzz_overlay_chunks.

#include "model/analysis/ExternalOverlayCorrelation.h"
#include "model/analysis/ExternalOverlayDownmix.h"
#include "model/analysis/ExternalOverlayFrequency.h"
#include "model/analysis/ExternalOverlayVu.h"
#include "model/frame/ExternalOverlayFrame.h"
#include "model/history/ExternalOverlayHistory.h"
#include "wire-rules/OverlayLimits.h"
#include "model/scene/ChunkKinds.h"
#include "model/seconds/ExternalOverlaySeconds.h"
#include "model/transport/ExternalOverlayTransport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kirvo::overlay;

template <class Document>
void checkRoundTrip(std::string_view line, std::string_view header) {
    const auto document = Document::decode(line);
    if (!document) return;
    const std::string again = std::string(header) + document->encode();
    // Numbers may take more characters written back than they did read ("1e5"): past the line
    // limit the decoder refuses by its length rule alone.
    if (again.size() > kMaximumLineBytes) return;
    const auto decoded = Document::decode(again);
    if (!decoded || !(*decoded == *document)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // The receiver's order: HISTORY, (ARCHIVE), TRANSPORT, (TRANSPORTBASE, HISTORYBASE), SECONDS,
    // and so on; chunk kinds and control lines are matched before the frame line.
    if (ExternalOverlayHistory::isHistory(line))
        checkRoundTrip<ExternalOverlayHistory>(line, ExternalOverlayHistory::header);
    else if (ExternalOverlayTransport::isTransport(line))
        checkRoundTrip<ExternalOverlayTransport>(line, ExternalOverlayTransport::header);
    else if (ExternalOverlaySeconds::isSeconds(line))
        checkRoundTrip<ExternalOverlaySeconds>(line, ExternalOverlaySeconds::header);
    else if (ExternalOverlaySpectrum::isSpectrum(line))
        checkRoundTrip<ExternalOverlaySpectrum>(line, ExternalOverlaySpectrum::header);
    else if (ExternalOverlayVu::isVu(line))
        checkRoundTrip<ExternalOverlayVu>(line, ExternalOverlayVu::header);
    else if (ExternalOverlayDownmix::isDownmix(line))
        checkRoundTrip<ExternalOverlayDownmix>(line, ExternalOverlayDownmix::header);
    else if (ExternalOverlayCorrelation::isCorrelation(line))
        checkRoundTrip<ExternalOverlayCorrelation>(line, ExternalOverlayCorrelation::header);
    else if (!chunkKindOfLine(line))
        checkRoundTrip<ExternalOverlayFrame>(line, "");
    return 0;
}

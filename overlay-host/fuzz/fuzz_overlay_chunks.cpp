// Overlay chunk lines in, one per input line: each goes to the assembler of its kind (one per
// kind, as a connection holds them), and every completed backfill or analysis document to its decoder. An
// accepted document must encode, decode back and compare equal; a completed scene must respect its
// kind's size limit and move lastRevision to its revision. ARCHIVE lines also go to a second
// assembler that leaves the judging of completed texts to the archive decoder: every outcome, scene
// and revision must be the same as the first one's.

#include "model/analysis/ExternalOverlayBridge.h"
#include "model/analysis/ExternalOverlayGoniometer.h"
#include "model/analysis/ExternalOverlayMeterView.h"
#include "model/analysis/ExternalOverlaySpatial.h"
#include "model/analysis/ExternalOverlaySonogram.h"
#include "model/analysis/ExternalOverlayVectorscope.h"
#include "model/archive/ExternalOverlayArchive.h"
#include "model/history/ExternalOverlayHistory.h"
#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlaySceneAssembler.h"
#include "model/seconds/ExternalOverlaySeconds.h"
#include "model/transport/ExternalOverlayTransport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using namespace kirvo::overlay;

// The backfill decoder where a kind has both forms, else its only (chunked) decoder.
template <class Document>
std::optional<Document> decodeChunked(const ExternalOverlayScene& scene) {
    if constexpr (requires { Document::decodeBackfill(scene); })
        return Document::decodeBackfill(scene);
    else
        return Document::decode(scene);
}

template <class Document>
void checkBackfill(const ExternalOverlayScene& scene) {
    const auto document = decodeChunked<Document>(scene);
    if (!document) return;
    const auto again = decodeChunked<Document>(ExternalOverlayScene(scene.revision(), document->encode()));
    if (!again || !(*again == *document)) std::abort();
}

void decodeCompleted(std::string_view tag, const ExternalOverlayScene& scene) {
    if (tag == "TRANSPORTBASE")
        checkBackfill<ExternalOverlayTransport>(scene);
    else if (tag == "HISTORYBASE")
        checkBackfill<ExternalOverlayHistory>(scene);
    else if (tag == "SECONDSBASE")
        checkBackfill<ExternalOverlaySeconds>(scene);
    else if (tag == "SPECTRO")
        checkBackfill<ExternalOverlaySpectrogram>(scene);
    else if (tag == "GONIO")
        checkBackfill<ExternalOverlayGoniometer>(scene);
    else if (tag == "VECTOR")
        checkBackfill<ExternalOverlayVectorscope>(scene);
    else if (tag == "SPATIAL")
        checkBackfill<ExternalOverlaySpatial>(scene);
    else if (tag == "METER")
        checkBackfill<ExternalOverlayMeterView>(scene);
    else if (tag == "BRIDGE")
        checkBackfill<ExternalOverlayBridge>(scene);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<ExternalOverlaySceneAssembler> assemblers(kChunkKinds.begin(), kChunkKinds.end());
    ExternalOverlaySceneAssembler archiveJudged(*chunkKind("ARCHIVE"));
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        const ChunkKind* kind = chunkKindOfLine(line);
        if (!kind) continue;
        ExternalOverlaySceneAssembler& assembler = assemblers[static_cast<std::size_t>(kind - kChunkKinds.data())];
        const auto result = assembler.accept(line);
        if (kind->tag == archiveJudged.tag()) {
            std::optional<ExternalOverlayArchive> archive;
            const auto judged = archiveJudged.accept(line, [&](const ExternalOverlayScene& scene) {
                archive = ExternalOverlayArchive::decode(scene);
                return archive.has_value();
            });
            if (judged.outcome != result.outcome || judged.scene != result.scene ||
                archiveJudged.lastRevision() != assembler.lastRevision())
                std::abort();
            if (archive) {
                const auto again =
                    ExternalOverlayArchive::decode(ExternalOverlayScene(judged.scene->revision(), archive->encode()));
                if (!again || !(*again == *archive)) std::abort();
            }
        }
        if (!result.scene) continue;
        if (result.scene->document().size() > kind->maximumDocumentBytes ||
            assembler.lastRevision() != result.scene->revision() || assembler.assembly())
            std::abort();
        decodeCompleted(kind->tag, *result.scene);
    }
    return 0;
}

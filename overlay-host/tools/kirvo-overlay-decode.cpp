// kirvo-overlay-decode KIND < file: decodes one overlay document of the given kind from standard
// input and prints it re-encoded. Single-line kinds read one line (one trailing line feed is not
// part of it); chunked kinds (the *base kinds, archive, spectro, gonio, spatial, vector, bridge and meter) read chunk
// lines, one per line, and decode the document they complete. Exit 0 with the JSON on standard output, 1 when the
// decoder or the chunk assembler refuses the input (or the chunks complete no document), 2 on a usage error.

#include "model/analysis/ExternalOverlayBridge.h"
#include "model/analysis/ExternalOverlayCorrelation.h"
#include "model/analysis/ExternalOverlayDownmix.h"
#include "model/analysis/ExternalOverlayMeterView.h"
#include "model/analysis/ExternalOverlayGoniometer.h"
#include "model/analysis/ExternalOverlaySpatial.h"
#include "model/analysis/ExternalOverlaySonogram.h"
#include "model/analysis/ExternalOverlayFrequency.h"
#include "model/analysis/ExternalOverlayVectorscope.h"
#include "model/analysis/ExternalOverlayVu.h"
#include "model/archive/ExternalOverlayArchive.h"
#include "model/frame/ExternalOverlayFrame.h"
#include "model/history/ExternalOverlayHistory.h"
#include "model/scene/ExternalOverlaySceneAssembler.h"
#include "model/seconds/ExternalOverlaySeconds.h"
#include "model/transport/ExternalOverlayTransport.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

using namespace kirvo::overlay;

using Reencode = std::optional<std::string> (*)(std::string_view input);

template <class Document>
std::optional<std::string> reencode(std::string_view input) {
    if (!input.empty() && input.back() == '\n') input.remove_suffix(1);
    const auto document = Document::decode(input);
    if (!document) return std::nullopt;
    return document->encode();
}

// The backfill decoder where a kind has both forms, else its only (chunked) decoder.
template <class Document>
std::optional<Document> decodeChunked(const ExternalOverlayScene& scene) {
    if constexpr (requires { Document::decodeBackfill(scene); })
        return Document::decodeBackfill(scene);
    else
        return Document::decode(scene);
}

// Feeds every line to the kind's assembler; the last completed document is decoded.
template <class Document>
std::optional<std::string> reencodeChunks(std::string_view tag, std::string_view input) {
    ExternalOverlaySceneAssembler assembler(*chunkKind(tag));
    std::optional<std::string> out;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        std::optional<Document> document;
        bool decoded = false;
        const auto decodes = [&](const ExternalOverlayScene& scene) {
            decoded = true;
            document = decodeChunked<Document>(scene);
            return document.has_value();
        };
        // The archive decoder judges the whole text, so the assembler leaves the judging to it.
        auto result =
            std::is_same_v<Document, ExternalOverlayArchive> ? assembler.accept(line, decodes) : assembler.accept(line);
        if (result.outcome == ExternalOverlaySceneAssembler::Outcome::invalid) return std::nullopt;
        if (result.outcome != ExternalOverlaySceneAssembler::Outcome::complete) continue;
        if (!decoded) document = decodeChunked<Document>(*result.scene);
        if (!document) return std::nullopt;
        out = document->encode();
    }
    return out;
}

std::optional<std::string> transportBase(std::string_view input) {
    return reencodeChunks<ExternalOverlayTransport>("TRANSPORTBASE", input);
}
std::optional<std::string> historyBase(std::string_view input) {
    return reencodeChunks<ExternalOverlayHistory>("HISTORYBASE", input);
}
std::optional<std::string> secondsBase(std::string_view input) {
    return reencodeChunks<ExternalOverlaySeconds>("SECONDSBASE", input);
}

std::optional<std::string> archive(std::string_view input) {
    return reencodeChunks<ExternalOverlayArchive>("ARCHIVE", input);
}
std::optional<std::string> spectrogram(std::string_view input) {
    return reencodeChunks<ExternalOverlaySpectrogram>("SPECTRO", input);
}
std::optional<std::string> goniometer(std::string_view input) {
    return reencodeChunks<ExternalOverlayGoniometer>("GONIO", input);
}

std::optional<std::string> vectorscope(std::string_view input) {
    return reencodeChunks<ExternalOverlayVectorscope>("VECTOR", input);
}
std::optional<std::string> spatial(std::string_view input) {
    return reencodeChunks<ExternalOverlaySpatial>("SPATIAL", input);
}
std::optional<std::string> meterView(std::string_view input) {
    return reencodeChunks<ExternalOverlayMeterView>("METER", input);
}
std::optional<std::string> bridge(std::string_view input) {
    return reencodeChunks<ExternalOverlayBridge>("BRIDGE", input);
}

struct Kind {
    std::string_view name;
    Reencode run;
};

constexpr Kind kKinds[] = {
    {"frame", &reencode<ExternalOverlayFrame>},
    {"transport", &reencode<ExternalOverlayTransport>},
    {"transportbase", &transportBase},
    {"history", &reencode<ExternalOverlayHistory>},
    {"historybase", &historyBase},
    {"seconds", &reencode<ExternalOverlaySeconds>},
    {"secondsbase", &secondsBase},
    {"archive", &archive},
    {"spectrum", &reencode<ExternalOverlaySpectrum>},
    {"spectro", &spectrogram},
    {"vu", &reencode<ExternalOverlayVu>},
    {"gonio", &goniometer},
    {"downmix", &reencode<ExternalOverlayDownmix>},
    {"vector", &vectorscope},
    {"spatial", &spatial},
    {"bridge", &bridge},
    {"correlation", &reencode<ExternalOverlayCorrelation>},
    {"meter", &meterView},
};

int usage() {
    std::string names;
    for (const Kind& kind : kKinds) names.append(names.empty() ? "" : "|").append(kind.name);
    std::fprintf(stderr, "usage: kirvo-overlay-decode %s < file\n", names.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return usage();
    const std::string_view wanted = argv[1];
    for (const Kind& kind : kKinds) {
        if (kind.name != wanted) continue;
        const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        const auto json = kind.run(input);
        if (!json) {
            std::fprintf(stderr, "kirvo-overlay-decode: %s refused\n", argv[1]);
            return 1;
        }
        std::fwrite(json->data(), 1, json->size(), stdout);
        std::fputc('\n', stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return usage();
}

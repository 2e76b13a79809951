#pragma once

// Collects the chunk lines of one document kind on one connection and hands out the reassembled
// document. A chunk line is six tab-separated fields: tag, "1", revision, index, count and one
// base64 chunk of 1 to 4096 bytes (exactly 4096 for every chunk but the last).
//
// `accept` checks every line strictly before it changes anything. Results:
// - complete: the last chunk arrived and the text is UTF-8 and a strict JSON object with "version"
//   1, judged in full (here, or by the kind's decoder through the second `accept`);
// - pending: the line was taken and more chunks are needed;
// - ignored: a well-formed line of a revision not newer than the last completed one, or older
//   than the one being collected (the caller goes on with the next line);
// - invalid: the line breaks a rule, or the completed text is not a versioned JSON object (the
//   caller closes the connection). A line that is invalid for its own content changes nothing.

#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlayScene.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::overlay {

class ExternalOverlaySceneAssembler {
public:
    static constexpr std::size_t maximumDocumentBytes = 1048576;

    struct Assembly {
        std::uint64_t revision = 0;
        std::int64_t count = 0;
        std::int64_t next = 0; // index of the next chunk expected
        DocumentText data;     // decoded chunks 0 to next - 1, written in place as they come
    };

    // The reassembled document's header, all that is read of it here.
    struct DocumentHeader {
        std::int64_t version = 0;
    };

    enum class Outcome { complete, pending, ignored, invalid };

    struct Result {
        Outcome outcome = Outcome::invalid;
        std::optional<ExternalOverlayScene> scene; // set exactly when complete
    };

    // maxChunks = maximumBytes / 4096, fraction discarded.
    explicit ExternalOverlaySceneAssembler(std::string_view tag = "SCENE",
                                           std::size_t maximumBytes = maximumDocumentBytes);
    // The assembler of one kind of the chunk-kind table.
    explicit ExternalOverlaySceneAssembler(const ChunkKind& kind)
        : ExternalOverlaySceneAssembler(kind.tag, kind.maximumDocumentBytes) {}

    Result accept(std::string_view line);

    // The same for a kind whose decoder judges a whole text strictly: a completed text goes first
    // to `decodes(const ExternalOverlayScene&) -> bool`, which keeps what it decoded. A text it
    // accepts is complete without being read again here; a text it refuses is judged as by
    // `accept`, so every outcome is the same as there. Contract: `decodes` accepts only UTF-8 JSON
    // objects whose "version" is 1 (else a malformed text would advance the revision).
    template <class Decodes>
    Result accept(std::string_view line, Decodes&& decodes) {
        auto collected = collect(line);
        if (!collected.text) return Result{collected.outcome, std::nullopt};
        ExternalOverlayScene scene(collected.revision, std::move(*collected.text));
        const bool decoded = decodes(static_cast<const ExternalOverlayScene&>(scene));
        return complete(std::move(scene), decoded);
    }

    static bool isSceneChunk(std::string_view line) noexcept { return line.starts_with("SCENE\t"); }
    static bool isSpectrogramChunk(std::string_view line) noexcept { return line.starts_with("SPECTRO\t"); }
    // The canonical-decimal test on the raw bytes of a chunk-line field.
    static std::optional<std::uint64_t> canonicalNumber(std::string_view bytes) noexcept;

    const std::string& tag() const noexcept { return tag_; }
    std::uint64_t maxChunks() const noexcept { return maxChunks_; }
    const std::optional<Assembly>& assembly() const noexcept { return assembly_; }
    std::uint64_t lastRevision() const noexcept { return lastRevision_; }

private:
    // A line's outcome; when it completed a document, the text, not judged yet.
    struct Collected {
        Outcome outcome = Outcome::invalid;
        std::uint64_t revision = 0;
        std::optional<DocumentText> text;
    };

    Collected collect(std::string_view line);
    // Whether a well-formed line is the very chunk the text being collected expects next.
    bool continuesAssembly(std::uint64_t revision, std::int64_t index, std::int64_t count) const noexcept;
    // The outcome of a completed text; `judged` when a strict decoder accepted it already.
    Result complete(ExternalOverlayScene scene, bool judged);

    std::string tag_;
    std::uint64_t maxChunks_;
    std::optional<Assembly> assembly_;
    std::uint64_t lastRevision_ = 0;
    std::string chunk_; // the decoded chunk of a line that does not continue the text, reused
};

} // namespace kirvo::overlay

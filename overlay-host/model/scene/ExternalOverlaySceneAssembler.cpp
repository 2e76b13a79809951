#include "model/scene/ExternalOverlaySceneAssembler.h"

#include "model/json/JsonFieldReader.h"
#include "limits/Base64.h"
#include "model/rules/DecimalText.h"
#include "wire-rules/OverlayLimits.h"

#include <algorithm>
#include <array>

namespace kirvo::overlay {

namespace {

using Outcome = ExternalOverlaySceneAssembler::Outcome;
using Result = ExternalOverlaySceneAssembler::Result;

constexpr std::size_t kFieldCount = 6;

// The five leading tab-separated fields, and the rest of the line as the sixth; false when the line
// has fewer than six fields. A further tab lands in the base64 field, whose decoding refuses it,
// so a line of seven fields is still refused without a search through its longest field.
bool splitFields(std::string_view line, std::array<std::string_view, kFieldCount>& fields) noexcept {
    std::size_t start = 0;
    for (std::size_t n = 0; n + 1 < kFieldCount; ++n) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) return false;
        fields[n] = line.substr(start, tab - start);
        start = tab + 1;
    }
    fields[kFieldCount - 1] = line.substr(start);
    return true;
}

// The completed text must be UTF-8 and a JSON object whose required "version" is the integer 1.
// The whole text is judged for every kind, so a malformed document never advances the revision;
// the scan builds no parse tree, so this costs one light read of the text.
bool isVersionedDocument(std::string_view text) {
    const auto header = scanRecord<ExternalOverlaySceneAssembler::DocumentHeader>(
        text, [](auto& io, ExternalOverlaySceneAssembler::DocumentHeader& h) { io.integer("version", h.version); });
    return header && isSupportedVersion(header->version);
}

Result only(Outcome outcome) {
    return Result{outcome, std::nullopt};
}

} // namespace

ExternalOverlaySceneAssembler::ExternalOverlaySceneAssembler(std::string_view tag, std::size_t maximumBytes)
    : tag_(tag), maxChunks_(maximumBytes / kChunkBytes) {}

std::optional<std::uint64_t> ExternalOverlaySceneAssembler::canonicalNumber(std::string_view bytes) noexcept {
    return overlay::canonicalNumber(bytes);
}

ExternalOverlaySceneAssembler::Result ExternalOverlaySceneAssembler::accept(std::string_view line) {
    auto collected = collect(line);
    if (!collected.text) return only(collected.outcome);
    return complete(ExternalOverlayScene(collected.revision, std::move(*collected.text)), false);
}

ExternalOverlaySceneAssembler::Collected ExternalOverlaySceneAssembler::collect(std::string_view line) {
    const auto just = [](Outcome outcome) { return Collected{outcome, 0, std::nullopt}; };
    // Steps 1-7: the line alone; nothing changes when it breaks a rule.
    if (line.size() > kMaximumLineBytes) return just(Outcome::invalid);
    std::array<std::string_view, kFieldCount> field;
    if (!splitFields(line, field)) return just(Outcome::invalid);
    if (field[0] != tag_ || field[1] != "1") return just(Outcome::invalid);
    const auto revision = canonicalNumber(field[2]);
    if (!revision || *revision == 0) return just(Outcome::invalid);
    const auto index = canonicalNumber(field[3]);
    if (!index) return just(Outcome::invalid);
    const auto count = canonicalNumber(field[4]);
    if (!count || *count == 0 || *count > maxChunks_ || *index >= *count) return just(Outcome::invalid);
    const auto chunkBytes = limits::base64DecodedSize(field[5]);
    const bool last = *index + 1 == *count;
    if (!chunkBytes || *chunkBytes == 0 || *chunkBytes > kChunkBytes || (!last && *chunkBytes != kChunkBytes))
        return just(Outcome::invalid);

    // count <= maxChunks <= 2^64 / 4096, so it fits the signed fields.
    const auto signedIndex = static_cast<std::int64_t>(*index);
    const auto signedCount = static_cast<std::int64_t>(*count);
    if (continuesAssembly(*revision, signedIndex, signedCount)) {
        // Steps 7 and 11 at once: the chunk is decoded straight into the text's space and kept only
        // when it decodes, so a refused one changes nothing.
        if (!limits::base64DecodeTo(field[5], assembly_->data.room(*chunkBytes))) return just(Outcome::invalid);
        assembly_->data.commit(*chunkBytes);
    } else {
        if (!limits::base64DecodeInto(field[5], chunk_)) return just(Outcome::invalid);

        // Step 8: well-formed but stale.
        if (*revision <= lastRevision_) return just(Outcome::ignored);
        if (assembly_ && *revision < assembly_->revision) return just(Outcome::ignored);

        // Steps 9-10: a start always restarts; a continuation must be the very chunk expected.
        if (signedIndex != 0) return just(Outcome::invalid);
        // The space of the whole text at once: no regrowth while a large document arrives. The
        // text being dropped lets go of its space first, so a restart never holds two.
        assembly_.reset();
        assembly_.emplace(Assembly{*revision, signedCount, 0, DocumentText(*count * kChunkBytes)});
        const auto room = assembly_->data.room(chunk_.size());
        std::copy(chunk_.begin(), chunk_.end(), room.begin());
        assembly_->data.commit(room.size());
    }

    // Step 11: more to come.
    assembly_->next = signedIndex + 1;
    if (assembly_->next < assembly_->count) return just(Outcome::pending);

    // The document is done, whatever it holds.
    Collected done{Outcome::complete, *revision, std::move(assembly_->data)};
    assembly_.reset();
    return done;
}

bool ExternalOverlaySceneAssembler::continuesAssembly(std::uint64_t revision, std::int64_t index,
                                                      std::int64_t count) const noexcept {
    return index != 0 && revision > lastRevision_ && assembly_ && assembly_->revision == revision &&
           assembly_->count == count && assembly_->next == index;
}

ExternalOverlaySceneAssembler::Result ExternalOverlaySceneAssembler::complete(ExternalOverlayScene scene, bool judged) {
    // Steps 12-13: only a versioned JSON object completes and moves the revision on.
    if (!judged && !isVersionedDocument(scene.document())) return only(Outcome::invalid);
    lastRevision_ = scene.revision();
    return Result{Outcome::complete, std::move(scene)};
}

} // namespace kirvo::overlay

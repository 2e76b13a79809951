#pragma once

// What the receiver keeps for one connection: the bytes of an unfinished line, the newest
// accepted document of each kind, the view commands, the connection's epoch and one chunk
// assembler per chunked kind. `receive` splits a read into lines, dispatches each by its leading
// bytes and applies the acceptance rules (epoch gate, serial order, scene binding, backfill
// coherence, view commands and the meter's clear binding). No sockets: the receiver feeds it the
// bytes it read.

#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlaySceneAssembler.h"
#include "receiver/ExternalOverlayDisplay.h"
#include "receiver/ExternalOverlayFrameMode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

class ExternalOverlayClient {
public:
    // Bytes one read takes from a connection.
    static constexpr std::size_t readBytes = 4096;

    // What one read did.
    struct ReadOutcome {
        bool drop = false;    // a line broke its grammar or decoder, or the unfinished line grew too long
        bool changed = false; // a document, view command or scene was stored
        std::optional<ExternalOverlayFrameMode> frameMode; // the last valid FRAME line of the read
    };

    ExternalOverlayClient(std::uint64_t ordinal, std::optional<std::int32_t> peerPID);

    // Appends a read's bytes and dispatches every completed line. After a drop the client is
    // to be removed; nothing it holds is handed on.
    ReadOutcome receive(std::string_view bytes);

    // The epoch gate with a document's publication epoch: false for an older epoch; a newer one
    // empties every document but the scene, and the view commands.
    bool advance(std::uint64_t epoch);

    // The connection's documents, or nothing when it holds neither a frame nor a scene.
    std::optional<ExternalOverlayDisplay> display() const;
    bool displayable() const noexcept { return state_.frame || state_.scene; }

    std::uint64_t ordinal() const noexcept { return state_.source; }

private:
    enum class LineResult { skip, store, drop };
    using LineReader = LineResult (ExternalOverlayClient::*)(std::string_view);
    struct Row {
        std::string_view prefix;
        LineReader read;
    };
    static const Row kRows[];

    LineResult dispatch(std::string_view line);

    LineResult frameModeLine(std::string_view line);
    LineResult viewLine(std::string_view line);
    LineResult frameLine(std::string_view line);
    LineResult historyLine(std::string_view line);
    LineResult secondsLine(std::string_view line);
    LineResult transportLine(std::string_view line);
    LineResult sceneLine(std::string_view line);

    // A single-line analysis document: scene binding, epoch gate, serial rule.
    template <class Doc, std::optional<Doc> (*Decode)(std::string_view),
              DocumentSlot<Doc> ExternalOverlayDisplay::*Slot>
    LineResult analysisLine(std::string_view line);

    // A chunk line of a kind decoded after assembly; `judged`: the decoder checks the version
    // itself, so the assembler hands it the text without reading it first.
    template <class Doc, std::optional<Doc> (*Decode)(const ExternalOverlayScene&), bool Judged,
              LineResult (ExternalOverlayClient::*Accept)(Doc&&)>
    LineResult chunkLine(std::string_view line);

    LineResult acceptArchive(ExternalOverlayArchive&& archive);
    LineResult acceptTransportBackfill(ExternalOverlayTransport&& backfill);
    LineResult acceptHistoryBackfill(ExternalOverlayHistory&& backfill);
    LineResult acceptSecondsBackfill(ExternalOverlaySeconds&& backfill);
    LineResult acceptMeterView(ExternalOverlayMeterView&& view);
    // A chunked analysis document: scene binding and epoch gate (the assembler already refused
    // older revisions).
    template <class Doc, DocumentSlot<Doc> ExternalOverlayDisplay::*Slot>
    LineResult acceptChunkedAnalysis(Doc&& doc);

    bool sceneBound(const std::string& sceneField) const;
    ExternalOverlaySceneAssembler& assembler(std::string_view tag);

    ExternalOverlayDisplay state_; // source, epoch, peerPID, documents and view commands
    std::uint64_t lastFrameSequence_ = 0;
    std::string pending_;
    std::vector<ExternalOverlaySceneAssembler> assemblers_; // in kChunkKinds order
    std::optional<ExternalOverlayFrameMode> readFrameMode_;
};

} // namespace kirvo::overlay

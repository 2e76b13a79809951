/*
 * Turns the bytes of one connection into the set of documents a display can draw. A read is cut
 * into lines, each line is matched by its leading tag, decoded, tested against the acceptance
 * rules, and then stored in a slot of the shared state. Chunked kinds pass through an assembler
 * first and reach their accept step only once complete. A line ends as stored, skipped without
 * harm, or as a drop that stops the read. The epoch gate runs before the serial comparison,
 * because moving the epoch empties the slots that serials are compared with.
 */
#include "receiver/ExternalOverlayClient.h"

#include "model/rules/DecimalText.h"
#include "wire-rules/OverlayLimits.h"
#include "receiver/OverlayLineGrammar.h"

#include <memory>
#include <utility>

namespace kirvo::overlay {

namespace {

using Client = ExternalOverlayClient;
using Display = ExternalOverlayDisplay;

// Names both the key a clear command is stored under and the key the meter view looks it up by, so
// the two must stay the same text.
constexpr std::string_view kClearMeterReadings = "clearMeterReadings";

// The serial rule: an empty slot takes any non-zero serial, a stored document only a newer one.
template <class T>
bool newer(const DocumentSlot<T>& stored, const T& doc) noexcept {
    // With serial 7 stored, 7 is refused and 8 passes. Once a new epoch has emptied the slot, 1
    // passes again, so serials may restart with each epoch.
    const std::uint64_t serial = doc.publicationSerial();
    return stored ? serial > stored->publicationSerial() : serial != 0;
}

// Takes rvalues only: an lvalue document would deduce a different T from the slot's and fail to
// compile.
template <class T>
void put(DocumentSlot<T>& slot, T&& doc) {
    // Points the slot at a new document instead of writing into the stored one, so a state copied
    // out earlier keeps the document it had.
    slot = std::make_shared<const T>(std::move(doc));
}

// The ten analysis documents bound to a scene revision.
void clearAnalysis(Display& d) {
    // Frame, history, seconds, transport and archive stay, since they are accepted without naming
    // a scene.
    d.spectrum.reset();
    d.spectrogram.reset();
    d.vu.reset();
    d.goniometer.reset();
    d.downmix.reset();
    d.meterView.reset();
    d.spatial.reset();
    d.vectorscope.reset();
    d.bridge.reset();
    d.correlation.reset();
}

} // namespace

// First matching prefix wins; anything else, the empty line included, is a live frame.
const Client::Row Client::kRows[] = {
    {"FRAME\t", &Client::frameModeLine},
    {"VIEW\t", &Client::viewLine},
    {"HISTORY\t", &Client::historyLine},
    {"ARCHIVE\t",
     &Client::chunkLine<ExternalOverlayArchive, &ExternalOverlayArchive::decode, true, &Client::acceptArchive>},
    {"TRANSPORT\t", &Client::transportLine},
    {"TRANSPORTBASE\t", &Client::chunkLine<ExternalOverlayTransport, &ExternalOverlayTransport::decodeBackfill, true,
                                           &Client::acceptTransportBackfill>},
    {"HISTORYBASE\t", &Client::chunkLine<ExternalOverlayHistory, &ExternalOverlayHistory::decodeBackfill, false,
                                         &Client::acceptHistoryBackfill>},
    {"SECONDS\t", &Client::secondsLine},
    {"SECONDSBASE\t", &Client::chunkLine<ExternalOverlaySeconds, &ExternalOverlaySeconds::decodeBackfill, false,
                                         &Client::acceptSecondsBackfill>},
    {"SPECTRUM\t",
     &Client::analysisLine<ExternalOverlaySpectrum, &ExternalOverlaySpectrum::decode, &Display::spectrum>},
    {"METER\t",
     &Client::chunkLine<ExternalOverlayMeterView, &ExternalOverlayMeterView::decode, true, &Client::acceptMeterView>},
    {"DOWNMIX\t", &Client::analysisLine<ExternalOverlayDownmix, &ExternalOverlayDownmix::decode, &Display::downmix>},
    {"CORRELATION\t",
     &Client::analysisLine<ExternalOverlayCorrelation, &ExternalOverlayCorrelation::decode, &Display::correlation>},
    {"VU\t", &Client::analysisLine<ExternalOverlayVu, &ExternalOverlayVu::decode, &Display::vu>},
    {"SPECTRO\t",
     &Client::chunkLine<ExternalOverlaySpectrogram, &ExternalOverlaySpectrogram::decode, true,
                        &Client::acceptChunkedAnalysis<ExternalOverlaySpectrogram, &Display::spectrogram>>},
    {"GONIO\t", &Client::chunkLine<ExternalOverlayGoniometer, &ExternalOverlayGoniometer::decode, true,
                                   &Client::acceptChunkedAnalysis<ExternalOverlayGoniometer, &Display::goniometer>>},
    {"SPATIAL\t", &Client::chunkLine<ExternalOverlaySpatial, &ExternalOverlaySpatial::decode, true,
                                     &Client::acceptChunkedAnalysis<ExternalOverlaySpatial, &Display::spatial>>},
    {"VECTOR\t", &Client::chunkLine<ExternalOverlayVectorscope, &ExternalOverlayVectorscope::decode, true,
                                    &Client::acceptChunkedAnalysis<ExternalOverlayVectorscope, &Display::vectorscope>>},
    {"BRIDGE\t", &Client::chunkLine<ExternalOverlayBridge, &ExternalOverlayBridge::decode, true,
                                    &Client::acceptChunkedAnalysis<ExternalOverlayBridge, &Display::bridge>>},
    {"SCENE\t", &Client::sceneLine},
};

// Builds one assembler per entry of kChunkKinds, in table order; the lookup by tag relies on equal
// indexes.
ExternalOverlayClient::ExternalOverlayClient(std::uint64_t ordinal, std::optional<std::int32_t> peerPID)
    : assemblers_(kChunkKinds.begin(), kChunkKinds.end()) {
    state_.source = ordinal;
    state_.peerPID = peerPID;
}

Client::ReadOutcome ExternalOverlayClient::receive(std::string_view bytes) {
    ReadOutcome out;
    // The mode belongs to a single read: a read without a valid FRAME line reports none.
    readFrameMode_.reset();
    // Only the new bytes can hold the first line feed.
    std::size_t searchFrom = pending_.size();
    // Joins the new bytes to the unfinished line. With "AB" pending and "C\nD" read, the search
    // starts at 2, finds the line feed at 3, dispatches "ABC" and leaves "D".
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending_.find('\n', searchFrom)) != std::string::npos; searchFrom = start) {
        // A view into pending_, without the line feed. It stays valid only while pending_ is
        // unchanged, so consumed bytes are erased after the loop, not inside it.
        const std::string_view line = std::string_view(pending_).substr(start, lf - start);
        start = lf + 1;
        const LineResult result = dispatch(line);
        if (result == LineResult::drop) {
            // Stops at once: later lines of the same read are not looked at, and the outcome
            // carries no frame mode.
            out.drop = true;
            return out;
        }
        if (result == LineResult::store) out.changed = true;
    }
    pending_.erase(0, start);
    // A complete line is never refused here for its length: the decoders have their own limits.
    if (pending_.size() > kMaximumLineBytes) out.drop = true;
    out.frameMode = readFrameMode_;
    return out;
}

// Each prefix ends in its tab, so "HISTORY\t" cannot catch a HISTORYBASE line and row order does
// not matter for such pairs. The reader gets the whole line, tag included.
Client::LineResult ExternalOverlayClient::dispatch(std::string_view line) {
    for (const Row& row : kRows)
        if (line.starts_with(row.prefix)) return (this->*row.read)(line);
    // A line with an unknown tag also lands here, and if the frame decoder refuses it the
    // connection is dropped.
    return frameLine(line);
}

// At epoch 5, a document of 4 is refused, one of 5 passes and changes nothing, and one of 6 starts
// a fresh state. Callers must read the slots after this call, not before.
bool ExternalOverlayClient::advance(std::uint64_t epoch) {
    if (epoch < state_.epoch) return false;
    if (epoch == state_.epoch) return true;
    ExternalOverlayDisplay next;
    next.source = state_.source;
    next.epoch = epoch;
    next.peerPID = state_.peerPID;
    // The scene survives because analysis documents of the new epoch are still checked against its
    // revision. The last frame sequence and the assemblers live outside state_, so they carry over
    // too.
    next.scene = std::move(state_.scene);
    state_ = std::move(next);
    return true;
}

std::optional<ExternalOverlayDisplay> ExternalOverlayClient::display() const {
    if (!displayable()) return std::nullopt;
    return state_;
}

// Compares text, not numbers: revision 7 matches "7" but not "07". Without a scene nothing is
// bound.
bool ExternalOverlayClient::sceneBound(const std::string& sceneField) const {
    return state_.scene && sceneField == std::to_string(state_.scene->revision());
}

ExternalOverlaySceneAssembler& ExternalOverlayClient::assembler(std::string_view tag) {
    for (std::size_t k = 0; k < kChunkKinds.size(); ++k)
        if (kChunkKinds[k].tag == tag) return assemblers_[k];
    return assemblers_.front(); // unreachable: every chunk row names a kind of the table
}

// A FRAME line that does not parse is ignored and leaves an earlier mode of the same read in
// place. The mode travels in the outcome, so it does not count as a change.
Client::LineResult ExternalOverlayClient::frameModeLine(std::string_view line) {
    if (const auto mode = frameLineMode(line)) readFrameMode_ = mode;
    return LineResult::skip;
}

Client::LineResult ExternalOverlayClient::viewLine(std::string_view line) {
    auto parsed = parseViewLine(line);
    if (!parsed) return LineResult::drop;
    // A view command never moves the epoch: it must name the current one.
    if (parsed->epoch != std::to_string(state_.epoch)) return LineResult::skip;
    auto& actions = state_.viewActions;
    const auto stored = actions.find(parsed->action);
    // Serials are kept per action: after serial 7 a repeated 7 is skipped and 8 replaces it,
    // whatever other actions have reached. The first command of an action is taken with any
    // serial.
    if (stored != actions.end() && parsed->serial <= decimal(stored->second.serial).value_or(0))
        return LineResult::skip;
    ExternalOverlayViewCommand command{std::to_string(parsed->serial), std::move(parsed->view)};
    if (stored != actions.end())
        stored->second = std::move(command);
    else
        actions.emplace(std::string(parsed->action), std::move(command));
    const std::string_view action = parsed->action;
    // These four actions also empty the slot they concern, so the old document is gone from the
    // next display; any other action is only stored.
    if (action == "resetGoniometerHistory")
        state_.goniometer.reset();
    else if (action == "clearVectorscopeTrace")
        state_.vectorscope.reset();
    else if (action == "resetCorrelationHistory")
        state_.correlation.reset();
    else if (action == kClearMeterReadings)
        state_.meterView.reset();
    return LineResult::store;
}

Client::LineResult ExternalOverlayClient::frameLine(std::string_view line) {
    auto frame = ExternalOverlayFrame::decode(line);
    if (!frame) return LineResult::drop;
    // Sequences keep rising across epochs: an old one is skipped before the gate can move.
    const std::uint64_t sequence = frame->publicationSequence();
    // The last sequence starts at 0, so a frame numbered 0 is never stored.
    if (sequence <= lastFrameSequence_ || !advance(frame->publicationEpoch())) return LineResult::skip;
    lastFrameSequence_ = sequence;
    put(state_.frame, std::move(*frame));
    return LineResult::store;
}

Client::LineResult ExternalOverlayClient::historyLine(std::string_view line) {
    auto history = ExternalOverlayHistory::decode(line);
    if (!history) return LineResult::drop;
    if (!advance(history->publicationEpoch()) || !newer(state_.history, *history)) return LineResult::skip;
    // Older points fit only the generation and selection they were made for. If the gate has just
    // moved the epoch, both slots are already empty and nothing is left to compare.
    if (state_.history &&
        (state_.history->generation != history->generation || state_.history->selection != history->selection))
        state_.historyBackfill.reset();
    put(state_.history, std::move(*history));
    return LineResult::store;
}

Client::LineResult ExternalOverlayClient::secondsLine(std::string_view line) {
    auto seconds = ExternalOverlaySeconds::decode(line);
    if (!seconds) return LineResult::drop;
    if (!advance(seconds->publicationEpoch()) || !newer(state_.seconds, *seconds)) return LineResult::skip;
    const auto& stored = state_.seconds;
    // Seconds are also tied to their origin, so a changed origin alone discards the backfill.
    if (stored && (stored->origin != seconds->origin || stored->generation != seconds->generation ||
                   stored->selection != seconds->selection))
        state_.secondsBackfill.reset();
    put(state_.seconds, std::move(*seconds));
    return LineResult::store;
}

Client::LineResult ExternalOverlayClient::transportLine(std::string_view line) {
    auto transport = ExternalOverlayTransport::decode(line);
    if (!transport) return LineResult::drop;
    if (!advance(transport->publicationEpoch()) || !newer(state_.transport, *transport)) return LineResult::skip;
    // A backfill stored before the first live line, or of another generation, no longer fits.
    if (!state_.transport || state_.transport->generation != transport->generation) state_.transportBackfill.reset();
    put(state_.transport, std::move(*transport));
    return LineResult::store;
}

// A scene passes no epoch gate; until its last chunk arrives the previous scene stays in use.
Client::LineResult ExternalOverlayClient::sceneLine(std::string_view line) {
    auto result = assembler("SCENE").accept(line);
    using Outcome = ExternalOverlaySceneAssembler::Outcome;
    if (result.outcome == Outcome::invalid) return LineResult::drop;
    if (result.outcome != Outcome::complete) return LineResult::skip;
    put(state_.scene, std::move(*result.scene));
    // The stored analysis documents were checked against the previous revision, so they must not
    // be shown with this scene.
    clearAnalysis(state_);
    return LineResult::store;
}

template <class Doc, std::optional<Doc> (*Decode)(std::string_view), DocumentSlot<Doc> ExternalOverlayDisplay::*Slot>
Client::LineResult ExternalOverlayClient::analysisLine(std::string_view line) {
    auto doc = Decode(line);
    if (!doc) return LineResult::drop;
    // The scene test comes first so that a document for another scene cannot move the epoch and
    // empty the state.
    if (!sceneBound(doc->scene) || !advance(doc->publicationEpoch()) || !newer(state_.*Slot, *doc))
        return LineResult::skip;
    put(state_.*Slot, std::move(*doc));
    return LineResult::store;
}

template <class Doc, std::optional<Doc> (*Decode)(const ExternalOverlayScene&), bool Judged,
          Client::LineResult (ExternalOverlayClient::*Accept)(Doc&&)>
Client::LineResult ExternalOverlayClient::chunkLine(std::string_view line) {
    using Outcome = ExternalOverlaySceneAssembler::Outcome;
    // One template serves many kinds, so the line itself tells which assembler collects it.
    const ChunkKind* kind = chunkKindOfLine(line);
    auto& collector = assembler(kind->tag);
    std::optional<Doc> doc;
    ExternalOverlaySceneAssembler::Result result;
    if constexpr (Judged) {
        // Decodes inside the assembler's callback and keeps the result, so the text is not decoded
        // a second time for the accept step.
        result = collector.accept(line, [&](const ExternalOverlayScene& scene) {
            doc = Decode(scene);
            return doc.has_value();
        });
    } else {
        result = collector.accept(line);
        if (result.outcome == Outcome::complete) doc = Decode(*result.scene);
    }
    if (result.outcome == Outcome::invalid) return LineResult::drop;
    if (result.outcome != Outcome::complete) return LineResult::skip;
    // Reached when a kind decoded after assembly is complete but its decoder refuses it.
    if (!doc) return LineResult::drop;
    return (this->*Accept)(std::move(*doc));
}

Client::LineResult ExternalOverlayClient::acceptArchive(ExternalOverlayArchive&& archive) {
    if (!advance(archive.publicationEpoch()) || !newer(state_.archive, archive)) return LineResult::skip;
    put(state_.archive, std::move(archive));
    return LineResult::store;
}

// May arrive before any live transport line, and is then stored unmatched; the first live line
// discards it.
Client::LineResult ExternalOverlayClient::acceptTransportBackfill(ExternalOverlayTransport&& backfill) {
    if (!advance(backfill.publicationEpoch())) return LineResult::skip;
    const auto& live = state_.transport;
    if (live && (live->generation != backfill.generation || live->sampleRate != backfill.sampleRate))
        return LineResult::skip;
    if (!newer(state_.transportBackfill, backfill)) return LineResult::skip;
    put(state_.transportBackfill, std::move(backfill));
    return LineResult::store;
}

Client::LineResult ExternalOverlayClient::acceptHistoryBackfill(ExternalOverlayHistory&& backfill) {
    // No gate and no serial rule: the backfill must match the live history as it stands.
    const auto& live = state_.history;
    // A backfill of a newer epoch is skipped here and does not advance the connection. A matching
    // one replaces the stored one, even when repeated.
    if (!live || live->epoch != backfill.epoch || live->generation != backfill.generation ||
        live->selection != backfill.selection || live->sampleRate != backfill.sampleRate || live->step != backfill.step)
        return LineResult::skip;
    put(state_.historyBackfill, std::move(backfill));
    return LineResult::store;
}

Client::LineResult ExternalOverlayClient::acceptSecondsBackfill(ExternalOverlaySeconds&& backfill) {
    const auto& live = state_.seconds;
    // Needs a live document first, as the history backfill does, but matches on origin where
    // history matches on step.
    if (!live || live->epoch != backfill.epoch || live->generation != backfill.generation ||
        live->selection != backfill.selection || live->sampleRate != backfill.sampleRate ||
        live->origin != backfill.origin)
        return LineResult::skip;
    put(state_.secondsBackfill, std::move(backfill));
    return LineResult::store;
}

Client::LineResult ExternalOverlayClient::acceptMeterView(ExternalOverlayMeterView&& view) {
    if (!sceneBound(view.scene) || !advance(view.publicationEpoch())) return LineResult::skip;
    // A meter view made before the newest clear command would bring the cleared readings back.
    const auto clear = state_.viewActions.find(kClearMeterReadings);
    const std::uint64_t cleared = clear == state_.viewActions.end() ? 0 : decimal(clear->second.serial).value_or(0);
    const auto made = decimal(view.snapshot.clearSerial);
    // With the newest clear at 5, a view made at 4 is skipped and one made at 5 is stored. A view
    // whose clear serial is unreadable passes only while no clear is known. The gate has already
    // run, so after a new epoch the count starts from 0.
    if (made ? *made < cleared : cleared != 0) return LineResult::skip;
    put(state_.meterView, std::move(view));
    return LineResult::store;
}

template <class Doc, DocumentSlot<Doc> ExternalOverlayDisplay::*Slot>
Client::LineResult ExternalOverlayClient::acceptChunkedAnalysis(Doc&& doc) {
    // Same order as for single-line analysis: scene first, then the gate.
    if (!sceneBound(doc.scene) || !advance(doc.publicationEpoch())) return LineResult::skip;
    put(state_.*Slot, std::move(doc));
    return LineResult::store;
}

} // namespace kirvo::overlay

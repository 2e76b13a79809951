/*
 * Builds the text lines a test peer sends to the receiver, and turns a display back into text for
 * comparison. Typically a builder takes a document from the fixtures, overwrites the fields a test
 * wants to vary and encodes it. The result is either one line of header and JSON, or a set of
 * chunk lines joined together. In the other direction, describe produces the text that the harness
 * writes to its log.
 */
#include "ReceiverLines.h"

#include "tests/support/AnalysisFixtures.h"
#include "tests/support/FrameFixtures.h"
#include "tests/support/OverlayFixtures.h"

#include <utility>

namespace kirvo::overlay::lines {

namespace fx = fixtures;

namespace {

// Ends every chunk with its own line feed: chunks "a" and "b" give "a\nb\n", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& chunkLines) {
    std::string out;
    for (const auto& line : chunkLines) out += line + '\n';
    return out;
}

// Nothing is put between header and json, so header must already end with any separator the line
// needs.
std::string single(std::string_view header, const std::string& json) {
    return std::string(header) + json + '\n';
}

} // namespace

std::string frame(std::uint64_t sequence, std::string epoch) {
    return fx::frameLine(sequence, std::move(epoch)) + '\n';
}

std::string history(std::string serial, std::string epoch, std::string generation) {
    auto h = fx::historyDocument(4, std::move(serial));
    h.epoch = std::move(epoch);
    h.generation = std::move(generation);
    return single(ExternalOverlayHistory::header, h.encode());
}

// revision is used twice, as the document's serial in decimal and as the number given to
// chunkLines, so the two agree. The generation stays as the fixture set it.
std::string historyBase(std::uint64_t revision, std::string epoch, std::int64_t step) {
    auto h = fx::historyDocument(40, std::to_string(revision));
    h.epoch = std::move(epoch);
    h.step = step;
    return joined(fx::chunkLines("HISTORYBASE", revision, fx::withVersion(h.encode())));
}

std::string transport(std::string serial, std::string epoch, std::string generation) {
    auto t = fx::transportDocument(fx::validSteps(2), std::move(serial));
    t.epoch = std::move(epoch);
    t.generation = std::move(generation);
    return single(ExternalOverlayTransport::header, t.encode());
}

std::string transportBase(std::uint64_t revision, std::string epoch, std::string generation) {
    auto t = fx::transportDocument(fx::validSteps(40), std::to_string(revision));
    t.epoch = std::move(epoch);
    t.generation = std::move(generation);
    return joined(fx::chunkLines("TRANSPORTBASE", revision, t.encode()));
}

// Replaces scene and epoch but not the generation, which keeps the 0 written by fillEnvelope.
std::string spectrum(std::string serial, std::string scene, std::string epoch) {
    auto s = fx::spectrumDocument(31, std::move(serial));
    s.scene = std::move(scene);
    s.epoch = std::move(epoch);
    return single(ExternalOverlaySpectrum::header, s.encode());
}

std::string correlation(std::string serial, std::string scene, std::string epoch) {
    auto c = fx::correlationDocument(std::move(serial));
    c.scene = std::move(scene);
    c.epoch = std::move(epoch);
    return single(ExternalOverlayCorrelation::header, c.encode());
}

std::string meter(std::uint64_t revision, std::string clearSerial, std::string scene, std::string epoch) {
    auto m = fx::meterViewDocument(2, std::to_string(revision));
    // clearSerial belongs to the snapshot, not the envelope, and replaces the fixture's "0".
    m.snapshot.clearSerial = std::move(clearSerial);
    m.scene = std::move(scene);
    m.epoch = std::move(epoch);
    return joined(fx::chunkLines("METER", revision, m.encode()));
}

// The fixture takes no arguments, so revision goes in through chunkLines alone.
std::string scene(std::uint64_t revision) {
    return joined(fx::chunkLines("SCENE", revision, fx::sceneDocument()));
}

// The fields are joined by tabs without any checking, so a test can pass malformed ones. Action
// "A", epoch "3" and serial "7" with the default target give "VIEW\t1\tA\t3\t7\tmain\n".
std::string view(std::string_view action, std::string_view epoch, std::string_view serial, std::string_view target) {
    std::string out = "VIEW\t1\t";
    out.append(action).append("\t").append(epoch).append("\t").append(serial).append("\t").append(target);
    return out + '\n';
}

std::string describe(const ExternalOverlayDisplay& d) {
    std::string out = std::to_string(d.source) + "@" + std::to_string(d.epoch);
    // An absent slot adds nothing. Source 4 at epoch 3 with frame 12 and history 7 reads "4@3
    // frame=12 history=7". Since waitFor compares whole entries, changing a name or the order of
    // these calls breaks the tests that spell them out.
    const auto add = [&](std::string_view name, const auto& slot, auto serial) {
        if (slot) out.append(" ").append(name).append("=").append(std::to_string(serial(*slot)));
    };
    const auto published = [](const auto& doc) { return doc.publicationSerial(); };
    add("frame", d.frame, [](const ExternalOverlayFrame& f) { return f.publicationSequence(); });
    add("scene", d.scene, [](const ExternalOverlayScene& s) { return s.revision(); });
    add("archive", d.archive, published);
    add("transport", d.transport, published);
    add("transportBackfill", d.transportBackfill, published);
    add("history", d.history, published);
    add("historyBackfill", d.historyBackfill, published);
    add("seconds", d.seconds, published);
    add("secondsBackfill", d.secondsBackfill, published);
    add("spectrum", d.spectrum, published);
    add("spectrogram", d.spectrogram, published);
    add("vu", d.vu, published);
    add("goniometer", d.goniometer, published);
    add("downmix", d.downmix, published);
    add("meterView", d.meterView, published);
    add("spatial", d.spatial, published);
    add("vectorscope", d.vectorscope, published);
    add("bridge", d.bridge, published);
    add("correlation", d.correlation, published);
    // Unlike the numbers above, command.serial is appended as it is, without to_string.
    for (const auto& [action, command] : d.viewActions)
        out.append(" ").append(action).append("=").append(command.serial);
    return out;
}

} // namespace kirvo::overlay::lines

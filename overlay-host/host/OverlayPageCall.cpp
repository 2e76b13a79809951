/*
 * Turns the current display into the texts for one call of the page function, writes the script
 * that receives them and describes a finished call for the trace. pageCall compares each
 * document's identity with the accepted set and encodes the document only when they differ. The
 * identities it returns are meant to serve as the accepted set once the page has taken the call.
 * The argument positions tie everything together: the texts, the identities and the names in the
 * script and the trace share one index.
 */
#include "host/OverlayPageCall.h"

#include "json/JsonWriter.h"

#include <cstdint>
#include <string>

namespace kirvo::overlay {

namespace {

// These positions must follow the order of kPageArgumentNames, which nothing checks at compile
// time: correlationArg is 15 and kPageArgumentNames[15] is "correlation".
enum Arg : std::size_t {
    sceneIDArg,
    documentArg,
    frameArg,
    historyArg,
    secondsArg,
    spectrumArg,
    spectrogramArg,
    vuArg,
    goniometerArg,
    downmixArg,
    spatialArg,
    vectorscopeArg,
    bridgeArg,
    backfillArg,
    secondsBaseArg,
    correlationArg,
    sourceEpochArg,
    viewActionsArg,
    meterViewArg,
    transportArg,
    transportBaseArg,
    archiveArg,
};

std::string jsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    JsonWriter(out).string(text);
    return out;
}

std::string viewActionsJson(const ExternalOverlayViewActions& actions) {
    std::string out;
    JsonWriter w(out);
    w.raw("{");
    bool first = true;
    for (const auto& [name, command] : actions) {
        if (!first) w.raw(",");
        first = false;
        w.key(name).raw(command.encode());
    }
    w.raw("}");
    return out;
}

struct Builder {
    const ExternalOverlayDisplay& display;
    const PageIdentities& accepted;
    OverlayPageCall& call;

    // The identity carries the epoch: a serial may repeat after the epoch changes.
    std::string identity(std::string_view serial) const {
        // Source 7, epoch 3 and serial "12" give "7:3:12"; the leading source keeps equal serials
        // of two sources apart.
        return std::to_string(display.source) + ":" + std::to_string(display.epoch) + ":" + std::string(serial);
    }

    // The identity is recorded even when the text is held back, because the page still holds that
    // document. An empty slot leaves the identity empty, so a document that returns later is
    // encoded again.
    template <class T>
    void document(Arg arg, const DocumentSlot<T>& slot) {
        if (!slot) return;
        call.identities[arg] = identity(slot->serial);
        if (call.identities[arg] != accepted[arg]) call.arguments[arg] = slot->encode();
    }
};

} // namespace

OverlayPageCall pageCall(const std::optional<ExternalOverlayDisplay>& latest, const PageIdentities& accepted) {
    OverlayPageCall call;
    // The trace line treats exactly "null" as not sent, so an argument left as an empty string
    // would be listed there.
    call.arguments.fill("null");
    if (!latest) return call;
    const ExternalOverlayDisplay& d = *latest;

    // Unlike a document's identity this one has no epoch. Source 7 without a scene gives "7:0",
    // which goes out as sceneID but is not recorded under documentArg.
    call.sceneID = std::to_string(d.source) + ":" + std::to_string(d.scene ? d.scene->revision() : 0);
    call.arguments[sceneIDArg] = jsonString(*call.sceneID);
    if (d.scene) {
        call.identities[documentArg] = call.sceneID;
        if (call.identities[documentArg] != accepted[documentArg])
            call.arguments[documentArg] = jsonString(d.scene->document());
    }
    if (d.frame) call.arguments[frameArg] = d.frame->encode();
    if (d.epoch != 0) call.arguments[sourceEpochArg] = jsonString(std::to_string(d.epoch));
    call.arguments[viewActionsArg] = viewActionsJson(d.viewActions);

    Builder b{d, accepted, call};
    b.document(historyArg, d.history);
    b.document(secondsArg, d.seconds);
    b.document(spectrumArg, d.spectrum);
    b.document(spectrogramArg, d.spectrogram);
    b.document(vuArg, d.vu);
    b.document(goniometerArg, d.goniometer);
    b.document(downmixArg, d.downmix);
    b.document(spatialArg, d.spatial);
    b.document(vectorscopeArg, d.vectorscope);
    b.document(bridgeArg, d.bridge);
    b.document(backfillArg, d.historyBackfill);
    b.document(secondsBaseArg, d.secondsBackfill);
    b.document(correlationArg, d.correlation);
    b.document(meterViewArg, d.meterView);
    b.document(transportArg, d.transport);
    b.document(transportBaseArg, d.transportBackfill);
    b.document(archiveArg, d.archive);
    return call;
}

std::string pageCallBody() {
    std::string body = "const p = (t) => { try { return JSON.parse(t); } catch (e) { return null; } };\n"
                       "return window.kirvoDisplayExternalOverlay(";
    // The names become JavaScript variables, as in p(sceneID), p(document), so the script needs
    // all of them bound when it runs.
    for (std::size_t k = 0; k < kPageArgumentCount; ++k) {
        if (k) body += ", ";
        body += "p(";
        body += kPageArgumentNames[k];
        body += ")";
    }
    body += ");";
    return body;
}

std::string pageCallTraceLine(const OverlayPageCall& call, std::string_view result) {
    std::string out;
    JsonWriter w(out);
    w.raw("{").key("sceneID");
    if (call.sceneID)
        w.string(*call.sceneID);
    else
        w.null();
    w.raw(",").key("arguments").raw("[");
    bool first = true;
    for (std::size_t k = 0; k < kPageArgumentCount; ++k) {
        if (call.arguments[k] == "null") continue;
        if (!first) w.raw(",");
        first = false;
        w.string(kPageArgumentNames[k]);
    }
    w.raw("],").key("result").string(result).raw("}");
    return out;
}

} // namespace kirvo::overlay

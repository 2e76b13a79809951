/*
 * Turns pages and distributions that were already copied out of the meters into JSON text, working
 * on its arguments alone. A page goes through pageJson, which writes the identity, counters and
 * flags and then calls one row writer per row. The row writers share small helpers for the
 * leading, origin and span members, so related rows keep the same names and order. Page, rows and
 * helpers append to a single string, each object through its own Members instance, which looks
 * after the braces and commas. Row objects end with close(), while the page and the distribution
 * write their own endings.
 */
#include "master_services/ReadQueryJson.h"

#include "json/JsonWriter.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {

using Programme = RerovevMasterProgramme;

/// Writes one object member by member: the opening brace before the first, commas between.
class Members {
public:
    // Writes straight into `out`, which must outlive this object. Several instances may work on
    // one string, as long as an inner object is finished before the outer one goes on.
    explicit Members(std::string& out) : w_(out) {}

    // Leaves the text right after the colon, so the caller must append exactly one value to the
    // returned writer.
    JsonWriter& operator()(std::string_view name) { return operator()({}, name); }
    /// A member named `prefix` + `name` (the two endpoints of a loss row share one field list).
    JsonWriter& operator()(std::string_view prefix, std::string_view name) {
        // Names go out raw, without escaping, so they have to be plain literals. The prefix
        // "firstEndpoint" with the name "Kind" gives "firstEndpointKind".
        w_.raw(first_ ? "{\"" : ",\"").raw(prefix).raw(name).raw("\":");
        first_ = false;
        return w_;
    }
    JsonWriter& u64(std::string_view name, std::uint64_t v) { return operator()(name).unsignedInteger(v); }
    JsonWriter& i64(std::string_view name, std::int64_t v) { return operator()(name).integer(v); }
    // Seventeen significant digits are enough to read back the identical double; 0.1 is written as
    // 0.10000000000000001.
    JsonWriter& f64(std::string_view name, double v) { return operator()(name).number(v, 17); }
    JsonWriter& flag(std::string_view name, bool v) { return operator()(name).boolean(v); }
    // `escaped` supplies the surrounding quotes itself, hence raw().
    JsonWriter& text(std::string_view name, std::string_view v) { return operator()(name).raw(escaped(v)); }
    /// Opens the member's array: "name":[
    JsonWriter& array(std::string_view name) { return operator()(name).raw("["); }
    // The opening brace is written with the first member, so an object without members still needs
    // both braces here.
    void close() { w_.raw(first_ ? "{}" : "}"); }

private:
    JsonWriter w_;
    bool first_ = true;
};

/// The segment a row comes from, written after its ordinal(s).
template <typename Row>
void rowOrigin(Members& m, const Row& r) {
    // Read from the page's row, not from the event inside it, which is why this takes the outer
    // row.
    m.i64("producerGeneration", r.producerGeneration);
    m.f64("sampleRate", r.sampleRate);
}

/// How hop, loss and boundary rows begin: the programme ordinal, the row's own, the segment.
template <typename Row>
void rowLead(Members& m, const Row& r) {
    m.u64("ordinal", r.ordinal);
    m.u64("sourceOrdinal", r.row.ordinal);
    rowOrigin(m, r);
}

/// The capture and programme span of a hop, a mapping or a boundary.
template <typename Event>
void spanMembers(Members& m, const Event& e) {
    m.i64("captureBegin", e.captureBegin);
    m.i64("captureEnd", e.captureEnd);
    m.i64("programmeBegin", e.programmeBegin);
    m.i64("programmeEnd", e.programmeEnd);
}

// The order of the calls is the order of the keys in the reply. rowLead comes first and thereby
// opens the object.
void hopRow(std::string& out, const Programme::HistoryPage::Row& r) {
    const ProgrammeHopEvent& e = r.row.event;
    Members m(out);
    rowLead(m, r);
    m.u64("epoch", e.epoch);
    m.u64("sequence", e.sequence);
    spanMembers(m, e);
    m.i64("activeSamples", e.activeSamples);
    m.i64("heldSamples", static_cast<std::int64_t>(e.heldSamples));
    m.f64("kEnergySum", e.kEnergySum);
    m.f64("rawPowerSum", e.rawPowerSum);
    m.i64("rawPowerDenominator", static_cast<std::int64_t>(e.rawPowerDenominator));
    m.f64("tpMax", e.tpMax);
    m.i64("overCount", static_cast<std::int64_t>(e.overCount));
    m.f64("mEnergyEnd", e.mEnergyEnd);
    m.f64("sEnergyEnd", e.sEnergyEnd);
    m.f64("maxMEnergy", e.maxMEnergy);
    m.f64("maxSEnergy", e.maxSEnergy);
    m.u64("availability", e.availability);
    m.flag("mFullSupport", e.mFullSupport);
    m.flag("sFullSupport", e.sFullSupport);
    m.close();
}

void mappingRow(std::string& out, const Programme::MappingPage::Row& r) {
    const NormalMappingRow& e = r.row;
    Members m(out);
    // rowLead does not fit here: a mapping row stands for a run of source ordinals, so it prints
    // the first and the last of them.
    m.u64("ordinal", r.ordinal);
    m.u64("sourceFirstOrdinal", e.firstOrdinal);
    m.u64("sourceLastOrdinal", e.lastOrdinal);
    rowOrigin(m, r);
    m.u64("eventCount", e.eventCount);
    m.u64("firstHopSequence", e.firstHopSequence);
    m.u64("lastHopSequence", e.lastHopSequence);
    m.u64("hopBoundaryCount", e.hopBoundaryCount);
    m.u64("epoch", e.epoch);
    m.i64("channels", e.channels);
    spanMembers(m, e);
    m.flag("running", e.running);
    m.u64("availability", e.availability);
    m.close();
}

// Writes an endpoint as twelve flat members of the loss row, not as a nested object. The prefix
// keeps the two endpoints' keys apart.
void endpointMembers(Members& m, std::string_view prefix, const LossEndpoint& e) {
    // The enumerator's number is what readers see, so renumbering the enum would change the reply.
    m(prefix, "Kind").integer(static_cast<std::int32_t>(e.kind));
    m(prefix, "Epoch").unsignedInteger(e.epoch);
    m(prefix, "HopSequence").unsignedInteger(e.hopSequence);
    m(prefix, "CaptureBegin").integer(e.captureBegin);
    m(prefix, "CaptureEnd").integer(e.captureEnd);
    m(prefix, "ProgrammeBegin").integer(e.programmeBegin);
    m(prefix, "ProgrammeEnd").integer(e.programmeEnd);
    m(prefix, "Channels").integer(e.channels);
    m(prefix, "Running").boolean(e.running);
    m(prefix, "IsHopBoundary").boolean(e.isHopBoundary);
    m(prefix, "IsResetBoundary").boolean(e.isResetBoundary);
    m(prefix, "Availability").unsignedInteger(e.availability);
}

void lossRow(std::string& out, const Programme::EventPage<LossSlot>::Row& r) {
    const LossDescriptor& d = r.row.descriptor;
    Members m(out);
    rowLead(m, r);
    m.u64("firstDroppedOrdinal", d.firstDroppedOrdinal);
    m.u64("lastDroppedOrdinal", d.lastDroppedOrdinal);
    m.u64("hopDropped", d.hopDropped);
    m.u64("mappingDropped", d.mappingDropped);
    endpointMembers(m, "firstEndpoint", d.firstEndpoint);
    endpointMembers(m, "lastEndpoint", d.lastEndpoint);
    m.flag("spansEpoch", d.spansEpoch);
    m.flag("containsResetBoundary", d.containsResetBoundary);
    m.close();
}

void boundaryRow(std::string& out, const Programme::EventPage<BoundaryRow>::Row& r) {
    const ProgrammeMappingEvent& e = r.row.event;
    Members m(out);
    rowLead(m, r);
    // Sent as the enumerator's number, like the kind of a loss endpoint.
    m.i64("kind", static_cast<std::int32_t>(r.row.kind));
    m.u64("epoch", e.epoch);
    m.i64("channels", e.channels);
    spanMembers(m, e);
    m.flag("running", e.running);
    m.flag("isHopBoundary", e.isHopBoundary);
    m.flag("isResetBoundary", e.isResetBoundary);
    m.u64("hopSequence", e.hopSequence);
    m.u64("availability", e.availability);
    m.close();
}

/// sourceId, generation, sessionSerial and, with a scope, the quoted serial and the epoch.
void identityMembers(Members& m, const ReadQueryIdentity& who) {
    m.text("sourceId", who.sourceId);
    m.i64("generation", who.generation);
    // The pointer decides the layout as well as supplying the epoch. Serial 7 prints as "7" in
    // quotes with an epoch and as a bare 7 without one. Quoting keeps a serial above 2^53 exact in
    // readers that hold JSON numbers as doubles.
    if (who.authorityEpoch) {
        m.text("sessionSerial", decimalText(who.sessionSerial));
        m.text("resetAuthorityEpoch", *who.authorityEpoch);
    } else {
        m.u64("sessionSerial", who.sessionSerial);
    }
}

/// A whole page: the identity, the history counters of its kind, the flags and the rows.
template <typename Row, typename WriteRow>
std::string pageJson(const ReadQueryIdentity& who, const Programme::RowPage<Row>& page, std::string_view retainedKey,
                     std::uint64_t retained, std::string_view evictedKey, std::uint64_t evicted,
                     std::size_t bytesPerRow, WriteRow writeRow) {
    std::string out;
    // An estimate that spares regrowth, not a limit: 100 hop rows at 640 bytes reserve 64,256
    // bytes, and a longer text still grows the string.
    out.reserve(256 + page.rows.size() * bytesPerRow);
    Members m(out);
    identityMembers(m, who);
    m.u64("revision", page.state.revision);
    // The caller names both counters, since hop and mapping pages use keys of their own while
    // losses and boundaries share "retained" and "evicted".
    m.u64(retainedKey, retained);
    m.u64(evictedKey, evicted);
    m.flag("incomplete", page.state.incomplete);
    m.flag("cursorEvicted", page.cursorEvicted);
    m.array("rows");
    for (const auto& row : page.rows) {
        // Works because each row ends in a closing brace: the text ends in an opening bracket only
        // before the first row. An empty page gets no comma at all.
        if (out.back() != '[') out.push_back(',');
        writeRow(out, row);
    }
    // Closes the array and the page object together, in place of m.close().
    out += "]}";
    return out;
}

} // namespace

std::string historyPageJson(const ReadQueryIdentity& who, const Programme::HistoryPage& page) {
    return pageJson(who, page, "retainedHops", page.state.retainedHops, "evictedHops", page.state.evictedHops, 640,
                    hopRow);
}

std::string mappingPageJson(const ReadQueryIdentity& who, const Programme::MappingPage& page) {
    return pageJson(who, page, "retainedMappings", page.state.retainedMappings, "evictedMappings",
                    page.state.evictedMappings, 448, mappingRow);
}

std::string lossPageJson(const ReadQueryIdentity& who, const Programme::EventPage<LossSlot>& page) {
    // The two endpoints make a loss row the longest kind, hence the larger estimate per row.
    return pageJson(who, page, "retained", page.state.retainedLosses, "evicted", page.state.evictedLosses, 1024,
                    lossRow);
}

std::string boundaryPageJson(const ReadQueryIdentity& who, const Programme::EventPage<BoundaryRow>& page) {
    return pageJson(who, page, "retained", page.state.retainedBoundaries, "evicted", page.state.evictedBoundaries, 448,
                    boundaryRow);
}

// Does not use identityMembers because the order differs: here the serial precedes the generation.
// Quoting also follows its own flag and not the presence of an epoch.
std::string distributionJson(const ReadQueryIdentity& who, bool quotedSerial, const LoudnessDistribution& d) {
    std::string out;
    // Allows eight bytes for each of the 320 counts, 3,072 bytes in all with the header.
    out.reserve(512 + 2 * LoudnessDistribution::kBins * 8);
    Members m(out);
    m.text("sourceId", who.sourceId);
    if (quotedSerial)
        m.text("sessionSerial", decimalText(who.sessionSerial));
    else
        m.u64("sessionSerial", who.sessionSerial);
    m.i64("generation", who.generation);
    if (who.authorityEpoch) m.text("resetAuthorityEpoch", *who.authorityEpoch);
    // A second writer carries on in the same string. `m` is not used after this, so commas and the
    // final brace are written by hand.
    JsonWriter w(out);
    // Bin k begins at lo + k * step, so bin 100 begins at -20 LUFS.
    w.raw(",\"lo\":-70,\"step\":0.5,\"m\":[");
    const auto counts = [&w](const std::array<std::uint64_t, LoudnessDistribution::kBins>& bins) {
        // Empty bins are written as 0, because a reader finds a bin's level by its position.
        for (std::size_t k = 0; k < bins.size(); ++k) {
            if (k != 0) w.raw(",");
            w.unsignedInteger(bins[k]);
        }
    };
    counts(d.momentary);
    w.raw("],\"s\":[");
    counts(d.shortTerm);
    w.raw("],\"i\":").fixed(d.integrated, 6);
    w.raw(",\"lraLow\":").fixed(d.lraLow, 6);
    w.raw(",\"lraHigh\":").fixed(d.lraHigh, 6);
    w.raw("}");
    return out;
}

} // namespace kirvo

/*
 * Formats the master programme's state as one line of JSON. The small helpers settle how numbers,
 * flags and missing values look, and the larger ones build the nested objects from them. For the
 * full reply, programmeCopy reads the live programme into a ProgrammeReply: a finished head and
 * tail, plus copied statistics and short rows. Its format method later joins these without
 * touching the programme, so the long text need not be built under the mutex. programmeJson does
 * both steps at once for callers that want the text directly.
 */
#include "master_services/MasterProgrammeJson.h"

#include <cmath>
#include <optional>

#include "master_services/MasterProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"

namespace kirvo {

std::string quoted(std::uint64_t v) {
    return "\"" + decimalText(v) + "\"";
}

std::string quotedSigned(std::int64_t v) {
    return "\"" + std::to_string(v) + "\"";
}

namespace {

// JSON has no NaN or infinity, so such values become null.
std::string fixedOrNull(double x) {
    return std::isfinite(x) ? fixedSix(x) : "null";
}

const char* boolText(bool b) {
    return b ? "true" : "false";
}

/// An exact float loudness when its flag is set, else null.
std::string exactIf(bool valid, float x) {
    return valid ? exactNumber(static_cast<double>(x)) : "null";
}

/// The integrated and loudness-range members shared by the derived and the raw statistics.
template <class Statistics>
std::string loudnessMembers(const Statistics& s) {
    // The text begins with a comma, so it can only follow a member that is already written.
    std::string out = std::string(",\"integratedValid\":") + boolText(s.integratedValid);
    out += ",\"integrated\":" + exactIf(s.integratedValid, s.integrated);
    out += std::string(",\"lraValid\":") + boolText(s.lraValid);
    out += ",\"lra\":" + exactIf(s.lraValid, s.lra);
    out += ",\"lraLow\":" + exactIf(s.lraValid, s.lraLow);
    out += ",\"lraHigh\":" + exactIf(s.lraValid, s.lraHigh);
    return out;
}

std::string rawStatisticsJson(const owner::StatisticsSnapshot& s) {
    // On any other status the numbers are left out altogether, so a reader has to look at the
    // status before it expects them.
    if (s.rawStatus != owner::kStatisticsOk)
        return std::string("{\"status\":") + escaped(owner::statisticsStatusWord(s.rawStatus)) + "}";
    const owner::RawStatisticsResult& r = s.raw;
    std::string out = "{\"status\":\"ok\"";
    out += ",\"epoch\":" + quoted(r.epoch);
    out += ",\"sequence\":" + quoted(r.sequence);
    out += ",\"captureEnd\":" + quotedSigned(r.captureEnd);
    out += ",\"measurementCounter\":" + quoted(r.measurementCounter);
    out += loudnessMembers(r);
    out += ",\"integratedAbsoluteCount\":" + quoted(r.integratedAbsoluteCount);
    out += ",\"integratedGatedCount\":" + quoted(r.integratedGatedCount);
    out += ",\"lraGatedCount\":" + quoted(r.lraGatedCount);
    return out + "}";
}

std::string endpointRowJson(const ProgrammeQuery::EndpointPoint& p) {
    // Null has two causes here, a flag that is not set or a value that is not finite. The has
    // flags written further down tell them apart: hasM true with a null m means that the value
    // itself was not finite.
    const auto flagged = [](bool flag, double x) { return flag ? fixedOrNull(x) : std::string("null"); };
    std::string out = "{\"ordinal\":" + quoted(p.ordinal);
    out += ",\"epoch\":" + quoted(p.epoch);
    out += ",\"sequence\":" + quoted(p.sequence);
    out += ",\"captureBegin\":" + quotedSigned(p.captureBegin);
    out += ",\"captureEnd\":" + quotedSigned(p.captureEnd);
    out += ",\"m\":" + flagged(p.hasM, p.mEndpoint);
    out += ",\"s\":" + flagged(p.hasS, p.sEndpoint);
    out += ",\"tp\":" + flagged(p.hasTp, p.tpMaxDb);
    const std::pair<const char*, bool> flags[] = {
        {"hasM", p.hasM},       {"hasS", p.hasS}, {"hasTp", p.hasTp},     {"hasRun", p.hasRun},
        {"hasHold", p.hasHold}, {"gap", p.gap},   {"deleted", p.deleted}, {"inputIncomplete", p.inputIncomplete},
        {"tpZero", p.tpZero}};
    // The array order is the member order in the text, so moving an entry changes the reply.
    for (const auto& [name, value] : flags) out += std::string(",\"") + name + "\":" + boolText(value);
    return out + "}";
}

std::string currentShortJson(const ProgrammeQuery::EndpointPage& page, std::int32_t generation) {
    std::string out = "{\"version\":1,\"generation\":" + std::to_string(generation);
    out += ",\"revision\":" + quoted(page.revision);
    out += ",\"selectionRevision\":" + quoted(page.selectionRevision);
    out += ",\"sampleRate\":" + fixedOrNull(page.sampleRate);
    out += ",\"actualStep\":" + std::to_string(static_cast<std::int32_t>(page.actualStep));
    out += ",\"rows\":[";
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        if (i != 0) out += ",";
        out += endpointRowJson(page.rows[i]);
    }
    return out + "]}";
}

} // namespace

std::string plainRmsJson(std::uint64_t epoch, std::int64_t captureEnd, std::int64_t sourceSampleEnd, float level,
                         bool ok) {
    // A level counts as recorded above -143 or at exactly -144, and as valid only above -143. So
    // -20 is both, -144 is recorded but has a null db, and -143.5 is neither. A captureEnd of 0 or
    // a false ok rules out both.
    const bool recorded = captureEnd > 0 && ok && std::isfinite(level) && (level > -143.0f || level == -144.0f);
    const bool valid = recorded && level > -143.0f;
    std::string out = "{\"epoch\":" + quoted(epoch);
    out += ",\"captureEnd\":" + quotedSigned(captureEnd);
    out += ",\"sourceSampleEnd\":" + quotedSigned(sourceSampleEnd);
    out += std::string(",\"recorded\":") + boolText(recorded);
    out += std::string(",\"valid\":") + boolText(valid);
    out += ",\"db\":" + (valid ? exactNumber(static_cast<double>(level)) : std::string("null"));
    return out + "}";
}

std::string clockStatisticsJson(const owner::StatisticsSnapshot& s, const std::string& authorityEpoch) {
    std::string out = "{\"version\":2,\"resetAuthorityEpoch\":" + escaped(authorityEpoch);
    out += ",\"epoch\":" + quoted(s.epoch);
    out += ",\"sequence\":" + quoted(s.sourceSequence);
    out += ",\"displayCounter\":" + quoted(s.sourceDisplayCounter);
    out += ",\"captureEnd\":" + quotedSigned(s.sourceCaptureEnd);
    out += ",\"mappedSequence\":" + quoted(s.mappedSequence);
    out += ",\"mappedCaptureEnd\":" + quotedSigned(s.mappedCaptureEnd);
    out += loudnessMembers(s);
    // These counts are bare numbers, while the members of the same name inside rawStatistics are
    // quoted, so the two sets are not interchangeable for a reader.
    out += ",\"integratedAbsoluteCount\":" + decimalText(s.integratedAbsoluteCount);
    out += ",\"integratedGatedCount\":" + decimalText(s.integratedGatedCount);
    out += ",\"lraGatedCount\":" + decimalText(s.lraGatedCount);
    out += ",\"rawStatistics\":" + rawStatisticsJson(s);
    // Repeats the counter from rawStatistics at the top level, and is null in the same cases in
    // which that object holds only a status.
    out += ",\"rawMeasurementCounter\":" +
           (s.rawStatus == owner::kStatisticsOk ? quoted(s.raw.measurementCounter) : "null");
    return out + "}";
}

std::string MasterProgrammeServices::masterPlainRmsJson() const {
    const RerovevMasterProgramme& p = programme_;
    const PlainRmsCapture& rms = p.snapshot.plainRms;
    // Reported only while the measurement is complete, the meter has a reading, and a restored
    // programme has seen its first live packet.
    const bool ok = p.complete && rms.recorded && !p.restorePending;
    // The level is passed on even when ok is false; plainRmsJson then writes both flags as false
    // and db as null, but keeps the epoch and the positions.
    return plainRmsJson(rms.epoch, rms.captureEnd, p.lastSampleEnd, rms.db, ok);
}

namespace {

// The master's reply with its clock statistics and current short rows still to format: the queries
// run under the mutex, their text after it.
class ProgrammeReply final : public ProgrammeServices::DeferredReply {
public:
    // Begins with the opening brace and ends after a complete member, without a closing brace.
    std::string head;
    std::optional<owner::StatisticsSnapshot> statistics;
    // Set together with the statistics, as their text needs the epoch after the room state is out
    // of reach.
    std::string authorityEpoch;
    std::optional<ProgrammeQuery::EndpointPage> page;
    std::int32_t generation = 0;
    // Begins with a comma and brings the closing brace and the newline.
    std::string tail;

    // Uses the copied members alone, so it can run after the mutex is released. Both middle
    // members are written each time, as null when their query gave nothing.
    std::string format() const override {
        std::string out = head;
        out += ",\"clockStatistics\":";
        out += statistics ? clockStatisticsJson(*statistics, authorityEpoch) : std::string("null");
        out += ",\"currentShort\":";
        out += page ? currentShortJson(*page, generation) : std::string("null");
        return out + tail;
    }
};

} // namespace

std::string MasterProgrammeServices::programmeJson(RoomState& state, bool withAuthorityEpoch) {
    std::string reply;
    const std::unique_ptr<DeferredReply> copy = programmeCopy(state, withAuthorityEpoch, reply);
    // A null copy means that reply already holds the whole answer.
    return copy ? copy->format() : reply;
}

std::unique_ptr<ProgrammeServices::DeferredReply>
MasterProgrammeServices::programmeCopy(RoomState& state, bool withAuthorityEpoch, std::string& reply) {
    const RerovevMasterProgramme& p = programme_;
    const RerovevMasterProgramme::View& v = p.view;
    // Set before anything can return, so that the early exit below leaves a complete answer
    // behind.
    reply = replyUnavailable;
    if (v.sourceId.empty()) return nullptr;
    const std::string plainRms = masterPlainRmsJson();
    const RerovevMasterProgramme::HistoryState history = p.historyState();

    auto copy = std::make_unique<ProgrammeReply>();
    std::string& out = copy->head;
    out = "{\"sourceId\":" + escaped(v.sourceId);
    out += ",\"roomId\":" + escaped(v.roomId);
    out += ",\"generation\":" + std::to_string(v.generation);
    // The flag changes more than the extra member: the session serial is quoted with it and a bare
    // number without it, so a reader must know which form it asked for.
    if (withAuthorityEpoch) {
        out += ",\"sessionSerial\":" + quoted(v.sessionSerial);
        out += ",\"resetAuthorityEpoch\":" + escaped(state.resetAuthorityEpoch);
    } else {
        out += ",\"sessionSerial\":" + decimalText(v.sessionSerial);
    }
    const ProgrammeQuery::Evidence& evidence = p.evidence->evidence;
    out += ",\"seconds\":" + fixedOrNull(v.seconds);
    out += ",\"m\":" + fixedOrNull(v.m);
    out += ",\"s\":" + fixedOrNull(v.s);
    out += ",\"i\":" + fixedOrNull(v.i);
    out += ",\"lra\":" + exactNumber(v.lra);
    // The maxima come from the evidence, while the current values around them come from the view.
    out += ",\"mMax\":" + fixedOrNull(evidence.mMax);
    out += ",\"sMax\":" + fixedOrNull(evidence.sMax);
    owner::StatisticsSnapshot statistics{};
    // If the query fails, the optional stays empty and the reply shows null instead of the zeroed
    // local snapshot.
    if (programme_.clockStatistics(statistics)) {
        copy->statistics = statistics;
        copy->authorityEpoch = state.resetAuthorityEpoch;
    }
    ProgrammeQuery::EndpointPage page;
    // The page is moved, which spares a second copy of its rows while the mutex is held.
    if (p.currentShort(page)) copy->page = std::move(page);
    copy->generation = v.generation;
    std::string& tail = copy->tail;
    tail = ",\"plainRms\":" + plainRms;
    tail += ",\"truePeakDb\":" + fixedOrNull(v.truePeakDb);
    tail += std::string(",\"incomplete\":") + boolText(v.incomplete);
    tail += std::string(",\"measured\":") + boolText(v.measured);
    tail += std::string(",\"paused\":") + boolText(v.paused);
    tail += std::string(",\"transportSync\":\"") + syncModeName(state.syncMode(v.roomId)) + "\"";
    tail += std::string(",\"historyAvailable\":") + boolText(history.available);
    tail += std::string(",\"historyIncomplete\":") + boolText(history.incomplete);
    tail += ",\"historyRevision\":" + decimalText(history.revision);
    tail += ",\"retainedHops\":" + decimalText(history.retainedHops);
    tail += ",\"evictedHops\":" + decimalText(history.evictedHops);
    tail += "}\n";
    // Cleared only once the copy is complete, so the caller gets either a copy and an empty text
    // or no copy and the unavailable text.
    reply.clear();
    return copy;
}

} // namespace kirvo

// The stem and group meters' replies: loudness, plain RMS and radar.

#include <algorithm>
#include <cmath>

#include "master_services/MasterProgrammeJson.h"
#include "master_services/MasterProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {

const char* boolWord(bool b) {
    return b ? "true" : "false";
}

// Shared by the full meter reply and the plain RMS reply, so both show the value in the same form.
std::string meterPlainRmsJson(const StemMeter& m) {
    const PlainRmsCapture& rms = m.snapshot.plainRms;
    return plainRmsJson(rms.epoch, rms.captureEnd, m.sampleEnd, rms.db, m.plainRmsOk());
}

// One or more digits and nothing else, any count of them, as long as the value fits 64 bits.
bool wholeDecimal(const std::string& text, std::uint64_t& value) {
    // Without this test an empty field would pass as 0.
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        // The largest 64-bit value, 18446744073709551615, passes; one more overflows in the
        // addition and is refused. Leading zeros are accepted, so 007 gives 7.
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, std::uint64_t(c - '0'), &v)) return false;
    }
    // Written only on success, so the caller's variable keeps its earlier value after a failure.
    value = v;
    return true;
}

} // namespace

// Builds the whole reply line while the meter pointer is valid, or returns the unavailable reply
// when the meter may not be read.
std::string MasterProgrammeServices::stemMeterJson(RoomState& state, const std::string& id, bool group) {
    const StemMeter* m = availableStemMeter(state, id, group);
    if (!m) return replyUnavailable;
    const Snapshot& s = m->snapshot;
    double largest = 0.0;
    // The loudest channel counts, not a mix of them. A NaN entry is passed over, because std::max
    // keeps its first argument when the comparison is false.
    for (const double r : s.rms) largest = std::max(largest, r);
    // Linear to decibels: 0.1 becomes -20. Silence is handled apart and gives minus infinity.
    const double rmsDb = largest > 0.0 ? 20.0 * std::log10(largest) : -INFINITY;

    std::string out = "{\"sourceId\":" + escaped(id);
    out += ",\"generation\":" + std::to_string(m->generation);
    out += ",\"epoch\":" + std::to_string(m->continuityEpoch);
    out += ",\"sessionSerial\":" + quoted(m->sessionSerial);
    // Comes from the room state, as the meter holds no copy that this reply could use.
    out += ",\"resetAuthorityEpoch\":" + escaped(state.resetAuthorityEpoch);
    out += ",\"sampleEnd\":" + quotedSigned(m->sampleEnd);
    out += ",\"seconds\":" + exactNumber(s.seconds);
    out += ",\"m\":" + exactNumber(s.m);
    out += ",\"s\":" + exactNumber(s.s);
    out += ",\"i\":" + exactNumber(s.i);
    out += ",\"lra\":" + exactNumber(s.lra);
    out += ",\"mMax\":" + exactNumber(s.mMax);
    out += ",\"sMax\":" + exactNumber(s.sMax);
    out += ",\"truePeakDb\":" + exactNumber(s.tpMaxDb);
    out += ",\"rmsDb\":" + exactNumber(rmsDb);
    out += ",\"plainRms\":" + meterPlainRmsJson(*m);
    out += std::string(",\"paused\":") + boolWord(!s.running);
    out += std::string(",\"incomplete\":") + boolWord(m->incomplete);
    return out + "}\n";
}

// The kind is not validated here: M means the master, G a group, and any other word is looked up
// as a stem.
std::string MasterProgrammeServices::sourcePlainRmsJson(RoomState& state, const std::string& kind,
                                                        const std::string& id, bool withAuthorityEpoch) {
    std::int64_t generation = 0;
    std::uint64_t serial = 0;
    std::string plainRms;
    if (kind == "M") {
        const RerovevMasterProgramme::View& v = programme_.view;
        // The view is read as it stands, with no sync at this point, so the id has to match both
        // the authority's present master and the view.
        if (v.sourceId.empty() || id != state.authority.masterId() || id != v.sourceId) return replyUnavailable;
        generation = v.generation;
        serial = v.sessionSerial;
        plainRms = masterPlainRmsJson();
    } else {
        const StemMeter* m = availableStemMeter(state, id, kind == "G");
        if (!m) return replyUnavailable;
        generation = m->generation;
        serial = m->sessionSerial;
        plainRms = meterPlainRmsJson(*m);
    }
    std::string out = "{\"sourceId\":" + escaped(id);
    out += ",\"generation\":" + std::to_string(generation);
    out += ",\"sessionSerial\":" + quoted(serial);
    if (withAuthorityEpoch) out += ",\"resetAuthorityEpoch\":" + escaped(state.resetAuthorityEpoch);
    out += ",\"plainRms\":" + plainRms;
    return out + "}\n";
}

namespace {

// The radar points of one reply, copied under the mutex and formatted after it.
class StemRadarReply final : public ProgrammeServices::DeferredReply {
public:
    // Own copies throughout: by the time format() runs, the meter may have moved on or been
    // erased.
    std::string id;
    std::uint64_t serial = 0;
    // Absolute index of the first row. begin plus the number of rows equals total, which serves as
    // the cursor of the next request.
    std::uint64_t begin = 0;
    std::uint64_t total = 0;
    bool evicted = false;
    std::vector<StemRadarPoint> points;

    std::string format() const override {
        std::string out;
        out.reserve(128 + id.size() + points.size() * 64); // a point takes at most 61 bytes
        out += "{\"sourceId\":" + escaped(id);
        out += ",\"sessionSerial\":" + quoted(serial);
        out += ",\"begin\":" + decimalText(begin);
        out += ",\"total\":" + decimalText(total);
        out += std::string(",\"evicted\":") + boolWord(evicted);
        out += ",\"rows\":[";
        for (std::size_t k = 0; k < points.size(); ++k) {
            const StemRadarPoint& p = points[k];
            out += k != 0 ? ",[" : "[";
            out += quotedSigned(p.sample);
            out += ',';
            out += exactNumber(p.momentary);
            out += ',';
            out += exactNumber(p.shortTerm);
            out += ']';
        }
        return out + "]}\n";
    }
};

} // namespace

// Runs the copy and the formatting back to back, for callers that do not defer the second step.
std::string MasterProgrammeServices::stemRadarJson(RoomState& state, const std::vector<std::string>& f) {
    std::string reply;
    const std::unique_ptr<DeferredReply> copy = stemRadarCopy(state, f, reply);
    return copy ? copy->format() : reply;
}

// A null result means `reply` holds the error line to send; otherwise `reply` is empty and the
// text comes from format(). The fields are the word, kind, id, serial, cursor and an optional "1".
std::unique_ptr<ProgrammeServices::DeferredReply>
MasterProgrammeServices::stemRadarCopy(RoomState& state, const std::vector<std::string>& f, std::string& reply) {
    static const std::string command = "ERR command\n";
    // Each early return sends whatever `reply` holds, so it is set to the error that fits the
    // checks that follow. Moving a check past one of these assignments changes its error.
    reply = command;
    if (f.size() < 5 || f.size() > 6) return nullptr;
    if (f[1] != "S" && f[1] != "G") return nullptr;
    std::uint64_t serial = 0;
    if (!wholeDecimal(f[3], serial) || serial == 0) return nullptr;
    std::uint64_t cursor = 0;
    // A dash asks for everything still held. The cursor then stays 0 and is raised to the oldest
    // point below.
    const bool cursorGiven = f[4] != "-";
    if (cursorGiven && !wholeDecimal(f[4], cursor)) return nullptr;
    if (f.size() == 6 && f[5] != "1") return nullptr;
    const StemMeter* m = availableStemMeter(state, f[2], f[1] == "G");
    reply = replyUnavailable;
    if (!m || m->sessionSerial != serial) return nullptr;

    const bool seconds = f.size() == 6;
    const std::uint64_t window = seconds ? StemMeter::kSecondRing : StemMeter::kHopRing;
    // A second point stands for ten hops: after 125 hops there are 12, and the unfinished one is
    // left out.
    const std::uint64_t total = seconds ? m->hopCount / 10 : m->hopCount;
    reply = "ERR cursor\n";
    // A cursor equal to the total is valid and yields no rows; it is what an up-to-date caller
    // sends.
    if (cursor > total) return nullptr;
    // The oldest index still in the ring. With a window of 600 and a total of 1,000 it is 400;
    // below a full window the test avoids unsigned wrap-around.
    const std::uint64_t lowest = total >= window ? total - window : 0;
    // In that example cursor 350 starts at 400 and is flagged as evicted, while cursor 500 starts
    // at 500.
    const std::uint64_t begin = std::max(lowest, cursor);

    auto copy = std::make_unique<StemRadarReply>();
    copy->id = f[2];
    copy->serial = m->sessionSerial;
    copy->begin = begin;
    copy->total = total;
    // Without a cursor nothing was missed, so the flag stays false even when old points are gone.
    copy->evicted = cursorGiven && cursor < lowest;
    copy->points.reserve(static_cast<std::size_t>(total - begin));
    // Indices count from the start of the measurement; the remainder gives the slot, so index
    // 1,000 in a ring of 600 is slot 400.
    for (std::uint64_t k = begin; k < total; ++k)
        copy->points.push_back(seconds ? m->secondRing[k % window] : m->hopRing[k % window]);
    reply.clear();
    return copy;
}

} // namespace kirvo

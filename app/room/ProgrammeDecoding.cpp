// The decoders of the master programme's summary, hop pages and distribution, and the radar's
// projection of a hop page. Each stands alone: the LAN receiver calls them on its own replies.

#include <algorithm>
#include <cmath>

#include "room/RerovevRoomClient.h"
#include "room/RoomJson.h"

namespace kirvo {
namespace {

using Client = RerovevRoomClient;
using room::JsonObject;
using room::readInto;

// With lo at −70 and a step of 0.5, the 160 bins span 80 LU, up to +10 LUFS. A reply that states
// another lo or step is refused, so a count's index alone gives its level.
constexpr std::size_t distributionBins = 160;
constexpr double distributionLowLufs = -70.0;
constexpr double distributionStepLu = 0.5;
constexpr std::size_t radarReserve = 601;
// Trimming waits until more than 1200 slots are held, so one erase drops at least 601 of them
// instead of shifting the vector for every hop. A hop can add up to 600 gap slots and its own, so
// the size can briefly reach 1801.
constexpr std::size_t radarTrimAbove = 1200;
// Below 2^53 (about 9.007e15), so a capped step count is still an exact integer in a double and
// fits the cast to an unsigned 64-bit number.
constexpr double maxRadarTotal = 9e15;

// On false `out` keeps its old value, and the caller's && chain ends there and drops the whole
// reply.
bool takeReading(const JsonObject& object, std::string_view key, std::optional<double>& out) {
    const auto value = room::readingAt(object, key);
    if (!value) return false;
    out = *value;
    return true;
}

/// A reading whose key may be missing (then absent).
bool takeOptionalReading(const JsonObject& object, std::string_view key, std::optional<double>& out) {
    // Only a missing key is forgiven, and `out` then stays as it was; a key that is present but
    // unreadable still fails the decode.
    if (!object.find(key)) return true;
    return takeReading(object, key, out);
}

/// The raw member text, or "" when the key is missing.
std::string rawText(std::string_view json, std::string_view key) {
    // The text is copied because the record outlives the caller's JSON buffer. A missing key gives
    // "" and does not refuse the reply.
    const auto raw = room::rawMember(json, key);
    return raw ? std::string(*raw) : std::string();
}

// Function pointers passed to readInto as the reader of a member; the one chosen has to match the
// integer type of the field it fills.
const auto u64 = room::integerAt<std::uint64_t>;
const auto i64 = room::integerAt<std::int64_t>;
const auto u32 = room::integerAt<std::uint32_t>;

bool sourceMatches(const JsonObject& root, std::string_view sourceId) {
    return room::textAt(root, "sourceId") == sourceId;
}

// A hop is taken whole or not at all: the first member that cannot be read ends the chain, and
// decodeProgrammeHops then refuses the entire page. The order of ordinals is checked there, since
// it needs the row before.
std::optional<Client::ProgrammeHop> decodeHop(const JsonObject& row) {
    Client::ProgrammeHop h;
    const auto number = room::numberAt;
    const auto flag = room::flagAt;
    const bool read =
        readInto(row, "ordinal", h.ordinal, u64) && readInto(row, "sourceOrdinal", h.sourceOrdinal, u64) &&
        readInto(row, "producerGeneration", h.producerGeneration, i64) &&
        readInto(row, "sampleRate", h.sampleRate, number) && readInto(row, "epoch", h.epoch, u64) &&
        readInto(row, "sequence", h.sequence, u64) && readInto(row, "captureBegin", h.captureBegin, i64) &&
        readInto(row, "captureEnd", h.captureEnd, i64) && readInto(row, "programmeBegin", h.programmeBegin, i64) &&
        readInto(row, "programmeEnd", h.programmeEnd, i64) && readInto(row, "activeSamples", h.activeSamples, i64) &&
        readInto(row, "heldSamples", h.heldSamples, i64) && readInto(row, "kEnergySum", h.kEnergySum, number) &&
        readInto(row, "rawPowerSum", h.rawPowerSum, number) &&
        readInto(row, "rawPowerDenominator", h.rawPowerDenominator, i64) && readInto(row, "tpMax", h.tpMax, number) &&
        readInto(row, "overCount", h.overCount, i64) && readInto(row, "mEnergyEnd", h.mEnergyEnd, number) &&
        readInto(row, "sEnergyEnd", h.sEnergyEnd, number) && readInto(row, "maxMEnergy", h.maxMEnergy, number) &&
        readInto(row, "maxSEnergy", h.maxSEnergy, number) && readInto(row, "availability", h.availability, u32) &&
        readInto(row, "mFullSupport", h.mFullSupport, flag) && readInto(row, "sFullSupport", h.sFullSupport, flag);
    if (!read) return std::nullopt;
    const bool finite = std::isfinite(h.kEnergySum) && std::isfinite(h.rawPowerSum) && std::isfinite(h.tpMax) &&
                        std::isfinite(h.mEnergyEnd) && std::isfinite(h.sEnergyEnd) && std::isfinite(h.maxMEnergy) &&
                        std::isfinite(h.maxSEnergy);
    // The capture range must hold at least one sample, while the programme range may be empty. The
    // rate limits also keep the projection's 100 ms block between 800 and 19200 samples, so it is
    // never zero as a divisor.
    if (h.producerGeneration < 1 || !std::isfinite(h.sampleRate) || h.sampleRate < 8000 || h.sampleRate > 192000 ||
        h.captureBegin < 0 || h.captureEnd <= h.captureBegin || h.programmeBegin < 0 ||
        h.programmeEnd < h.programmeBegin || h.activeSamples < 0 || h.heldSamples < 0 || !finite)
        return std::nullopt;
    return h;
}

/// Exactly 160 unsigned counts.
std::optional<std::vector<std::uint64_t>> counts(const JsonObject& root, std::string_view key) {
    const auto list = room::listAt(root, key);
    // The exact length lets an index mean the same level in both histograms.
    if (!list || list->size() != distributionBins) return std::nullopt;
    std::vector<std::uint64_t> out;
    out.reserve(distributionBins);
    for (const auto value : *list) {
        const auto count = value.integer<std::uint64_t>();
        // One bad entry refuses the list; skipping it would shift every later count down by a bin.
        if (!count) return std::nullopt;
        out.push_back(*count);
    }
    return out;
}

/// −0.691 + 10 log10(energy / (blocks × blk)) when supported and positive; absent otherwise.
std::optional<double> loudness(bool fullSupport, double energy, double blocks, double blk) {
    // Written as !(x > 0) so that NaN is turned away along with zero and negative values.
    if (!fullSupport || !(energy > 0) || !(blk > 0)) return std::nullopt;
    // With 4 blocks of 4800 samples, an energy of 192 is 192 / 19200 = 0.01, which gives −0.691 −
    // 20 = −20.691.
    const double value = -0.691 + 10.0 * std::log10(energy / (blocks * blk));
    // A tiny positive energy can underflow to 0 in the division, and its logarithm is then minus
    // infinity; such a slot becomes absent.
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

/// Absent slots between two hops: none when they continue each other, else 1 … 600.
std::uint64_t gapBetween(const Client::ProgrammeHop& previous, const Client::ProgrammeHop& hop) {
    // Sequence numbers of different generations or epochs cannot be compared, so a change of
    // either is marked by a single absent slot.
    if (hop.producerGeneration != previous.producerGeneration || hop.epoch != previous.epoch) return 1;
    // A repeated or backward sequence also gets one slot. Returning here keeps the unsigned
    // subtraction below from wrapping round.
    if (hop.sequence <= previous.sequence) return 1;
    if (hop.sequence == previous.sequence + 1 && previous.captureEnd == hop.captureBegin &&
        previous.programmeEnd == hop.programmeBegin)
        return 0;
    // Sequence 10 followed by 14 gives 3 slots. 10 followed by 11 with sample ranges that do not
    // meet gives 0, raised to 1 so the break stays visible. The cap of 600 is already a full
    // radar, so a huge jump cannot ask for a huge insert.
    return std::max<std::uint64_t>(1, std::min<std::uint64_t>(hop.sequence - previous.sequence - 1, 600));
}

} // namespace

std::optional<Client::Programme> Client::decodeProgramme(std::string_view json, std::string_view sourceId,
                                                         std::uint64_t sessionSerial) {
    const auto document = room::parseObject(json);
    if (!document || sessionSerial == 0) return std::nullopt;
    const auto root = document->root();
    Programme p;
    p.sourceId = std::string(sourceId);
    p.sessionSerial = sessionSerial;
    // Read as signed so that a negative count is seen and refused; the later cast to unsigned then
    // cannot wrap.
    std::int64_t retained = 0;
    const auto flag = room::flagAt;
    // The source is compared first, and each range check directly follows its read, so no field is
    // tested before it has been filled.
    const bool read =
        sourceMatches(root, sourceId) && readInto(root, "generation", p.generation, i64) && p.generation >= 1 &&
        readInto(root, "seconds", p.seconds, room::numberAt) && std::isfinite(p.seconds) && !(p.seconds < 0) &&
        readInto(root, "incomplete", p.incomplete, flag) && readInto(root, "measured", p.measured, flag) &&
        readInto(root, "historyAvailable", p.historyAvailable, flag) &&
        readInto(root, "historyIncomplete", p.historyIncomplete, flag) &&
        readInto(root, "historyRevision", p.historyRevision, u64) && readInto(root, "retainedHops", retained, i64) &&
        retained >= 0 && readInto(root, "evictedHops", p.evictedHops, u64) && takeReading(root, "m", p.momentary) &&
        takeReading(root, "s", p.shortTerm) && takeReading(root, "i", p.integrated) &&
        takeReading(root, "lra", p.lra) && takeReading(root, "truePeakDb", p.truePeakDb) &&
        takeOptionalReading(root, "mMax", p.momentaryMax) && takeOptionalReading(root, "sMax", p.shortTermMax);
    if (!read) return std::nullopt;
    p.retainedHops = static_cast<std::uint64_t>(retained);
    p.currentShort = rawText(json, "currentShort");
    p.clockStatistics = rawText(json, "clockStatistics");
    p.plainRms = rawText(json, "plainRms");
    // A reply without "paused" counts as running.
    p.paused = room::flagAt(root, "paused").value_or(false);
    return p;
}

std::optional<Client::ProgrammePage> Client::decodeProgrammeHops(std::string_view json, std::string_view sourceId,
                                                                 std::uint64_t sessionSerial,
                                                                 std::optional<std::uint64_t> afterOrdinal,
                                                                 std::int64_t limit) {
    // The session serial is copied into the page, not compared with the JSON; the local queries
    // check the echo in pagedReply before they call this.
    const auto document = room::parseObject(json);
    if (!document) return std::nullopt;
    const auto root = document->root();
    ProgrammePage page;
    page.sourceId = std::string(sourceId);
    page.sessionSerial = sessionSerial;
    const auto flag = room::flagAt;
    const bool read = sourceMatches(root, sourceId) && readInto(root, "generation", page.generation, i64) &&
                      page.generation >= 1 && readInto(root, "revision", page.revision, u64) && page.revision != 0 &&
                      readInto(root, "retainedHops", page.retainedHops, i64) && page.retainedHops >= 0 &&
                      readInto(root, "evictedHops", page.evictedHops, u64) &&
                      readInto(root, "incomplete", page.incomplete, flag) &&
                      readInto(root, "cursorEvicted", page.cursorEvicted, flag);
    const auto rows = room::listAt(root, "rows");
    // allObjects has to pass before the loop, which dereferences each row's object without a
    // further test. More rows than were asked for refuse the page.
    if (!read || !rows || !room::allObjects(*rows) || static_cast<std::int64_t>(rows->size()) > limit)
        return std::nullopt;
    page.rows.reserve(rows->size());
    for (const auto value : *rows) {
        auto hop = decodeHop(*value.object());
        // Ordinals must rise strictly, so a duplicate or swapped row refuses the page; skipped
        // ordinals are allowed.
        if (!hop || (!page.rows.empty() && hop->ordinal <= page.rows.back().ordinal)) return std::nullopt;
        page.rows.push_back(*hop);
    }
    // The rows are ascending, so the first one speaks for all: after cursor 41 it must be 42 or
    // higher.
    if (afterOrdinal && !page.rows.empty() && page.rows.front().ordinal <= *afterOrdinal) return std::nullopt;
    return page;
}

std::optional<Client::ProgrammeRadar> Client::projectProgrammeRadar(const ProgrammePage& page,
                                                                    const Programme& programme) {
    // The page and the summary come from separate exchanges; a differing session or generation
    // means that the room changed between them and the two cannot be combined.
    if (page.sessionSerial != programme.sessionSerial || page.generation != programme.generation ||
        page.cursorEvicted || !std::isfinite(programme.seconds) || programme.seconds < 0)
        return std::nullopt;
    std::vector<std::optional<double>> m, s;
    m.reserve(radarReserve);
    s.reserve(radarReserve);
    // Points into page.rows, which is not modified here, so it stays valid from one turn to the
    // next.
    const ProgrammeHop* previous = nullptr;
    for (const auto& hop : page.rows) {
        if (previous) {
            const auto gap = gapBetween(*previous, hop);
            // Both vectors get the same gap, one value per hop and the same trims. They stay
            // equally long, which is why testing m's size is enough.
            m.insert(m.end(), gap, std::nullopt);
            s.insert(s.end(), gap, std::nullopt);
        }
        const double blk = std::round(hop.sampleRate / 10.0); // halves away from zero
        // Momentary energy covers 4 blocks of 100 ms (400 ms) and short-term energy 30 blocks (3
        // s), hence the two block counts.
        m.push_back(loudness(hop.mFullSupport, hop.mEnergyEnd, 4, blk));
        s.push_back(loudness(hop.sFullSupport, hop.sEnergyEnd, 30, blk));
        if (m.size() > radarTrimAbove) {
            m.erase(m.begin(), m.end() - radarSlots);
            s.erase(s.begin(), s.end() - radarSlots);
        }
        previous = &hop;
    }
    // The loop may end with anything up to 1200 slots; of 1000, the oldest 400 go here.
    if (m.size() > static_cast<std::size_t>(radarSlots)) {
        m.erase(m.begin(), m.end() - radarSlots);
        s.erase(s.begin(), s.end() - radarSlots);
    }
    // 12.34 s gives 123 whole steps. The cap comes before the cast, since converting a double too
    // large for the integer type is undefined.
    const auto steps = static_cast<std::uint64_t>(std::trunc(std::min(programme.seconds * 10.0, maxRadarTotal)));
    ProgrammeRadar radar;
    radar.sessionSerial = page.sessionSerial;
    radar.generation = page.generation;
    // Gap slots can outnumber the steps of the programme's time: 130 slots against 123 steps give
    // a total of 130, so the total never falls below the slots listed.
    radar.total = std::max<std::uint64_t>(steps, m.size());
    radar.momentary = std::move(m);
    radar.shortTerm = std::move(s);
    return radar;
}

std::optional<Client::ProgrammeDistribution>
Client::decodeProgrammeDistribution(std::string_view json, std::string_view sourceId, std::uint64_t sessionSerial) {
    const auto document = room::parseObject(json);
    if (!document) return std::nullopt;
    const auto root = document->root();
    ProgrammeDistribution d;
    d.sourceId = std::string(sourceId);
    d.sessionSerial = sessionSerial;
    // −70 and 0.5 are exact in binary, so comparing them for equality is sound. A missing "lo" or
    // "step" also differs and refuses the reply.
    if (!sourceMatches(root, sourceId) || !readInto(root, "generation", d.generation, i64) || d.generation < 1 ||
        room::numberAt(root, "lo") != distributionLowLufs || room::numberAt(root, "step") != distributionStepLu)
        return std::nullopt;
    auto m = counts(root, "m");
    auto s = counts(root, "s");
    if (!m || !s || !takeReading(root, "i", d.integrated) || !takeReading(root, "lraLow", d.lraLow) ||
        !takeReading(root, "lraHigh", d.lraHigh))
        return std::nullopt;
    d.momentary = std::move(*m);
    d.shortTerm = std::move(*s);
    return d;
}

} // namespace kirvo

/*
 * Turns a reassembled archive text into a record, accepts it only as a whole, and writes it back.
 * Decoding bounds the text, scans its fields and then checks the document's own values, the
 * segments and the tails, in that order. The segment pass builds and sorts an index that the tail
 * pass searches, so the two cannot change places. One scratch string travels through these checks;
 * its content has meaning only inside a single check.
 */
#include "model/archive/ExternalOverlayArchive.h"

#include "model/history/HistoryFields.h"
#include "model/json/JsonFieldReader.h"
#include "model/json/JsonFieldWriter.h"
#include "model/rules/DecimalText.h"
#include "model/seconds/ExternalOverlaySeconds.h"
#include "model/transport/ExternalOverlayTransport.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kirvo::overlay {

namespace {

using Archive = ExternalOverlayArchive;

template <class IO, class S>
void segmentFields(IO& io, S& s) {
    io.text("generation", s.generation);
    io.text("revision", s.revision);
    io.text("selection", s.selection);
    io.number("sampleRate", s.sampleRate);
    io.text("origin", s.origin);
    io.text("captureLast", s.captureLast);
    io.text("firstSecond", s.firstSecond);
    io.integer("count", s.count);
    io.boolean("hasOriginalOrigin", s.hasOriginalOrigin);
    io.boolean("transportIncomplete", s.transportIncomplete);
    io.boolean("incomplete", s.incomplete);
    io.boolean("truncated", s.truncated);
    io.text("measurements", s.measurements);
    io.integer("transportCount", s.transportCount);
    io.text("transport", s.transport);
}

template <class IO, class T>
void tailFields(IO& io, T& t) {
    io.text("revision", t.revision);
    io.object("history", t.history, [](auto& inner, auto& h) { historyFields(inner, h); });
    io.integer("transportCount", t.transportCount);
    io.text("transport", t.transport);
}

template <class IO, class A>
void archiveFields(IO& io, A& a) {
    io.integer("version", a.version);
    io.text("epoch", a.epoch);
    io.text("serial", a.serial);
    io.text("sourceId", a.sourceId);
    io.text("archiveEpoch", a.archiveEpoch);
    io.text("liveGeneration", a.liveGeneration);
    io.objectArray("segments", a.segments, [](auto& inner, auto& s) { segmentFields(inner, s); });
    io.optionalObject("short", a.shortTail, [](auto& inner, auto& t) { tailFields(inner, t); });
    io.optionalObjectArray("shorts", a.shorts, [](auto& inner, auto& t) { tailFields(inner, t); });
}

// Canonical decimal, not zero: the rule a serial follows.
bool isNonZeroDecimal(std::string_view text) noexcept {
    return isValidSerial(text);
}

// A transport field: transportCount step records from capture 0, or the empty text for none.
bool validTransportField(std::string_view transport, std::int64_t transportCount, std::string& scratch) {
    // No steps have just one form: a count of 0 with any text is refused.
    if (transportCount == 0) return transport.empty();
    return ExternalOverlayTransport::validatePacked(transport, transportCount, 0, scratch);
}

bool validSourceId(std::string_view id) noexcept {
    return !id.empty() && id.size() <= Archive::maximumSourceIdBytes && id.find('\0') == std::string_view::npos;
}

// Segments by generation, built once while the segments are checked: a sorted array of values
// (generations are canonical decimals, so equal values are equal texts).
class SegmentIndex {
public:
    void reserve(std::size_t n) { entries_.reserve(n); }
    // The index keeps the address of the segment, so the archive's segment list must not grow or
    // move while the index is in use.
    void add(std::uint64_t generation, const Archive::Segment& s) { entries_.emplace_back(generation, &s); }
    // Sorts the entries; false when two segments share a generation.
    bool seal() {
        const auto byGeneration = [](const Entry& a, const Entry& b) { return a.first < b.first; };
        // Publishers write segments oldest first: most lists are sorted already.
        if (!std::is_sorted(entries_.begin(), entries_.end(), byGeneration))
            std::sort(entries_.begin(), entries_.end(), byGeneration);
        // Sorting has put equal generations side by side, so comparing neighbours finds every
        // repeat: 3, 5, 5 gives false.
        return std::adjacent_find(entries_.begin(), entries_.end(),
                                  [](const Entry& a, const Entry& b) { return a.first == b.first; }) == entries_.end();
    }
    // The segment whose generation is the text, or null.
    const Archive::Segment* find(std::string_view generation) const noexcept {
        const auto value = decimal(generation);
        if (!value) return nullptr;
        // The search relies on the order made by seal(). It stops at the first entry not below the
        // value, so with generations 3 and 7 a search for 5 lands on 7, and the comparison after
        // it turns that into null.
        const auto at = std::lower_bound(entries_.begin(), entries_.end(), *value,
                                         [](const Entry& e, std::uint64_t v) { return e.first < v; });
        return at != entries_.end() && at->first == *value ? at->second : nullptr;
    }

private:
    using Entry = std::pair<std::uint64_t, const Archive::Segment*>;
    std::vector<Entry> entries_;
};

// Every segment valid, generations unique and not the live one, slots within bounds.
bool validSegments(const Archive& a, std::uint64_t liveGeneration, SegmentIndex& index, std::string& scratch) {
    // Counts of 10, 20 and 5 take 10, then 31, then 37 slots. Zero marks the first segment, which
    // has no separator before it; a valid count is at least 1, so the sum cannot be zero again
    // later.
    std::int64_t slots = 0;
    index.reserve(a.segments.size());
    for (const Archive::Segment& s : a.segments) {
        if (!s.valid(scratch)) return false;
        // Dereferenced without a test because s.valid() has already refused a generation that is
        // not a decimal.
        const std::uint64_t generation = *decimal(s.generation);
        if (generation == liveGeneration) return false;
        index.add(generation, s);
        // count <= 86400 and slots <= 86400 before the addition: no overflow.
        slots += s.count + (slots != 0 ? 1 : 0);
        if (slots > Archive::maximumSlots) return false;
    }
    return index.seal();
}

// The tails against their segments, generations unique, rows within bounds.
bool validTails(const Archive& a, const SegmentIndex& index, std::string& scratch) {
    if (a.shortTail) {
        // The empty test must come first, since back() on an empty list is undefined.
        if (a.segments.empty() || !a.shortTail->valid(a.epoch, a.serial, a.segments.back(), scratch)) return false;
    }
    if (!a.shorts) return true;
    // A "shorts" list needs "short" beside it, even when the list is empty; the lines below read
    // shortTail without another test.
    if (a.shorts->size() > Archive::maximumShorts || !a.shortTail) return false;
    // Used as a set: the mapped bool is not read. The keys are views into the tails' own texts.
    std::unordered_map<std::string_view, bool> tailGenerations;
    tailGenerations.reserve(a.shorts->size() + 1);
    // Entered first so that no element of "shorts" can claim the last segment, which "short"
    // already covers.
    tailGenerations.emplace(a.shortTail->history.generation, true);
    // The limit covers all tails together: a "short" of 5990 rows leaves 10 for the whole of
    // "shorts".
    std::size_t rows = a.shortTail->history.rows.size();
    for (const Archive::ShortTail& t : *a.shorts) {
        if (!tailGenerations.emplace(t.history.generation, true).second) return false;
        // Null when the tail names a generation that no segment has.
        const Archive::Segment* segment = index.find(t.history.generation);
        if (!segment || !t.valid(a.epoch, a.serial, *segment, scratch)) return false;
        // Each valid tail holds at most 6000 rows and the total stays at most 6000: no overflow.
        rows += t.history.rows.size();
        if (rows > Archive::maximumTailRows) return false;
    }
    return true;
}

bool validDocument(const Archive& a, std::uint64_t revision) {
    if (!isSupportedVersion(a.version) || !isValidEpoch(a.epoch)) return false;
    // Ties the text to the chunks that carried it: a serial that differs from the scene's revision
    // refuses the document.
    if (!isValidSerial(a.serial) || *decimal(a.serial) != revision) return false;
    if (!isNonZeroDecimal(a.archiveEpoch)) return false;
    // A live generation of "0" is allowed and can clash with no segment, since a segment's
    // generation is not zero.
    const auto live = decimal(a.liveGeneration);
    if (!live || !validSourceId(a.sourceId)) return false;
    if (a.segments.size() > Archive::maximumSegments) return false;
    std::string scratch; // one decoding buffer for every packed field
    SegmentIndex index;
    // The tails are checked only after the index is complete and sorted; a failed segment pass
    // skips them.
    return validSegments(a, *live, index, scratch) && validTails(a, index, scratch);
}

} // namespace

bool ExternalOverlayArchive::Segment::valid() const {
    std::string scratch;
    return valid(scratch);
}

bool ExternalOverlayArchive::Segment::valid(std::string& scratch) const {
    if (!isNonZeroDecimal(generation) || !isNonZeroDecimal(revision) || !isNonZeroDecimal(selection)) return false;
    if (!(sampleRate >= minimumSampleRate && sampleRate <= maximumSampleRate)) return false; // NaN refused
    const auto first = nonNegativeDecimal(origin);
    if (!first) return false;
    // Read as signed, yet it must lie above an origin of at least 0, so an accepted value is at
    // least 1.
    const auto last = signedDecimal(captureLast);
    if (!last || *last <= *first) return false;
    // The qualifier picks the namespace function; the bare name would find the enclosing archive's
    // static member first.
    const auto second = overlay::decimal(firstSecond);
    if (!second) return false;
    if (count < 1 || count > maximumSegmentCount) return false;
    // The count is taken from the limit instead of added to the second, so a huge firstSecond
    // cannot wrap round. For a count of 10 the largest firstSecond is 2^53 - 11. The range check
    // above keeps the cast from seeing a negative count.
    if (*second > kMaximumSafeInteger - static_cast<std::uint64_t>(count)) return false;
    // At most one step per measured second: 100 measurements allow up to 100 steps, and from 65536
    // measurements on the fixed limit decides.
    if (transportCount < 0 || transportCount > std::min(count, maximumTransportCount)) return false;
    // Whole records fill whole base64 groups: no padding, so no spare bits, and any text that
    // decodes is canonical.
    static_assert(ExternalOverlaySeconds::recordBytes % 3 == 0);
    if (!ExternalOverlaySeconds::validatePacked(measurements, count, scratch)) return false;
    return validTransportField(transport, transportCount, scratch);
}

bool ExternalOverlayArchive::ShortTail::valid(std::string_view epoch, std::string_view serial,
                                              const Segment& segment) const {
    std::string scratch;
    return valid(epoch, serial, segment, scratch);
}

bool ExternalOverlayArchive::ShortTail::valid(std::string_view epoch, std::string_view serial, const Segment& segment,
                                              std::string& scratch) const {
    // Texts are compared directly, without parsing: the segment's numbers are canonical, so equal
    // values have equal texts.
    if (revision != segment.revision) return false;
    // Must come before the last row is read below, because it refuses a history without rows.
    if (!ExternalOverlayHistory::validArchive(history)) return false;
    if (history.epoch != epoch || history.serial != serial) return false;
    if (history.generation != segment.generation || history.selection != segment.selection) return false;
    if (history.sampleRate != segment.sampleRate) return false;
    if (history.rows.back().end != segment.captureLast) return false; // validArchive: at least one row
    // Here only the fixed limit applies; the segment's count plays no part.
    if (transportCount < 0 || transportCount > maximumTransportCount) return false;
    return validTransportField(transport, transportCount, scratch);
}

std::optional<ExternalOverlayArchive> ExternalOverlayArchive::decode(const ExternalOverlayScene& scene) {
    const std::string_view text = scene.document();
    // Checked before scanning, so an oversized text costs no parsing.
    if (text.size() > maximumBytes) return std::nullopt;
    // Read straight from the text: a parse tree of 32 MiB would cost many times the document.
    auto a = scanRecord<ExternalOverlayArchive>(text, [](auto& io, auto& r) { archiveFields(io, r); });
    if (!a || !validDocument(*a, scene.revision())) return std::nullopt;
    return a;
}

std::optional<std::uint64_t> ExternalOverlayArchive::decimal(std::string_view text) noexcept {
    // Without the qualifier this member would call itself without end.
    return overlay::decimal(text);
}

std::string ExternalOverlayArchive::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { archiveFields(io, r); });
}

std::uint64_t ExternalOverlayArchive::publicationEpoch() const noexcept {
    return publicationValue(epoch);
}

std::uint64_t ExternalOverlayArchive::publicationSerial() const noexcept {
    return publicationValue(serial);
}

} // namespace kirvo::overlay

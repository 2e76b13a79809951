/*
 * Turns a few sizes into complete overlay documents. Plain step and second values are packed into
 * fixed-size records, the bytes become base64 text, and the document builders store that text
 * beside a count taken from the same input. The archive builder reuses these packers and the
 * history builder for its segments and tails, so a change to a record layout reaches the archive
 * too. The last functions work on encoded JSON: they pad it, give it a version or cut it into
 * chunk lines. Nothing here decodes a result to check it.
 */
#include "tests/support/OverlayFixtures.h"

#include "limits/Base64.h"
#include "model/rules/PackedBytes.h"
#include "model/scene/ChunkKinds.h"

#include <algorithm>
#include <bit>

namespace kirvo::overlay::fixtures {

using limits::base64Encode;

std::vector<std::uint8_t> packSteps(const std::vector<Step>& steps) {
    // The field offsets below run from 0 to 61 without a gap, so a field that changes width moves
    // the ones after it.
    std::vector<std::uint8_t> bytes(steps.size() * ExternalOverlayTransport::recordBytes);
    std::uint8_t* r = bytes.data();
    for (const Step& s : steps) {
        writeLittleEndian(r + 0, static_cast<std::uint64_t>(s.captureBegin));
        writeLittleEndian(r + 8, static_cast<std::uint64_t>(s.captureEnd));
        writeLittleEndian(r + 16, static_cast<std::uint64_t>(s.hostSampleBegin));
        writeLittleEndian(r + 24, s.firstOrdinal);
        writeLittleEndian(r + 32, s.lastOrdinal);
        writeLittleEndian(r + 40, s.boundary);
        writeLittleEndian(r + 44, s.frameRateBase);
        r[48] = s.frameRatePulldown;
        r[49] = s.frameRateDrop;
        // The double is stored as its bit pattern, so its value survives exactly; offset 50 is not
        // a multiple of 8, which rules out a plain aligned store.
        writeLittleEndian(r + 50, std::bit_cast<std::uint64_t>(s.editOriginSeconds));
        r[58] = s.hasEditOrigin;
        r[59] = s.hasHostSample;
        r[60] = s.playing;
        r[61] = s.gap;
        r += ExternalOverlayTransport::recordBytes;
    }
    return bytes;
}

std::vector<std::uint8_t> packSeconds(const std::vector<SecondRecord>& records) {
    std::vector<std::uint8_t> bytes(records.size() * ExternalOverlaySeconds::recordBytes);
    std::uint8_t* r = bytes.data();
    for (const SecondRecord& s : records) {
        r[0] = s.flags;
        // The flags byte comes first, so the four readings start at offsets 1, 9, 17 and 25.
        for (std::size_t k = 0; k < 4; ++k) writeLittleEndian(r + 1 + 8 * k, s.readings[k]);
        r += ExternalOverlaySeconds::recordBytes;
    }
    return bytes;
}

std::uint64_t readingBits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

std::vector<Step> validSteps(std::size_t n) {
    std::vector<Step> steps(n);
    for (std::size_t k = 0; k < n; ++k) {
        Step& s = steps[k];
        // Each step begins where the one before it ends: k = 2 covers captures 2000 to 3000, host
        // sample 50000 onwards and ordinals 4 to 5.
        s.captureBegin = static_cast<std::int64_t>(k) * 1000;
        s.captureEnd = s.captureBegin + 1000;
        s.hostSampleBegin = 48000 + s.captureBegin;
        s.firstOrdinal = 2 * k;
        s.lastOrdinal = 2 * k + 1;
        s.boundary = static_cast<std::uint32_t>(k % 10);
        s.frameRateBase = 25;
        s.editOriginSeconds = 3600.0;
        s.hasEditOrigin = 1;
        s.hasHostSample = 1;
        s.playing = 1;
    }
    return steps;
}

std::vector<SecondRecord> validSeconds(std::size_t n) {
    std::vector<SecondRecord> records(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Levels fall by 1 per second and start again after 20, so they run from -23 to -42.
        // Second 7 has m -30, s -29 and tp -1.5, and its rms is absent, as in every seventh second
        // from 0, so both present and absent readings occur.
        const double level = -23.0 - static_cast<double>(k % 20);
        records[k].readings = {readingBits(level), readingBits(level + 1.0), readingBits(-1.5),
                               k % 7 == 0 ? ExternalOverlaySeconds::absentReadingBits : readingBits(level - 3.0)};
    }
    return records;
}

ExternalOverlayTransport transportDocument(const std::vector<Step>& steps, std::string serial) {
    ExternalOverlayTransport t;
    t.version = 1;
    t.epoch = "3";
    t.generation = "2";
    t.serial = std::move(serial);
    t.sampleRate = 48000.0;
    t.retainedBegin = "0";
    t.incomplete = false;
    // Count and packed text come from the same vector, so they agree for an empty one too.
    t.count = static_cast<std::int64_t>(steps.size());
    t.packed = base64Encode(packSteps(steps));
    return t;
}

namespace {

// Epoch 3, generation 2, selection 0, 48 kHz.
void fillSeriesHead(LoudnessSeriesHead& head, std::string serial) {
    head.epoch = "3";
    head.generation = "2";
    head.selection = "0";
    head.serial = std::move(serial);
    head.sampleRate = 48000.0;
}

// Leaves the seconds themselves unset; the caller adds either rows or a packed run with its start
// and count.
ExternalOverlaySeconds secondsHead(std::string serial) {
    ExternalOverlaySeconds d;
    fillSeriesHead(d, std::move(serial));
    d.origin = "0";
    return d;
}

} // namespace

ExternalOverlayHistory historyDocument(std::size_t rows, std::string serial) {
    ExternalOverlayHistory h;
    fillSeriesHead(h, std::move(serial));
    h.step = 4800;
    for (std::size_t k = 0; k < rows; ++k) {
        ExternalOverlayHistory::Row row;
        row.epoch = "3";
        row.seq = std::to_string(k + 1);
        // Rows touch without overlapping: row 1 has seq "2" and runs from "4800" to "9600", the
        // width given in step.
        row.begin = std::to_string(k * 4800);
        row.end = std::to_string((k + 1) * 4800);
        row.m = -23.0;
        row.s = -22.5;
        row.tp = -1.0;
        row.rms = -20.0;
        row.flags = 1;
        h.rows.push_back(std::move(row));
    }
    return h;
}

ExternalOverlaySeconds secondsRowDocument(std::size_t rows, std::string serial) {
    ExternalOverlaySeconds d = secondsHead(std::move(serial));
    // Makes the list present even for zero rows, and the push_back below needs it to exist.
    d.rows.emplace();
    for (std::size_t k = 0; k < rows; ++k)
        d.rows->push_back({std::to_string(10 + k), -23.0, -22.0, -1.0, std::nullopt, 1});
    return d;
}

ExternalOverlaySeconds secondsPackedDocument(const std::vector<SecondRecord>& records, std::string serial,
                                             std::string start) {
    ExternalOverlaySeconds d = secondsHead(std::move(serial));
    d.start = std::move(start);
    d.count = static_cast<std::int64_t>(records.size());
    d.packed = base64Encode(packSeconds(records));
    return d;
}

ExternalOverlayArchive::Segment archiveSegment(std::uint64_t gen, std::int64_t count, std::int64_t transportSteps) {
    ExternalOverlayArchive::Segment s;
    s.generation = std::to_string(gen);
    s.revision = "7";
    s.selection = "2";
    s.sampleRate = 48000.0;
    s.origin = "0";
    // The origin is 0, so the last capture is the length in samples: 3 seconds give "144000".
    s.captureLast = std::to_string(count * 48000);
    s.firstSecond = "0";
    s.count = count;
    s.hasOriginalOrigin = true;
    s.measurements = base64Encode(packSeconds(validSeconds(static_cast<std::size_t>(count))));
    s.transportCount = transportSteps;
    // With no steps the count is still written as 0, but the text stays unset.
    if (transportSteps > 0) s.transport = base64Encode(packSteps(validSteps(static_cast<std::size_t>(transportSteps))));
    return s;
}

ExternalOverlayArchive::ShortTail archiveTail(const ExternalOverlayArchive::Segment& segment, std::size_t rows,
                                              std::string serial, std::int64_t transportSteps) {
    ExternalOverlayArchive::ShortTail t;
    t.revision = segment.revision;
    t.history = historyDocument(rows, std::move(serial));
    // The history builder fills in its own generation, selection and rate, so these must be
    // replaced after the call for the tail to match its segment.
    t.history.generation = segment.generation;
    t.history.selection = segment.selection;
    t.history.sampleRate = segment.sampleRate;
    // Rows of equal width that end exactly at the segment's last capture position.
    const auto last = static_cast<std::size_t>(std::stoll(segment.captureLast));
    // Rows are 4800 samples wide, or narrower when that many would not fit: with last at 48000, 8
    // rows keep 4800 and 20 rows get 2400. The inner maximum avoids a division by zero. Rows must
    // not outnumber last, because the positions below are unsigned.
    const std::size_t width =
        std::max<std::size_t>(1, std::min<std::size_t>(4800, last / std::max<std::size_t>(rows, 1)));
    for (std::size_t k = 0; k < rows; ++k) {
        // Counts back from the end: 2 rows of 4800 before 48000 run from 38400 to 43200 and from
        // 43200 to 48000.
        t.history.rows[k].begin = std::to_string(last - (rows - k) * width);
        t.history.rows[k].end = std::to_string(last - (rows - k - 1) * width);
    }
    t.transportCount = transportSteps;
    if (transportSteps > 0) t.transport = base64Encode(packSteps(validSteps(static_cast<std::size_t>(transportSteps))));
    return t;
}

ExternalOverlayArchive archiveDocument(std::size_t segments, std::size_t tails, std::int64_t tailSteps,
                                       std::string serial) {
    ExternalOverlayArchive a;
    a.version = 1;
    a.epoch = "3";
    // Copied, not moved, because the tails below take the same serial.
    a.serial = serial;
    a.sourceId = "meter-a";
    a.archiveEpoch = "5";
    a.liveGeneration = "0";
    a.segments.reserve(segments);
    // One segment built once, renamed: 43,200 of them stay cheap to make.
    const ExternalOverlayArchive::Segment model = archiveSegment(1, 1);
    for (std::size_t k = 0; k < segments; ++k) {
        a.segments.push_back(model);
        a.segments.back().generation = std::to_string(k + 1);
    }
    // After this clamp an archive without segments also has no tails, so the function returns
    // before segments - 1 could wrap.
    tails = std::min(tails, segments);
    if (tails == 0) return a;
    const std::size_t last = segments - 1;
    a.shortTail = archiveTail(a.segments[last], 1, serial, tailSteps);
    if (tails == 1) return a;
    a.shorts.emplace();
    // Walks the segments before the last, oldest first: with 4 segments and 3 tails, indexes 1 and
    // 2 go to shorts and index 3 already has the short tail.
    for (std::size_t k = last - (tails - 1); k < last; ++k)
        a.shorts->push_back(archiveTail(a.segments[k], 1, serial, tailSteps));
    return a;
}

std::int64_t archiveTailStepsFor(std::size_t segments, std::size_t tails, std::size_t size) {
    if (tails == 0) return 0;
    // Measures a real archive whose tails have no steps, then adds an allowance for the keys and
    // digits that this archive lacks.
    const std::size_t base = archiveDocument(segments, tails).encode().size() + 64; // padding key, serial
    if (base >= size) return 0;
    const std::size_t perTail = (size - base) / tails; // base64 text: 4 characters per 3 bytes
    // Rounds down at each stage so the estimate stays low: 10000 characters hold 2500 groups, 7500
    // bytes and so 120 records of 62 bytes.
    return std::min<std::int64_t>(ExternalOverlayArchive::maximumTransportCount,
                                  static_cast<std::int64_t>(perTail / 4 * 3 / ExternalOverlayTransport::recordBytes));
}

std::optional<std::string> paddedTo(std::string json, std::size_t size) {
    static constexpr std::string_view key = ",\"padding\":\"\"";
    if (json.size() == size) return json;
    // The key alone takes 13 bytes, so a size 1 to 12 bytes above the text cannot be reached. The
    // text must already have a member, because the key starts with a comma.
    if (json.size() + key.size() > size || json.empty() || json.back() != '}') return std::nullopt;
    // The closing brace is removed and put back, so it does not count: 20 bytes padded to 40 need
    // 7 fill characters.
    const std::size_t fill = size - json.size() - key.size();
    json.pop_back();
    json.append(key.substr(0, key.size() - 1));
    json.append(fill, 'x');
    json.append("\"}");
    return json;
}

std::string withVersion(std::string_view json) {
    std::string out = "{\"version\":1";
    // An empty object has no member to separate, so "{}" becomes {"version":1} without a comma.
    // The text must not be empty, or substr(1) below throws.
    if (json.size() > 2) out += ',';
    out.append(json.substr(1));
    return out;
}

std::string chunkLine(std::string_view tag, std::string_view revision, std::string_view index, std::string_view count,
                      std::string_view base64) {
    std::string line;
    // Each of the five leading fields ends in a tab, so the base64 text starts after the fifth
    // one; the second field is fixed at "1".
    for (std::string_view field : {tag, std::string_view("1"), revision, index, count})
        line.append(field).push_back('\t');
    line.append(base64);
    return line;
}

std::vector<std::string> chunkLines(std::string_view tag, std::uint64_t revision, std::string_view document) {
    // Rounds up, so 4097 bytes make 2 chunks; an empty document still makes one chunk, with an
    // empty payload.
    const std::size_t count = std::max<std::size_t>(1, (document.size() + kChunkBytes - 1) / kChunkBytes);
    const std::string rev = std::to_string(revision), total = std::to_string(count);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        // substr shortens the last piece to what is left.
        const std::string_view piece = document.substr(k * kChunkBytes, kChunkBytes);
        const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
        lines.push_back(chunkLine(tag, rev, std::to_string(k), total, base64Encode({data, piece.size()})));
    }
    return lines;
}

} // namespace kirvo::overlay::fixtures

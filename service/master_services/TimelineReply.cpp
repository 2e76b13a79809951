/*
 * Turns a timeline page and its head into one JSON object, and copies the page of a meter's 100 ms
 * rows. copyShortTimeline fills the page and, in step with its rows, the spans; timelineReplyJson
 * pairs the two by position. Flags in the head choose which members appear and whether serials and
 * host samples are quoted. The clock members are appended to the same string as the main writer's
 * text, so the order of calls is the order of the output.
 */
#include "master_services/TimelineReply.h"

#include <algorithm>
#include <limits>

#include "json/JsonWriter.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {

const char* transportLetter(std::uint8_t state) {
    return state == 2 ? "\"P\"" : state == 1 ? "\"S\"" : "\"U\"";
}

void appendReading(JsonWriter& w, const char* name, float value) {
    w.raw(",\"").raw(name).raw("\":").fixed(static_cast<double>(value), 6);
}

} // namespace

// Starts with a comma, so another member must already stand in the object.
void appendTimelineClock(std::string& text, const RerovevHostClock& clock, bool quoted) {
    JsonWriter w(text);
    w.raw(",\"host\":");
    if (!clock.valid)
        w.null();
    else if (quoted)
        w.raw("\"").integer(clock.hostSample).raw("\"");
    else
        w.integer(clock.hostSample);
    // Seventeen significant digits bring a double back unchanged.
    w.raw(",\"rate\":");
    if (clock.valid)
        w.number(clock.sampleRate, 17);
    else
        w.null();
    // A base of 30 with drop and no pulldown prints as "30:0:1".
    if (clock.valid && clock.frameRateBase >= 1) {
        w.raw(",\"fps\":\"").unsignedInteger(clock.frameRateBase).raw(":");
        w.unsignedInteger(clock.pulldown ? 1 : 0).raw(":").unsignedInteger(clock.drop ? 1 : 0).raw("\",\"origin\":");
        if (clock.hasEditOrigin)
            w.number(clock.editOriginSeconds, 17);
        else
            w.null();
    } else {
        w.raw(",\"fps\":null,\"origin\":null");
    }
}

bool copyShortTimeline(const StemMeter& meter, std::optional<std::uint64_t> cursor, std::uint64_t limit,
                       RerovevMasterTimeline::Page& page, TimelineSpans& spans) {
    if (meter.shortRowsFailed) return false;
    const std::uint64_t total = meter.hopCount;
    const std::uint64_t retained = std::min<std::uint64_t>(total, meter.shortRows.size());
    // Rows sit in a ring, and this is the oldest index still held: with 6,050 rows counted and
    // 6,000 held it is 50, and index 6,049 lies in slot 49.
    const std::uint64_t first = total - retained;
    page.total = total;
    page.retained = retained;
    page.hasPartial = false;
    // One above the count, so an empty timeline has revision 1 and each new row raises it.
    page.revision = total + 1;
    page.cursorEvicted = RerovevMasterTimeline::cursorEvictedBefore(first, cursor);
    // The limit counts rows already in the page, so page and spans must arrive empty.
    for (std::uint64_t index = RerovevMasterTimeline::firstRowAfter(first, cursor);
         index < total && page.rows.size() < limit; ++index) {
        const StemShortRow& s = meter.shortRows[static_cast<std::size_t>(index % StemMeter::kMaxShortRows)];
        RerovevMasterTimeline::Row row{};
        // A row before the floor keeps the default readings of Row but still carries its clock and
        // span, so the indexes have no holes.
        if (!s.beforeFloor) {
            row.sMax = row.sMin = s.shortTerm;
            row.mMax = s.momentary;
            row.tp = s.truePeakDb;
            row.rms = s.rmsDb;
        }
        row.clock = s.clock;
        page.rows.emplace_back(index, row);
        spans.emplace_back(s.programmeBegin, s.programmeEnd);
    }
    return true;
}

std::string timelineReplyJson(const TimelineReplyHead& head, const RerovevMasterTimeline::Page& page,
                              const TimelineSpans& spans) {
    std::string out;
    out.reserve(512 + page.rows.size() * 256);
    JsonWriter w(out);
    w.raw("{\"sourceId\":").raw(escaped(head.sourceId)).raw(",\"sessionSerial\":");
    // JSON readers that hold numbers as doubles lose exact integers above 2^53; as a quoted string
    // the serial keeps its digits.
    if (head.fullForm)
        w.raw("\"").unsignedInteger(head.sessionSerial).raw("\"");
    else
        w.unsignedInteger(head.sessionSerial);
    w.raw(",\"generation\":").integer(head.generation);
    w.raw(",\"revision\":").unsignedInteger(page.revision);
    w.raw(",\"total\":").unsignedInteger(page.total);
    w.raw(",\"retained\":").unsignedInteger(page.retained);
    w.raw(",\"hasPartial\":").boolean(page.hasPartial);
    w.raw(",\"incomplete\":").boolean(head.incomplete);
    w.raw(",\"cursorEvicted\":").boolean(page.cursorEvicted);
    if (head.fullForm) {
        w.raw(",\"transport\":").raw(transportLetter(head.transport)).raw(",\"cursor\":");
        if (head.playhead.valid) {
            w.raw("{\"available\":true");
            appendTimelineClock(out, head.playhead, true);
            w.raw("}");
        } else {
            w.null();
        }
    }
    // The archive part below prints a member of the same name from serviceEpoch; leaving this one
    // out there keeps the key single.
    if (head.scopeEpoch && !head.archive) w.raw(",\"resetAuthorityEpoch\":").raw(escaped(*head.scopeEpoch));
    if (head.shortRows) w.raw(",\"sampleRate\":").number(head.sampleRate, 17);
    if (head.archive) {
        w.raw(",\"segmentBase\":\"");
        if (head.segmentBase)
            w.unsignedInteger(*head.segmentBase);
        else
            w.raw("live");
        w.raw("\",\"resetAuthorityEpoch\":").raw(escaped(head.serviceEpoch));
    }
    w.raw(",\"rows\":[");
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        const auto& [index, row] = page.rows[i];
        w.raw(i == 0 ? "{\"index\":" : ",{\"index\":").unsignedInteger(index);
        // A row without a span is printed without begin and end.
        if (head.shortRows && i < spans.size()) {
            w.raw(",\"begin\":\"").integer(spans[i].first).raw("\",\"end\":\"").integer(spans[i].second).raw("\"");
        }
        appendReading(w, "sMax", row.sMax);
        appendReading(w, "sMin", row.sMin);
        appendReading(w, "mMax", row.mMax);
        appendReading(w, "tp", row.tp);
        appendReading(w, "rms", row.rms);
        w.raw(",\"gap\":").boolean(row.gap).raw(",\"partial\":").boolean(row.partial);
        appendTimelineClock(out, row.clock, head.fullForm);
        w.raw(",\"marks\":").unsignedInteger(row.clock.marks).raw("}");
    }
    w.raw("]}");
    return out;
}

} // namespace kirvo

/*
 * Turns radar results into JSON for the replies. One function appends the counters and cells of a
 * transport radar to an object the caller has begun; the other returns just the cell array of a
 * stream radar, for the caller to place. Both keep the cells in their input order.
 */
#include "logic/replies/RadarWire.h"

#include "logic/replies/ProgrammeFields.h"
#include "logic/replies/ReplyValues.h"

namespace kirvo {

void transportRadarWire(JsonValue::Object& o, const owner::ClockRadarResult& r) {
    // The values passed through decimal become texts, so a reader that holds numbers as doubles
    // loses no digits; group, writeIndex and partial go out as plain numbers.
    o.push_back({"total", decimal(r.radar.total)});
    o.push_back({"lastSequence", decimal(r.newestSequence)});
    o.push_back({"displayCounter", decimal(r.newestDisplayCounter)});
    o.push_back({"captureEnd", signedDecimal(r.newestCaptureEnd)});
    o.push_back({"dropped", decimal(r.droppedClockHops)});
    o.push_back({"evicted", decimal(r.evictedRows)});
    o.push_back({"group", std::uint64_t{r.radar.group}});
    o.push_back({"writeIndex", std::uint64_t{r.radar.writeIndex}});
    o.push_back({"partial", std::uint64_t{r.radar.partial}});
    JsonValue::Array cells;
    cells.reserve(r.radar.cells.size());
    // A cell whose value is not finite is still pushed, with null, so an array index remains the
    // cell's index.
    for (const auto& c : r.radar.cells)
        cells.emplace_back(JsonValue::Object{{"value", finiteOrNull(c.value)},
                                             {"observed", std::uint64_t{c.observed}},
                                             {"expected", std::uint64_t{c.expected}}});
    o.push_back({"cells", std::move(cells)});
}

JsonValue streamCellsWire(const std::array<owner::StreamRadarCell, owner::kRadarCells>& cells) {
    JsonValue::Array out;
    out.reserve(cells.size());
    for (const auto& c : cells)
        out.emplace_back(JsonValue::Object{{"value", finiteOrNull(c.value)},
                                           {"observed", std::uint64_t{c.observed}},
                                           {"interpolated", std::uint64_t{c.interpolated}},
                                           {"expected", std::uint64_t{c.expected}}});
    return JsonValue(std::move(out));
}

} // namespace kirvo

/*
 * Keeps one layout record per source in `RoomState::sourceLayouts` and answers the words that
 * report, read and change it. A report creates or refreshes the record; a change marks it queued
 * under a new request id. The queued request goes out with the reply to the source's reports until
 * one of them names that id under the current epoch, which turns it to applied or refused. Both
 * entry points prune the records against the present source list before reading them, so a record
 * found afterwards belongs to the source's current connection.
 */
#include "warden/BusFormatCommands.h"

#include <algorithm>
#include <limits>

#include "limits/InputBusFormats.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {
using Role = RerovevRoomAuthority::Role;
using Source = RerovevRoomAuthority::Source;

const std::string errInvalid = "ERR invalid\n";
const std::string errMissing = "ERR missing\n";
const std::string errRefused = "ERR refused\n";
const std::string errUnavailable = "ERR unavailable\n";
const std::string errBusy = "ERR busy\n";
const std::string noRequest = "FORMAT\t0\n";
const std::string queued = "queued";

// The largest `std::int32_t`, since generations are cast to that type for the record; the bound
// keeps the casts lossless.
constexpr std::uint64_t maxGeneration = 2'147'483'647;
constexpr std::uint64_t maxRequestId = std::numeric_limits<std::uint64_t>::max();

/** A whole unsigned decimal (ids reach 19 digits, so 64-bit) not above `max`. */
bool boundedNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    // Parsing goes to a local, so `value` keeps its old contents when the text is malformed or too
    // large.
    std::uint64_t v = 0;
    if (!unsignedOrdinal(text, v) || v > max) return false;
    value = v;
    return true;
}

// Gates both sides: a report with another count is invalid, and a group with another count is
// unavailable.
bool remoteChannelCount(std::uint64_t channels) {
    return channels == 8 || channels == 10 || channels == 14;
}

/** The labels are exactly the row's labels in some order (registered labels never repeat). */
bool labelsFormRow(const std::vector<std::string>& labels, const InputBusFormatRow& row) {
    if (labels.size() != row.channels) return false;
    // Searching from the row's side makes the size test enough: if the row holds n different
    // labels and all are found among n entries, there is no room for an extra one.
    for (std::size_t i = 0; i < row.channels; ++i)
        if (std::find(labels.begin(), labels.end(), row.labels[i]) == labels.end()) return false;
    return true;
}

bool labelsFormFormat(const std::vector<std::string>& labels, std::uint64_t format) {
    // The range test comes before the cast, so a number above 7 never reaches the table lookup.
    const InputBusFormatRow* row = format <= 7 ? inputBusFormatRow(static_cast<InputBusFormat>(format)) : nullptr;
    return row != nullptr && labelsFormRow(labels, *row);
}

// The result points into `sources`, so it holds only while that vector is unchanged. Null means
// that no source has this id.
const Source* currentSource(const std::vector<Source>& sources, const std::string& id) {
    for (const auto& s : sources)
        if (s.id == id) return &s;
    return nullptr;
}

// A dropped record takes its queued request with it, so a publisher that returns on a new
// connection starts afresh and is not handed a request made against the old one.
void pruneLayouts(RoomState& state, const std::vector<Source>& sources) {
    for (auto it = state.sourceLayouts.begin(); it != state.sourceLayouts.end();) {
        const Source* s = currentSource(sources, it->first);
        // The `max` stops a negative stored count from turning into a huge `std::size_t`: -1 is
        // compared as 0.
        const bool keep = s != nullptr && s->connection == it->second.connection &&
                          s->format.labels.size() == static_cast<std::size_t>(std::max(it->second.channels, 0));
        it = keep ? std::next(it) : state.sourceLayouts.erase(it);
    }
}

std::string formatState(RoomState& state, const std::vector<std::string>& f, const Source& source,
                        const std::string& connection, const std::string& registeredId) {
    // Identity is tested before shape, so a foreign connection gets a refusal even for a malformed
    // report.
    if (registeredId != source.id || source.connection != connection) return errRefused;
    if (f.size() != 8) return errInvalid;
    const std::vector<std::string>& labels = source.format.labels;
    std::uint64_t channels = 0, format = 0, generation = 0, requestId = 0, result = 0, epoch = 0;
    if (!boundedNumber(f[2], 64, channels) || !remoteChannelCount(channels) || channels != labels.size())
        return errInvalid;
    // The 64-bit bound lets large numbers through; `validLayoutFormat` narrows them to 0..7, which
    // keeps the later cast lossless.
    if (!boundedNumber(f[3], maxRequestId, format) || !validLayoutFormat(format, channels)) return errInvalid;
    if (!boundedNumber(f[4], maxGeneration, generation) || generation < 1) return errInvalid;
    if (!unsignedOrdinal(f[5], requestId) || !boundedNumber(f[6], 2, result)) return errInvalid;
    // Request id 0 acknowledges nothing and needs result 0 and epoch "-". Any other id needs
    // result 1 or 2 and a numeric epoch: id 5, result 1, epoch 12 passes, while id 5 with result 0
    // is invalid.
    if (requestId == 0 ? (result != 0 || f[7] != "-") : (result == 0 || !unsignedOrdinal(f[7], epoch)))
        return errInvalid;
    if (format != 0 && !labelsFormFormat(labels, format)) return errInvalid;

    // The first report creates the record here, after all fields have passed. Later reports
    // overwrite the four layout fields and leave the request fields as they are.
    SourceLayout& layout = state.sourceLayouts[source.id];
    layout.connection = connection;
    layout.channels = static_cast<std::int32_t>(channels);
    layout.format = static_cast<std::int32_t>(format);
    layout.generation = static_cast<std::int32_t>(generation);
    // Just the request still queued, under the current epoch, can be settled. A late answer to an
    // older id updates the layout, but the queued request is sent again below.
    if (layout.requestStatus == queued && requestId == layout.requestId && f[7] == state.resetAuthorityEpoch) {
        const auto requested = static_cast<std::uint64_t>(std::max(layout.requestedFormat, 0));
        // A host that already lays the bus out as the requested row settles the request as well.
        const bool formatHolds = format == requested || (format == 0 && labelsFormFormat(labels, requested));
        // The generation must have reached the one the request was made for: a request for
        // generation 5 answered with result 1 at generation 4 ends as refused.
        const bool applied =
            result == 1 && formatHolds && static_cast<std::int64_t>(generation) >= layout.requestedGeneration;
        layout.requestStatus = applied ? "applied" : "refused";
    }
    if (layout.requestStatus != queued) return noRequest;
    return "FORMAT\t" + decimalText(layout.requestId) + "\t" + std::to_string(layout.requestedFormat) + "\t" +
           std::to_string(layout.requestedGeneration) + "\t" + state.resetAuthorityEpoch + "\n";
}

std::string formatSet(RoomState& state, const std::vector<std::string>& f, const Source& source, SourceLayout& layout,
                      const std::string& registeredId) {
    if (!registeredId.empty()) return errRefused;
    std::uint64_t generation = 0, format = 0;
    if (f.size() != 5 || !boundedNumber(f[2], maxGeneration, generation) || generation < 1 ||
        !boundedNumber(f[3], maxRequestId, format) || !validLayoutFormat(format, source.format.labels.size()))
        return errInvalid;
    // The client names the generation it last read. If it read 7 and the publisher has since
    // reported 8, the change is turned away instead of being applied to a layout the client has
    // not seen.
    if (f[4] != state.resetAuthorityEpoch || generation != static_cast<std::uint64_t>(std::max(layout.generation, 0)))
        return errUnavailable;
    if (layout.requestStatus == queued) return errBusy;
    // Tested before the increment, because a wrap would give id 0, which reports use for "nothing
    // to acknowledge".
    if (state.nextLayoutRequest == maxRequestId) return errUnavailable;
    layout.requestId = ++state.nextLayoutRequest;
    layout.requestedFormat = static_cast<std::int32_t>(format);
    layout.requestedGeneration = static_cast<std::int32_t>(generation);
    layout.requestStatus = queued;
    return layoutJson(source.id, layout, state.resetAuthorityEpoch);
}

std::string withoutNewline(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}
} // namespace

bool validLayoutFormat(std::uint64_t format, std::uint64_t channels) {
    if (format == 0) return true;
    if (format > 7) return false;
    const InputBusFormatRow* row = inputBusFormatRow(static_cast<InputBusFormat>(format));
    return row != nullptr && row->channels == channels;
}

std::string layoutSelection(const std::string& sourceId, const SourceLayout& layout) {
    return sourceId + "=" + std::to_string(layout.generation) + ":" + layout.connection;
}

std::string layoutJson(const std::string& sourceId, const SourceLayout& layout, const std::string& authorityEpoch) {
    std::string out = "{\"sourceId\":" + escaped(sourceId);
    out += ",\"authorityEpoch\":" + escaped(authorityEpoch);
    out += ",\"channels\":" + std::to_string(layout.channels);
    out += ",\"format\":" + std::to_string(layout.format);
    out += ",\"generation\":" + std::to_string(layout.generation);
    // Written as a string because ids can pass 2^53, beyond which JSON readers that use doubles
    // lose digits.
    out += ",\"requestId\":\"" + decimalText(layout.requestId) + "\"";
    out += ",\"requestedFormat\":" + std::to_string(layout.requestedFormat);
    out += ",\"requestStatus\":" + escaped(layout.requestStatus);
    out += ",\"selection\":" + escaped(layoutSelection(sourceId, layout)) + "}\n";
    return out;
}

std::string layoutCommand(RoomState& state, const std::vector<std::string>& f, const std::string& connection,
                          const std::string& registeredId) {
    const std::vector<Source>& sources = state.authority.sources();
    pruneLayouts(state, sources);
    if (f.size() < 2) return errInvalid;
    const Source* source = currentSource(sources, f[1]);
    if (source == nullptr) return errMissing;
    // Reports branch off before the record lookup, since a source's first report has no record
    // yet.
    if (f[0] == "FORMATSTATE") return formatState(state, f, *source, connection, registeredId);

    const auto it = state.sourceLayouts.find(source->id);
    if (it == state.sourceLayouts.end() || !source->active || it->second.connection != source->connection)
        return errUnavailable;
    if (f[0] == "FORMATGET")
        return f.size() == 2 ? layoutJson(source->id, it->second, state.resetAuthorityEpoch) : errInvalid;
    if (f[0] == "FORMATSET") return formatSet(state, f, *source, it->second, registeredId);
    return errInvalid;
}

std::string groupLayoutCommand(RoomState& state, const std::vector<std::string>& f, const std::string& registeredId) {
    const bool change = f[0] == "FORMATGROUPSET";
    if (change) {
        if (f.size() != 5) return errInvalid;
        if (!registeredId.empty()) return errRefused;
    } else if (f.size() != 2) {
        return errInvalid;
    }
    const std::vector<Source>& sources = state.authority.sources();
    // The records a group reads must describe the sources as they are now.
    pruneLayouts(state, sources);
    const auto& groups = state.authority.groups();
    const auto group =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id == f[1] && !g.onlineIds.empty(); });
    if (group == groups.end()) return errMissing;
    const std::size_t channels = group->labels.size();
    if (!remoteChannelCount(channels)) return errUnavailable;

    std::vector<const Source*> members;
    // Members are matched by room and stem name. A stem with another channel count is left out and
    // does not fail the group.
    for (const auto& s : sources)
        if (s.active && s.effectiveRole == Role::Stem && s.roomId == group->roomId && s.stemName == group->name &&
            s.format.labels.size() == channels)
            members.push_back(&s);
    if (members.empty()) return errUnavailable;
    // Sorting by id makes the selection text independent of the order of the source list; a change
    // is compared with it as plain text.
    std::sort(members.begin(), members.end(), [](const Source* a, const Source* b) { return a->id < b->id; });
    // These pointers go into the map and stay usable because nothing below adds or removes a
    // record.
    std::vector<SourceLayout*> layouts;
    for (const Source* m : members) {
        const auto it = state.sourceLayouts.find(m->id);
        if (it == state.sourceLayouts.end() || it->second.connection != m->connection ||
            it->second.channels != static_cast<std::int32_t>(channels))
            return errUnavailable;
        layouts.push_back(&it->second);
    }
    std::string selection;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) selection.push_back(',');
        selection += layoutSelection(members[i]->id, *layouts[i]);
    }

    if (change) {
        std::uint64_t format = 0;
        if (!boundedNumber(f[3], maxRequestId, format) || !validLayoutFormat(format, channels)) return errInvalid;
        // Ids for the whole group are checked at once: with 2 ids left and 3 members, no member is
        // queued.
        if (f[2] != state.resetAuthorityEpoch || f[4] != selection ||
            maxRequestId - state.nextLayoutRequest < members.size())
            return errUnavailable;
        // A pass of its own, so one busy member stops the change before the loop below has written
        // to another.
        for (const SourceLayout* l : layouts)
            if (l->requestStatus == queued) return errBusy;
        for (SourceLayout* l : layouts) {
            l->requestId = ++state.nextLayoutRequest;
            l->requestedFormat = static_cast<std::int32_t>(format);
            l->requestedGeneration = l->generation;
            l->requestStatus = queued;
        }
    }

    std::string out = "{\"groupId\":" + escaped(group->id);
    out += ",\"authorityEpoch\":" + escaped(state.resetAuthorityEpoch);
    out += ",\"selection\":" + escaped(selection);
    out += ",\"members\":[";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out.push_back(',');
        out += withoutNewline(layoutJson(members[i]->id, *layouts[i], state.resetAuthorityEpoch));
    }
    out += "]}\n";
    return out;
}

} // namespace kirvo

/*
 * Turns JSON listings into Source entries and works out the status word of a master that delivers
 * no PCM. authoritySources reads one state object into a master, stems and groups, while
 * loopbackSources reads one room's two lists into masters and groups. Both use the same helpers
 * for ids, labels and rates, and an entry that fails a check is left out without spoiling the
 * others. Nothing is kept between calls, and both results are unsorted until the caller runs
 * sortByUid.
 */
#include "room/RoomSources.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "limits/CoreLimits.h"
#include "limits/Labels.h"

namespace kirvo::room {
namespace {

// The two escaped bytes are the UTF-8 form of the middle dot, so the name does not depend on the
// encoding of the source file. A hex escape swallows any hex digit that follows, so the space
// after it also ends the escape.
constexpr std::string_view namePrefix = "Zadudiv \xC2\xB7 ";
constexpr std::string_view nameSeparator = " \xC2\xB7 ";

/// The pieces joined (one allocation; GCC 12 misreads chains of operator+ as out of bounds).
std::string concat(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const auto piece : pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (const auto piece : pieces) text.append(piece);
    return text;
}

// A view and not a copy: the vector must outlive whatever reads through it.
std::string_view bytesView(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// An id of 1 to 128 bytes.
std::optional<std::string_view> sourceId(const JsonObject& entry) {
    const auto id = textAt(entry, "id");
    if (!id || id->empty() || id->size() > limits::kMaxSourceIdBytes) return std::nullopt;
    return id;
}

/// A non-empty list of texts.
bool hasOnlineMembers(const JsonObject& group) {
    const auto online = listAt(group, "onlineIds");
    // A group with nobody online is not listed at all.
    if (!online || online->size() == 0) return false;
    for (const auto value : *online) {
        if (!value.string()) return false;
    }
    return true;
}

// Made by channels() only when both the labels and the rate pass, so the default rate of 0 does
// not reach a Source.
struct Channels {
    std::vector<std::string> labels;
    double rate = 0;
};

std::optional<Channels> channels(const JsonObject& entry) {
    auto labelList = labels(entry.find("labels"));
    const auto hz = rate(entry.find("sampleRate"));
    if (!labelList || !hz) return std::nullopt;
    return Channels{std::move(*labelList), *hz};
}

// Sets what every kind of source has. roomId, groupId, stemName and room keep their defaults, and
// the caller fills in those its list provides.
Source makeSource(std::string uid, std::string_view id, bool isGroup, bool shared, std::string name, Channels ch) {
    Source source;
    source.uid = std::move(uid);
    source.id = std::string(id);
    source.isGroup = isGroup;
    source.shared = shared;
    source.name = std::move(name);
    source.labels = std::move(ch.labels);
    source.rate = ch.rate;
    return source;
}

// A key that is absent or not a text leaves the field empty; it does not refuse the entry.
std::optional<std::string> optionalText(const JsonObject& entry, std::string_view key) {
    const auto text = textAt(entry, key);
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

/// A group entry of either list: online members, an id, a non-empty name, labels and rate.
struct GroupEntry {
    // Both views point into the parsed document, so an entry must be used up while that document
    // lives; makeSource and concat copy them.
    std::string_view id;
    std::string_view name;
    Channels channels;
};
std::optional<GroupEntry> groupEntry(const JsonObject& group) {
    if (!hasOnlineMembers(group)) return std::nullopt;
    const auto id = sourceId(group);
    const auto name = textAt(group, "name");
    if (!id || !name || name->empty()) return std::nullopt;
    auto ch = channels(group);
    if (!ch) return std::nullopt;
    return GroupEntry{*id, *name, std::move(*ch)};
}

/// The active entries of a list of objects.
template <class Visit>
void forEachObject(const JsonArray& list, Visit&& visit) {
    for (const auto value : list) {
        if (const auto entry = value.object()) visit(*entry);
    }
}

} // namespace

// Takes the result of find() directly, so an absent key needs no test at the call.
std::optional<std::vector<std::string>> labels(const std::optional<JsonValue>& value) {
    if (!value) return std::nullopt;
    const auto list = value->array();
    // The count is checked before any text is copied, which bounds the work for an overlong list.
    if (!list || list->size() < 1 || list->size() > maxSourceLabels) return std::nullopt;
    std::vector<std::string> out;
    for (const auto item : *list) {
        const auto text = item.string();
        if (!text) return std::nullopt;
        out.emplace_back(*text);
    }
    // The texts are judged together, after the loop, because distinctness is a rule of the whole
    // list.
    if (limits::labelListFault(out, {.utf8 = true, .plainText = false}) != limits::LabelFault::None)
        return std::nullopt;
    return out;
}

std::optional<double> rate(const std::optional<JsonValue>& value) {
    if (!value) return std::nullopt;
    const auto hz = value->number();
    if (!hz || !limits::isSupportedSampleRate(*hz)) return std::nullopt;
    return hz;
}

std::optional<std::vector<Source>> authoritySources(std::string_view line) {
    const auto document = parseObject(line);
    if (!document) return std::nullopt;
    const auto root = document->root();
    const auto masterId = textAt(root, "masterId");
    const auto entries = listAt(root, "sources");
    const auto groups = listAt(root, "groups");
    // A fault at this level yields nothing, which sends RerovevRoomClient::sources() on to the
    // loopback rooms. Two empty lists are a valid answer and do not.
    if (!masterId || !entries || !groups || !allObjects(*entries) || !allObjects(*groups)) return std::nullopt;

    std::vector<Source> sources;
    // A uid is the prefix, "shared|", a kind letter and the id: a stem "a1" ends in "shared|s|a1".
    // The letter keeps a stem and a group with the same id apart.
    const auto shared = concat({RerovevRoomClient::prefix, "shared|"});
    forEachObject(*entries, [&](const JsonObject& entry) {
        const auto id = sourceId(entry);
        // An empty masterId matches no entry, since sourceId refuses empty ids. An absent "active"
        // differs from true, so it counts as inactive.
        if (!id || *id != *masterId || flagAt(entry, "active") != true) return;
        auto ch = channels(entry);
        if (!ch) return;
        auto source =
            makeSource(concat({shared, "m|", *id}), *id, false, true, concat({namePrefix, "Master"}), std::move(*ch));
        source.roomId = optionalText(entry, "roomId");
        sources.push_back(std::move(source));
    });
    forEachObject(*entries, [&](const JsonObject& entry) {
        const auto id = sourceId(entry);
        // The master is skipped whatever its role says, so no entry is listed both as master and
        // as stem. An entry without an id passes this test and falls at the next one.
        if (textAt(entry, "id") == masterId) return;
        const auto stemName = textAt(entry, "stemName");
        if (!id || flagAt(entry, "active") != true || textAt(entry, "effectiveRole") != "Stem" || !stemName ||
            stemName->empty() || stemName->size() > maxStemNameBytes)
            return;
        auto ch = channels(entry);
        if (!ch) return;
        auto source = makeSource(concat({shared, "s|", *id}), *id, false, true,
                                 concat({namePrefix, *stemName, nameSeparator, "stem"}), std::move(*ch));
        source.groupId = optionalText(entry, "groupId");
        source.roomId = optionalText(entry, "roomId");
        sources.push_back(std::move(source));
    });
    forEachObject(*groups, [&](const JsonObject& group) {
        auto entry = groupEntry(group);
        if (!entry) return;
        auto source = makeSource(concat({shared, "g|", entry->id}), entry->id, true, true,
                                 concat({namePrefix, entry->name, nameSeparator, "group"}), std::move(entry->channels));
        source.roomId = optionalText(group, "roomId");
        // For a group, stemName carries the bare group name, without the prefix and suffix of the
        // display name.
        source.stemName = std::string(entry->name);
        sources.push_back(std::move(source));
    });
    return sources;
}

// Differs from the shared list in that there is no masterId: every active entry whose effective
// role is "Master" is taken, and stems are not listed.
std::vector<Source> loopbackSources(const RerovevRoomClient::Room& room,
                                    const std::optional<std::vector<std::uint8_t>>& sourcesBody,
                                    const std::optional<std::vector<std::uint8_t>>& groupsBody) {
    std::vector<Source> sources;
    // The room's file name is part of the uid, so the same id in two rooms gives two uids.
    const auto base = concat({RerovevRoomClient::prefix, room.fileName});
    // The process id tells apart the masters of several rooms, which would otherwise all carry the
    // same name.
    const auto host = concat({nameSeparator, "host ", std::to_string(room.pid)});
    const auto objects = [](const std::optional<std::vector<std::uint8_t>>& body) -> std::optional<ParsedList> {
        if (!body) return std::nullopt;
        auto parsed = parseList(bytesView(*body));
        if (!parsed || !allObjects(parsed->list)) return std::nullopt;
        return parsed;
    };
    // The parsed list has to stay alive through the visit, because the ids and names read from it
    // are views into its document.
    if (const auto list = objects(sourcesBody)) {
        forEachObject(list->list, [&](const JsonObject& entry) {
            const auto id = sourceId(entry);
            if (!id || flagAt(entry, "active") != true || textAt(entry, "effectiveRole") != "Master") return;
            auto ch = channels(entry);
            if (!ch) return;
            auto source = makeSource(concat({base, "|m|", *id}), *id, false, false,
                                     concat({namePrefix, "Master", host}), std::move(*ch));
            source.room = room;
            sources.push_back(std::move(source));
        });
    }
    // Handled independently of the first list, so a bad "/sources" body does not hide the room's
    // groups.
    if (const auto list = objects(groupsBody)) {
        forEachObject(list->list, [&](const JsonObject& group) {
            auto entry = groupEntry(group);
            if (!entry) return;
            auto source = makeSource(concat({base, "|g|", entry->id}), entry->id, true, false,
                                     concat({namePrefix, entry->name, host}), std::move(entry->channels));
            source.room = room;
            sources.push_back(std::move(source));
        });
    }
    return sources;
}

void sortByUid(std::vector<Source>& sources) {
    // Among shared sources the kind letter decides first: groups ("g") come before the master
    // ("m") and stems ("s") last, whatever the order they were built in.
    std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.uid < b.uid; });
}

std::optional<std::string> masterStatus(std::string_view line, const Source& source) {
    const auto document = parseObject(line);
    if (!document) return std::nullopt;
    const auto root = document->root();
    const auto masterId = textAt(root, "masterId");
    const auto entries = listAt(root, "sources");
    if (!masterId || !entries || !allObjects(*entries)) return std::nullopt;

    bool masterActive = false;
    // Both counters cover active entries of the room "local" only, while the master may be in any
    // room.
    std::size_t localActive = 0, localPreferStem = 0;
    forEachObject(*entries, [&](const JsonObject& entry) {
        if (flagAt(entry, "active") != true) return;
        if (textAt(entry, "id") == masterId) masterActive = true;
        if (textAt(entry, "roomId") != "local") return;
        ++localActive;
        if (textAt(entry, "preferredRole") == "Stem") ++localPreferStem;
    });
    // The order of these tests matters. This source being the active master wins; any other named
    // master, or this one while inactive, means "offline"; the counters decide only when masterId
    // is empty.
    if (*masterId == source.id && masterActive) return "idle";
    if (!masterId->empty()) return "offline";
    // Two active local entries that both prefer "Stem" give 2 == 2 and "master-missing"; if one
    // prefers something else, 1 == 2 fails. The first test keeps 0 == 0 from passing when no local
    // entry is active.
    if (localActive > 0 && localPreferStem == localActive) return "master-missing";
    return "offline";
}

} // namespace kirvo::room

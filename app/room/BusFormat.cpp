// Bus-format control: the decoder of the authority's member and group objects, and the read,
// request and follow-up exchanges of a change.

#include <algorithm>
#include <string>

#include "room/PcmTiming.h"
#include "room/RerovevRoomClient.h"
#include "room/RoomJson.h"
#include "room/WireText.h"

namespace kirvo {
namespace {

using Client = RerovevRoomClient;
using Control = Client::BusFormatControl;
using Member = Client::BusFormatMember;
using Outcome = Client::BusFormatOutcome;
using room::JsonObject;

constexpr std::size_t maxReplyBytes = 16'384;
constexpr std::size_t maxSelectionBytes = 8'192;
constexpr std::size_t maxMembers = 16;
constexpr std::int64_t maxGeneration = 2'147'483'647;
// Put before a member's sourceId, this gives the uid under which the member is checked and
// followed as a single source.
constexpr std::string_view stemUidPrefix = "kirvo:connect:shared|s|";

// These are the channel counts for which validBusFormat knows formats other than 0.
bool busChannels(std::int64_t channels) {
    return channels == 8 || channels == 10 || channels == 14;
}

/// A typed member: required keys present with their type, optional ones missing or null.
std::optional<Member> decodeMember(const JsonObject& object) {
    Member m;
    const auto text = [&](std::string_view key, std::string& out) {
        return room::readInto(object, key, out, room::textAt);
    };
    const auto integer = [&](std::string_view key, std::int64_t& out) {
        return room::readInto(object, key, out, room::integerAt<std::int64_t>);
    };
    if (!text("sourceId", m.sourceId) || !text("authorityEpoch", m.authorityEpoch) ||
        !integer("channels", m.channels) || !integer("format", m.format) || !integer("generation", m.generation) ||
        !text("requestId", m.requestId) || !text("requestStatus", m.requestStatus))
        return std::nullopt;
    // A missing or null selection or requestedFormat is accepted and leaves the field as it was,
    // but a value of the wrong type rejects the whole member.
    if (const auto value = object.find("selection"); value && !value->isNull()) {
        const auto selection = value->string();
        if (!selection) return std::nullopt;
        m.selection = std::string(*selection);
    }
    if (const auto value = object.find("requestedFormat"); value && !value->isNull()) {
        m.requestedFormat = value->integer<std::int64_t>();
        if (!m.requestedFormat) return std::nullopt;
    }
    return m;
}

// The selection of a group is sent back as one field of a TAB-separated command line, so a TAB or
// a line break inside it would shift the fields or end the command early.
bool selectionText(std::string_view text) {
    return !text.empty() && text.size() <= maxSelectionBytes && text.find_first_of("\t\n\r") == std::string_view::npos;
}

bool memberPasses(const Member& m, const Control& control, std::int64_t channels) {
    const bool statusKnown = m.requestStatus == "none" || m.requestStatus == "queued" || m.requestStatus == "applied" ||
                             m.requestStatus == "refused";
    // Every member must carry the epoch and channel count of the whole set. The last condition
    // ties the two request fields together: id "0" goes with status "none" and with no other, so
    // "0" with "queued" fails, and so does "7" with "none".
    return m.authorityEpoch == control.authorityEpoch && m.channels == channels && m.generation >= 1 &&
           m.generation <= maxGeneration && Client::validBusFormat(m.format, channels) &&
           (!m.requestedFormat || Client::validBusFormat(*m.requestedFormat, channels)) &&
           Client::sharedWireRoute(std::string(stemUidPrefix) + m.sourceId).has_value() &&
           room::canonicalUnsignedDecimal(m.requestId).has_value() && statusKnown &&
           (m.requestId == "0") == (m.requestStatus == "none");
}

// The views point into control.members, so they must not be used after those members change or are
// destroyed.
std::vector<std::string_view> sourceIds(const Control& control) {
    std::vector<std::string_view> ids;
    for (const auto& m : control.members) ids.push_back(m.sourceId);
    return ids;
}

/// Same epoch, selection and members (in order) as `control`.
bool sameSet(const Control& answer, const Control& control) {
    // Formats and request fields are not compared, so they may change between two reads of the
    // same set. For a single source the selection is its generation, so there a new generation
    // does make the sets differ.
    return answer.authorityEpoch == control.authorityEpoch && answer.selection == control.selection &&
           sourceIds(answer) == sourceIds(control);
}

// A failed exchange and a reply that does not decode for uid both give nothing, so callers cannot
// tell them apart.
std::optional<Control> exchange(const std::string& directory, const std::string& command, std::string_view uid) {
    const auto reply = Client::authority(command, directory, Client::maxReplyPayloadBytes);
    if (!reply) return std::nullopt;
    return Client::decodeBusFormatReply(reply->line, uid);
}

} // namespace

bool Client::BusFormatMember::confirms(std::int64_t wanted) const {
    // A requestedFormat, when present, must equal the wanted one, and then a format of 0 is
    // accepted too. For wanted 3, requested 3 with format 0 confirms, but format 0 without a
    // requestedFormat does not, and requested 4 fails whatever the format.
    if (requestedFormat && *requestedFormat != wanted) return false;
    return format == wanted || (requestedFormat && format == 0);
}

std::string_view Client::busFormatOutcomeText(BusFormatOutcome outcome) {
    switch (outcome) {
    case Outcome::pending:
        return "pending";
    case Outcome::applied:
        return "applied";
    case Outcome::refused:
        return "refused";
    case Outcome::unconfirmed:
        break;
    }
    return "unconfirmed";
}

std::optional<Client::BusFormatOutcome> Client::busFormatOutcome(std::string_view text) {
    // Tries the text of each outcome, so the spellings stay in busFormatOutcomeText alone. An
    // unknown text gives nothing rather than unconfirmed.
    for (const auto outcome : {Outcome::pending, Outcome::applied, Outcome::refused, Outcome::unconfirmed}) {
        if (busFormatOutcomeText(outcome) == text) return outcome;
    }
    return std::nullopt;
}

bool Client::validBusFormat(std::int64_t format, std::int64_t channels) {
    // Format 0 passes for every channel count, even one the switch does not list. The others
    // belong to one count each: 3 is valid with 10 channels but not with 8.
    if (format == 0) return true;
    switch (channels) {
    case 8:
        return format == 1 || format == 2;
    case 10:
        return format == 3 || format == 4;
    case 14:
        return format == 5 || format == 6;
    default:
        return false;
    }
}

// Works in two stages: the route's kind decides how the object is read, then both kinds go through
// the same checks as a set. One bad member rejects the whole reply, so a caller never gets a
// partial control.
std::optional<Client::BusFormatControl> Client::decodeBusFormatReply(std::string_view reply, std::string_view uid) {
    const auto route = sharedWireRoute(uid);
    if (!route || reply.size() > maxReplyBytes) return std::nullopt;
    const auto document = room::parseObject(reply);
    if (!document) return std::nullopt;
    const auto object = document->root();
    Control control{std::string(uid), {}, {}, {}};
    if (route->kind == 'g') {
        const auto groupId = room::textAt(object, "groupId");
        const auto epoch = room::textAt(object, "authorityEpoch");
        const auto selection = room::textAt(object, "selection");
        const auto members = room::listAt(object, "members");
        // A missing groupId compares unequal to the route's id, so this one test covers both an
        // absent group and a different one.
        if (groupId != route->id || !epoch || !selection || !members || !selectionText(*selection)) return std::nullopt;
        control.authorityEpoch = *epoch;
        control.selection = *selection;
        for (const auto value : *members) {
            // Tested before the next member is added, so 16 members pass and a seventeenth rejects
            // the reply.
            if (control.members.size() == maxMembers) return std::nullopt;
            const auto memberObject = value.object();
            if (!memberObject) return std::nullopt;
            auto member = decodeMember(*memberObject);
            if (!member) return std::nullopt;
            control.members.push_back(std::move(*member));
        }
    } else {
        auto member = decodeMember(object);
        if (!member || member->sourceId != route->id) return std::nullopt;
        control.authorityEpoch = member->authorityEpoch;
        // A single source is identified by its generation in place of a group's selection:
        // generation 4 gives "4", which requestBusFormat later sends back. This must be read
        // before the member is moved away.
        control.selection = std::to_string(member->generation);
        control.members.push_back(std::move(*member));
    }
    // The check for an empty list must come before front() is called below.
    if (!room::nonZeroSerial(control.authorityEpoch) || control.members.empty()) return std::nullopt;
    auto ids = sourceIds(control);
    // Sorting brings equal ids side by side for adjacent_find. Only the views are sorted; the
    // members keep their order, which sameSet compares.
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return std::nullopt;
    // The first member sets the channel count that memberPasses then requires of all.
    const std::int64_t channels = control.members.front().channels;
    if (!busChannels(channels)) return std::nullopt;
    for (const auto& member : control.members) {
        if (!memberPasses(member, control, channels)) return std::nullopt;
    }
    return control;
}

std::optional<Client::Source> Client::listedSource(std::string_view uid, const std::string& directory) {
    // Tested before the sources are listed, so a foreign or overlong uid is turned away without
    // that work.
    if (!uid.starts_with(prefix) || uid.size() > maxUidBytes) return std::nullopt;
    for (auto& candidate : sources(directory)) {
        if (candidate.uid == uid) return std::move(candidate);
    }
    return std::nullopt;
}

std::optional<Client::BusFormatControl> Client::busFormatControlOf(const std::string& directory, std::string_view uid) {
    const auto route = sharedWireRoute(uid);
    if (!route) return std::nullopt;
    const auto source = listedSource(uid, directory);
    if (!source) return std::nullopt;
    // The listed source's label count says how many channels to expect. If a member of the reply
    // reports another number, the listing and the reply disagree and nothing is returned.
    const auto channels = static_cast<std::int64_t>(source->labels.size());
    if (!busChannels(channels)) return std::nullopt;
    const auto command = room::joined({route->kind == 'g' ? "FORMATGROUPGET" : "FORMATGET", route->id});
    auto control = exchange(directory, command, uid);
    if (!control) return std::nullopt;
    for (const auto& member : control->members) {
        if (member.channels != channels) return std::nullopt;
    }
    return control;
}

std::optional<Client::BusFormatControl> Client::requestBusFormat(const BusFormatControl& control, std::int64_t format,
                                                                 const std::string& directory) {
    const auto route = sharedWireRoute(control.uid);
    if (!route) return std::nullopt;
    // The state is read again just before the request, and the request is dropped if the epoch,
    // selection or members differ from what the caller holds. The answer must match the same set.
    // Once the command has been sent, an empty result means only that no usable answer came, not
    // that nothing was changed.
    const auto current = busFormatControlOf(directory, control.uid);
    if (!current || !sameSet(*current, control)) return std::nullopt;
    for (const auto& member : current->members) {
        if (!validBusFormat(format, member.channels)) return std::nullopt;
    }
    const std::string number = std::to_string(format);
    // The two commands order their fields differently: the group form sends epoch, format,
    // selection, and the single form sends selection, format, epoch.
    const auto command =
        route->kind == 'g'
            ? room::joined({"FORMATGROUPSET", route->id, control.authorityEpoch, number, control.selection})
            : room::joined({"FORMATSET", route->id, control.selection, number, control.authorityEpoch});
    auto answer = exchange(directory, command, control.uid);
    if (!answer || !sameSet(*answer, control)) return std::nullopt;
    for (const auto& member : answer->members) {
        // Every member must be queued under an id other than "0", because busFormatProgress
        // follows the change by that id. A missing requestedFormat is tolerated, a different one
        // is not.
        if (member.requestStatus != "queued" || member.requestId == "0" ||
            (member.requestedFormat && *member.requestedFormat != format))
            return std::nullopt;
    }
    return answer;
}

// Expects the control returned by requestBusFormat, whose members carry the ids to follow. It
// gives one outcome per member, in the same order, and asks for each member separately even in a
// group, so one failed exchange leaves the other outcomes intact.
std::vector<Client::BusFormatOutcome> Client::busFormatProgress(const BusFormatControl& control, std::int64_t format,
                                                                const std::string& directory) {
    std::vector<Outcome> outcomes;
    for (const auto& followed : control.members) {
        const auto outcome = [&] {
            if (followed.requestStatus != "queued" || followed.requestId == "0") return Outcome::unconfirmed;
            const auto answer = exchange(directory, room::joined({"FORMATGET", followed.sourceId}),
                                         std::string(stemUidPrefix) + followed.sourceId);
            if (!answer || answer->authorityEpoch != control.authorityEpoch || answer->members.empty())
                return Outcome::unconfirmed;
            const auto& member = answer->members.front();
            // With another id the reported status belongs to a different request and says nothing
            // about the one followed here.
            if (member.requestId != followed.requestId) return Outcome::unconfirmed;
            if (member.requestStatus == "queued") return Outcome::pending;
            if (member.requestStatus == "refused") return Outcome::refused;
            // The status alone is not enough: "applied" with a requestedFormat of 4 when 3 was
            // asked for falls through to unconfirmed.
            if (member.requestStatus == "applied" && member.confirms(format)) return Outcome::applied;
            return Outcome::unconfirmed;
        }();
        outcomes.push_back(outcome);
    }
    return outcomes;
}

} // namespace kirvo

// The room commands of a joined room: route reset and bus-format read and change. Each is sent only
// while the page's epoch (and session or selection) still names the joined room, and waits on its
// own deadlines rather than the scoped request's.

#include <algorithm>

#include "lan/LanReplies.h"
#include "lan/receiver/PeerExchange.h"
#include "logic/rerovev-read/RerovevAuthorityRead.h"
#include "lan/receiver/RerovevLanReceiver.h"
#include "room/PcmTiming.h"
#include "limits/Utf8.h"
#include "shell/RouteServices.h"

namespace kirvo {
namespace {

using Client = RerovevRoomClient;

// The separator is written only once the output holds text, so the first field must not be empty;
// the callers here put a command word first. Later empty fields keep their place: {"A", "", "B"}
// gives "A", two tabs, "B".
std::string joinedFields(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& field : fields) {
        if (!out.empty()) out += '\t';
        out += field;
    }
    return out;
}

LanBytes bytesOf(std::string_view text) {
    return LanBytes(text.begin(), text.end());
}

std::string textOf(const LanBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

JsonValue outcomeOnly(const std::string& uid, std::string_view outcome) {
    return JsonValue(JsonValue::Object{{"uid", uid}, {"outcome", outcome}});
}

// The leading six fields shared by FORMATGET and FORMATSET. The master's id, epoch and session
// serial go in even when the route is a group; the route itself is named by the last two, kind and
// id.
std::vector<std::string> busFormatScope(std::string_view word, const RerovevLanInventory& inventory,
                                        const RerovevLanInventory::Route& route) {
    return {std::string(word),       inventory.masterId, inventory.authorityEpoch,
            inventory.sessionSerial, route.kind,         route.id};
}

} // namespace

// Breaking out of the switch for `unknown` makes that word the answer for a value outside the
// enumerators too.
std::string_view RerovevLanReceiver::resetOutcomeText(ResetOutcome outcome) {
    switch (outcome) {
    case ResetOutcome::accepted:
        return routeResetWord::accepted;
    case ResetOutcome::refused:
        return routeResetWord::refused;
    case ResetOutcome::unknown:
        break;
    }
    return routeResetWord::unknown;
}

// Inverts resetOutcomeText by trying its answers, so the two directions cannot drift apart. Text
// that matches no word gives nothing, which differs from the outcome `unknown`.
std::optional<RerovevLanReceiver::ResetOutcome> RerovevLanReceiver::resetOutcome(std::string_view text) {
    for (const auto outcome : {ResetOutcome::accepted, ResetOutcome::refused, ResetOutcome::unknown})
        if (resetOutcomeText(outcome) == text) return outcome;
    return std::nullopt;
}

RerovevLanReceiver::ResetOutcome RerovevLanReceiver::resetRoute(const std::string& uid, const std::string& session,
                                                                const std::string& epoch) const {
    // A copy, so the inventory and route used below stay fixed even if the session changes while
    // this call blocks.
    const auto scope = this->scope();
    if (!scope || !scope->peer) return ResetOutcome::refused;
    const auto found = scope->uids.find(uid);
    if (found == scope->uids.end()) return ResetOutcome::refused;
    const auto& inventory = scope->inventory;
    // A group's reset is not tied to the master's session.
    if (epoch != inventory.authorityEpoch || (found->second.kind == "M" && session != inventory.sessionSerial))
        return ResetOutcome::refused;
    // The checks up to here answer `refused` with nothing sent.
    const auto request = inventory.resetRequest(found->second, session);
    if (!request) return ResetOutcome::refused;
    const auto reply =
        exchange(*scope->peer, bytesOf(*request), RerovevLanPeer::defaultTimeout, resetWait(), *replyClock_);
    // The request may have reached the room although no reply came, so this must not be reported
    // as a refusal.
    if (!reply) return ResetOutcome::unknown;
    return textOf(*reply) == "OK" ? ResetOutcome::accepted : ResetOutcome::refused;
}

std::optional<LanBytes> RerovevLanReceiver::formatReply(LanSessionPeer& peer, const std::vector<std::string>& fields,
                                                        Clock::time_point deadline) const {
    // Several calls can share one deadline: with 300 ms left the wait is 300 ms, with 5 s left it
    // is the reply wait. Once the deadline has passed, nothing is sent.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - replyClock_->now());
    const auto wait = std::min<std::chrono::nanoseconds>(left, replyWait_);
    if (wait <= std::chrono::nanoseconds::zero()) return std::nullopt;
    auto reply = exchange(peer, bytesOf(joinedFields(fields)), scopedReplyWait, wait, *replyClock_);
    // An oversized reply counts as no reply, so callers have a single failure case to handle.
    if (!reply || reply->size() > lan::maxFormatReply) return std::nullopt;
    return reply;
}

JsonValue RerovevLanReceiver::busFormat(const std::vector<std::string>& params) const {
    const std::string uid = params.empty() ? std::string() : params.front();
    // Two params are a read and five are a change; the size check makes the indexing of params
    // further down valid.
    if (params.size() != 2 && params.size() != 5) return outcomeOnly(uid, busFormatWord::unavailable);

    // A change reads first as well, because the current selection and epoch are needed to judge
    // the page's values. Returning nothing from the builder keeps the request from being sent.
    const auto read = scopedRequest(uid, [](const Scope& scope, const RerovevLanInventory::Route& route) {
        if (!canBusFormat(scope.inventory, route)) return std::optional<LanBytes>();
        return std::optional(bytesOf(joinedFields(busFormatScope("FORMATGET", scope.inventory, route))));
    });
    if (!read) return outcomeOnly(uid, busFormatWord::unavailable);
    const auto& inventory = read->scope.inventory;
    const auto control = lan::decodeFormat(read->reply, uid, read->route, inventory.authorityEpoch);
    if (!control) return outcomeOnly(uid, busFormatWord::unavailable);
    const auto channels = static_cast<std::int64_t>(read->route.labels.size());

    if (params.size() == 2) {
        if (params[1] != "get") return outcomeOnly(uid, busFormatWord::refused);
        JsonValue format;
        const auto& members = control->members;
        // A format is reported only when the members agree on it. With no members, or with two
        // that differ, `format` keeps its default value.
        if (!members.empty() && std::all_of(members.begin(), members.end(),
                                            [&members](const auto& m) { return m.format == members.front().format; }))
            format = members.front().format;
        return JsonValue(JsonValue::Object{{"uid", uid},
                                           {"outcome", busFormatWord::ready},
                                           {"epoch", control->authorityEpoch},
                                           {"selection", control->selection},
                                           {"channels", channels},
                                           {"format", std::move(format)},
                                           {"memberCount", static_cast<std::int64_t>(members.size())}});
    }

    const auto format = room::canonicalSignedDecimal(params[4]);
    // The page's epoch and selection must equal those just read, so a change chosen from an
    // outdated view is refused before FORMATSET goes out.
    if (params[1] != "set" || params[2] != control->authorityEpoch || params[3] != control->selection || !format ||
        !Client::validBusFormat(*format, channels))
        return outcomeOnly(uid, busFormatWord::refused);

    auto fields = busFormatScope("FORMATSET", inventory, read->route);
    fields.push_back(std::to_string(*format));
    fields.push_back(control->selection);
    const auto set = formatReply(*read->scope.peer, fields, replyClock_->now() + scopedReplyWait);
    // Silence leaves open whether the room took the change, hence unconfirmed rather than refused.
    if (!set) return outcomeOnly(uid, busFormatWord::unconfirmed);
    // Tested before decoding, since an error text would otherwise fail to decode and be reported
    // as unconfirmed.
    if (textOf(*set).starts_with("ERR ")) return outcomeOnly(uid, busFormatWord::refused);
    const auto queued = lan::decodeFormat(*set, uid, read->route, control->authorityEpoch);
    // The four-iterator form of std::equal also compares lengths, so an added, missing or
    // reordered member makes this false.
    const auto sameMembers = [&control](const Client::BusFormatControl& other) {
        return std::equal(other.members.begin(), other.members.end(), control->members.begin(), control->members.end(),
                          [](const auto& a, const auto& b) { return a.sourceId == b.sourceId; });
    };
    // The request ids polled below come from this reply, so it must describe the same selection
    // and members as the read and show the requested format queued for each.
    if (!queued || queued->selection != control->selection || !sameMembers(*queued) ||
        !busFormatQueued(queued->members, *format))
        return outcomeOnly(uid, busFormatWord::unconfirmed);

    // Runs parallel to queued->members: outcome i belongs to member i.
    std::vector<std::string> outcomes(queued->members.size(), std::string(busFormatWord::pending));
    // One deadline for all members together. At the default waits the call takes at most 1 s for
    // the read, 1 s for the set, 2.5 s here and a last 0.1 s pause: 4.6 s.
    const auto deadline = replyClock_->now() + formatPollWindow;
    while (true) {
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            // An unconfirmed member is asked again like a pending one, as a later reply may still
            // settle it; applied and refused are final.
            if (outcomes[i] != busFormatWord::pending && outcomes[i] != busFormatWord::unconfirmed) continue;
            const auto& member = queued->members[i];
            // The scoped form: the room refuses a status request that does not name its session.
            const auto reply = formatReply(*read->scope.peer,
                                           {"FORMATSTATUS", inventory.masterId, inventory.authorityEpoch,
                                            inventory.sessionSerial, "S", member.sourceId, member.requestId},
                                           deadline);
            outcomes[i] = memberOutcome(reply, member, control->authorityEpoch, *format);
        }
        // Tested before the pause, so a poll that has settled returns at once.
        if (allBusFormatOutcomesSettled(outcomes)) break;
        replyClock_->pause(formatPollPause);
        if (replyClock_->now() >= deadline) break;
    }
    // The window is over and nobody will ask again, so the answer must not leave a member pending.
    for (auto& word : outcomes)
        if (word == busFormatWord::pending) word = busFormatWord::unconfirmed;
    JsonValue::Array members(outcomes.begin(), outcomes.end());
    return JsonValue(JsonValue::Object{
        {"uid", uid}, {"outcome", overallBusFormatOutcome(outcomes)}, {"members", std::move(members)}});
}

std::string RerovevLanReceiver::memberOutcome(const std::optional<LanBytes>& reply,
                                              const RerovevRoomClient::BusFormatMember& member, std::string_view epoch,
                                              std::int64_t format) {
    // A missing, malformed or mismatched reply proves nothing about the change, so it ends as
    // unconfirmed, not refused. The request id check keeps the status of another request from
    // being taken for this one.
    if (!reply || !limits::isWellFormedUtf8(textOf(*reply))) return std::string(busFormatWord::unconfirmed);
    const auto decoded = Client::decodeBusFormatReply(textOf(*reply), lan::sharedStemUid(member.sourceId));
    if (!decoded || decoded->authorityEpoch != epoch || decoded->members.empty() ||
        decoded->members.front().requestId != member.requestId)
        return std::string(busFormatWord::unconfirmed);
    const auto& now = decoded->members.front();
    if (now.requestStatus == "queued") return std::string(busFormatWord::pending);
    // "applied" alone is not enough: the member must also confirm the format that was asked for.
    if (now.requestStatus == "applied")
        return std::string(now.confirms(format) ? busFormatWord::applied : busFormatWord::unconfirmed);
    if (now.requestStatus == "refused") return std::string(busFormatWord::refused);
    return std::string(busFormatWord::unconfirmed);
}

std::optional<LanBytes> RerovevLanReceiver::heal(const std::vector<std::string>& params) const {
    if (params.empty()) return std::nullopt;
    const auto scope = this->scope();
    if (!scope || !scope->peer) return std::nullopt;
    const auto found = scope->uids.find(params.front());
    if (found == scope->uids.end()) return std::nullopt;
    const auto& route = found->second;
    const auto& inventory = scope->inventory;
    if (route.kind != "M" || !inventory.remoteHeal) return std::nullopt;

    // The one heal builder checks the verb and its fields against the shared form of the route.
    std::vector<rerovevAuthorityRead::PageArg> args{lan::sharedRouteUid(route)};
    // Copies the verb, session, epoch and further fields, leaving out the page's uid because the
    // shared form already stands first.
    args.insert(args.end(), params.begin() + 1, params.end());
    const std::string built = rerovevAuthorityRead::rerovevHealCommand(args);
    // A view into `built`, which must therefore outlive it. Without a tab the whole text is the
    // word.
    const auto word = std::string_view(built).substr(0, built.find('\t'));
    // The size check has to precede the reads of params[2] and params[3].
    if (built.empty() || params.size() < 4) return std::nullopt;
    const std::string& session = params[2];
    const std::string& epoch = params[3];
    if (session != inventory.sessionSerial || epoch != inventory.authorityEpoch) return std::nullopt;

    // Only the command word is taken from the built text; the request is put together anew in the
    // scoped form. Epoch precedes session here, the reverse of their order in params.
    std::vector<std::string> fields{std::string(word), route.id, epoch, session, "M", route.id};
    fields.insert(fields.end(), params.begin() + 4, params.end());
    const auto peerTimeout = word == "HEALAPPLY" ? healApplyTimeout : healTimeout;
    // Waiting one second longer than the peer's own timeout lets the peer's deadline fall first: 3
    // + 1 s, or 16 + 1 s for HEALAPPLY.
    const auto reply =
        exchange(*scope->peer, bytesOf(joinedFields(fields)), peerTimeout, peerTimeout + healGrace, *replyClock_);
    if (!reply) return std::nullopt;

    // The session may have ended or the room's epoch moved on during the long wait, so the scope
    // is read again and a reply from the earlier state is dropped.
    const auto now = this->scope();
    if (!now || now->peer != scope->peer || now->inventory.authorityEpoch != inventory.authorityEpoch)
        return std::nullopt;
    const std::string text = textOf(*reply);
    // Checked on the reply as received, before aliasWire sets the source id to the page's alias.
    if (!lan::healReplyNames(text, route.id, session, epoch)) return std::nullopt;
    return aliasWire(text, params.front());
}

} // namespace kirvo

// The scoped request: every read of a joined room goes through it, so that no reply is decoded
// against another room state than the one its request described.

#include "lan/receiver/PeerExchange.h"
#include "lan/receiver/RerovevLanReceiver.h"

namespace kirvo {
namespace {

/// The same route as far as a reply is concerned: a new name alone changes nothing.
bool sameRoute(const RerovevLanInventory::Route& a, const RerovevLanInventory::Route& b) {
    return a.id == b.id && a.sampleRate == b.sampleRate && a.labels == b.labels;
}

} // namespace

std::optional<RerovevLanReceiver::ScopedReply> RerovevLanReceiver::scopedRequest(std::string_view uid,
                                                                                 const RequestMaker& make) const {
    const auto scope = this->scope();
    if (!scope || !scope->peer) return std::nullopt;
    const auto found = scope->uids.find(std::string(uid));
    if (found == scope->uids.end()) return std::nullopt;
    const RerovevLanInventory::Route route = found->second;
    auto bytes = make(*scope, route);
    if (!bytes) return std::nullopt;

    auto reply = exchange(*scope->peer, std::move(*bytes), RerovevLanPeer::defaultTimeout, replyWait_, *replyClock_);
    if (!reply) return std::nullopt;

    const auto now = this->scope();
    if (!now || now->peer != scope->peer || now->inventory.authorityEpoch != scope->inventory.authorityEpoch ||
        now->inventory.sessionSerial != scope->inventory.sessionSerial)
        return std::nullopt;
    const auto current = now->uids.find(std::string(uid));
    if (current == now->uids.end() || !sameRoute(current->second, route)) return std::nullopt;
    return ScopedReply{std::move(*reply), std::move(*scope), route};
}

} // namespace kirvo

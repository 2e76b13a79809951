// The scoped request: every read of a joined room goes through it, so that no reply is decoded
// against another room state than the one its request described.

#include <condition_variable>

#include "lan/receiver/RerovevLanReceiver.h"

namespace kirvo {
namespace {

/// Shared by the waiting caller and the peer's completion: a completion after the caller gave up
/// lands here and is freed with it.
struct ReplySlot {
    std::mutex mutex;
    std::condition_variable done;
    bool completed = false;
    std::optional<LanBytes> reply;
};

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

    const auto slot = std::make_shared<ReplySlot>();
    scope->peer->request(std::move(*bytes), RerovevLanPeer::defaultTimeout, [slot](std::optional<LanBytes> reply) {
        const std::lock_guard guard(slot->mutex);
        slot->reply = std::move(reply);
        slot->completed = true;
        slot->done.notify_all();
    });
    std::optional<LanBytes> reply;
    {
        std::unique_lock wait(slot->mutex);
        if (!slot->done.wait_for(wait, replyWait_, [&slot] { return slot->completed; })) return std::nullopt;
        reply = std::move(slot->reply);
    }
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

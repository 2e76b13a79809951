/*
 * Keeps two secrets as items under one service name: the sender's key, created when first asked
 * for, and the receiver's saved room, held as encoded text. Storage goes through the shared
 * SecretItems object, so this class holds no copy between calls. Local buffers that carried a
 * secret are wiped on each way out of a method.
 */
#include "lan/transport/RerovevLanIdentityStore.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <span>

#include "files/Resources.h"

namespace kirvo {
namespace {

using lan::platform::AddStatus;
using lan::platform::ItemStatus;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Wipes the key bytes a local copy held once it goes out of scope.
struct Wipe {
    // Only a view: the buffer must be declared before the Wipe, so that it is destroyed after it,
    // and must not be resized or moved from in between.
    std::span<std::uint8_t> bytes;
    ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

} // namespace

RerovevLanIdentityStore::RerovevLanIdentityStore(std::string root, std::string_view appId)
    : items_(lan::platform::fileSecretItems(std::move(root), serviceName(appId))) {}

RerovevLanIdentityStore::RerovevLanIdentityStore(std::shared_ptr<lan::platform::SecretItems> items)
    : items_(std::move(items)) {}

std::string RerovevLanIdentityStore::serviceName(std::string_view appId) {
    return std::string(appId.empty() ? std::string_view(applicationId) : appId) + std::string(serviceSuffix);
}

std::optional<RerovevLanIdentityStore::Key> RerovevLanIdentityStore::storedKey(ItemStatus& status) const {
    auto read = items_->read(senderAccount, TlsPsk::keyBytes);
    const Wipe wipe{read.bytes};
    // Passed out separately because an empty result alone does not tell senderKey whether the item
    // is absent, unreadable or of another length.
    status = read.status;
    // Another length is left as it is, never replaced: the user's receivers paired with it.
    if (read.status != ItemStatus::found || read.bytes.size() != TlsPsk::keyBytes) return std::nullopt;
    Key key;
    std::copy(read.bytes.begin(), read.bytes.end(), key.begin());
    return key;
}

std::optional<RerovevLanIdentityStore::Key> RerovevLanIdentityStore::senderKey() const {
    ItemStatus status = ItemStatus::failed;
    // Only a missing item leads on to a new key. A failed read or a key of the wrong length
    // returns nothing here, so a key that may still exist is not replaced.
    if (auto key = storedKey(status); status != ItemStatus::notFound) return key;
    Key fresh;
    const Wipe wipe{fresh};
    if (!items_->fillRandom(fresh)) return std::nullopt;
    switch (items_->addIfAbsent(senderAccount, fresh)) {
    case AddStatus::added:
        // The result is copied out before the destructor of wipe clears fresh.
        return fresh;
    // Another window or process made the key first: theirs is the key.
    case AddStatus::exists:
        // Read again, since fresh was not stored. This can still give nothing, for example if the
        // other key has the wrong length.
        return storedKey(status);
    case AddStatus::failed:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<RerovevLanSavedRoom> RerovevLanIdentityStore::savedRoom() const {
    auto read = items_->read(receiverAccount, RerovevLanSavedRoom::maxTextBytes);
    const Wipe wipe{read.bytes};
    if (read.status != ItemStatus::found) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
    // The text is a view into read.bytes, so it must be decoded before wipe clears them.
    return RerovevLanSavedRoom::decode(text);
}

bool RerovevLanIdentityStore::saveRoom(const RerovevLanSavedRoom& room) const {
    std::string text = room.encode();
    // Runs after replace has returned and before the string frees its memory.
    const Wipe wipe{std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())};
    return items_->replace(receiverAccount, bytesOf(text));
}

bool RerovevLanIdentityStore::removeRoom() const {
    return items_->remove(receiverAccount);
}

} // namespace kirvo

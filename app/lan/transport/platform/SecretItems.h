#pragma once

// The secure item store under the pairing key and the remembered room: named items of bytes in
// one private place per application, with an add that never overwrites, an atomic replace and a
// delete. FileSecretItems keeps them as files; FakeSecretItems (testing/) in memory.
//
// Every operation keeps three outcomes apart: done, absent, and failed (a place or item that is
// not private, a link, an I/O error). A failure never repairs or removes anything.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::lan::platform {

enum class ItemStatus { found, notFound, failed };

struct ItemRead {
    ItemStatus status = ItemStatus::failed;
    /// The item's bytes when found, at most maxBytes + 1 of them: more than maxBytes means the
    /// item is longer.
    std::vector<std::uint8_t> bytes;
};

enum class AddStatus { added, exists, failed };

class SecretItems {
public:
    virtual ~SecretItems() = default;
    virtual ItemRead read(std::string_view account, std::size_t maxBytes) = 0;
    /// Stores the bytes only when no item of that account exists, atomically against other
    /// processes doing the same.
    virtual AddStatus addIfAbsent(std::string_view account, std::span<const std::uint8_t> bytes) = 0;
    /// Stores the bytes in place of any earlier item; true when they are stored.
    virtual bool replace(std::string_view account, std::span<const std::uint8_t> bytes) = 0;
    /// True when no item of that account exists afterwards (an absent one counts).
    virtual bool remove(std::string_view account) = 0;
    /// Fills `out` from the system's secure random source; false when it cannot.
    virtual bool fillRandom(std::span<std::uint8_t> out) = 0;
};

/// Items as files `<root>/<service>/<account>`: the two folders mode 0700 and the items 0600,
/// all owned by the effective user; symbolic links are never followed. Folders are made on the
/// first add or replace (missing parents of `root` too).
std::unique_ptr<SecretItems> fileSecretItems(std::string root, std::string service);

} // namespace kirvo::lan::platform

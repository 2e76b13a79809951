#pragma once

// An in-memory SecretItems for tests: items in a map, with switches that force the states a real
// store reaches only by accident (a locked or broken store, no randomness).

#include <algorithm>
#include <map>
#include <string>

#include "lan/transport/platform/SecretItems.h"

namespace kirvo::lan::testing {

class FakeSecretItems final : public platform::SecretItems {
public:
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> items;
    bool broken = false; ///< every operation fails
    bool randomFails = false;
    std::uint8_t nextRandom = 1; ///< random bytes count up from here
    int adds = 0;                ///< addIfAbsent calls that reached the store

    platform::ItemRead read(std::string_view account, std::size_t maxBytes) override {
        if (broken) return {};
        const auto it = items.find(account);
        if (it == items.end()) return {platform::ItemStatus::notFound, {}};
        const std::size_t n = std::min(it->second.size(), maxBytes + 1);
        return {platform::ItemStatus::found, {it->second.begin(), it->second.begin() + static_cast<long>(n)}};
    }
    platform::AddStatus addIfAbsent(std::string_view account, std::span<const std::uint8_t> bytes) override {
        if (broken) return platform::AddStatus::failed;
        ++adds;
        if (items.contains(account)) return platform::AddStatus::exists;
        items.emplace(std::string(account), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return platform::AddStatus::added;
    }
    bool replace(std::string_view account, std::span<const std::uint8_t> bytes) override {
        if (broken) return false;
        items[std::string(account)] = {bytes.begin(), bytes.end()};
        return true;
    }
    bool remove(std::string_view account) override {
        if (broken) return false;
        if (const auto it = items.find(account); it != items.end()) items.erase(it);
        return true;
    }
    bool fillRandom(std::span<std::uint8_t> out) override {
        if (broken || randomFails) return false;
        for (auto& b : out) b = nextRandom++;
        return true;
    }
};

} // namespace kirvo::lan::testing

/*
 * A take puts the root into a set and returns a lease whose destructor removes it, so dropping the
 * lease frees the root for the next take.
 */
#pragma once

// Leases in memory for tests: one holder per root, or every take refused.

#include <memory>
#include <set>
#include <string>

#include "lan/host/ShareLeases.h"

namespace kirvo::lan::testing {

class FakeShareLeases final : public ShareLeases {
public:
    bool refuseAll = false;

    std::unique_ptr<HeldLease> take(const std::string& root) override {
        if (refuseAll || held_->contains(root)) return nullptr;
        held_->insert(root);
        return std::make_unique<Held>(held_, root);
    }
    bool held(const std::string& root) const { return held_->contains(root); }

private:
    using Roots = std::set<std::string>;
    class Held final : public HeldLease {
    public:
        Held(std::shared_ptr<Roots> roots, std::string root) : roots_(std::move(roots)), root_(std::move(root)) {}
        ~Held() override { roots_->erase(root_); }

    private:
        std::shared_ptr<Roots> roots_;
        std::string root_;
    };
    // Shared with each lease, so one that outlives this object can still erase its root from a
    // living set.
    std::shared_ptr<Roots> held_ = std::make_shared<Roots>();
};

} // namespace kirvo::lan::testing

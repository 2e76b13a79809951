#pragma once

// A scripted ServicePublisher: the test decides how the daemon and each publish answer, and sees
// every record published.

#include <deque>
#include <vector>

#include "lan/host/platform/ServicePublisher.h"

namespace kirvo::lan::testing {

class FakeServicePublisher final : public platform::ServicePublisher {
public:
    struct Record {
        int interfaceIndex;
        std::string name;
        std::string type;
        std::uint16_t port;
        bool operator==(const Record&) const = default;
    };
    /// Shared with the test after the advertiser took ownership.
    struct Script {
        Events events;
        std::deque<Publish> answers; ///< next publish answers; committed once empty
        std::vector<Record> published;
        bool live = false; ///< a record is in place
    };

    explicit FakeServicePublisher(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    void start(Events events) override { script_->events = std::move(events); }
    Publish publish(int interfaceIndex, const std::string& name, std::string_view type, std::uint16_t port) override {
        script_->published.push_back({interfaceIndex, name, std::string(type), port});
        Publish answer = Publish::committed;
        if (!script_->answers.empty()) {
            answer = script_->answers.front();
            script_->answers.pop_front();
        }
        script_->live = answer == Publish::committed;
        return answer;
    }
    void unpublish() override { script_->live = false; }
    std::string alternativeName(const std::string& name) override { return name + "+"; }

private:
    std::shared_ptr<Script> script_;
};

} // namespace kirvo::lan::testing

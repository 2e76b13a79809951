#pragma once

// A scripted ServiceBrowser: the test sees every browse made and feeds each one states and result
// sets through its script.

#include <memory>
#include <optional>
#include <vector>

#include "lan/receiver/platform/ServiceBrowser.h"

namespace kirvo::lan::testing {

class FakeServiceBrowser final : public platform::ServiceBrowser {
public:
    /// One browse, shared with the test after the receiver took the browser.
    struct Script {
        std::string type;
        std::string domain;
        Events events;
        bool started = false;
        bool cancelled = false;
        std::optional<State> onStart; ///< reported from inside start, as a daemon that fails at once

        void state(State s) const { events.state(s); }
        void results(const std::vector<Service>& services) const { events.results(services); }
    };

    explicit FakeServiceBrowser(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    void start(Events events) override {
        script_->events = std::move(events);
        script_->started = true;
        // The report may end the browse and drop this browser: nothing of it is used after.
        if (const auto script = script_; script->onStart) script->state(*script->onStart);
    }
    void cancel() override { script_->cancelled = true; }

    /// A factory recording every browse it makes in `made`.
    static platform::ServiceBrowserFactory factory(std::shared_ptr<std::vector<std::shared_ptr<Script>>> made) {
        return [made](std::string_view type, std::string_view domain) {
            auto script = std::make_shared<Script>();
            script->type = type;
            script->domain = domain;
            made->push_back(script);
            return std::make_unique<FakeServiceBrowser>(script);
        };
    }

private:
    std::shared_ptr<Script> script_;
};

} // namespace kirvo::lan::testing

#pragma once

// The service-discovery daemon as the receiver sees it: a browse for one service type in one
// domain that reports the daemon's state and, after every change, the whole set of services it
// currently sees. AvahiBrowser.h makes the real one (Avahi on a GLib main context);
// testing/FakeServiceBrowser.h a scripted one. Every call and every event happens on the thread
// that runs the browser's loop.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::lan::platform {

class ServiceBrowser {
public:
    enum class State {
        ready,   ///< browsing; results follow
        waiting, ///< no daemon (yet, or any more); whatever was seen is gone
        failed,  ///< given up for good
    };
    /// One service as seen on one interface; the same service on two interfaces is two entries.
    struct Service {
        std::string name;
        std::string type;   ///< as reported
        std::string domain; ///< with its trailing dot ("local.")
        int interfaceIndex = 0;
        bool operator==(const Service&) const = default;
    };
    struct Events {
        std::function<void(State)> state;
        std::function<void(const std::vector<Service>&)> results;
    };

    virtual ~ServiceBrowser() = default;
    /// Starts browsing; events follow, perhaps before this returns.
    virtual void start(Events events) = 0;
    /// Ends the browse; no event follows.
    virtual void cancel() = 0;
};

/// Makes a browser (not started) for `type` in `domain`.
using ServiceBrowserFactory =
    std::function<std::unique_ptr<ServiceBrowser>(std::string_view type, std::string_view domain)>;

} // namespace kirvo::lan::platform

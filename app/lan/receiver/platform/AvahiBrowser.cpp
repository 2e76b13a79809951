#include "lan/receiver/platform/AvahiDiscovery.h"
#include "lan/receiver/platform/AvahiDomain.h"

#include <glib.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-glib/glib-watch.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kirvo::lan::platform {
namespace {

/// The Avahi side of one browse. It outlives its browser when the browser is dropped from inside
/// one of its own events: Avahi's objects are then freed from an idle task of the context, once
/// Avahi's own call has returned.
class Browse {
public:
    Browse(GMainContext* context, std::string type, std::string domain)
        : context_(context), type_(std::move(type)), domain_(withoutRootDot(domain)) {}

    ~Browse() {
        if (reconnect_) {
            g_source_destroy(reconnect_);
            g_source_unref(reconnect_);
        }
        if (browser_) avahi_service_browser_free(browser_);
        if (client_) avahi_client_free(client_);
        if (poll_) avahi_glib_poll_free(poll_);
    }

    void start(ServiceBrowser::Events events) {
        if (poll_) return;
        Dispatch dispatch(this);
        events_ = std::move(events);
        poll_ = avahi_glib_poll_new(context_, G_PRIORITY_DEFAULT);
        connect();
    }

    /// Ends the browse; frees now, or later when an event is in progress.
    static void cancel(Browse* browse) {
        browse->events_ = {};
        if (browse->depth_ == 0) {
            delete browse;
            return;
        }
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer data) -> gboolean {
                delete static_cast<Browse*>(data);
                return G_SOURCE_REMOVE;
            },
            browse, nullptr);
        g_source_attach(idle, browse->context_);
        g_source_unref(idle);
    }

private:
    /// Counts the calls in progress so that a cancel from inside one defers the free.
    struct Dispatch {
        explicit Dispatch(Browse* b) : browse(b) { ++browse->depth_; }
        ~Dispatch() { --browse->depth_; }
        Browse* browse;
    };

    static void onClient(AvahiClient* client, AvahiClientState state, void* self) {
        auto* me = static_cast<Browse*>(self);
        Dispatch dispatch(me);
        // The first report may come from inside avahi_client_new, before client_ is set.
        me->client_ = client;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            me->begin();
            break;
        case AVAHI_CLIENT_CONNECTING:
            me->end();
            me->report(ServiceBrowser::State::waiting);
            break;
        case AVAHI_CLIENT_FAILURE:
            me->end();
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away: a new client waits for it to come back.
                me->report(ServiceBrowser::State::waiting);
                me->reconnectSoon();
            } else {
                me->report(ServiceBrowser::State::failed);
            }
            break;
        }
    }

    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interfaceIndex, AvahiProtocol, AvahiBrowserEvent event,
                         const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* self) {
        auto* me = static_cast<Browse*>(self);
        Dispatch dispatch(me);
        switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE: {
            ServiceBrowser::Service service{name ? name : "", type ? type : "", withRootDot(domain ? domain : ""),
                                            interfaceIndex};
            const auto at = std::find(me->seen_.begin(), me->seen_.end(), service);
            if (event == AVAHI_BROWSER_NEW && at == me->seen_.end())
                me->seen_.push_back(std::move(service));
            else if (event == AVAHI_BROWSER_REMOVE && at != me->seen_.end())
                me->seen_.erase(at);
            else
                break;
            if (me->events_.results) {
                const auto seen = me->seen_;
                me->events_.results(seen);
            }
            break;
        }
        case AVAHI_BROWSER_FAILURE:
            me->end();
            me->report(ServiceBrowser::State::failed);
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
        case AVAHI_BROWSER_ALL_FOR_NOW:
            break;
        }
    }

    /// A client that waits for a daemon (NO_FAIL) and reports its states.
    void connect() {
        int error = 0;
        AvahiClient* client =
            poll_ ? avahi_client_new(avahi_glib_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &Browse::onClient, this, &error)
                  : nullptr;
        // A client that failed to come up is gone, whatever a report from inside the call saw.
        client_ = client;
        if (!client) report(ServiceBrowser::State::failed);
    }

    /// A disconnected client is replaced from an idle task: Avahi cannot free it from inside its
    /// own report.
    void reconnectSoon() {
        if (reconnect_) return;
        reconnect_ = g_idle_source_new();
        g_source_set_callback(
            reconnect_,
            [](gpointer data) -> gboolean {
                auto* me = static_cast<Browse*>(data);
                Dispatch dispatch(me);
                g_source_unref(std::exchange(me->reconnect_, nullptr));
                if (me->client_) avahi_client_free(std::exchange(me->client_, nullptr));
                me->connect();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(reconnect_, context_);
    }

    void begin() {
        if (browser_ || !client_) return;
        browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type_.c_str(), domain_.c_str(),
                                             AvahiLookupFlags(0), &Browse::onBrowse, this);
        report(browser_ ? ServiceBrowser::State::ready : ServiceBrowser::State::failed);
    }

    /// The daemon is gone: so is everything it had seen.
    void end() {
        if (browser_) avahi_service_browser_free(browser_);
        browser_ = nullptr;
        seen_.clear();
    }

    /// Each state once: a replaced client reports "waiting" again.
    void report(ServiceBrowser::State state) {
        if (reported_ == state) return;
        reported_ = state;
        if (events_.state) events_.state(state);
    }

    GMainContext* context_;
    const std::string type_;
    const std::string domain_;
    AvahiGLibPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    ServiceBrowser::Events events_;
    std::vector<ServiceBrowser::Service> seen_;
    std::optional<ServiceBrowser::State> reported_;
    GSource* reconnect_ = nullptr;
    int depth_ = 0;
};

class AvahiBrowser final : public ServiceBrowser {
public:
    AvahiBrowser(GMainContext* context, std::string_view type, std::string_view domain)
        : browse_(new Browse(context, std::string(type), std::string(domain))) {}
    ~AvahiBrowser() override { cancel(); }
    AvahiBrowser(const AvahiBrowser&) = delete;
    AvahiBrowser& operator=(const AvahiBrowser&) = delete;

    void start(Events events) override {
        if (browse_) browse_->start(std::move(events));
    }
    void cancel() override {
        if (browse_) Browse::cancel(std::exchange(browse_, nullptr));
    }

private:
    Browse* browse_;
};

} // namespace

ServiceBrowserFactory avahiBrowsers(GMainContext* context) {
    return [context](std::string_view type, std::string_view domain) -> std::unique_ptr<ServiceBrowser> {
        return std::make_unique<AvahiBrowser>(context, type, domain);
    };
}

} // namespace kirvo::lan::platform

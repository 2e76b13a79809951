#include "lan/receiver/platform/AvahiDiscovery.h"
#include "lan/receiver/platform/AvahiDomain.h"

#include <glib.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-glib/glib-watch.h>

#include <atomic>
#include <list>
#include <string>
#include <variant>

namespace kirvo::lan::platform {
namespace {

using Answer = std::optional<LanIpv4Endpoint>;
using Generation = std::shared_ptr<std::atomic<std::uint64_t>>;

/// One question and where its answer goes; dropped at delivery when a cancel came after it.
struct Question {
    LanEndpoint endpoint;
    EndpointResolver::Resolved done;
    PostAnswer post;
    Generation generation;
    std::uint64_t asked = 0;

    void answer(Answer found) {
        post([done = std::move(done), generation = generation, asked = asked, found] {
            if (generation->load() == asked) done(found);
        });
    }
};

bool localHostName(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    constexpr std::string_view suffix = ".local";
    if (host.size() <= suffix.size()) return false;
    return g_ascii_strcasecmp(std::string(host.substr(host.size() - suffix.size())).c_str(), suffix.data()) == 0;
}

Answer ipv4(const AvahiAddress* address, std::uint16_t port) {
    if (!address || address->proto != AVAHI_PROTO_INET) return std::nullopt;
    return LanIpv4Endpoint{g_ntohl(address->data.ipv4.address), port};
}

/// The Avahi side, used only on the context's thread (and released there last).
class Lookups {
public:
    explicit Lookups(GMainContext* context) {
        poll_ = avahi_glib_poll_new(context, G_PRIORITY_DEFAULT);
        int error = 0;
        // NO_FAIL: the client waits for a daemon that is not running yet.
        if (poll_)
            client_ =
                avahi_client_new(avahi_glib_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &Lookups::onClient, this, &error);
    }
    ~Lookups() {
        for (auto& pending : pending_) free(pending);
        if (client_) avahi_client_free(client_);
        if (poll_) avahi_glib_poll_free(poll_);
    }
    Lookups(const Lookups&) = delete;
    Lookups& operator=(const Lookups&) = delete;

    void ask(Question question) {
        if (disconnected_) reconnect();
        auto& pending = pending_.emplace_back(Pending{std::move(question), nullptr, nullptr, this, {}});
        pending.self = std::prev(pending_.end());
        // Without a running daemon Avahi makes no resolver, which answers none at once.
        if (client_) {
            if (const auto* service = std::get_if<LanServiceEndpoint>(&pending.question.endpoint)) {
                pending.service =
                    avahi_service_resolver_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, service->name.c_str(),
                                               service->type.c_str(), withoutRootDot(service->domain).c_str(),
                                               AVAHI_PROTO_INET, AvahiLookupFlags(0), &Lookups::onService, &pending);
            } else if (const auto* host = std::get_if<LanHostEndpoint>(&pending.question.endpoint)) {
                pending.host =
                    avahi_host_name_resolver_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, host->host.c_str(),
                                                 AVAHI_PROTO_INET, AvahiLookupFlags(0), &Lookups::onHost, &pending);
            }
        }
        if (!pending.service && !pending.host) finish(pending, std::nullopt);
    }

private:
    struct Pending {
        Question question;
        AvahiServiceResolver* service;
        AvahiHostNameResolver* host;
        Lookups* owner;
        std::list<Pending>::iterator self;
    };

    /// NO_FAIL: the client waits for a daemon that is not running yet.
    void connect() {
        int error = 0;
        client_ =
            poll_ ? avahi_client_new(avahi_glib_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &Lookups::onClient, this, &error)
                  : nullptr;
    }

    /// The daemon went away: its lookups end with none, and a new client waits for it to return.
    /// Runs outside Avahi's reports, which cannot free their own client.
    void reconnect() {
        disconnected_ = false;
        while (!pending_.empty()) finish(pending_.front(), std::nullopt);
        if (client_) avahi_client_free(client_);
        connect();
    }

    static void onClient(AvahiClient* client, AvahiClientState state, void* self) {
        auto* me = static_cast<Lookups*>(self);
        // The first report may come from inside avahi_client_new, before client_ is set.
        me->client_ = client;
        if (state == AVAHI_CLIENT_FAILURE) me->disconnected_ = true;
    }

    static void onService(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                          const char*, const char*, const char*, const AvahiAddress* address, std::uint16_t port,
                          AvahiStringList*, AvahiLookupResultFlags, void* data) {
        auto* pending = static_cast<Pending*>(data);
        pending->owner->finish(*pending, event == AVAHI_RESOLVER_FOUND ? ipv4(address, port) : std::nullopt);
    }

    static void onHost(AvahiHostNameResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                       const AvahiAddress* address, AvahiLookupResultFlags, void* data) {
        auto* pending = static_cast<Pending*>(data);
        const auto& host = std::get<LanHostEndpoint>(pending->question.endpoint);
        pending->owner->finish(*pending, event == AVAHI_RESOLVER_FOUND ? ipv4(address, host.port) : std::nullopt);
    }

    // Avahi allows freeing a resolver from inside its own callback.
    static void free(Pending& pending) {
        if (pending.service) avahi_service_resolver_free(pending.service);
        if (pending.host) avahi_host_name_resolver_free(pending.host);
        pending.service = nullptr;
        pending.host = nullptr;
    }

    void finish(Pending& pending, Answer found) {
        free(pending);
        pending.question.answer(found);
        pending_.erase(pending.self);
    }

    AvahiGLibPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    bool disconnected_ = false;
    std::list<Pending> pending_;
};

/// Runs `task` on the thread iterating the context, with the lookups kept alive. Always queued:
/// invoking would run it on the calling thread whenever no thread holds the context (after the
/// main loop has ended, a LAN thread asking would make Avahi calls there).
void onContext(GMainContext* context, std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

class AvahiResolver final : public EndpointResolver {
public:
    AvahiResolver(GMainContext* context, PostAnswer post)
        : context_(context), post_(std::move(post)), lookups_(std::make_shared<Lookups>(context)) {}
    ~AvahiResolver() override {
        // Released on the context's thread, after every question already handed there.
        onContext(context_, [lookups = std::move(lookups_)] {});
    }
    AvahiResolver(const AvahiResolver&) = delete;
    AvahiResolver& operator=(const AvahiResolver&) = delete;

    void resolve(const LanEndpoint& endpoint, Resolved done) override {
        Question question{endpoint, std::move(done), post_, generation_, generation_->load()};
        if (const auto* address = std::get_if<LanIpv4Endpoint>(&endpoint)) return question.answer(*address);
        if (const auto* host = std::get_if<LanHostEndpoint>(&endpoint); host && !localHostName(host->host))
            return question.answer(std::nullopt);
        onContext(context_, [lookups = lookups_, question = std::move(question)]() mutable {
            lookups->ask(std::move(question));
        });
    }

    void cancel() override { generation_->fetch_add(1); }

private:
    GMainContext* context_;
    PostAnswer post_;
    Generation generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<Lookups> lookups_;
};

} // namespace

std::shared_ptr<EndpointResolver> avahiResolver(GMainContext* context, PostAnswer post) {
    return std::make_shared<AvahiResolver>(context, std::move(post));
}

} // namespace kirvo::lan::platform

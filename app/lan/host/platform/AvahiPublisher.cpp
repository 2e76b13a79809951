/*
 * Publishes one service record through an Avahi client that runs on a GLib main context, and turns
 * Avahi's client and group states into the publisher's events. start creates the poll adapter and
 * connect the client; publish then fills an entry group made on first use. When the daemon
 * disconnects, the group is dropped at once and an idle task later replaces the client. The group
 * depends on the client and the client on the poll adapter, so they are released in that order.
 */
#include "lan/host/platform/AvahiPublisher.h"

#include <glib.h>

#include <utility>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-glib/glib-watch.h>

namespace kirvo::lan::platform {
namespace {

class AvahiPublisher final : public ServicePublisher {
public:
    explicit AvahiPublisher(GMainContext* context) : context_(context) {}

    ~AvahiPublisher() override {
        // A queued reconnect holds a pointer to this object, so it is cancelled first. Destroying
        // detaches the source from the context; the unref gives back the reference kept in
        // reconnect_.
        if (reconnect_) {
            g_source_destroy(reconnect_);
            g_source_unref(reconnect_);
        }
        unpublish();
        if (client_) avahi_client_free(client_);
        if (poll_) avahi_glib_poll_free(poll_);
    }

    void start(Events events) override {
        // An existing poll adapter marks the publisher as started, so a second call changes
        // nothing, not even the callbacks.
        if (poll_) return;
        events_ = std::move(events);
        poll_ = avahi_glib_poll_new(context_, G_PRIORITY_DEFAULT);
        connect();
    }

    Publish publish(int interfaceIndex, const std::string& name, std::string_view type, std::uint16_t port) override {
        if (!client_) return Publish::failed;
        if (!group_) group_ = avahi_entry_group_new(client_, &AvahiPublisher::onGroup, this);
        if (!group_) return Publish::failed;
        // Empties a group kept from an earlier publish, so the new service replaces the old record
        // instead of joining it.
        avahi_entry_group_reset(group_);
        // Avahi wants a null-terminated string, which a string_view does not promise.
        const std::string serviceType(type);
        const int added = avahi_entry_group_add_service(group_, interfaceIndex, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                        name.c_str(), serviceType.c_str(), nullptr, nullptr, port,
                                                        static_cast<const char*>(nullptr));
        // Only a clash with a service on this machine shows up here; a clash on the network is
        // reported to onGroup after the commit.
        if (added == AVAHI_ERR_COLLISION) return Publish::collision;
        if (added < 0 || avahi_entry_group_commit(group_) < 0) return Publish::failed;
        return Publish::committed;
    }

    void unpublish() override {
        if (!group_) return;
        avahi_entry_group_free(group_);
        // Cleared so that the next publish creates a new group and a repeated unpublish does
        // nothing.
        group_ = nullptr;
    }

    std::string alternativeName(const std::string& name) override {
        char* next = avahi_alternative_service_name(name.c_str());
        // A null result means Avahi could not allocate the name; a suffix still gives the caller a
        // different one to try.
        if (!next) return name + " #2";
        std::string result(next);
        avahi_free(next);
        return result;
    }

private:
    static void onClient(AvahiClient* client, AvahiClientState state, void* self) {
        auto* me = static_cast<AvahiPublisher*>(self);
        // The first report may come from inside avahi_client_new, before client_ is set.
        me->client_ = client;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            // The advertiser may call publish from inside this report, which needs client_ already
            // set.
            me->report(Daemon::running);
            break;
        case AVAHI_CLIENT_CONNECTING:
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            // The daemon is gone or renaming the host: our record is void until it runs again.
            me->unpublish();
            me->report(Daemon::waiting);
            break;
        case AVAHI_CLIENT_FAILURE:
            // The group belongs to the failed client, so it goes before that client is replaced; a
            // kept group_ would be reused by the next publish.
            me->unpublish();
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away (a restart): a new client waits for it to come back.
                me->report(Daemon::waiting);
                me->reconnectSoon();
            } else {
                me->report(Daemon::failed);
            }
            break;
        }
    }

    /// NO_FAIL: without a daemon the client waits for one.
    void connect() {
        int error = 0;
        AvahiClient* client = poll_ ? avahi_client_new(avahi_glib_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                                       &AvahiPublisher::onClient, this, &error)
                                    : nullptr;
        // A client that failed to come up is gone, whatever a report from inside the call saw.
        client_ = client;
        if (!client) report(Daemon::failed);
    }

    /// A disconnected client is replaced from an idle task: Avahi cannot free it from inside its
    /// own report.
    void reconnectSoon() {
        // One queued task is enough: further requests before it runs are dropped.
        if (reconnect_) return;
        reconnect_ = g_idle_source_new();
        g_source_set_callback(
            reconnect_,
            [](gpointer data) -> gboolean {
                auto* me = static_cast<AvahiPublisher*>(data);
                // Cleared before connect, so a failure reported from inside it can queue another
                // attempt. The context keeps its own reference while this callback runs.
                g_source_unref(std::exchange(me->reconnect_, nullptr));
                if (me->client_) avahi_client_free(std::exchange(me->client_, nullptr));
                me->connect();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(reconnect_, context_);
    }

    static void onGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
        auto* me = static_cast<AvahiPublisher*>(self);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            me->reportGroup(Group::established);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            me->reportGroup(Group::collision);
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            me->reportGroup(Group::failed);
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            // Nothing to pass on: the advertiser enters its registering state from publish's
            // committed result.
            break;
        }
    }

    void report(Daemon state) {
        if (events_.daemon) events_.daemon(state);
    }
    void reportGroup(Group state) {
        if (events_.group) events_.group(state);
    }

    // Borrowed: no reference is taken, so the caller must keep the context alive as long as the
    // publisher.
    GMainContext* context_;
    AvahiGLibPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    // Set only while a reconnect is queued, and holding a reference of its own.
    GSource* reconnect_ = nullptr;
    Events events_;
};

} // namespace

std::unique_ptr<ServicePublisher> avahiPublisher(GMainContext* context) {
    return std::make_unique<AvahiPublisher>(context);
}

} // namespace kirvo::lan::platform

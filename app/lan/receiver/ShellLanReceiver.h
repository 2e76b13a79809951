/*
 * Turns the shell's room commands into calls on one shared receiver and keeps no room state of its
 * own. Reports arrive by value and are moved on, so the adapter holds no callback after a call.
 */
#pragma once

// The receiver as the shell's LAN room commands see it.

#include <memory>

#include "lan/receiver/RerovevLanReceiver.h"
#include "shell/LanServices.h"

namespace kirvo {

class ShellLanReceiver final : public LanReceiver {
public:
    explicit ShellLanReceiver(std::shared_ptr<RerovevLanReceiver> receiver) : receiver_(std::move(receiver)) {}

    JsonValue status() override { return receiver_->status(); }
    void restoreRoom(bool allowLoopback, const std::string& serviceType, Report discovery, Report update) override {
        // The receiver takes the service type last, after both reports, while the shell's
        // interface puts it before them.
        receiver_->restoreRoom(allowLoopback, std::move(discovery), std::move(update), serviceType);
    }
    void browse(const std::string& serviceType, Report discovery) override {
        receiver_->browse(std::move(discovery), serviceType);
    }
    void stopBrowsing(bool force) override { receiver_->stopBrowsing(force); }
    void rerovev(const std::string& discovered, const std::string& key, std::optional<bool> remember,
                 Report update) override {
        receiver_->rerovev(discovered, key, remember, std::move(update));
    }
    // This overload names the room by host and port and adds allowLoopback, which the
    // discovered-room overload lacks.
    void rerovev(const std::string& host, std::int64_t port, const std::string& key, std::optional<bool> remember,
                 bool allowLoopback, Report update) override {
        receiver_->rerovev(host, port, key, remember, allowLoopback, std::move(update));
    }
    void reconnect(Report discovery, Report update) override {
        receiver_->reconnect(std::move(discovery), std::move(update));
    }
    void leave(Report update) override { receiver_->leave(std::move(update)); }
    void stop() override { receiver_->stop(); }

private:
    // Points to a non-const receiver, unlike the read adapters, so commands can call methods that
    // change it.
    std::shared_ptr<RerovevLanReceiver> receiver_;
};

} // namespace kirvo

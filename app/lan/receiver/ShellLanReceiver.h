#pragma once

// The receiver as the shell's LAN room commands see it. Status and discovery are the receiver's
// own; it joins no room yet, so every join and leave answers its current state ("off").

#include <memory>

#include "lan/receiver/RerovevLanReceiver.h"
#include "shell/LanServices.h"

namespace kirvo {

class ShellLanReceiver final : public LanReceiver {
public:
    explicit ShellLanReceiver(std::shared_ptr<RerovevLanReceiver> receiver) : receiver_(std::move(receiver)) {}

    JsonValue status() override { return receiver_->status(); }
    void restoreRoom(bool allowLoopback, const std::string& serviceType, Report discovery, Report update) override;
    void browse(const std::string& serviceType, Report discovery) override;
    void stopBrowsing(bool force) override { receiver_->stopBrowsing(force); }
    void rerovev(const std::string& discovered, const std::string& key, std::optional<bool> remember,
                 Report update) override;
    void rerovev(const std::string& host, std::int64_t port, const std::string& key, std::optional<bool> remember,
                 bool allowLoopback, Report update) override;
    void reconnect(Report discovery, Report update) override;
    void leave(Report update) override { update(receiver_->status()); }
    /// There is no session to end yet.
    void stop() override {}

private:
    std::shared_ptr<RerovevLanReceiver> receiver_;
};

} // namespace kirvo

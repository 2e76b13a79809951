#pragma once

// The joined room's commands as the shell's route commands see them. They block, so the shell
// runs them on its worker pool.

#include <memory>

#include "lan/receiver/RerovevLanReceiver.h"
#include "shell/RouteServices.h"

namespace kirvo {

class ReceiverRouteLan final : public RouteLan {
public:
    explicit ReceiverRouteLan(std::shared_ptr<const RerovevLanReceiver> receiver) : receiver_(std::move(receiver)) {}

    std::string resetRoute(const std::string& uid, const std::string& session, const std::string& epoch) override {
        return std::string(RerovevLanReceiver::resetOutcomeText(receiver_->resetRoute(uid, session, epoch)));
    }
    JsonValue busFormat(const std::vector<std::string>& params) override { return receiver_->busFormat(params); }
    std::optional<std::string> heal(const std::vector<std::string>& params) override {
        const auto reply = receiver_->heal(params);
        if (!reply) return std::nullopt;
        return std::string(reply->begin(), reply->end());
    }

private:
    std::shared_ptr<const RerovevLanReceiver> receiver_;
};

} // namespace kirvo

/*
 * Starts discovery first where a command has a discovery report, then passes the receiver's
 * current status to the update report before returning. The join commands use nothing but that
 * report.
 */
#include "lan/receiver/ShellLanReceiver.h"

namespace kirvo {

void ShellLanReceiver::restoreRoom(bool, const std::string& serviceType, Report discovery, Report update) {
    receiver_->browse(std::move(discovery), serviceType);
    update(receiver_->status());
}

void ShellLanReceiver::browse(const std::string& serviceType, Report discovery) {
    receiver_->browse(std::move(discovery), serviceType);
}

void ShellLanReceiver::rerovev(const std::string&, const std::string&, std::optional<bool>, Report update) {
    update(receiver_->status());
}

void ShellLanReceiver::rerovev(const std::string&, std::int64_t, const std::string&, std::optional<bool>, bool,
                               Report update) {
    update(receiver_->status());
}

void ShellLanReceiver::reconnect(Report discovery, Report update) {
    // No service type is passed, so the choice is left to the receiver.
    receiver_->browse(std::move(discovery));
    update(receiver_->status());
}

} // namespace kirvo

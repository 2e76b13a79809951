/*
 * Adapts ExternalOverlayReceiver to the port interface the host works with. The factory moves the
 * two callbacks into a new adapter and gives its ownership to the caller. It does not call start,
 * which remains a separate step that needs the directory.
 */
#include "host/SocketReceiver.h"

#include "receiver/ExternalOverlayReceiver.h"

namespace kirvo::overlay {

namespace {

class SocketReceiver final : public OverlayReceiverPort {
public:
    SocketReceiver(ExternalOverlayReceiver::DisplayCallback onDisplay,
                   ExternalOverlayReceiver::FrameModeCallback onMode)
        : receiver_(std::move(onDisplay), std::move(onMode)) {}
    bool start(const std::string& directory) override { return receiver_.start(directory); }
    void stop() override { receiver_.stop(); }
    void publishStatus(std::uint8_t status, std::uint64_t source) override { receiver_.publishStatus(status, source); }

private:
    ExternalOverlayReceiver receiver_;
};

} // namespace

ExternalOverlayHost::ReceiverFactory socketReceiverFactory() {
    return [](auto onDisplay, auto onMode) -> std::unique_ptr<OverlayReceiverPort> {
        // The port's virtual destructor lets the owner delete the adapter through the interface
        // pointer.
        return std::make_unique<SocketReceiver>(std::move(onDisplay), std::move(onMode));
    };
}

} // namespace kirvo::overlay

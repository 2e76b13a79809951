#pragma once

// The listener's Advertiser, called on the LAN queue, in front of a RoomAdvertiser that lives on
// the main queue (Avahi runs on the application's main loop). The room advertiser is made there on
// the first advertisement and withdrawn and destroyed there when this adapter goes.

#include <functional>
#include <memory>

#include "input/exec/SerialQueue.h"
#include "lan/LanConnection.h"
#include "lan/host/RoomAdvertiser.h"

namespace kirvo::lan {

class QueuedRoomAdvertiser final : public Advertiser {
public:
    using Make = std::function<std::unique_ptr<RoomAdvertiser>()>;

    /// `make` runs on `main`.
    QueuedRoomAdvertiser(SerialQueue& main, Make make);
    ~QueuedRoomAdvertiser() override;
    QueuedRoomAdvertiser(const QueuedRoomAdvertiser&) = delete;
    QueuedRoomAdvertiser& operator=(const QueuedRoomAdvertiser&) = delete;

    void advertise(const LanService& service, std::uint16_t port) override;
    void withdraw() override;

private:
    /// Touched on the main queue only.
    struct OnMain {
        Make make;
        std::unique_ptr<RoomAdvertiser> room;
    };
    SerialQueue& main_;
    std::shared_ptr<OnMain> onMain_;
};

} // namespace kirvo::lan

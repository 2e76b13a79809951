#pragma once

// The shell's room calls over the application's room client: the native meter's (list, source,
// reset, transport sync) and the route commands' (route reset, heal, bus format). Every call
// blocks on room I/O and is made on a worker thread.

#include "room/RoomClient.h"
#include "shell/NativeMeter.h"
#include "shell/RouteServices.h"

namespace kirvo {

class ClientMeterRoom final : public MeterRoom {
public:
    explicit ClientMeterRoom(RoomClient& room) : room_(room) {}
    std::vector<RerovevRoomClient::Source> sources() override { return room_.sources(); }
    std::optional<RerovevRoomClient::Source> source(const std::string& uid) override {
        return room_.source(uid, room_.roomDirectory());
    }
    bool resetRoom(const std::string& uid) override { return RerovevRoomClient::resetRoom(room_.roomDirectory(), uid); }
    bool setTransportSync(const std::string& uid, const std::string& mode) override {
        return RerovevRoomClient::setTransportSync(room_.roomDirectory(), uid, mode);
    }
    std::optional<std::string> transportSync(const std::string& uid) override { return room_.transportSync(uid); }

private:
    RoomClient& room_;
};

class ClientRouteRoom final : public RouteRoom {
public:
    explicit ClientRouteRoom(const RoomClient& room) : room_(room) {}
    bool resetRerovevRoute(const std::string& uid, const std::string& session, const std::string& epoch) override;
    std::optional<std::string> rerovevHeal(const std::vector<std::string>& params) override;
    std::optional<BusFormatControl> busFormatControl(const std::string& uid) override;
    std::optional<BusFormatControl> requestBusFormat(const BusFormatControl& control, std::int64_t format) override;
    std::vector<std::string> busFormatProgress(const BusFormatControl& control, std::int64_t format) override;

private:
    const RoomClient& room_;
};

} // namespace kirvo

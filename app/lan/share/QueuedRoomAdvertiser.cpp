/*
 * Posts each call to the main queue as a task that shares ownership of the room state, so the
 * caller returns before the work is done.
 */
#include "lan/share/QueuedRoomAdvertiser.h"

namespace kirvo::lan {

QueuedRoomAdvertiser::QueuedRoomAdvertiser(SerialQueue& main, Make make)
    : main_(main), onMain_(std::make_shared<OnMain>(OnMain{std::move(make), nullptr})) {}

QueuedRoomAdvertiser::~QueuedRoomAdvertiser() {
    // This task takes over the state, so it works after the adapter is gone.
    main_.async([onMain = std::move(onMain_)] {
        if (onMain->room) onMain->room->withdraw();
        onMain->room.reset();
    });
}

void QueuedRoomAdvertiser::advertise(const LanService& service, std::uint16_t port) {
    main_.async([onMain = onMain_, name = service.name, port] {
        if (!onMain->room && onMain->make) onMain->room = onMain->make();
        if (onMain->room) onMain->room->advertise(name, port);
    });
}

void QueuedRoomAdvertiser::withdraw() {
    main_.async([onMain = onMain_] {
        if (onMain->room) onMain->room->withdraw();
    });
}

} // namespace kirvo::lan

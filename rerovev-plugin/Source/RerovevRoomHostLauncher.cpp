/*
 * Starts the room host application from the given places, or from those found through the
 * environment and the install path, and reports the outcome through a callback.
 */
#include "RerovevRoomHostLauncher.h"

#include <juce_events/juce_events.h>

const char* meterInstallPath() {
    return KIRVO_METER_INSTALL_PATH;
}

void openRerovevRoomHost(std::function<void(bool)> completion) {
    openRerovevRoomHost(kirvo::rerovev::RoomHostPlaces::fromEnvironment(meterInstallPath()), std::move(completion));
}

void openRerovevRoomHost(const kirvo::rerovev::RoomHostPlaces& places, std::function<void(bool)> completion) {
    const auto start = kirvo::rerovev::startRoomHost(places);
    if (start == kirvo::rerovev::RoomHostStart::notFound) {
        completion(false);
        return;
    }
    const bool started = start == kirvo::rerovev::RoomHostStart::started;
    // The start has already happened on the calling thread; only the report is deferred, for a
    // failed start too.
    juce::MessageManager::callAsync([completion = std::move(completion), started] { completion(started); });
}

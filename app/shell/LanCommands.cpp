/*
 * Routes the page's LAN commands to the share and the receiver and sends their states back as page
 * events. The handlers choose by the body's "action" text; some answers are dispatched at once,
 * others arrive later through functions made by reportAs. Those functions may be kept by the
 * services, so they reach this object through the shared token alive_ and not through a plain
 * pointer.
 */
#include "shell/LanCommands.h"

#include "shell/BodyFields.h"

#include <algorithm>

namespace kirvo {

namespace {

constexpr std::string_view kShareState = "lanShareState";
constexpr std::string_view kDiscovery = "lanDiscovery";
constexpr std::string_view kReceiverState = "lanReceiverState";

bool flag(const JsonValue& body, std::string_view key) {
    return booleanMember(body, key).value_or(false);
}

JsonValue interfaceList(const std::vector<LanInterface>& interfaces) {
    JsonValue::Array out;
    for (const auto& i : interfaces)
        out.push_back(JsonValue(JsonValue::Object{{"name", i.name}, {"address", i.address}}));
    return JsonValue(std::move(out));
}

} // namespace

LanCommands::LanCommands(Services services) : s_(std::move(services)), alive_(std::make_shared<LanCommands*>(this)) {}

// Clearing the pointer silences reports still held elsewhere, even while one of them has the token
// locked.
LanCommands::~LanCommands() {
    *alive_ = nullptr;
}

std::function<void(const JsonValue&)> LanCommands::reportAs(std::string_view event) const {
    // The event name is copied because the function may outlive the caller's view. The weak
    // pointer keeps a stored report from holding the token alive.
    return [weak = std::weak_ptr(alive_), event = std::string(event)](const JsonValue& state) {
        const auto alive = weak.lock();
        if (alive && *alive) (*alive)->s_.dispatch(event, state);
    };
}

void LanCommands::handleLanShare(const JsonValue& body) {
    const auto interfaces = s_.share.interfaces();
    const std::string action = textMember(body, "action");
    if (action == "interfaces") {
        s_.dispatch("lanShareInterfaces", interfaceList(interfaces));
    } else if (action == "status") {
        s_.dispatch(kShareState, s_.share.status());
    } else if (action == "stop") {
        // The stop comes first so that the status sent next describes the stopped share.
        s_.share.stop();
        s_.dispatch(kShareState, s_.share.status());
    } else if (action == "start") {
        start(body, interfaces);
    }
}

void LanCommands::start(const JsonValue& body, const std::vector<LanInterface>& interfaces) {
    const std::string* address = body.findString("address");
    // The address must equal a listed one exactly. A missing address also ends in the error below,
    // so the later dereference has a string to point at.
    const bool listed = address && std::any_of(interfaces.begin(), interfaces.end(),
                                               [address](const LanInterface& i) { return i.address == *address; });
    if (!listed) {
        s_.dispatch(kShareState, JsonValue(JsonValue::Object{{"state", "error"},
                                                             {"message", "Choose an active network interface."}}));
        return;
    }
    // The share reports "starting" and what follows itself.
    s_.share.start(*address, s_.roomDirectory, true, flag(body, "allowReset"), flag(body, "allowHeal"),
                   flag(body, "allowBusFormat"), reportAs(kShareState));
}

void LanCommands::stopForTermination() {
    s_.share.stop();
    // Termination forces the end of browsing, whereas the page's "browseStop" passes false.
    s_.receiver.stopBrowsing(true);
    s_.receiver.stop();
}

void LanCommands::handleLanJoin(const JsonValue& body) {
    const std::string action = textMember(body, "action");
    const std::string serviceType(kLanRoomServiceType);
    LanReceiver& receiver = s_.receiver;
    if (action == "status") {
        s_.dispatch(kReceiverState, receiver.status());
    } else if (action == "restore") {
        receiver.restoreRoom(false, serviceType, reportAs(kDiscovery), reportAs(kReceiverState));
    } else if (action == "browse") {
        receiver.browse(serviceType, reportAs(kDiscovery));
    } else if (action == "browseStop") {
        receiver.stopBrowsing(false);
    } else if (action == "joinDiscovered") {
        // The argument count picks the overload: four arguments join a discovered room, six join
        // by host and port.
        receiver.rerovev(textMember(body, "room"), textMember(body, "key"), booleanMember(body, "remember"),
                         reportAs(kReceiverState));
    } else if (action == "join") {
        // The port is passed on without a range check here; a missing one arrives as 0.
        receiver.rerovev(textMember(body, "host"), integerMember(body, "port").value_or(0), textMember(body, "key"),
                         booleanMember(body, "remember"), false, reportAs(kReceiverState));
    } else if (action == "reconnect") {
        // Takes both reports, because reconnecting may involve discovery as well as a change of
        // receiver state.
        receiver.reconnect(reportAs(kDiscovery), reportAs(kReceiverState));
    } else if (action == "leave") {
        receiver.leave(reportAs(kReceiverState));
    }
}

} // namespace kirvo

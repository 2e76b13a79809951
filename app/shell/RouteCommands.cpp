/*
 * Runs three page commands (route reset, heal and bus format) through one shared path, run(). Each
 * command hands run() its pending flag, its reply event, a function that turns the body into a
 * Work, and one that builds the refusal. run() checks the request id and the flag, posts the Work
 * to the work queue and sends its payload from the main executor, where the flag is cleared. Each
 * Work sends uids with the LAN prefix to the receiver and others to the local room.
 */
#include "shell/RouteCommands.h"

#include "room/RerovevRoomClient.h"
#include "shell/BodyFields.h"
#include "shell/NativeMeter.h"

#include <chrono>

namespace kirvo {

namespace {

JsonValue resultReply(const std::string& requestId, JsonValue result) {
    return JsonValue(JsonValue::Object{{"requestId", requestId}, {"result", std::move(result)}});
}

/// The heal answer as the page gets it: an object or array, else null.
JsonValue healResult(const std::optional<std::string>& answer) {
    if (!answer) return nullptr;
    auto parsed = JsonValue::parse(*answer);
    // A bare value such as 5 or "ok" is valid JSON but still becomes null.
    if (!parsed || !(parsed->object() || parsed->array())) return nullptr;
    return std::move(*parsed);
}

} // namespace

bool isLanRoute(std::string_view uid) {
    return uid.starts_with(RerovevRoomClient::lanPrefix);
}

RouteCommands::RouteCommands(Services services)
    : s_(std::move(services)), alive_(std::make_shared<RouteCommands*>(this)) {}

// Clears the shared cell before alive_ lets go of it, so a reply that has locked the cell reads
// null and not a dangling pointer.
RouteCommands::~RouteCommands() {
    *alive_ = nullptr;
}

// The pending flags are plain bools without a lock, so this must be called on the thread where the
// main executor runs its tasks.
void RouteCommands::run(const JsonValue& body, bool RouteCommands::*pending, std::string_view replyEvent,
                        const std::function<std::optional<Work>(const std::string&)>& accept,
                        const std::function<JsonValue(const std::string&)>& refusal) {
    const std::string* requestId = body.findString("requestId");
    // Without a usable id no reply could be matched to the request, so none is sent.
    if (!requestId || !isCanonicalDecimal(*requestId)) return;
    // One request per command at a time: while "7" is running, "8" is refused at once under its
    // own id, and the reply to "7" still follows. Other commands have their own flags and are not
    // held up.
    std::optional<Work> work = this->*pending ? std::nullopt : accept(*requestId);
    if (!work) {
        s_.dispatch(replyEvent, refusal(*requestId));
        return;
    }
    this->*pending = true;
    // Room, receiver and main queue outlive this object; only the reply needs it.
    s_.work.post([&main = s_.main, weak = std::weak_ptr(alive_), work = std::move(*work), pending,
                  event = std::string(replyEvent)] {
        // The Work gets a way to ask whether this object still exists. The answer can be outdated
        // a moment later, so it saves needless receiver calls but does not replace the check
        // before the reply.
        JsonValue payload = work([&weak] { return !weak.expired(); });
        main.after(std::chrono::milliseconds(0), [weak, pending, event, payload = std::move(payload)] {
            const auto alive = weak.lock();
            if (!alive || !*alive) return;
            RouteCommands& self = **alive;
            // Cleared before dispatching, so a new request that arrives as a result of this reply
            // is accepted.
            self.*pending = false;
            self.s_.dispatch(event, payload);
        });
    });
}

void RouteCommands::resetRerovevRoute(const JsonValue& body) {
    run(
        body, &RouteCommands::rerovevRouteResetPending_, "rerovevRouteReset",
        [this, &body](const std::string& requestId) -> std::optional<Work> {
            const std::string* uid = body.findString("uid");
            const std::string* session = body.findString("session");
            const std::string* epoch = body.findString("epoch");
            if (!uid || !session || !epoch) return std::nullopt;
            // body is only borrowed while run() executes, so the Work takes copies of the texts it
            // needs on the queue.
            return [&room = s_.room, &lan = s_.lan, requestId, uid = *uid, session = *session,
                    epoch = *epoch](const std::function<bool()>& alive) {
                std::string outcome;
                // The receiver returns its own outcome word, while the local room gives a bool
                // that is turned into one. A local reset goes ahead even if this object is gone;
                // only its reply is dropped.
                if (isLanRoute(uid))
                    outcome = alive() ? lan.resetRoute(uid, session, epoch) : std::string(routeResetWord::unknown);
                else
                    outcome = room.resetRerovevRoute(uid, session, epoch) ? routeResetWord::accepted
                                                                          : routeResetWord::refused;
                return JsonValue(JsonValue::Object{
                    {"requestId", requestId}, {"ok", outcome == routeResetWord::accepted}, {"outcome", outcome}});
            };
        },
        [](const std::string& requestId) {
            // A refused request carries no "outcome", unlike one whose Work ran.
            return JsonValue(JsonValue::Object{{"requestId", requestId}, {"ok", false}});
        });
}

void RouteCommands::rerovevHeal(const JsonValue& body) {
    run(
        body, &RouteCommands::rerovevHealPending_, "rerovevHealReply",
        [this, &body](const std::string& requestId) -> std::optional<Work> {
            auto params = textsMember(body, "params");
            if (!params) return std::nullopt;
            return [&room = s_.room, &lan = s_.lan, requestId,
                    params = std::move(*params)](const std::function<bool()>& alive) {
                std::optional<std::string> answer;
                // An empty list is valid and goes to the local room; the test also protects
                // front().
                if (!params.empty() && isLanRoute(params.front())) {
                    // If this object is gone, answer stays empty and the result becomes null.
                    if (alive()) answer = lan.heal(params);
                } else {
                    answer = room.rerovevHeal(params);
                }
                return resultReply(requestId, healResult(answer));
            };
        },
        [](const std::string& requestId) { return resultReply(requestId, nullptr); });
}

void RouteCommands::rerovevBusFormat(const JsonValue& body) {
    run(
        body, &RouteCommands::rerovevBusFormatPending_, "rerovevBusFormatReply",
        [this, &body](const std::string& requestId) -> std::optional<Work> {
            auto params = textsMember(body, "params");
            // Accepts exactly two or five texts, which also guarantees that front() exists when
            // the Work runs.
            if (!params || (params->size() != 2 && params->size() != 5)) return std::nullopt;
            return [&room = s_.room, &lan = s_.lan, timing = s_.timing, requestId,
                    params = std::move(*params)](const std::function<bool()>& alive) {
                if (!isLanRoute(params.front())) return resultReply(requestId, busFormatResult(room, params, timing));
                if (alive()) return resultReply(requestId, lan.busFormat(params));
                // Merely completes the Work: once alive() is false it stays false, so run() drops
                // this payload.
                return resultReply(requestId, JsonValue(JsonValue::Object{{"uid", params.front()},
                                                                          {"outcome", busFormatWord::unavailable}}));
            };
        },
        [](const std::string& requestId) { return resultReply(requestId, nullptr); });
}

} // namespace kirvo

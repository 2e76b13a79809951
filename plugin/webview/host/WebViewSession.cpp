/*
 * Runs the plug-in's side of one web view: calls go out as frames, and a reader thread takes in
 * what the helper sends. Resource requests are answered on that thread, while page events, load
 * reports, evaluation results and the end of the link are posted to the message thread. Posted
 * work holds Shared instead of the session and checks its owner pointer, so it may run after the
 * session is gone. When the read loop ends, pending evaluations are closed and died_ is posted.
 */
#include "host/WebViewSession.h"

#include "host/HelperProcess.h"
#include "json/JsonWriter.h"
#include "link/PageBridge.h"

#include <simdjson.h>

namespace kirvo::webview {

namespace {

constexpr std::string_view kInvokeEvent = "__juce__invoke";
constexpr std::string_view kCompleteEvent = "__juce__complete";

// A result that is not one JSON value reaches the page as null.
std::string completionPayload(std::int64_t resultId, const std::string& resultJson) {
    // The result is inserted as raw text, so it must parse first or it would break the object
    // around it. Id -1 with result [1] gives {"promiseId":-1,"result":[1]}.
    simdjson::dom::parser parser;
    simdjson::dom::element ignored;
    const bool valid = !resultJson.empty() && parser.parse(resultJson).get(ignored) == simdjson::SUCCESS;
    std::string out = "{";
    JsonWriter(out).key("promiseId").integer(resultId).raw(",").key("result").raw(valid ? resultJson : "null");
    out += "}";
    return out;
}

} // namespace

WebViewSession::WebViewSession(WebViewOptions options, MessagePoster post)
    : options_(std::move(options)), post_(std::move(post)), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

// The order matters. Clearing owner disarms work already posted; it is tested and then used
// without a lock, so destruction belongs on the message thread. Shutting the link lets the reader
// return, so the join can finish, and also prompts the helper to exit by itself within the grace
// period.
WebViewSession::~WebViewSession() {
    shared_->owner = nullptr;
    if (link_) link_->shutdown();
    if (reader_.joinable()) reader_.join();
    evaluations_.closeAll();
    reapHelper(helperPid_, std::chrono::milliseconds(3000));
}

std::string_view WebViewSession::resourceProviderRoot() noexcept {
    return kResourceRoot;
}

bool WebViewSession::attach(platform::UniqueFd link, pid_t helperPid) {
    // A second call returns before it records the pid, so this session will not reap that helper.
    if (link_) return false;
    helperPid_ = helperPid;
    link_ = std::make_shared<FrameLink>(std::move(link));
    bool sent = true;
    for (const auto& [key, value] : options_.initialisationData)
        sent = sent && link_->send(FrameKind::initData, 0, key, value);
    for (const auto& script : options_.userScripts) sent = sent && link_->send(FrameKind::userScript, 0, {}, script);
    // Started even after a failed send: the shutdown below then ends the loop, and the end is
    // reported through died_ as usual.
    reader_ = std::thread([this] { readLoop_(); });
    if (!sent) link_->shutdown();
    return sent;
}

void WebViewSession::goToURL(std::string_view url) {
    if (alive()) link_->send(FrameKind::load, 0, {}, url);
}

void WebViewSession::emitEventIfBrowserIsVisible(std::string_view event, std::string_view payloadJson) {
    // Events for a hidden view are dropped, not queued.
    if (visible_ && alive()) link_->send(FrameKind::emit, 0, event, payloadJson);
}

void WebViewSession::evaluateJavascript(std::string_view script, EvaluationDone done) {
    if (!alive()) return done(std::nullopt);
    // Answers arrive on the link's thread (or at its end); done runs on the message thread.
    const std::uint64_t id =
        evaluations_.add([post = post_, done = std::move(done)](std::optional<std::string> result) {
            post([done, result = std::move(result)] { done(result); });
        });
    // A failed send completes the call at once with no result, so done does not wait for an answer
    // that cannot come.
    if (id != 0 && !link_->send(FrameKind::evaluate, id, {}, script)) evaluations_.complete(id, std::nullopt);
}

void WebViewSession::readLoop_() {
    link_->readLoop([this](Frame&& frame) { onFrame_(std::move(frame)); });
    evaluations_.closeAll();
    post_([shared = shared_] {
        if (shared->owner) shared->owner->died_();
    });
}

void WebViewSession::onFrame_(Frame&& frame) {
    switch (frame.kind) {
    case FrameKind::resourceRequest: {
        std::optional<Resource> resource;
        // Runs on the reader thread, so a slow provider holds up every frame behind this one.
        if (options_.resourceProvider) resource = options_.resourceProvider(frame.body);
        if (resource) {
            const std::string_view bytes(reinterpret_cast<const char*>(resource->data.data()), resource->data.size());
            // If the send is refused, the request still gets resourceMissing below and the page is
            // not left waiting.
            if (link_->send(FrameKind::resource, frame.id, resource->mimeType, bytes)) return;
        }
        link_->send(FrameKind::resourceMissing, frame.id, {}, {});
        return;
    }
    case FrameKind::evaluated:
        // Any name but "ok" gives no result; the error text in the body is dropped.
        evaluations_.complete(frame.id,
                              frame.name == "ok" ? std::optional<std::string>(std::move(frame.body)) : std::nullopt);
        return;
    case FrameKind::pageEvent:
        post_([shared = shared_, event = std::move(frame.name), payload = std::move(frame.body)] {
            if (shared->owner) shared->owner->dispatchPageEvent_(event, payload);
        });
        return;
    case FrameKind::pageLoaded:
        post_([shared = shared_, url = std::move(frame.body)] {
            if (shared->owner && shared->owner->onLoaded) shared->owner->onLoaded(url);
        });
        return;
    case FrameKind::pageGone:
        // This ends the read loop, and readLoop_ then reports the death.
        link_->shutdown();
        return;
    default:
        // A frame only the plug-in sends: the helper is not speaking the protocol.
        link_->shutdown();
        return;
    }
}

void WebViewSession::dispatchPageEvent_(const std::string& event, const std::string& payload) {
    if (dead_) return;
    // The invoke event is taken here, so a listener registered under that name does not run.
    if (event == kInvokeEvent) return invokeNative_(payload);
    for (const auto& [name, listener] : options_.listeners)
        if (name == event && listener) listener(payload);
}

void WebViewSession::invokeNative_(const std::string& payload) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(payload).get(root) != simdjson::SUCCESS) return;
    std::string_view name;
    simdjson::dom::array params;
    if (root["name"].get(name) != simdjson::SUCCESS || root["params"].get(params) != simdjson::SUCCESS) return;
    // The page counts its ids as numbers (room reads count down from -1); they go back as they came.
    std::int64_t resultId = 0;
    double asDouble = 0;
    if (root["resultId"].get(resultId) != simdjson::SUCCESS) {
        // An id written as 3.0 is not read as an integer but is accepted as 3; 2.5 is refused. Up
        // to 9.0e15, just below 2^53, doubles hold whole numbers exactly. The range test comes
        // before the cast, which would be undefined outside int64, and its negated form also
        // rejects NaN.
        if (root["resultId"].get(asDouble) != simdjson::SUCCESS || !(asDouble >= -9.0e15 && asDouble <= 9.0e15) ||
            asDouble != static_cast<double>(static_cast<std::int64_t>(asDouble)))
            return;
        resultId = static_cast<std::int64_t>(asDouble);
    }
    for (const auto& [fnName, function] : options_.nativeFunctions) {
        // The first usable function with the name wins; if there is none, the page gets no
        // completion.
        if (fnName != name || !function) continue;
        NativeCompletion complete(resultId, [post = post_, shared = shared_](std::int64_t rid, std::string result) {
            post([shared, rid, result = std::move(result)] {
                // Looked up only here, on the message thread, because the function may complete
                // from another thread and long after the session has ended.
                auto* owner = shared->owner;
                if (!owner || !owner->alive()) return;
                owner->link_->send(FrameKind::emit, 0, kCompleteEvent, completionPayload(rid, result));
            });
        });
        function(simdjson::to_string(params), complete);
        return;
    }
}

void WebViewSession::died_() {
    // Keeps onDied to a single call.
    if (dead_) return;
    dead_ = true;
    if (onDied) onDied();
}

} // namespace kirvo::webview

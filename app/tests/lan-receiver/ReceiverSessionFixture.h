/*
 * Drives a receiver step by step on the test's own thread, with no sockets and no real waiting.
 * When the receiver asks for a connection, the fixture's factory records a FakePeer, and the test
 * moves the session on by calling that peer's handler and answering its queued requests. run()
 * then lets the key store's queue and the main executor do their due work, and the resulting
 * states collect in `states`. Time comes from two separate sources: the manual executor for the
 * receiver's clock, and ScriptedReplyClock for awaited replies. A typical order is joinManual(),
 * streamWith(inventory()), then answerReads().
 */
#pragma once

// The receiver on a manual main thread with scripted peers and an in-memory key store.

#include <gtest/gtest.h>

#include <map>

#include "lan/receiver/RerovevLanReceiver.h"
#include "lan/receiver/testing/FakeServiceBrowser.h"
#include "lan/transport/testing/FakeSecretItems.h"

namespace kirvo::test {

using namespace std::chrono_literals;
using State = LanSessionPeer::State;
using Fake = lan::testing::FakeServiceBrowser;
using Service = lan::platform::ServiceBrowser::Service;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kType = "_kirvo-meter._tcp";
inline const std::string kKeyText(64, 'a');
// The bytes kKeyText spells: each pair "aa" is one byte 0xaa, so 64 digits make 32 bytes. Change
// both together.
inline const Bytes kKey(32, 0xaa);

inline std::string digestOf(std::string_view text) {
    return RerovevLanReceiver::digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class FakePeer final : public LanSessionPeer {
public:
    FakePeer(LanEndpoint endpoint, Bytes key) : endpoint(std::move(endpoint)), key(std::move(key)) {}
    // Reports `connecting` before start() returns and keeps the handler, through which the test
    // sends every later state.
    void start(StateHandler stateChanged) override {
        handler = std::move(stateChanged);
        handler(State::connecting);
    }
    // The request is queued before onRequest runs, so the hook finds it at requests.back(). The
    // time-outs stay recorded after their requests are answered.
    void request(LanBytes bytes, std::chrono::nanoseconds timeout, Complete complete) override {
        timeouts.push_back(timeout);
        requests.push_back({std::move(bytes), std::move(complete)});
        if (onRequest) onRequest(*this);
    }
    // Only sets the flag: queued requests stay unanswered and no state is reported.
    void close() override { closed = true; }

    /// Answers the oldest request.
    void reply(std::optional<std::string> text) {
        ASSERT_FALSE(requests.empty());
        // The request leaves the queue before its completion runs, because the completion may
        // queue another one in the same vector. A null text completes it with no reply, as a
        // failed request.
        auto request = std::move(requests.front());
        requests.erase(requests.begin());
        if (text) return request.second(LanBytes(text->begin(), text->end()));
        request.second(std::nullopt);
    }

    LanEndpoint endpoint;
    Bytes key;
    StateHandler handler;
    std::vector<std::pair<LanBytes, Complete>> requests;
    /// The peer time-out of every request, in order.
    std::vector<std::chrono::nanoseconds> timeouts;
    bool closed = false;
    /// Runs after each request is queued (a test may answer it there).
    std::function<void(FakePeer&)> onRequest;
};

/// Scripted time for the replies requests await: a wait passes at once, delivering the answers
/// the test scheduled within it.
class ScriptedReplyClock final : public ReplyClock {
public:
    /// Runs `answer` (which completes a request) once `delay` has passed from now.
    void after(std::chrono::nanoseconds delay, std::function<void()> answer) {
        // The key is an absolute time. Answers due at the same moment run in the order they were
        // scheduled.
        scheduled_.emplace(now_ + delay, std::move(answer));
    }
    // Time jumps from one answer to the next. With answers at 20 ms and 80 ms and a 50 ms wait
    // from 0, the first runs at 20 ms; if that doesn't complete the wait, time moves to 50 ms and
    // the result is false, while the second stays scheduled for a later wait. An answer due
    // exactly at the end is still delivered.
    bool await(std::unique_lock<std::mutex>& lock, std::condition_variable&, std::chrono::nanoseconds wait,
               const std::function<bool()>& completed) override {
        const auto end = now_ + wait;
        while (!completed()) {
            if (scheduled_.empty() || scheduled_.begin()->first > end) {
                now_ = end;
                return false;
            }
            now_ = scheduled_.begin()->first;
            auto answer = std::move(scheduled_.begin()->second);
            scheduled_.erase(scheduled_.begin());
            // The answer completes a request, and that completion may need the same mutex, so it
            // has to run unlocked. The entry is already erased by then, so the answer may also
            // call after().
            lock.unlock();
            answer();
            lock.lock();
        }
        return true;
    }
    Clock::time_point now() override { return Clock::time_point(now_); }
    // Moves time without running answers; those that came due wait for the next await().
    void pause(std::chrono::nanoseconds pause) override { now_ += pause; }

private:
    std::chrono::nanoseconds now_{0};
    std::multimap<std::chrono::nanoseconds, std::function<void()>> scheduled_;
};

inline std::string routeText(std::string_view kind, std::string_view id, std::string_view name, int channels) {
    std::string labels;
    // Only labels after the first get a leading comma: 2 channels give "c0","c1", and 0 channels
    // give an empty array.
    for (int i = 0; i < channels; ++i) labels += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
    return R"({"kind":")" + std::string(kind) + R"(","id":")" + std::string(id) + R"(","name":")" + std::string(name) +
           R"(","sampleRate":48000,"labels":[)" + labels + "]}";
}

/// A valid inventory: the master with 2 channels, a group "bus-1" with `groupChannels`.
inline std::string inventory(std::string_view flags = R"("remoteReset":true,"remoteHeal":true,"stemSyncPCM":true,)",
                             int groupChannels = 8, std::string_view epoch = "7") {
    // `flags` is pasted in as raw JSON, so it must be empty or end with a comma.
    return R"({"version":1,)" + std::string(flags) + R"("roomId":"local","masterId":"main","authorityEpoch":")" +
           std::string(epoch) + R"(","sessionSerial":"3","routes":[)" + routeText("M", "main", "Main", 2) + "," +
           routeText("G", "bus-1", "Drums", groupChannels) + "]}";
}

// The name carries the digest of the key, so the advert matches a receiver only when both use the
// same key.
inline Service advert(std::string_view host, const Bytes& key) {
    return {RerovevLanTransport::serviceName(host, RerovevLanReceiver::digest(key)), std::string(kType), "local.", 2};
}

struct LanReceiverSession : ::testing::Test {
    ManualMainExecutor main;
    std::shared_ptr<ManualSerialQueue> persistence = std::make_shared<ManualSerialQueue>();
    std::shared_ptr<lan::testing::FakeSecretItems> items = std::make_shared<lan::testing::FakeSecretItems>();
    std::shared_ptr<std::vector<std::shared_ptr<Fake::Script>>> browses =
        std::make_shared<std::vector<std::shared_ptr<Fake::Script>>>();
    std::vector<std::shared_ptr<FakePeer>> peers;
    // While true, connection attempts get a null peer and nothing is added to `peers`.
    bool refusePeers = false;
    RerovevLanIdentityStore store{items};
    std::shared_ptr<ScriptedReplyClock> replies = std::make_shared<ScriptedReplyClock>();
    // Must stay below the members its initializer reads: store, browses, persistence, main and
    // replies.
    std::shared_ptr<RerovevLanReceiver> receiver = RerovevLanReceiver::make(
        {store, Fake::factory(browses), persistence, &main,
         [this](const LanEndpoint& endpoint, std::span<const std::uint8_t> key) -> std::shared_ptr<LanSessionPeer> {
             if (refusePeers) return nullptr;
             peers.push_back(std::make_shared<FakePeer>(endpoint, Bytes(key.begin(), key.end())));
             return peers.back();
         },
         [this] {
             // The receiver's time is the manual executor's, so it stands still until a test
             // advances main.
             return RerovevLanReceiver::Clock::time_point(
                 std::chrono::duration_cast<RerovevLanReceiver::Clock::duration>(main.now()));
         },
         50ms, replies});
    std::vector<JsonValue> states;
    RerovevLanReceiver::Update update = [this](const JsonValue& state) { states.push_back(state); };
    RerovevLanReceiver::Update discovery = [](const JsonValue&) {};

    /// Lets the main thread and the key store's queue run what is due after `by`.
    void run(std::chrono::milliseconds by = 0ms) {
        // Work can hop between the two queues, so they are run in turn three times. Only the first
        // round moves the clock: run(100ms) advances main by 100, 0 and 0 ms. A longer chain of
        // hops needs another run().
        for (int i = 0; i < 3; ++i) {
            persistence->advance(0ns);
            main.advance(i == 0 ? by : 0ms);
        }
    }
    std::vector<std::string> words() const {
        std::vector<std::string> out;
        for (const auto& state : states) out.push_back(*state.findString("state"));
        return out;
    }
    std::string last() const { return states.empty() ? "" : states.back().toJson(); }
    // After a reconnect this is the new peer; earlier ones stay in `peers`. At least one must
    // exist.
    FakePeer& peer() { return *peers.back(); }
    /// The latest peer greets "READY" and answers its first poll with `reply`.
    void streamWith(std::optional<std::string> reply) {
        peer().handler(State::ready);
        // The INVENTORY poll is expected only after the queues have run, and as the sole pending
        // request.
        run();
        ASSERT_EQ(peer().requests.size(), 1u);
        EXPECT_EQ(std::string(peer().requests[0].first.begin(), peer().requests[0].first.end()), "INVENTORY");
        peer().reply(std::move(reply));
        run();
    }
    void joinManual(std::string host = "10.1.2.3", std::int64_t port = 4000,
                    std::optional<bool> remember = std::nullopt) {
        receiver->rerovev(host, port, kKeyText, remember, false, update);
        run();
    }
    /// Every request of the latest peer but the inventory poll goes to `sent` and is answered at
    /// once with `answer()`.
    std::vector<std::string> sent;
    void answerReads(std::function<std::optional<LanBytes>()> answer) {
        // The hook belongs to the peer that is current at this call, so a test that reconnects
        // must call answerReads() again.
        peer().onRequest = [this, answer = std::move(answer)](FakePeer& peer) {
            const LanBytes& bytes = peer.requests.back().first;
            if (std::string(bytes.begin(), bytes.end()) == "INVENTORY") return;
            // Takes the newest request, not the oldest, because an unanswered inventory poll may
            // be waiting ahead of it. That poll stays queued for reply().
            auto request = std::move(peer.requests.back());
            peer.requests.pop_back();
            sent.emplace_back(request.first.begin(), request.first.end());
            request.second(answer());
        };
    }
    /// Browses and lists `services`.
    void list(const std::vector<Service>& services) {
        // A browse the test has already started is reused, along with its own handler.
        if (browses->empty()) receiver->browse(discovery);
        browses->back()->results(services);
        run();
    }
};

} // namespace kirvo::test

#pragma once

// Fakes of the LAN connection and acceptor for the listener and peer logic on a manual queue:
// the test plays the other end (states, frames in) and reads what was sent.

#include <string>
#include <string_view>
#include <vector>

#include "input/exec/SerialQueue.h"
#include "lan/LanConnection.h"

namespace kirvo::test {

inline LanBytes lanBytes(std::string_view text) {
    return LanBytes(text.begin(), text.end());
}
inline std::string lanText(const LanBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class FakeConnection final : public LanConnection {
public:
    explicit FakeConnection(SerialQueue& queue) : queue_(queue) {}

    void start(StateHandler onState) override {
        ++starts;
        handler_ = std::move(onState);
    }
    bool authenticated() const override { return authentic; }
    void send(const LanBytes& payload, std::size_t limit, SendDone done) override {
        if (cancelled || payload.empty() || payload.size() > limit) {
            done(false);
            return;
        }
        sent.push_back(lanText(payload));
        // Completes later, as a real send does once the bytes are handed on.
        queue_.async([done = std::move(done), fail = failSends] { done(!fail); });
    }
    void receive(std::size_t limit, ReceiveDone done) override {
        if (cancelled) {
            done(std::nullopt);
            return;
        }
        receiveLimit = limit;
        receiving_ = std::move(done);
    }
    void cancel() override {
        cancelled = true;
        handler_ = nullptr;
        if (auto done = std::move(receiving_)) done(std::nullopt);
    }

    /// The other end: a state report, or one frame (an empty or over-limit one reads as none).
    void report(State state) {
        if (handler_) handler_(state);
    }
    bool reading() const { return static_cast<bool>(receiving_); }
    void deliver(const LanBytes& frame) {
        auto done = std::move(receiving_);
        receiving_ = nullptr;
        if (!done) return;
        if (frame.empty() || frame.size() > receiveLimit)
            done(std::nullopt);
        else
            done(frame);
    }
    void deliver(std::string_view text) { deliver(lanBytes(text)); }

    bool authentic = true;
    bool failSends = false;
    bool cancelled = false;
    int starts = 0;
    std::size_t receiveLimit = 0;
    std::vector<std::string> sent;

private:
    SerialQueue& queue_;
    StateHandler handler_;
    ReceiveDone receiving_;
};

class FakeAcceptor final : public LanAcceptor {
public:
    struct Shared {
        StateHandler onState;
        Accepted onConnection;
        bool started = false;
        bool cancelled = false;
    };
    explicit FakeAcceptor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void start(StateHandler onState, Accepted onConnection) override {
        shared_->started = true;
        shared_->onState = std::move(onState);
        shared_->onConnection = std::move(onConnection);
    }
    void cancel() override {
        shared_->cancelled = true;
        shared_->onState = nullptr;
        shared_->onConnection = nullptr;
    }

private:
    std::shared_ptr<Shared> shared_;
};

struct FakeAdvertiser final : Advertiser {
    void advertise(const LanService& service, std::uint16_t port) override {
        events.push_back("advertise " + service.name + " " + service.type + " " + std::to_string(port));
    }
    void withdraw() override { events.emplace_back("withdraw"); }
    std::vector<std::string> events;
};

} // namespace kirvo::test

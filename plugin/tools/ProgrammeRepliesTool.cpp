// kirvo-programme-replies: one editor's programme channel over a real processor, for tests that
// drive it through the page's own client. Reads lines on stdin: a JSON object is a "programme"
// request; anything else is a control line. Writes each reply as one JSON line, and "# <control>"
// once a control line is done. The channel is ticked every 20 ms, as the editor's timer does.
//
// Control lines: "hops N" (meter N hops of a tone and wait until the worker took them in),
// "advance MS" (move the programme's steady clock), "stop" (release: the programme parks into the
// archive), "start" (prepare again), "reset" (the meter reset), "hide", "show".

#include "logic/processor/MeterProcessorState.h"
#include "logic/requests/ProgrammeRequests.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kirvo;
using namespace kirvo::plugin;

constexpr double kRate = 48000.0;
constexpr int kHop = 4800;
const std::vector<std::string> kStereo{"L", "R"};

class Tool {
public:
    Tool() {
        auto p = processor_.lockProgramme();
        p->setSteadyClock([this] { return nowNs_; });
        p->setOwnerConfigurer([](owner::Config& c) {
            c.profile = owner::Config::Standard;
            c.capacity = CapacityOptions{36000, 4096, 256, 256, 64u << 20};
        });
        p.lock.unlock();
        processor_.prepare(kRate, kStereo);
        ProgrammeRequests::Options options;
        options.send = [](const JsonValue& reply) { std::cout << reply.toJson() << '\n' << std::flush; };
        options.visible = [this] { return visible_; };
        requests_.emplace(processor_, std::move(options));
    }

    void tick() {
        requests_->tickPending();
        requests_->serviceLiveSummary(processor_.programmeIdentity());
    }

    void line(const std::string& text) {
        if (!text.empty() && text.front() == '{') {
            const auto request = JsonValue::parse(text);
            requests_->handleProgrammeRequest(request.value_or(JsonValue()));
            return;
        }
        std::istringstream in(text);
        std::string word;
        long long n = 0;
        in >> word >> n;
        if (word == "hops") {
            meter(n);
        } else if (word == "advance") {
            nowNs_ += n * 1'000'000;
        } else if (word == "stop") {
            processor_.release();
        } else if (word == "start") {
            processor_.prepare(kRate, kStereo);
            metered_ = 0; // a new programme counts its own hops
        } else if (word == "reset") {
            processor_.requestReset();
            processor_.timerTick();
            metered_ = 0;
        } else if (word == "hide" || word == "show") {
            visible_ = word == "show";
        } else {
            std::cout << "# unknown " << text << '\n' << std::flush;
            return;
        }
        tick();
        std::cout << "# " << text << '\n' << std::flush;
    }

private:
    void meter(long long hops) {
        std::vector<std::vector<float>> data(2, std::vector<float>(kHop));
        const float* pointers[2] = {data[0].data(), data[1].data()};
        for (long long h = 0; h < hops; ++h) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kHop; ++i)
                    data[c][i] =
                        0.25f *
                        static_cast<float>(std::sin(2.0 * M_PI * 997.0 * static_cast<double>(played_ + i) / kRate + c));
            HostPosition position;
            position.position = position.playing = position.hasSample = true;
            position.sample = played_;
            processor_.process(pointers, 2, kHop, position);
            played_ += kHop;
            metered_ += 1;
        }
        waitIngested();
    }

    // Until an ingester-state read shows every hop metered since the programme started.
    void waitIngested() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            owner::Command read;
            read.type = owner::kCommandIngesterState;
            read.requestId = ++marker_;
            if (processor_.lockProgramme()->programmeSubmit(read) != owner::kSubmitQueued) return;
            owner::OwnedResult out;
            while (!processor_.lockProgramme()->programmePollForLocked_(read.requestId, out)) {
                if (std::chrono::steady_clock::now() >= deadline) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (out.state.nextSequence >= static_cast<std::uint64_t>(metered_)) return;
        }
    }

    MeterProcessorState processor_{"plugin:programme-replies"};
    std::optional<ProgrammeRequests> requests_;
    std::int64_t nowNs_ = 1'000'000'000;
    std::int64_t played_ = 0;
    long long metered_ = 0;
    std::uint64_t marker_ = 0x1000;
    bool visible_ = true;
};

} // namespace

int main() {
    Tool tool;
    std::string pending;
    char buffer[65536];
    for (;;) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 20) > 0) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string text = pending.substr(0, end);
                pending.erase(0, end + 1);
                tool.line(text);
            }
        }
        tool.tick();
    }
    return 0;
}

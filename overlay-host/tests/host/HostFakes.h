/*
 * Lets a test drive the host step by step: what the host posts, starts as a timer or asks of the
 * page is stored until the test takes it out. A display goes in through post, the steps the host
 * queues run in runPosted, and a page call they make waits in pending until answer completes it.
 * Launched builds the host on a Fakes object, but the test still calls launch on the host itself.
 */
#pragma once

// The overlay host on fakes: the platform, the receiver, the settings and the page as recorded
// calls, and a host launched on them.

#include "host/ExternalOverlayDelivery.h"
#include "host/ExternalOverlayHost.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::overlay::test {

// The platform, the receiver and the settings as recorded calls.
struct Fakes : OverlayHostPlatform {
    struct Timer {
        double seconds;
        bool repeating;
        std::function<void()> tick;
    };
    std::deque<std::function<void()>> posted;
    std::map<TimerId, Timer> timers;
    TimerId nextTimer = 0;
    bool terminated = false, listens = true, visible = false, clickThrough = true, handle = false;
    OverlayRect frame;
    std::vector<std::vector<double>> saves;
    std::vector<std::uint8_t> statuses;
    // Filled together with statuses: the same index in both gives one published status.
    std::vector<std::uint64_t> statusSources;
    int orderedOut = 0;
    std::vector<OverlayPageCall> calls;                             // every page call made
    std::deque<std::function<void(std::string)>> pending;           // their completions, oldest first
    std::deque<std::function<void()>> videoTasks;                   // the video queue, when it is held
    std::optional<std::vector<ExternalOverlayVideoWindow>> windows; // the peer's (nothing: unavailable)
    std::vector<std::int32_t> queried;                              // the process ids asked for
    // Set when the host calls makeReceiver; calling either callback before that throws.
    std::function<void(std::optional<ExternalOverlayDisplay>)> onDisplay;
    std::function<void(std::uint64_t, ExternalOverlayFrameMode)> onFrameMode;

    void post(std::function<void()> step) override { posted.push_back(std::move(step)); }
    TimerId startTimer(double seconds, bool repeating, std::function<void()> tick) override {
        timers[++nextTimer] = {seconds, repeating, std::move(tick)};
        return nextTimer;
    }
    // Also destroys the callback, so a pointer from oneShot to this timer must not be used
    // afterwards.
    void cancelTimer(TimerId timer) override { timers.erase(timer); }
    void terminate() override { terminated = true; }
    std::vector<OverlayRect> screens() override { return {{0, 0, 1000, 600}}; }
    std::vector<OverlayRect> screenFrames() override { return {{0, 0, 1000, 600}}; }
    void createPanel(const OverlayRect& f) override { frame = f; }
    OverlayRect panelFrame() override { return frame; }
    void setPanelFrame(const OverlayRect& f) override { frame = f; }
    bool panelVisible() override { return visible; }
    void orderFront() override { visible = true; }
    void orderOut() override {
        visible = false;
        ++orderedOut;
    }
    void setClickThrough(bool on) override { clickThrough = on; }
    void addFrameHandle() override { handle = true; }
    void removeFrameHandle() override { handle = false; }
    void callPage(const OverlayPageCall& call, std::function<void(std::string)> done) override {
        calls.push_back(call);
        // Kept rather than called, so a test can deliver more displays while the page call is
        // still out.
        pending.push_back(std::move(done));
    }

    void publishStatus(std::uint8_t status, std::uint64_t source) {
        statuses.push_back(status);
        statusSources.push_back(source);
    }

    void runPosted() {
        while (!posted.empty()) {
            // Taken off the queue before it runs, because a step may post more. Those run in this
            // loop too, so a step that kept posting itself would never let it end.
            auto step = std::move(posted.front());
            posted.pop_front();
            step();
        }
    }
    // The oldest outstanding page call answers, then the main loop runs.
    void answer(const std::string& result) {
        // A call must be outstanding, as front on an empty deque is undefined. The entry is
        // removed first because done may lead to the next page call, which joins the same queue.
        auto done = std::move(pending.front());
        pending.pop_front();
        done(result);
        runPosted();
    }
    // The one-shot timer of the given interval, if armed.
    const Timer* oneShot(double seconds) const {
        // The interval is compared exactly, so pass the value the host used. If several match, the
        // lowest id is returned, the one started first.
        for (const auto& [id, t] : timers)
            if (!t.repeating && t.seconds == seconds) return &t;
        return nullptr;
    }
};

// A host launched on the fakes (the fakes live as long as the host).
struct Launched {
    // Declared before host and so destroyed after it; the callbacks below hold plain pointers to
    // it.
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::shared_ptr<ExternalOverlayHost> host;

    explicit Launched(bool trusted = false, bool webRoot = true, bool holdVideoQueue = false) {
        ExternalOverlayHost::Parts parts;
        parts.platform = fakes;
        parts.makeReceiver = [f = fakes.get()](auto onDisplay, auto onMode) {
            f->onDisplay = std::move(onDisplay);
            f->onFrameMode = std::move(onMode);
            struct Port : OverlayReceiverPort {
                Fakes* f;
                explicit Port(Fakes* fakes) : f(fakes) {}
                bool start(const std::string&) override { return f->listens; }
                void stop() override {}
                void publishStatus(std::uint8_t s, std::uint64_t source) override { f->publishStatus(s, source); }
            };
            return std::make_unique<Port>(f);
        };
        parts.framePreferences.load = [] { return std::nullopt; };
        parts.framePreferences.save = [f = fakes.get()](const std::vector<double>& v) { f->saves.push_back(v); };
        parts.accessibilityTrusted = [trusted] { return trusted; };
        parts.videoQuery = [f = fakes.get()](std::int32_t pid) {
            f->queried.push_back(pid);
            return f->windows;
        };
        // Without the hold, videoQueue keeps its default. With it a task waits in videoTasks, so a
        // test can look at the host before the answer arrives.
        if (holdVideoQueue)
            parts.videoQueue = [f = fakes.get()](std::function<void()> task) {
                f->videoTasks.push_back(std::move(task));
            };
        parts.hasWebRoot = webRoot;
        parts.directory = "/tmp/unused";
        host = std::make_shared<ExternalOverlayHost>(std::move(parts));
    }

    // The receiver's thread hands a display (or nothing), then the main loop runs.
    void show(std::optional<std::uint64_t> source) {
        post(source);
        fakes->runPosted();
    }
    // Leaves the main loop alone, so several displays can arrive before the host's queued steps
    // run.
    void post(std::optional<std::uint64_t> source) {
        std::optional<ExternalOverlayDisplay> d;
        if (source) {
            d.emplace();
            d->source = *source;
            // Gives each source its own process id, source 2 becoming 102, so queried shows which
            // source was asked about.
            d->peerPID = static_cast<std::int32_t>(100 + *source);
        }
        fakes->onDisplay(std::move(d));
    }
    void post(ExternalOverlayDisplay display) { fakes->onDisplay(std::move(display)); }
    void show(ExternalOverlayDisplay display) {
        post(std::move(display));
        fakes->runPosted();
    }
    void request(std::uint64_t source, ExternalOverlayFrameMode mode) {
        fakes->onFrameMode(source, mode);
        fakes->runPosted();
    }
};

} // namespace kirvo::overlay::test

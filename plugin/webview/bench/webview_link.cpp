// The plug-in's web view end to end under a display (run with xvfb-run -a): a 4.2 MB resource
// fetched by the page (time in the page, from fetch to the last byte), and an event emitted to a
// page listener (round trip through the listener's answer, which bounds the one-way time).
// Prints p50 and p99 of each.

#include "host/HelperProcess.h"
#include "host/WebViewSession.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

using namespace kirvo::webview;
using Clock = std::chrono::steady_clock;

// The page's script spells this number out as its own "40", so the two have to change together.
constexpr int kFetches = 40;
constexpr int kEmits = 400;
// 67 + 1088 + 4194304 = 4195459 bytes. The page records -1 for a body under 4000000 bytes, so a
// much smaller packet would spoil the timings.
constexpr std::size_t kPacketBytes = 67 + 32 * 34 + 32 * 32768 * 4;

// Waits for `start`, then fetches one after the other, each begun only when the last body is
// complete. The times go back in a single event at the end, so no events run between the fetches.
const char* kPage = R"HTML(<!doctype html><html><body><script>
(function () {
  var b = window.__JUCE__.backend;
  var times = [];
  function fetchOne(i) {
    if (i === )HTML"
                    "40"
                    R"HTML() { b.emitEvent('fetched', times); return; }
    var t0 = performance.now();
    fetch('juce://juce.backend/analysis-32768.bin').then(function (r) { return r.arrayBuffer(); }).then(function (buf) {
      if (buf.byteLength < 4000000) times.push(-1); else times.push(performance.now() - t0);
      fetchOne(i + 1);
    }).catch(function (e) { b.emitEvent('failed', String(e)); });
  }
  b.addEventListener('ping', function (p) { b.emitEvent('pong', p); });
  b.addEventListener('start', function () { fetchOne(0); });
  b.emitEvent('ready', null);
})();
</script></body></html>)HTML";

// Takes tasks from whichever thread posts them and runs them on the thread inside `runUntil`, here
// the main one.
struct Queue {
    void post(std::function<void()> task) {
        const std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
        ready.notify_one();
    }
    // Runs tasks until one of them sets `stop`; false if the deadline passes with nothing to run.
    // `stop` is a plain bool read without the lock, so it may only be set by a task run here.
    bool runUntil(const bool& stop, Clock::time_point deadline) {
        while (!stop) {
            std::unique_lock lock(mutex);
            // The deadline is a point in time, so the waits share one limit instead of each
            // getting a new one.
            if (!ready.wait_until(lock, deadline, [this] { return !tasks.empty(); })) return false;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            // Released before the task runs, because a task may post another one and `post` takes
            // the same mutex.
            lock.unlock();
            task();
        }
        return true;
    }
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
};

// Sorts its own copy and takes the value at index p * n, rounded down and held to the last one.
// With 40 values, p50 is index 20 and p99 is index 39, the largest. No values give -1.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

} // namespace

int main() {
    Queue queue;
    bool stop = false;
    std::vector<double> fetchMs;
    std::vector<double> emitMs;
    Clock::time_point sentAt;
    int emits = 0;
    std::vector<std::uint8_t> packet(kPacketBytes, 0x5A);
    // The listeners need the session before it exists, so they capture this pointer by reference.
    // It is set right after construction and before the helper is attached.
    WebViewSession* session = nullptr;
    auto sendPing = [&] {
        // There is one send time for all pings, so only one ping may be on its way at once; the
        // next is sent from the `pong` listener.
        sentAt = Clock::now();
        session->emitEventIfBrowserIsVisible("ping", std::to_string(emits));
    };
    auto options =
        WebViewOptions{}
            .withResourceProvider([&packet](const std::string& path) -> std::optional<Resource> {
                if (path == "/" || path == "/index.html")
                    return Resource{{kPage, kPage + std::strlen(kPage)}, "text/html"};
                if (path == "/analysis-32768.bin") return Resource{packet, "application/octet-stream"};
                return std::nullopt;
            })
            .withEventListener("ready", [&](const std::string&) { sendPing(); })
            .withEventListener("pong",
                               [&](const std::string&) {
                                   // The time is taken before the next ping, which overwrites
                                   // `sentAt`.
                                   emitMs.push_back(
                                       std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
                                   // The last pong starts the fetches instead of another ping, so
                                   // the two measurements do not overlap.
                                   if (++emits < kEmits)
                                       sendPing();
                                   else
                                       session->emitEventIfBrowserIsVisible("start", "null");
                               })
            .withEventListener("failed",
                               [&](const std::string& why) {
                                   std::printf("fetch failed: %s\n", why.c_str());
                                   stop = true;
                               })
            .withEventListener("fetched", [&](const std::string& payload) {
                // The payload is the JSON array as text: `[1.5,2]` loses its brackets and is cut
                // at the commas into 1.5 and 2. After the last number no comma is found, `substr`
                // stops at the end and so does the loop.
                std::string list = payload.substr(1, payload.size() - 2);
                for (std::size_t at = 0; at < list.size();) {
                    const auto comma = list.find(',', at);
                    fetchMs.push_back(std::strtod(list.substr(at, comma - at).c_str(), nullptr));
                    at = comma == std::string::npos ? list.size() : comma + 1;
                }
                stop = true;
            });
    auto owned = std::make_unique<WebViewSession>(std::move(options), [&queue](auto task) { queue.post(task); });
    session = owned.get();
    // The helper is looked up beside the running binary, so the bench works from any current
    // directory.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kirvo-webview-helper";
    auto spawned = spawnHelper(exe.string(), 0);
    if (!spawned) return 1;
    session->attach(std::move(spawned->link), spawned->pid);
    session->goToURL("juce://juce.backend/index.html");
    // The 120 seconds cover pings and fetches together.
    const bool inTime = queue.runUntil(stop, Clock::now() + std::chrono::seconds(120));
    owned.reset();
    if (!inTime) {
        std::printf("time-out after %d emits, %zu fetches\n", emits, fetchMs.size());
        return 3;
    }
    // The first fetch and the first emits warm the web process up; they count like the rest.
    std::printf("resource %zu bytes to the page: p50 %.2f ms, p99 %.2f ms (%zu fetches)\n", kPacketBytes,
                percentile(fetchMs, 0.5), percentile(fetchMs, 0.99), fetchMs.size());
    std::printf("emit to a page listener (round trip): p50 %.3f ms, p99 %.3f ms (%zu emits)\n", percentile(emitMs, 0.5),
                percentile(emitMs, 0.99), emitMs.size());
    return 0;
}

// kirvo-webview-selftest: runs the plug-in's web view end to end under a display. The page comes
// from the resource provider; it calls a native function, receives an event, fetches a 4 MB
// binary and starts a Worker from juce://, then reports back. Prints "WEBVIEW-SELFTEST ok" and
// exits 0; 1 on a wrong result, 3 on a time-out.
// --kill-helper-after S: kills the helper S seconds after the page is up and passes when the
// view falls back (the link dies, a waiting evaluation completes empty) and neither the helper
// nor any WebKit process under it remains.

#include "host/HelperProcess.h"
#include "host/WebViewSession.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

using namespace kirvo::webview;

constexpr std::size_t kBigBytes = 4 * 1024 * 1024;

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>selftest</title></head><body>
<script>
(function () {
  var backend = window.__JUCE__.backend;
  var result = { platform: window.__JUCE__.initialisationData.__juce__platform[0],
                 init: window.__JUCE__.initialisationData.selftestValue[0] };
  var waiting = 4;
  function done() { if (--waiting === 0) backend.emitEvent('result', result); }
  backend.addEventListener('__juce__complete', function (p) {
    if (p.promiseId === 7) { result.native = p.result; done(); }
  });
  backend.addEventListener('ping', function (p) { result.ping = p; done(); });
  fetch('juce://juce.backend/big.bin').then(function (r) { return r.arrayBuffer(); }).then(function (b) {
    var v = new Uint8Array(b);
    result.bigBytes = v.length; result.bigLast = v[v.length - 1]; done();
  }).catch(function (e) { result.bigError = String(e); done(); });
  try {
    var w = new Worker('juce://juce.backend/worker.js');
    w.onmessage = function (e) { result.worker = e.data; done(); };
    w.onerror = function (e) { result.worker = 'error'; done(); };
  } catch (e) { result.worker = 'throw ' + e; done(); }
  backend.emitEvent('__juce__invoke', { name: 'add', params: [2, 3], resultId: 7 });
  backend.emitEvent('ready', { at: location.href });
})();
</script></body></html>)HTML";

const char* kWorker = "postMessage('worker ' + (1 + 1));";

// The message thread of this program: tasks posted from any thread, run by main.
class MessageQueue {
public:
    void post(std::function<void()> task) {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_one();
    }
    // Runs tasks until stop is set or the deadline passes; false on the deadline.
    bool runUntil(const bool& stop, std::chrono::steady_clock::time_point deadline) {
        while (!stop) {
            std::unique_lock lock(mutex_);
            if (!ready_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return false;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

std::string helperPath() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "kirvo-webview-helper").string();
}

} // namespace

int main(int argc, char** argv) {
    int killAfterSeconds = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kill-helper-after") == 0 && i + 1 < argc) {
            killAfterSeconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: kirvo-webview-selftest [--kill-helper-after SECONDS]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    MessageQueue queue;
    bool stop = false;
    int status = 1;
    std::string report;

    std::vector<std::uint8_t> big(kBigBytes);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);

    WebViewSession* sessionRef = nullptr;
    auto options =
        WebViewOptions{}
            .withInitialisationData("selftestValue", R"({"quote":"\"","line":"\u2028"})")
            .withResourceProvider([&big](const std::string& path) -> std::optional<Resource> {
                if (path == "/" || path == "/index.html")
                    return Resource{{kPage, kPage + std::strlen(kPage)}, "text/html"};
                if (path == "/worker.js") return Resource{{kWorker, kWorker + std::strlen(kWorker)}, "text/javascript"};
                if (path == "/big.bin") return Resource{big, "application/octet-stream"};
                return std::nullopt;
            })
            .withNativeFunction("add",
                                [](const std::string& params, NativeCompletion complete) {
                                    // Completed from a worker thread, as a real function may.
                                    std::thread([params, complete] {
                                        complete(params == "[2,3]" ? "5" : "\"bad params\"");
                                        complete("6"); // ignored: a call completes once
                                    }).detach();
                                })
            .withEventListener("ready",
                               [&](const std::string&) {
                                   if (killAfterSeconds < 0) {
                                       sessionRef->emitEventIfBrowserIsVisible("ping", R"({"n":1})");
                                       return;
                                   }
                                   std::thread([&queue, &sessionRef, killAfterSeconds] {
                                       std::this_thread::sleep_for(std::chrono::seconds(killAfterSeconds));
                                       queue.post([&sessionRef] { ::kill(sessionRef->helperPid(), SIGKILL); });
                                   }).detach();
                               })
            .withEventListener("result", [&](const std::string& payload) {
                report = payload;
                const bool ok = payload.find(R"("platform":"linux")") != std::string::npos &&
                                payload.find(R"("native":5)") != std::string::npos &&
                                payload.find(R"("ping":{"n":1})") != std::string::npos &&
                                payload.find(R"("bigBytes":4194304)") != std::string::npos &&
                                payload.find(R"("worker":"worker 2")") != std::string::npos &&
                                payload.find(R"("quote":"\"")") != std::string::npos;
                status = ok ? 0 : 1;
                stop = true;
            });
    big.back() = 0xAB;

    auto session = std::make_unique<WebViewSession>(std::move(options), [&queue](auto task) { queue.post(task); });
    sessionRef = session.get();
    pid_t helper = -1;
    session->onDied = [&] {
        if (killAfterSeconds < 0) return;
        // The fallback: a waiting evaluation completes empty at once.
        session->evaluateJavascript("1", [&](std::optional<std::string> result) {
            status = result ? 1 : 0;
            stop = true;
        });
    };
    auto spawned = spawnHelper(helperPath(), 0);
    if (!spawned) {
        std::printf("WEBVIEW-SELFTEST failed {\"error\":\"the helper did not start\"}\n");
        return 1;
    }
    helper = spawned->pid;
    session->attach(std::move(spawned->link), helper);
    session->goToURL(std::string(WebViewSession::resourceProviderRoot()) + "index.html");
    const bool inTime = queue.runUntil(stop, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    session.reset(); // reaps the helper and its group

    if (killAfterSeconds >= 0 && helperGroupAlive(helper)) {
        std::printf("WEBVIEW-SELFTEST failed {\"error\":\"a helper process remains\"}\n");
        return 1;
    }
    if (!inTime) {
        std::printf("WEBVIEW-SELFTEST timeout\n");
        return 3;
    }
    if (status == 0)
        std::printf("WEBVIEW-SELFTEST ok\n");
    else
        std::printf("WEBVIEW-SELFTEST failed %s\n", report.c_str());
    return status;
}

// kirvo-webview-selftest: runs kirvo::WebView end to end under a display, embedded in a JUCE
// window as the plug-in's editor embeds it. The page comes
// from the resource provider; it calls a native function, receives an event, fetches a 4 MB
// binary and starts a Worker from juce://, then reports back. Prints "WEBVIEW-SELFTEST ok" and
// exits 0; 1 on a wrong result, 3 on a time-out.
// --kill-helper-after S: kills the helper S seconds after the page is up and passes when the
// view falls back (it paints the fallback colour, a call completes empty) and neither the helper
// nor any WebKit process under it remains.

#include "host/HelperProcess.h"
#include "juce/WebView.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kBigBytes = 4 * 1024 * 1024;

// The page counts five answers down before it emits `result`: the native call, the ping, the
// fetch, the worker and the child document's load. Failures of the fetch and the worker count too,
// so a broken step reaches the host as a wrong value instead of a time-out. The native call
// carries result id 7 and the completion handler takes no other id.
const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>selftest</title></head><body>
<script>
(function () {
  var backend = window.__JUCE__.backend;
  var result = { platform: window.__JUCE__.initialisationData.__juce__platform[0],
                 init: window.__JUCE__.initialisationData.selftestValue[0] };
  var waiting = 5;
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
  // A child document posts through the channel too: the helper must not pass it on.
  var child = document.createElement('iframe');
  child.onload = function () { done(); };
  child.src = 'juce://juce.backend/child.html';
  document.body.appendChild(child);
  backend.emitEvent('__juce__invoke', { name: 'add', params: [2, 3], resultId: 7 });
  backend.emitEvent('ready', { at: location.href });
})();
</script></body></html>)HTML";

// Posts straight to the message handler, past the page's backend object. If the event came
// through, the `intruder` listener in options() would fail the run.
const char* kChild = R"HTML(<!doctype html><html><body><script>
window.webkit.messageHandlers.__JUCE__.postMessage({ eventId: 'intruder', payload: location.href });
</script></body></html>)HTML";

// The sum is computed in the worker, so `worker 2` in the result shows that the script ran there.
const char* kWorker = "postMessage('worker ' + (1 + 1));";

// All on one line, so the payload fits into the single verdict line.
std::string text(const juce::var& value) {
    return juce::JSON::toString(value, true).toStdString();
}

bool paintsFallback(kirvo::WebView& view) {
    const auto image = view.createComponentSnapshot(view.getLocalBounds().withSizeKeepingCentre(8, 8));
    return image.getPixelAt(4, 4).getARGB() == kirvo::WebView::kFallbackArgb;
}

// One run: the window with the view, the checks, and the verdict line.
class SelfTest : private juce::Timer {
public:
    // Sets everything up and loads the page; from then on the events and the timer drive the run
    // to verdict(). When there is no helper the verdict already falls here, before the timer
    // starts.
    SelfTest(int killAfterSeconds, std::function<void(int)> finished)
        : killAfterSeconds_(killAfterSeconds), finished_(std::move(finished)) {
        // Each byte depends on its index, modulo 256: index 37 gives 259, stored as 3. The last
        // one would be 0xF9 by this rule, so 0xAB marks the true end of the data.
        for (std::size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<std::byte>(i * 7);
        big_.back() = std::byte{0xAB};
        window_ = std::make_unique<juce::DocumentWindow>("KIRVO web view selftest", juce::Colours::black, 0);
        auto view = std::make_unique<kirvo::WebView>(options());
        // The window takes ownership below; this pointer stays valid until verdict() resets the
        // window. The process id is kept apart because it is needed after the view is gone.
        view_ = view.get();
        helper_ = view_->helperProcessId();
        window_->setContentOwned(view.release(), false);
        window_->setSize(800, 600);
        window_->setVisible(true);
        if (helper_ <= 0) {
            fail("{\"error\":\"the helper did not start\"}");
            return;
        }
        view_->goToURL(kirvo::WebView::getResourceProviderRoot() + "index.html");
        startTimer(20);
    }

private:
    kirvo::WebView::Options options() {
        const auto bytesOf = [](const char* s) {
            const auto* p = reinterpret_cast<const std::byte*>(s);
            return std::vector<std::byte>(p, p + std::strlen(s));
        };
        auto* selftestValue = new juce::DynamicObject();
        selftestValue->setProperty("quote", "\"");
        // U+2028 in UTF-8, a line separator that older JavaScript does not allow raw inside a
        // string literal, so careless embedding could break the set-up script.
        selftestValue->setProperty("line", juce::String(juce::CharPointer_UTF8("\xe2\x80\xa8")));
        return kirvo::WebView::Options{}
            .withInitialisationData("selftestValue", juce::var(selftestValue))
            .withResourceProvider([this, bytesOf](const juce::String& path) -> std::optional<kirvo::WebView::Resource> {
                {
                    // The time-out line reads served_ too, and requests need not arrive on the
                    // timer's thread. The block ends the lock before a resource is copied.
                    const std::lock_guard lock(servedMutex_);
                    served_ += path.toStdString() + " ";
                }
                if (path == "/" || path == "/index.html") return kirvo::WebView::Resource{bytesOf(kPage), "text/html"};
                if (path == "/child.html") return kirvo::WebView::Resource{bytesOf(kChild), "text/html"};
                if (path == "/worker.js") return kirvo::WebView::Resource{bytesOf(kWorker), "text/javascript"};
                if (path == "/big.bin") return kirvo::WebView::Resource{big_, "application/octet-stream"};
                return std::nullopt;
            })
            .withNativeFunction("add",
                                [](const juce::Array<juce::var>& params, kirvo::NativeFunctionCompletion complete) {
                                    // Completed from a worker thread, as a real function may.
                                    const bool good = params.size() == 2 && static_cast<int>(params[0]) == 2 &&
                                                      static_cast<int>(params[1]) == 3;
                                    // The thread takes copies, since params may be gone once this
                                    // function returns. The string sent for bad parameters
                                    // converts to 0, so the check for 5 fails.
                                    std::thread([good, complete] {
                                        complete(good ? juce::var(5) : juce::var("bad params"));
                                        complete(6); // ignored: a call completes once
                                    }).detach();
                                })
            .withEventListener("ready",
                               [this](const juce::var&) {
                                   readySeen_ = true;
                                   // In a normal run the page gets its ping. In a kill run it gets
                                   // none, so its countdown cannot reach zero and no `result` can
                                   // end the run before the helper is killed.
                                   if (killAfterSeconds_ < 0) {
                                       auto* ping = new juce::DynamicObject();
                                       ping->setProperty("n", 1);
                                       view_->emitEventIfBrowserIsVisible("ping", juce::var(ping));
                                       return;
                                   }
                                   // Copied, so the delayed call touches nothing of this object,
                                   // which may be gone by then.
                                   const pid_t helper = helper_;
                                   juce::Timer::callAfterDelay(killAfterSeconds_ * 1000,
                                                               [helper] { ::kill(helper, SIGKILL); });
                               })
            .withEventListener(
                "intruder", [this](const juce::var&) { fail("{\"error\":\"a child document reached the plug-in\"}"); })
            .withEventListener("result", [this](const juce::var& payload) {
                const auto init = payload["init"];
                // A missing value converts to 0 and so fails its comparison; after a failed fetch,
                // for example, bigBytes is absent and 0 is not 4194304.
                const bool ok = payload["platform"] == juce::var("linux") && static_cast<int>(payload["native"]) == 5 &&
                                static_cast<int>(payload["ping"]["n"]) == 1 &&
                                static_cast<int>(payload["bigBytes"]) == static_cast<int>(kBigBytes) &&
                                static_cast<int>(payload["bigLast"]) == 0xAB &&
                                payload["worker"] == juce::var("worker 2") && init["quote"] == juce::var("\"");
                if (ok)
                    pass();
                else
                    fail(text(payload));
            });
    }

    void timerCallback() override {
        // At 20 ms a tick, 3000 ticks are about 60 seconds.
        if (++ticks_ > 3000) {
            const std::lock_guard lock(servedMutex_);
            return verdict(3, "WEBVIEW-SELFTEST timeout {\"served\":\"" + served_ +
                                  "\",\"ready\":" + (readySeen_ ? "true" : "false") + "}");
        }
        // Past this line a kill run goes once, on the first tick that finds the page dead.
        if (killAfterSeconds_ < 0 || fellBack_ || view_->isPageAlive()) return;
        fellBack_ = true;
        // The fallback: painted in the editor's colour; a call completes empty at once.
        view_->evaluateJavascript("1", [this](std::optional<juce::var> result) {
            if (!result && paintsFallback(*view_))
                pass();
            else
                fail("{\"error\":\"no fallback\"}");
        });
    }

    void pass() { verdict(0, "WEBVIEW-SELFTEST ok"); }
    void fail(const std::string& why) { verdict(1, "WEBVIEW-SELFTEST failed " + why); }

    void verdict(int status, std::string line) {
        // Several paths may end the run, such as a time-out and a late event; the first one
        // decides the status.
        if (done_) return;
        done_ = true;
        stopTimer();
        window_.reset(); // the view's destructor reaps the helper and its group
        // Checked after the view is destroyed, and it overrides a pass: a run with all values
        // right still exits 1 if the group lives on.
        if (helper_ > 0 && kirvo::webview::helperGroupAlive(helper_)) {
            status = 1;
            line = "WEBVIEW-SELFTEST failed {\"error\":\"a helper process remains\"}";
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        finished_(status);
    }

    // Negative for a normal run without a kill.
    int killAfterSeconds_;
    std::function<void(int)> finished_;
    std::vector<std::byte> big_ = std::vector<std::byte>(kBigBytes);
    std::unique_ptr<juce::DocumentWindow> window_;
    kirvo::WebView* view_ = nullptr;
    pid_t helper_ = -1;
    int ticks_ = 0;
    bool readySeen_ = false;
    std::mutex servedMutex_;
    std::string served_; ///< paths asked for, for the time-out line
    bool fellBack_ = false;
    bool done_ = false;
};

// A JUCE application, as a host is: JUCE then answers X errors itself (a display without a
// window manager lacks some of the atoms it asks for).
class SelfTestApplication final : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return "kirvo-webview-selftest"; }
    const juce::String getApplicationVersion() override { return "1"; }
    void shutdown() override { test_.reset(); }

    void initialise(const juce::String&) override {
        // Writing to a socket whose other end has died would otherwise end the process by signal;
        // with the signal ignored, the write just returns an error.
        std::signal(SIGPIPE, SIG_IGN);
        const auto args = getCommandLineParameterArray();
        int killAfterSeconds = -1;
        if (args.size() == 2 && args[0] == "--kill-helper-after") {
            killAfterSeconds = args[1].getIntValue();
        } else if (!args.isEmpty()) {
            std::fprintf(stderr, "usage: kirvo-webview-selftest [--kill-helper-after SECONDS]\n");
            // Status 2 is kept for wrong usage, apart from the 0, 1 and 3 of a run.
            setApplicationReturnValue(2);
            return quit();
        }
        // The test reports back through this call; quit() asks the message loop to end, and test_
        // is destroyed later in shutdown(), so the object outlives its own verdict call.
        test_ = std::make_unique<SelfTest>(killAfterSeconds, [this](int status) {
            setApplicationReturnValue(status);
            quit();
        });
    }

private:
    std::unique_ptr<SelfTest> test_;
};

} // namespace

START_JUCE_APPLICATION(SelfTestApplication)

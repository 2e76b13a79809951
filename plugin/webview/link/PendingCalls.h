#pragma once

// The call bookkeeping of one web view: script evaluations waiting for the helper's answer, and
// the once-only completion of a native function the page called. Every evaluation ends exactly
// once: with its result, or empty when the link dies.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::webview {

/// An evaluation's answer: the result as JSON text, or nothing (failed, or the helper is gone).
using EvaluationDone = std::function<void(std::optional<std::string>)>;

class PendingEvaluations {
public:
    /// Keeps done under a new id (ids start at 1). Once closed, done runs at once, empty.
    std::uint64_t add(EvaluationDone done);
    /// Runs the evaluation's done with result; an unknown or already answered id does nothing.
    void complete(std::uint64_t id, std::optional<std::string> result);
    /// Runs every waiting done empty and answers later adds at once.
    void closeAll();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, EvaluationDone> waiting_;
    std::uint64_t nextId_ = 1;
    bool closed_ = false;
};

/// Completes one native call of the page once, from any thread; copies share the once.
class NativeCompletion {
public:
    using Deliver = std::function<void(std::int64_t resultId, std::string resultJson)>;
    NativeCompletion(std::int64_t resultId, Deliver deliver)
        : state_(std::make_shared<State>(resultId, std::move(deliver))) {}
    /// The first call hands resultJson (JSON text) on; later calls do nothing.
    void operator()(std::string resultJson) const;
    bool completed() const noexcept { return state_->done.load(std::memory_order_acquire); }

private:
    struct State {
        State(std::int64_t id, Deliver d) : resultId(id), deliver(std::move(d)) {}
        std::int64_t resultId;
        Deliver deliver;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
};

} // namespace kirvo::webview

/*
 * Matches asynchronous results to their callbacks by id, with each callback run after the mutex is
 * released, so it may call back into the same object without deadlock.
 */
#include "link/PendingCalls.h"

namespace kirvo::webview {

std::uint64_t PendingEvaluations::add(EvaluationDone done) {
    std::unique_lock lock(mutex_);
    if (closed_) {
        lock.unlock();
        done(std::nullopt);
        return 0;
    }
    const std::uint64_t id = nextId_++;
    waiting_.emplace(id, std::move(done));
    return id;
}

// Taking the entry out under the lock means a repeated, unknown or already closed id is ignored.
void PendingEvaluations::complete(std::uint64_t id, std::optional<std::string> result) {
    EvaluationDone done;
    {
        const std::lock_guard lock(mutex_);
        const auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        done = std::move(it->second);
        waiting_.erase(it);
    }
    done(std::move(result));
}

void PendingEvaluations::closeAll() {
    std::map<std::uint64_t, EvaluationDone> ending;
    {
        const std::lock_guard lock(mutex_);
        // Set in the same locked step as the swap, so no add can slip in between and wait forever.
        closed_ = true;
        ending.swap(waiting_);
    }
    for (auto& [id, done] : ending) done(std::nullopt);
}

std::size_t PendingEvaluations::size() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

void NativeCompletion::operator()(std::string resultJson) const {
    // The atomic exchange lets one of several racing calls deliver.
    if (state_->done.exchange(true, std::memory_order_acq_rel)) return;
    if (state_->deliver) state_->deliver(state_->resultId, std::move(resultJson));
}

} // namespace kirvo::webview

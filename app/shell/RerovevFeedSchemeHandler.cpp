/*
 * Answers feed requests in three steps: route the URL, run the query on the work queue, respond on
 * the main executor. The set of active tasks ties them together: start() adds a task, and
 * whichever of stop() and the answer removes it first decides whether the page hears back.
 */
#include "shell/RerovevFeedSchemeHandler.h"

#include "shell/FeedSchemeHandler.h"

namespace kirvo {
namespace {

void respond(SchemeTask& task, int status, std::vector<std::uint8_t> body) {
    const auto headers = binaryFeedHeaders(body.size());
    task.respondBytes(status, headers, std::move(body));
}

} // namespace

RerovevFeedSchemeHandler::RerovevFeedSchemeHandler(FeedQueries& queries, WorkQueue& work, MainExecutor& main)
    : queries_(queries), work_(work), main_(main), active_(std::make_shared<Active>()) {}

RerovevFeedSchemeHandler::~RerovevFeedSchemeHandler() = default;

void RerovevFeedSchemeHandler::start(std::shared_ptr<SchemeTask> task) {
    FeedRoute route = routeFeedRequest(task->uri());
    if (const auto* refusal = std::get_if<FeedRefusal>(&route)) return respond(*task, static_cast<int>(*refusal), {});
    {
        // The task must be in the set before the answer step runs, since a task not found there is
        // never answered.
        const std::lock_guard hold(active_->lock);
        active_->tasks.insert(task.get());
    }
    // Captures the queries and the executor rather than this, because the handler may be gone by
    // then. Holding the task also keeps its address from being reused while the set still refers
    // to it.
    work_.post([&queries = queries_, &main = main_, weak = std::weak_ptr<Active>(active_), task = std::move(task),
                query = std::get<FeedQuery>(std::move(route))]() mutable {
        // Saves the query when the handler is gone. A task that was merely stopped still runs its
        // query and is dropped at the erase below.
        if (weak.expired()) return;
        auto bytes = queries.run(query);
        main.after(std::chrono::milliseconds(0),
                   [weak = std::move(weak), task = std::move(task), bytes = std::move(bytes)]() mutable {
                       const auto active = weak.lock();
                       if (!active) return;
                       {
                           const std::lock_guard hold(active->lock);
                           // Zero means stop() came first. The lock is released before responding,
                           // so an answer that leads back into this handler cannot deadlock on it.
                           if (active->tasks.erase(task.get()) == 0) return;
                       }
                       if (bytes)
                           respond(*task, 200, std::move(*bytes));
                       else
                           respond(*task, 503, {});
                   });
    });
}

void RerovevFeedSchemeHandler::stop(const SchemeTask& task) {
    const std::lock_guard hold(active_->lock);
    active_->tasks.erase(&task);
}

std::size_t RerovevFeedSchemeHandler::activeCount() {
    const std::lock_guard hold(active_->lock);
    return active_->tasks.size();
}

} // namespace kirvo

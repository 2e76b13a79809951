#pragma once

// The "kirvo-connect" scheme: the page's reads of Zadudiv sources (analysis packets and the
// room's loudness, radar, distribution, timeline and archive JSON), answered with the bytes of
// the room's query unchanged.
//
// start() runs on the main thread. A URL that names nothing served answers 404 at once, a PCM
// delay that is not a canonical signed decimal 400; otherwise the request joins `active`, its
// query runs on the work queue, and the answer goes out on the main executor: 200 with the
// bytes, 503 with an empty body when the query gave nothing. A request stopped meanwhile, or
// one whose handler is gone, gets no answer. Every answer carries exactly Content-Type
// application/octet-stream, Content-Length, Cache-Control no-store and any origin.

#include "input/MainExecutor.h"
#include "platform/SchemeTask.h"
#include "unix/WorkQueue.h"
#include "room/FeedRouter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace kirvo {

/// Runs one routed query (blocking); the reply bytes, or nothing.
class FeedQueries {
public:
    virtual ~FeedQueries() = default;
    virtual std::optional<std::vector<std::uint8_t>> run(const FeedQuery& query) = 0;
};

class RerovevFeedSchemeHandler final : public SchemeHandler {
public:
    static constexpr std::string_view kScheme = "kirvo-connect";

    /// `queries` and `work` must outlive every query already posted; `main` accepts tasks from
    /// any thread.
    RerovevFeedSchemeHandler(FeedQueries& queries, WorkQueue& work, MainExecutor& main);
    ~RerovevFeedSchemeHandler() override;
    RerovevFeedSchemeHandler(const RerovevFeedSchemeHandler&) = delete;
    RerovevFeedSchemeHandler& operator=(const RerovevFeedSchemeHandler&) = delete;

    std::string_view scheme() const noexcept override { return kScheme; }
    void start(std::shared_ptr<SchemeTask> task) override;
    /// The page abandoned the request: it is never answered. (WebKitGTK reports no abandoned
    /// request; its own cancelled requests ignore a late answer.)
    void stop(const SchemeTask& task);

    /// Requests whose query runs or whose answer waits for the main loop.
    std::size_t activeCount();

private:
    /// Shared with the work in flight, which holds it weakly: gone with the handler.
    struct Active {
        std::mutex lock;
        std::set<const SchemeTask*> tasks;
    };

    FeedQueries& queries_;
    WorkQueue& work_;
    MainExecutor& main_;
    std::shared_ptr<Active> active_;
};

} // namespace kirvo

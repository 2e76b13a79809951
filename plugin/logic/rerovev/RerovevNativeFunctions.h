#pragma once

// The editor's three Zadudiv native functions: "readRerovevSource", "resetRerovevRoute" and
// "rerovevHeal". The page's arguments are checked and the command built on the message thread;
// the exchange runs on a process-wide pool of two threads per function; the result comes back
// through `MessagePost` and completes the page's call, unless the editor is gone by then.

#include "logic/editor/ReplySlots.h"
#include "logic/rerovev-read/RerovevAuthorityRead.h"

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace kirvo::rerovev {

using rerovevAuthorityRead::PageArg;

/// What a native function answers the page.
struct NativeResult {
    enum class Kind {
        Undefined, ///< no value
        Boolean,   ///< `flag`
        Name,      ///< `text` as a string: the name of a binary reply slot
        Json,      ///< `text` parsed as JSON (unparsable text answers no value)
    };
    Kind kind = Kind::Undefined;
    bool flag = false;
    std::string text;
    bool operator==(const NativeResult&) const = default;
};
using NativeCompletion = std::function<void(NativeResult)>;

/// Hands a task to the message thread (any thread); false when no message loop takes it, and then
/// the task is dropped.
using MessagePost = std::function<bool(std::function<void()>)>;

enum class RerovevFunction { Read, Reset, Heal };

/// Queues `job` on the function's pool (two threads), made on first use; any thread.
void postRerovevJob(RerovevFunction function, std::function<void()> job);
/// Ends the pools: work not yet started is dropped, running exchanges finish (at most one
/// time-out). Called once the last plug-in instance is gone, never from a static destructor; a
/// later job makes a new pool.
void shutdownRerovevPools();

class RerovevNativeFunctions {
public:
    /// `slots` must outlive this object; `directory` is the room directory to read.
    RerovevNativeFunctions(editor::ReplySlots& slots, MessagePost post,
                           std::string directory = rerovevAuthorityRead::rerovevPrivateDirectory());
    ~RerovevNativeFunctions();
    RerovevNativeFunctions(const RerovevNativeFunctions&) = delete;
    RerovevNativeFunctions& operator=(const RerovevNativeFunctions&) = delete;

    // Message thread. Each calls `complete` exactly once while this object exists: at once when
    // it refuses the call, else from the completion of its job.
    void readRerovevSource(std::span<const PageArg> args, NativeCompletion complete);
    void resetRerovevRoute(std::span<const PageArg> args, NativeCompletion complete);
    void rerovevHeal(std::span<const PageArg> args, NativeCompletion complete);

    int readsInFlight() const noexcept;
    bool resetInFlight() const noexcept;
    bool healInFlight() const noexcept;

    /// The in-flight state; jobs find it through a weak reference (defined in the .cpp).
    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace kirvo::rerovev

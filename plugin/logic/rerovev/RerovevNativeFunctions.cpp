/*
 * Answers the page's three calls by checking the arguments, building one command line and running
 * the blocking exchange on a worker thread. Each call first tests its in-flight count or flag,
 * then hands the command to queue(), whose job posts the result back to the message thread, where
 * the count or flag is released and the page is answered. That in-flight state is touched on the
 * message thread alone and so needs no lock, while the pools are shared by the whole process and
 * guarded by one mutex. Jobs hold the state weakly, so destroying the object silences the answers
 * still to come.
 */
#include "logic/rerovev/RerovevNativeFunctions.h"

#include "logic/rerovev-read/RerovevLimits.h"
#include "unix/WorkerPool.h"

#include <array>
#include <cmath>
#include <mutex>

namespace kirvo::rerovev {

using namespace rerovevAuthorityRead;

namespace {

// The array is indexed by the value of RerovevFunction, so its length must grow with that enum.
struct Pools {
    std::mutex mutex;
    std::array<std::unique_ptr<WorkerPool>, 3> pools;
};

/// Never destroyed: the pools end only through shutdownRerovevPools, so no thread is joined by a
/// static destructor after the plug-in's code may be gone.
Pools& pools() {
    static auto* const all = new Pools;
    return *all;
}

/// A whole frame count of 1 to 16384 sent as a number.
std::optional<int> frameCount(const PageArg& arg) {
    // Another argument type gives null here, so the string "512" is refused. The finite and range
    // tests come before the cast to int, which would be undefined for NaN or a huge value; 16384.0
    // passes, while 0.5, 100.5 and 16385.0 do not.
    const auto* number = std::get_if<double>(&arg);
    if (number == nullptr || !std::isfinite(*number) || *number < 1.0 || *number > kMaxReadFrames ||
        std::trunc(*number) != *number)
        return std::nullopt;
    return static_cast<int>(*number);
}

/// The command of readRerovevSource's arguments and its frame count (0 unless a PCM read);
/// an empty command when refused.
std::pair<std::string, int> readCommand(std::span<const PageArg> args) {
    if (args.empty()) return {"L", 0};
    const auto* uid = std::get_if<std::string>(&args[0]);
    if (args.size() > 6 || uid == nullptr) return {};
    bool plainRms = false;
    int frames = 0;
    // With exactly two arguments the second must be the word "plain-rms" or a valid frame count;
    // anything else refuses the whole call instead of falling back to a read without frames.
    if (args.size() == 2) {
        const auto* word = std::get_if<std::string>(&args[1]);
        plainRms = word != nullptr && *word == "plain-rms";
        const auto count = plainRms ? std::nullopt : frameCount(args[1]);
        if (!plainRms && !count) return {};
        frames = count.value_or(0);
    }
    const auto route = rerovevRoute(*uid);
    if (!route) return {};
    if (plainRms) return {rerovevPlainRmsCommand(*route), 0};
    // One argument arrives here with frames still 0, two with a count of at least 1. Three to six
    // arguments form a history request, whose fields are left to rerovevHistoryCommand.
    if (args.size() <= 2) return {rerovevReadCommand(*route, frames), frames};
    return {rerovevHistoryCommand(*route, args), 0};
}

// A failed exchange arrives as empty text, so it answers no value and not an empty JSON string.
NativeResult jsonOrNothing(std::string text) {
    if (text.empty()) return {};
    return {NativeResult::Kind::Json, false, std::move(text)};
}

} // namespace

void postRerovevJob(RerovevFunction function, std::function<void()> job) {
    auto& all = pools();
    // Posted under the lock: a shutdown on another thread never leaves a pool half gone here.
    const std::scoped_lock lock(all.mutex);
    auto& pool = all.pools[static_cast<std::size_t>(function)];
    // Also true after a shutdown, which leaves null pointers behind, so a later job starts a fresh
    // pool.
    if (!pool) pool = std::make_unique<WorkerPool>(kPoolThreads);
    pool->post(std::move(job));
}

void shutdownRerovevPools() {
    // The pools are moved out under the lock but ended after it is released: joining can wait for
    // a running exchange, and holding the mutex meanwhile would block each caller of
    // postRerovevJob.
    std::array<std::unique_ptr<WorkerPool>, 3> ending;
    {
        auto& all = pools();
        const std::scoped_lock lock(all.mutex);
        ending.swap(all.pools);
    }
    // All queues are emptied before the first destructor joins, so no pool starts more queued work
    // while another is being waited for.
    for (auto& pool : ending)
        if (pool) pool->dropQueued();
    // Each destructor joins its threads once their running exchanges end.
}

// Owned by the RerovevNativeFunctions object through a shared pointer. `slots` is a reference and
// is used only in completions, on the message thread.
struct RerovevNativeFunctions::State {
    editor::ReplySlots& slots;
    MessagePost post;
    std::string directory;
    // Message thread only.
    int reads = 0;
    bool reset = false;
    bool heal = false;
};

namespace {

using StatePtr = std::shared_ptr<RerovevNativeFunctions::State>;

} // namespace

RerovevNativeFunctions::RerovevNativeFunctions(editor::ReplySlots& slots, MessagePost post, std::string directory)
    : state_(std::make_shared<State>(State{slots, std::move(post), std::move(directory)})) {}

// Releases the owning reference to the state; a completion that runs later finds the weak pointer
// expired and does not call `complete`.
RerovevNativeFunctions::~RerovevNativeFunctions() = default;

int RerovevNativeFunctions::readsInFlight() const noexcept {
    return state_->reads;
}
bool RerovevNativeFunctions::resetInFlight() const noexcept {
    return state_->reset;
}
bool RerovevNativeFunctions::healInFlight() const noexcept {
    return state_->heal;
}

namespace {

/// Queues the exchange of `command`; `finish` runs on the message thread with the result, only
/// while the functions' state still exists.
template <class Finish>
void queue(RerovevFunction function, const StatePtr& state, std::string command, int frames, Finish finish) {
    // The job carries its own copies of `post` and `directory`, because the state may be gone by
    // the time a worker runs it.
    postRerovevJob(function, [weak = std::weak_ptr(state), post = state->post, directory = state->directory,
                              command = std::move(command), frames, finish = std::move(finish)]() mutable {
        // A failed exchange returns an empty read, which is posted like a good one so that the
        // in-flight count or flag is released in both cases.
        auto read = readRerovevAuthority(command, frames, directory);
        post([weak, read = std::move(read), finish = std::move(finish)]() mutable {
            // `live` keeps the state valid until `finish` returns, even if the page's completion
            // destroys the owning object.
            if (const auto live = weak.lock()) finish(*live, std::move(read));
        });
    });
}

} // namespace

void RerovevNativeFunctions::readRerovevSource(std::span<const PageArg> args, NativeCompletion complete) {
    // Both refusals come before the increment, so a refused call leaves the count as it was.
    if (state_->reads >= kMaxReadsInFlight) return complete({});
    auto [command, frames] = readCommand(args);
    if (command.empty()) return complete({});
    ++state_->reads;
    queue(RerovevFunction::Read, state_, std::move(command), frames,
          [complete = std::move(complete)](State& state, RerovevRead read) {
              // Released before `complete` runs, so a completion that starts another read at once
              // finds the place free.
              --state.reads;
              // Only a read with a frame count fills `bytes`. The packet goes into a reply slot
              // and the page receives the slot's name.
              if (!read.bytes.empty()) {
                  auto name = state.slots.put(std::move(read.bytes), editor::ReplySlots::Clock::now());
                  return complete({NativeResult::Kind::Name, false, std::move(name)});
              }
              complete(jsonOrNothing(std::move(read.text)));
          });
}

void RerovevNativeFunctions::resetRerovevRoute(std::span<const PageArg> args, NativeCompletion complete) {
    const NativeResult refused{NativeResult::Kind::Boolean, false, {}};
    if (state_->reset) return complete(refused);
    auto command = rerovevResetCommand(args);
    if (command.empty()) return complete(refused);
    state_->reset = true;
    queue(RerovevFunction::Reset, state_, std::move(command), 0,
          [complete = std::move(complete)](State& state, RerovevRead read) {
              state.reset = false;
              // Only the exact line "OK" gives true; any other reply and a failed exchange both
              // give false.
              complete({NativeResult::Kind::Boolean, read.text == "OK", {}});
          });
}

void RerovevNativeFunctions::rerovevHeal(std::span<const PageArg> args, NativeCompletion complete) {
    if (state_->heal) return complete({});
    auto command = rerovevHealCommand(args);
    if (command.empty()) return complete({});
    state_->heal = true;
    queue(RerovevFunction::Heal, state_, std::move(command), 0,
          [complete = std::move(complete)](State& state, RerovevRead read) {
              state.heal = false;
              complete(jsonOrNothing(std::move(read.text)));
          });
}

} // namespace kirvo::rerovev

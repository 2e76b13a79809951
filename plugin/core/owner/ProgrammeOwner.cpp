/*
 * Builds a programme owner, reports its memory figures and tears it down. make turns whatever
 * build_ throws into an error text, and makeClockProjection goes through make before it switches
 * programme observation off and optionally seeds the clock history. build_ checks a private copy
 * of the configuration first, then creates the parts in dependency order and returns the owner
 * only when it is complete. The byte totals fixed during that build are the ones memory works from
 * later. Teardown expects a stopped owner and releases the query before the ingester it refers to.
 */
#include "owner/ProgrammeOwner.h"

#include "owner/ByteBudget.h"
#include "programme/ErrorText.h"

#include <cassert>
#include <cmath>
#include <exception>
#include <new>

namespace kirvo::owner {
namespace {

// Checks of make that need no allocation beyond the copy; null when the copy passes.
const char* checkConfig(const MeterCore& core, Config& c, std::uint64_t& ringBytes) noexcept {
    if (c.cmdSlots < 1 || c.cmdSlots > 1024) return ProgrammeOwner::kErrorCmdSlots;
    if (c.resultSlots < 1 || c.resultSlots > 1024) return ProgrammeOwner::kErrorResultSlots;
    if (c.drainQuota < 1 || c.drainQuota > 65536) return ProgrammeOwner::kErrorDrainQuota;
    if (c.cmdQuota < 1 || c.cmdQuota > 1024) return ProgrammeOwner::kErrorCmdQuota;
    if (c.waitMs < 1 || c.waitMs > 1000) return ProgrammeOwner::kErrorWaitMs;
    if (c.flushDeadlineMs > 60000) return ProgrammeOwner::kErrorFlushDeadlineMs;

    // Must run before the byte checks, which would otherwise price four zero capacities at 0
    // bytes.
    applyCapacityProfile(c.capacity, c.profile);
    // Depends on the profile alone, so it applies even when the caller chose smaller capacities.
    if (c.profile == Config::Extended24h && c.capacity.maxPayloadBytes < kExtended24hMinPayloadBytes)
        return ProgrammeOwner::kErrorExtended24h;
    if (!checkedRingBytes(c.capacity, ringBytes)) return ProgrammeOwner::kErrorRingOverflow;
    if (ringBytes > c.capacity.maxPayloadBytes) return ProgrammeOwner::kErrorRingsExceed;
    if (c.keepsClockHistory()) {
        if (c.capacity.hops < 1 || c.capacity.hops > kClockMaxRows) return ProgrammeOwner::kErrorClockCapacity;
        std::uint64_t clockBytes = 0;
        // The subtraction cannot wrap because larger rings were refused above. Standard rows need
        // 36,000 × 144 + 28,150,776 = 33,334,776 bytes for the clock, so with 8,034,304 bytes of
        // rings the budget must be at least 41,369,080.
        if (!checkedClockBudgetBytes(c.capacity.hops, clockBytes) ||
            c.capacity.maxPayloadBytes - ringBytes < clockBytes)
            return ProgrammeOwner::kErrorClockBudget;
    }

    const SourceEnvelope& e = c.envelope;
    if (e.sourceId.empty()) return ProgrammeOwner::kErrorSourceId;
    if (e.producerGeneration == 0) return ProgrammeOwner::kErrorGeneration;
    // The sign is tested before the cast, which would turn a negative count into a large unsigned
    // one.
    if (core.channels() < 0 || e.channels != static_cast<std::uint32_t>(core.channels()))
        return ProgrammeOwner::kErrorChannels;
    if (!(e.sampleRate == core.sampleRate())) return ProgrammeOwner::kErrorSampleRate;  // NaN differs
    if (e.measurementLabels.size() != e.channels) return ProgrammeOwner::kErrorLabels;
    return nullptr;
}

// T's constructor must not throw: nothrow covers only the allocation, and this function is
// noexcept.
template <typename T>
std::unique_ptr<T> allocateAligned() noexcept {
    // The queues are over-aligned; aligned nothrow new reports failure as null.
    return std::unique_ptr<T>(new (std::nothrow) T());
}

} // namespace

ProgrammeOwner::ProgrammeOwner(MeterCore& core, Config&& config) : core_(core), config_(std::move(config)) {}

// The exception boundary around build_, which may throw from its allocations. bad_alloc is caught
// ahead of its base std::exception to get a fixed text. A partly built owner is destroyed during
// unwinding, and the caller gets null.
std::unique_ptr<ProgrammeOwner> ProgrammeOwner::make(MeterCore& core, const Config& config,
                                                     std::string* error) noexcept {
    try {
        return build_(core, config, error);
    } catch (const std::bad_alloc&) {
        writeErrorText(error, kErrorAllocation);
    } catch (const std::exception& e) {
        writeErrorText(error, e.what());
    } catch (...) {
        writeErrorText(error, kErrorUnknown);
    }
    return nullptr;
}

// Each early return destroys the unfinished owner, so the destructor has to cope with queues and a
// query that were never created.
std::unique_ptr<ProgrammeOwner> ProgrammeOwner::build_(MeterCore& core, const Config& config, std::string* error) {
    Config copy = config;
    std::uint64_t ringBytes = 0;
    if (const char* failure = checkConfig(core, copy, ringBytes)) {
        writeErrorText(error, failure);
        return nullptr;
    }
    // Both values are read before copy is moved into the owner.
    const CapacityOptions capacity = copy.capacity;
    const bool keepClock = copy.keepsClockHistory();
    std::unique_ptr<ProgrammeOwner> owner(new ProgrammeOwner(core, std::move(copy)));
    owner->ringBytes_ = ringBytes;

    std::string ingesterError;
    // Uses the capacities after the profile was applied, not the caller's possibly zero ones.
    owner->ingester_ = ProgrammeIngester::make(owner->config_.envelope, capacity, &ingesterError);
    if (owner->ingester_ == nullptr) {
        writeErrorText(error, ingesterError.empty() ? kErrorIngester : ingesterError.c_str());
        return nullptr;
    }
    owner->observerQueue_ = allocateAligned<ObserverQueue>();
    if (owner->observerQueue_ == nullptr) {
        writeErrorText(error, kErrorQueue);
        return nullptr;
    }
    owner->transportQueue_ = allocateAligned<TransportQueue>();
    if (owner->transportQueue_ == nullptr) {
        writeErrorText(error, kErrorTransportQueue);
        return nullptr;
    }
    owner->journal_.prepare();
    if (keepClock) {
        // Narrowing hops to 32 bits loses nothing: checkConfig limits it to 864,000 whenever a
        // clock history is kept.
        owner->clockHistory_ = std::make_unique<ClockHistory>(static_cast<std::uint32_t>(capacity.hops), true);
        // Its rows, raw statistics and both 864,000-cell histories (the edited one counted from the
        // start, as the budget does); make checked the sum.
        checkedClockBudgetBytes(capacity.hops, owner->clockBytes_);
    }

    std::string queryError;
    ProgrammeQuery::Options options;
    options.maxIntervals = 4096;
    // The query is bound to the ingester by reference, so the ingester must already exist and must
    // outlive it.
    owner->query_ = ProgrammeQuery::make(*owner->ingester_, options, &queryError);
    if (owner->query_ == nullptr) {
        writeErrorText(error, queryError.empty() ? kErrorQuery : queryError.c_str());
        return nullptr;
    }

    owner->commandRing_.slots.resize(owner->config_.cmdSlots);
    owner->resultRing_.slots.resize(owner->config_.resultSlots);
    // Reserves room for an answer per slot of both rings and one more, 33 with the default 16 and
    // 16, so filling up to that number does not reallocate.
    owner->outbox_.reserve(std::size_t{owner->config_.cmdSlots} + owner->config_.resultSlots + 1);
    return owner;
}

// Builds an owner that keeps a clock history but does not observe the programme. A saved history,
// when given, must be accepted, or the new owner is discarded and null is returned.
std::unique_ptr<ProgrammeOwner> ProgrammeOwner::makeClockProjection(MeterCore& core, const Config& config,
                                                                    std::string* error,
                                                                    const ClockHistory* saved) noexcept {
    Config copy;
    // Copying the strings and labels can throw, and this function is noexcept, so the copy needs
    // its own handler outside make.
    try {
        copy = config;
    } catch (...) {
        writeErrorText(error, kErrorProjectionCopy);
        return nullptr;
    }
    // Set before make so that the clock's capacity and budget checks apply even if the caller left
    // the history off.
    copy.clockHistory = true;
    std::unique_ptr<ProgrammeOwner> owner = make(core, copy, error);
    if (owner == nullptr) return nullptr;
    owner->observeProgramme_ = false;
    if (saved == nullptr) return owner;
    // Seeding is tried only while the core's capture position is still 0; at any other position
    // the saved history is refused without being touched.
    if (core.capturePosition == 0 && owner->clockHistory_->seedHistory_(*saved, core.epoch()))
        return owner;
    writeErrorText(error, kErrorSavedClock);
    return nullptr;
}

ProgrammeOwner::~ProgrammeOwner() {
    // Destroying a started owner that was never stopped leaves the core's observers pointing into
    // freed queues.
    assert((!startAttempted_ || stopped_.load() || state_.load() == kOwnerFailed) &&
           "a started programme owner must be stopped before it is destroyed");
    // Where assertions are compiled out, this still joins the worker before the members it uses
    // are destroyed.
    if (worker_.joinable()) requestStopAndJoin_();
    if (observerQueue_ != nullptr) {
        // Only attachments this owner claimed are released, since the flags on the queue are
        // cleared unconditionally.
        if (consumerClaimed_) observerQueue_->setConsumerAttached(false);
        if (producerClaimed_) observerQueue_->setProducerAttached(false);
    }
    consumerClaimed_ = false;
    producerClaimed_ = false;
    // Segments held by the snapshot slots refer to nothing of ours; release them before the rest.
    hostSnapshot_.resultSegment.reset();
    liveSnapshot_.resultSegment.reset();
    // The query refers to the ingester: it must go first (member order guarantees it too).
    query_.reset();
}

MemoryEstimate ProgrammeOwner::memory() const noexcept {
    // Only figures fixed by make: the worker replaces the clock history's replayed histories while
    // this runs on another thread.
    const std::uint64_t slots = std::uint64_t{config_.cmdSlots} + config_.resultSlots;
    MemoryEstimate m;
    m.ringBytes = ringBytes_;
    // With the default 16 and 16 slots this counts 16 commands and 48 results: 16 in the result
    // ring plus one for each slot of both rings.
    m.residentBytes = std::uint64_t{config_.cmdSlots} * sizeof(Command) +
                      std::uint64_t{config_.resultSlots} * sizeof(OwnedResult) + slots * sizeof(OwnedResult) +
                      clockBytes_ + kOwnerResidentFixedBytes;
    // Every result slot is charged a full page of 786,432 bytes, 12,582,912 for 16 slots. A
    // non-zero clockBytes_ marks an owner with a clock history.
    m.queryPeakBytes = m.ringBytes + m.residentBytes + std::uint64_t{config_.resultSlots} * kQueryPageAnswerBytes +
                       kQueryScratchBytes + (clockBytes_ != 0 ? kQueryPeakClockBytes : kQueryPeakNoClockBytes);
    m.copyPeakBytes = 3 * (m.ringBytes + clockBytes_) + kCopyFixedBytes;
    return m;
}

} // namespace kirvo::owner

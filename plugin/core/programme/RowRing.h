#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace kirvo {

/// Fixed-size ring of stored rows, oldest evicted first. Storage is sized once (`allocate`, or
/// `copyCompactedFrom` for an exact-size read-only copy) and never grows. `capacity` is the configured
/// capacity and is kept by compaction even though the storage then shrinks to the retained rows.
/// Rows are trivially copyable records; storage comes zero-filled from calloc, which is a valid
/// value of every row and costs no page touches for large, mostly empty rings.
template <typename Row>
class RowRing {
    static_assert(std::is_trivially_copyable_v<Row> && std::is_trivially_destructible_v<Row>,
                  "rows are plain records");

    struct FreeDeleter {
        void operator()(Row* p) const noexcept { std::free(p); }
    };
    using Storage = std::unique_ptr<Row, FreeDeleter>;

public:
    /// Storage for a later compacted copy, allocated with every page already touched, so that the
    /// copy itself is a block copy without page faults. Made where waiting is cheap (outside a lock);
    /// it holds no rows, so it can never go stale, only be too small.
    class Reserve {
    public:
        Reserve() = default;
        /// Room for `rows` rows; holds none when the allocation failed.
        explicit Reserve(std::uint64_t rows) noexcept : storage_(makeStorage_(rows)) {
            if (!storage_) return;
            rows_ = rows;
            // Writing one byte per page makes the kernel map it now rather than during the copy;
            // volatile keeps the compiler from dropping stores into memory it knows is zero.
            auto* bytes = reinterpret_cast<volatile unsigned char*>(storage_.get());
            const std::size_t size = static_cast<std::size_t>(rows) * sizeof(Row);
            for (std::size_t offset = 0; offset < size; offset += kTouchStrideBytes) bytes[offset] = 0;
        }
        std::uint64_t rows() const noexcept { return rows_; }

    private:
        friend class RowRing;
        static constexpr std::size_t kTouchStrideBytes = 4096;
        Storage storage_{};
        std::uint64_t rows_ = 0;
    };

    RowRing() = default;
    RowRing(RowRing&&) noexcept = default;
    RowRing& operator=(RowRing&&) noexcept = default;

    /// Empty ring with storage for `capacity` rows. False on allocation failure (ring unchanged).
    bool allocate(std::uint64_t capacity) noexcept {
        Storage storage = makeStorage_(capacity);
        if (capacity > 0 && !storage) return false;
        storage_ = std::move(storage);
        storageSize_ = capacity;
        capacity_ = capacity;
        head_ = 0;
        count_ = 0;
        evicted_ = 0;
        evictedAny_ = false;
        lastEvictedOrdinal_ = 0;
        return true;
    }

    /// Makes this ring an exact-size, head-0 copy of `source`'s retained rows with its capacity and
    /// eviction record. The copy takes `reserve`'s storage when it has room for every row (its spare
    /// rows are then held but never read) and allocates its own otherwise, leaving the reserve to
    /// its owner. False on allocation failure (this ring unchanged).
    bool copyCompactedFrom(const RowRing& source, Reserve* reserve = nullptr) noexcept {
        Storage storage;
        if (reserve != nullptr && reserve->storage_ && reserve->rows_ >= source.count_) {
            storage = std::move(reserve->storage_);
            reserve->rows_ = 0;
        } else {
            storage = makeStorage_(source.count_);
        }
        if (source.count_ > 0 && !storage) return false;
        // The retained rows are at most two contiguous runs: from the head to the end of the
        // storage, then from its start.
        if (source.count_ > 0) {
            const std::uint64_t first = std::min(source.count_, source.storageSize_ - source.head_);
            std::memcpy(storage.get(), source.storage_.get() + source.head_, first * sizeof(Row));
            std::memcpy(storage.get() + first, source.storage_.get(), (source.count_ - first) * sizeof(Row));
        }
        storage_ = std::move(storage);
        storageSize_ = source.count_;
        capacity_ = source.capacity_;
        head_ = 0;
        count_ = source.count_;
        evicted_ = source.evicted_;
        evictedAny_ = source.evictedAny_;
        lastEvictedOrdinal_ = source.lastEvictedOrdinal_;
        return true;
    }

    /// Makes this ring hold exactly `rows` (oldest first, head 0) with the given configured capacity and
    /// eviction record: the storage of a decoded, read-only ring. False when there are more rows than
    /// the capacity or on allocation failure (this ring unchanged).
    bool assignRows(const Row* rows, std::uint64_t count, std::uint64_t capacity, std::uint64_t evicted,
                    bool evictedAny, std::uint64_t lastEvictedOrdinal) noexcept {
        if (count > capacity) return false;
        Storage storage = makeStorage_(count);
        if (count > 0 && !storage) return false;
        if (count > 0) std::memcpy(storage.get(), rows, static_cast<std::size_t>(count) * sizeof(Row));
        storage_ = std::move(storage);
        storageSize_ = count;
        capacity_ = capacity;
        head_ = 0;
        count_ = count;
        evicted_ = evicted;
        evictedAny_ = evictedAny;
        lastEvictedOrdinal_ = lastEvictedOrdinal;
        return true;
    }

    /// Appends a row; when the storage is full the oldest row is evicted first and copied to
    /// `evictedOut` (when given). Returns true when a row was evicted. A ring without storage keeps
    /// nothing (it only counts the row as evicted at once, which cannot happen for a made ingester).
    bool push(const Row& row, Row* evictedOut = nullptr) noexcept {
        bool evictedOne = false;
        if (count_ == storageSize_) {
            if (storageSize_ == 0) return false;
            const Row& oldest = storage_.get()[head_];
            if (evictedOut != nullptr) *evictedOut = oldest;
            evictedAny_ = true;
            lastEvictedOrdinal_ = rowLastOrdinal(oldest);
            ++evicted_;
            head_ = (head_ + 1) % storageSize_;
            --count_;
            evictedOne = true;
        }
        storage_.get()[(head_ + count_) % storageSize_] = row;
        ++count_;
        return evictedOne;
    }

    /// The i-th oldest retained row; i < size().
    const Row& at(std::uint64_t i) const noexcept { return storage_.get()[(head_ + i) % storageSize_]; }
    /// The newest retained row; size() > 0.
    Row& newest() noexcept { return storage_.get()[(head_ + count_ - 1) % storageSize_]; }
    const Row& newest() const noexcept { return storage_.get()[(head_ + count_ - 1) % storageSize_]; }

    std::uint64_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    std::uint64_t capacity() const noexcept { return capacity_; }
    std::uint64_t storageSize() const noexcept { return storageSize_; }
    std::uint64_t head() const noexcept { return head_; }
    std::uint64_t evicted() const noexcept { return evicted_; }
    bool evictedAny() const noexcept { return evictedAny_; }
    std::uint64_t lastEvictedOrdinal() const noexcept { return lastEvictedOrdinal_; }

private:
    static Storage makeStorage_(std::uint64_t rows) noexcept {
        if (rows == 0) return Storage{};
        return Storage{static_cast<Row*>(std::calloc(static_cast<std::size_t>(rows), sizeof(Row)))};
    }

    Storage storage_{};
    std::uint64_t storageSize_ = 0;
    std::uint64_t capacity_ = 0;
    std::uint64_t head_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t evicted_ = 0;
    bool evictedAny_ = false;
    std::uint64_t lastEvictedOrdinal_ = 0;
};

} // namespace kirvo

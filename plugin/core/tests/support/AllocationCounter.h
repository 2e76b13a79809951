#pragma once

// Counts every global operator new of the test binary, so a test can assert that a real-time
// path allocates nothing, or that a decoder never asks for more than its input can justify. It can
// also refuse requests of one size, to show what a path does when that one allocation fails.
// Include this header in exactly ONE .cpp file of a test executable: it defines the replacement
// allocation functions.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kirvo::test {

inline std::atomic<long long> gAllocations{0};
inline std::atomic<std::size_t> gLargestAllocationBytes{0};
inline std::atomic<std::size_t> gTotalAllocationBytes{0};
inline std::atomic<std::size_t> gRefusedAllocationBytes{0};

// Starts a new measurement of the largest single request and the bytes requested in all.
inline void resetAllocationBytes() noexcept {
    gLargestAllocationBytes.store(0, std::memory_order_relaxed);
    gTotalAllocationBytes.store(0, std::memory_order_relaxed);
}
inline std::size_t largestAllocationBytes() noexcept { return gLargestAllocationBytes.load(std::memory_order_relaxed); }
inline std::size_t totalAllocationBytes() noexcept { return gTotalAllocationBytes.load(std::memory_order_relaxed); }

// Number of allocations the calling code made since construction.
class AllocationScope {
public:
    AllocationScope() noexcept : start_(gAllocations.load(std::memory_order_relaxed)) {}
    long long count() const noexcept { return gAllocations.load(std::memory_order_relaxed) - start_; }

private:
    long long start_;
};

// While alive, every request of exactly `bytes` (on any thread) fails: the nothrow forms answer
// null, the others throw std::bad_alloc.
class RefuseAllocationsOf {
public:
    explicit RefuseAllocationsOf(std::size_t bytes) noexcept { gRefusedAllocationBytes.store(bytes); }
    ~RefuseAllocationsOf() { gRefusedAllocationBytes.store(0); }
    RefuseAllocationsOf(const RefuseAllocationsOf&) = delete;
    RefuseAllocationsOf& operator=(const RefuseAllocationsOf&) = delete;
};

inline void* countedAlloc(std::size_t size, std::size_t alignment) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gTotalAllocationBytes.fetch_add(size, std::memory_order_relaxed);
    std::size_t largest = gLargestAllocationBytes.load(std::memory_order_relaxed);
    while (size > largest &&
           !gLargestAllocationBytes.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
    if (size != 0 && size == gRefusedAllocationBytes.load(std::memory_order_relaxed)) return nullptr;
    if (size == 0) size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    return p;
}

}  // namespace kirvo::test

// Every block below comes from malloc or posix_memalign, so free is the matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (void* p = kirvo::test::countedAlloc(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = kirvo::test::countedAlloc(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t al) {
    if (void* p = kirvo::test::countedAlloc(size, static_cast<std::size_t>(al))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) {
    if (void* p = kirvo::test::countedAlloc(size, static_cast<std::size_t>(al))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return kirvo::test::countedAlloc(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return kirvo::test::countedAlloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return kirvo::test::countedAlloc(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return kirvo::test::countedAlloc(size, static_cast<std::size_t>(al));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

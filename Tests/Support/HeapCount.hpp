#pragma once
// The bytes a piece of work holds on the heap at its peak, counted by the
// allocator itself: unlike the resident high-water mark, it sees memory the
// process freed earlier and reuses, so each measure in one process stands on
// its own. Include it in one source file of a program only (a benchmark, or
// a test program whose tests bound what some work holds): it replaces the
// program's operator new and delete.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace orvo::heap {

inline std::atomic<std::size_t> live{0};
inline std::atomic<std::size_t> peak{0};

inline void* counted(void* block) {
    if (!block) throw std::bad_alloc();
    const std::size_t now = live.fetch_add(::malloc_usable_size(block), std::memory_order_relaxed) + ::malloc_usable_size(block);
    for (std::size_t seen = peak.load(std::memory_order_relaxed); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return block;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
inline void release(void* block) {
    if (!block) return;
    live.fetch_sub(::malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block); // every block here came from malloc, through the operator new below
}
#pragma GCC diagnostic pop

// The peak starts again from what is held now; returns that.
inline std::size_t restart() {
    const std::size_t now = live.load();
    peak.store(now);
    return now;
}

// Bytes held at the peak since `restart()` above what was held then.
inline std::size_t grownSince(std::size_t base) { return peak.load() > base ? peak.load() - base : 0; }

} // namespace orvo::heap

void* operator new(std::size_t size) { return orvo::heap::counted(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size) { return orvo::heap::counted(std::malloc(size ? size : 1)); }
void* operator new(std::size_t size, std::align_val_t align) {
    return orvo::heap::counted(std::aligned_alloc(static_cast<std::size_t>(align), (size + static_cast<std::size_t>(align) - 1) / static_cast<std::size_t>(align) * static_cast<std::size_t>(align)));
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* block) noexcept { orvo::heap::release(block); }
void operator delete[](void* block) noexcept { orvo::heap::release(block); }
void operator delete(void* block, std::size_t) noexcept { orvo::heap::release(block); }
void operator delete[](void* block, std::size_t) noexcept { orvo::heap::release(block); }
void operator delete(void* block, std::align_val_t) noexcept { orvo::heap::release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { orvo::heap::release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { orvo::heap::release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { orvo::heap::release(block); }

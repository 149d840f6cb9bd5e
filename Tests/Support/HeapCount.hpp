#pragma once
// The bytes a piece of work holds on the heap at its peak, counted by the
// allocator itself: unlike the resident high-water mark, it sees memory the
// process freed earlier and reuses, so each measure in one process stands on
// its own. Include it in one source file of a program of its own only (a
// benchmark, or the test program whose tests bound what some work holds): it
// replaces the program's operator new and delete, every form of them, so a
// block is always given back the way it was taken, under either sanitizer.
// Never in a program that links libraries with threads of their own (image
// codecs, Qt): a block they allocate and ours frees would pass through here,
// past the places the sanitizers' suppressions name.

#include <algorithm>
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

namespace orvo::heap {

inline void* aligned(std::size_t size, std::align_val_t align) noexcept {
    const auto a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (std::max<std::size_t>(size, 1) + a - 1) / a * a);
}

} // namespace orvo::heap

// Every allocating form: the plain and aligned ones throw when nothing is left,
// the nothrow ones (std::stable_sort's buffer, std::get_temporary_buffer) say so.
void* operator new(std::size_t size) { return orvo::heap::counted(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size) { return orvo::heap::counted(std::malloc(size ? size : 1)); }
void* operator new(std::size_t size, std::align_val_t align) { return orvo::heap::counted(orvo::heap::aligned(size, align)); }
void* operator new[](std::size_t size, std::align_val_t align) { return orvo::heap::counted(orvo::heap::aligned(size, align)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return operator new(size, align);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return operator new[](size, align);
    } catch (...) {
        return nullptr;
    }
}
// Every freeing form, sized, aligned and nothrow alike.
void operator delete(void* block) noexcept { orvo::heap::release(block); }
void operator delete[](void* block) noexcept { orvo::heap::release(block); }
void operator delete(void* block, std::size_t) noexcept { orvo::heap::release(block); }
void operator delete[](void* block, std::size_t) noexcept { orvo::heap::release(block); }
void operator delete(void* block, std::align_val_t) noexcept { orvo::heap::release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { orvo::heap::release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { orvo::heap::release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { orvo::heap::release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { orvo::heap::release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { orvo::heap::release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { orvo::heap::release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { orvo::heap::release(block); }

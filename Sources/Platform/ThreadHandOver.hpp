#pragma once
// Where an object passes between threads through a library's own locks, which
// ThreadSanitizer can't see into (glib's and Qt's are built on raw futexes),
// these tell it of the hand-over: what one thread did before `handedOver(x)`
// happens before what another does after `takenOver(x)`. Both do nothing in
// any other build.

namespace orvo::platform {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void handedOver(const void* object) { __tsan_release(const_cast<void*>(object)); }
inline void takenOver(const void* object) { __tsan_acquire(const_cast<void*>(object)); }
#else
inline void handedOver(const void*) {}
inline void takenOver(const void*) {}
#endif

} // namespace orvo::platform

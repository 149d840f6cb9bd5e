// Qt starts a program with clone(CLONE_VM | CLONE_VFORK): the child runs in the
// test process's own memory until it execs. GCC 12's ThreadSanitizer intercepts
// clone and, in that child, resets its state as after a fork, in the memory the
// parent shares: from then on the test process's main thread has every lock and
// thread start ignored, so it reports races behind correct locks and dies at the
// next thread it starts. A test program's own clone comes first, and hands the
// call straight to the C library's, which Qt's child needs and nothing else.
#if defined(__SANITIZE_THREAD__)

#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

namespace {

using Clone = int (*)(int (*)(void*), void*, int, void*, ...);

Clone libraryClone() {
    static const Clone found = [] {
        void* library = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return library ? reinterpret_cast<Clone>(::dlsym(library, "clone")) : nullptr;
    }();
    return found;
}

} // namespace

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) noexcept {
    std::va_list rest;
    va_start(rest, argument);
    auto* parentThread = va_arg(rest, pid_t*);
    void* threadStorage = va_arg(rest, void*);
    auto* childThread = va_arg(rest, pid_t*);
    va_end(rest);
    return libraryClone()(function, stack, flags, argument, parentThread, threadStorage, childThread);
}

#endif

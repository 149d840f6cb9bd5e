#pragma once
// Work spread over several threads whose results are taken in one fixed order,
// so that what a caller sees never depends on the threads' timing.

#include <cstddef>
#include <functional>

namespace orvo {

// Runs `work(i)` for every i below `count` on up to `threads` threads and
// `commit(i)` on the calling thread in ascending order of i, each as soon as
// its work is over. The workers run under the caller's stop token. When work(i)
// fails, commit(i) still runs (to keep what was done) and the failure is then
// passed on; a failure stops the workers after their current work. With one
// thread, or one piece of work, everything runs on the calling thread.
void runInOrder(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& commit);

} // namespace orvo

/*
 * Holds the one shared executor in a function-local static slot that is read and replaced only
 * under one mutex, so any thread may call shared() or setShared().
 */
#include "Platform/MainExecutor.hpp"

#include <mutex>

namespace orvo {

namespace {
std::mutex sharedMutex;
std::shared_ptr<MainExecutor>& sharedSlot() {
    static std::shared_ptr<MainExecutor> slot;
    return slot;
}
} // namespace

std::shared_ptr<MainExecutor> MainExecutor::shared() {
    std::lock_guard lock(sharedMutex);
    // Returns a copy of the pointer, so the caller keeps the executor alive even if setShared
    // replaces it meanwhile.
    return sharedSlot();
}

void MainExecutor::setShared(std::shared_ptr<MainExecutor> executor) {
    std::lock_guard lock(sharedMutex);
    sharedSlot() = std::move(executor);
}

} // namespace orvo

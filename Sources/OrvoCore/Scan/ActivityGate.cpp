/*
 * Serializes activities through one process-wide gate. begin records the holder's name under the
 * mutex, or throws busy naming the current holder; end clears it unconditionally.
 */
#include "OrvoCore/Scan/ActivityGate.hpp"

namespace orvo {

const std::shared_ptr<ActivityGate>& ActivityGate::shared() {
    static const std::shared_ptr<ActivityGate> gate = std::make_shared<ActivityGate>();
    return gate;
}

void ActivityGate::begin(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (running_) throw ActivityError::busy(*running_);
    running_ = name;
}

void ActivityGate::end() {
    std::lock_guard lock(mutex_);
    running_.reset();
}

std::optional<std::string> ActivityGate::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

} // namespace orvo

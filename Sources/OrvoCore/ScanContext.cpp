/*
 * Gathers one scan's findings, unchecked locations, counts and payload behind a single lock, so
 * walker threads may report at the same time. snapshot() copies all of them under that lock at
 * once.
 */
#include "OrvoCore/ScanContext.hpp"

namespace orvo {

ScanContext::ScanContext(Scope scopeIn, Exclusions exclusionsIn, ProgressCallback onProgress)
    : scope(std::move(scopeIn)), exclusions(std::move(exclusionsIn)), onProgress_(std::move(onProgress)) {}

void ScanContext::add(ScanItem item) {
    std::lock_guard guard(lock_);
    items_.push_back(std::move(item));
}

void ScanContext::notChecked(const URL& url, NotCheckedReason reason) {
    std::lock_guard guard(lock_);
    notChecked_.push_back(NotChecked{url, std::move(reason)});
}

void ScanContext::count(ScanCount kind, int64_t amount) {
    std::lock_guard guard(lock_);
    counts_[kind] += amount;
}

void ScanContext::examining(const URL& url) {
    int64_t examined;
    int64_t found;
    {
        std::lock_guard guard(lock_);
        // The found count is read under the same lock as the examined count, so a progress report
        // gives a matching pair.
        examined = ++examined_;
        found = static_cast<int64_t>(items_.size());
    }
    // Only every 256th path is reported (the 256th, the 512th and so on), and the callback runs
    // after the lock is released.
    if (examined % 256 != 0 || !onProgress_) return;
    onProgress_(ScanProgress{examined, found, url});
}

void ScanContext::setPayload(std::shared_ptr<ScanPayload> payload) {
    std::lock_guard guard(lock_);
    payload_ = std::move(payload);
}

std::vector<NotChecked> ScanContext::notCheckedSoFar() const {
    std::lock_guard guard(lock_);
    return notChecked_;
}

ScanContext::Snapshot ScanContext::snapshot() const {
    std::lock_guard guard(lock_);
    return Snapshot{items_, notChecked_, examined_, counts_, payload_};
}

} // namespace orvo

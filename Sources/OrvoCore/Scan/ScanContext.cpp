/*
 * Collects one scan's findings behind one mutex: items, places not checked, named tallies and a
 * payload. The examined count and a mirror of the item count are atomics, so the hottest calls
 * skip the lock. Scanners ask admits or admitsWhole before offering something; both consult the
 * exclusions first and then the ignore list. Scanners then add or amend items, and the examining
 * calls send progress to the callback outside the lock. snapshot copies everything under the lock
 * once the scan is done.
 */
#include "OrvoCore/Scan/ScanContext.hpp"

namespace orvo {

ScanContext::ScanContext(Scope scopeIn, Exclusions exclusionsIn, ProgressCallback onProgress)
    : scope(std::move(scopeIn)), exclusions(std::move(exclusionsIn)), onProgress_(std::move(onProgress)) {}

bool ScanContext::admits(const URL& url, bool allowingContainers, WhenExcluded whenExcluded) {
    // Exclusions are asked first, so an excluded url is never also counted as hidden by the ignore
    // list.
    if (exclusions.excludes(url, allowingContainers)) return keptOut(url, whenExcluded);
    return !hiddenByIgnoreList(url);
}

bool ScanContext::admitsWhole(const URL& url, const URL& resolved, WhenExcluded whenExcluded) {
    // The descendant test takes the unresolved url because excludesAnyDescendant resolves it
    // itself.
    if (exclusions.excludes(resolved, true) || exclusions.excludesAnyDescendant(url)) return keptOut(url, whenExcluded);
    return !hiddenByIgnoreList(resolved);
}

bool ScanContext::hiddenByIgnoreList(const URL& url) {
    if (exclusions.ignore(url) == IgnoreMatch::none) return false;
    count(ScanCount::hiddenByIgnoreList, 1);
    return true;
}

bool ScanContext::keptOut(const URL& url, WhenExcluded whenExcluded) {
    if (whenExcluded == WhenExcluded::noteNotChecked) notChecked(url, NotCheckedReason::excluded());
    return false;
}

void ScanContext::add(ScanItem item) {
    std::lock_guard guard(lock_);
    items_.push_back(std::move(item));
    // Stored under the lock right after the push, so progress reports can read the item count
    // without taking the lock.
    itemCount_.store(static_cast<int64_t>(items_.size()), std::memory_order_relaxed);
}

bool ScanContext::amend(const URL& url, const std::function<void(ScanItem&)>& change) {
    std::lock_guard guard(lock_);
    // Searched from the back so the latest item at `url` is the one changed. `change` runs under
    // the non-recursive mutex, so it must not call back into this context.
    for (auto item = items_.rbegin(); item != items_.rend(); ++item)
        if (item->url == url) {
            change(*item);
            return true;
        }
    return false;
}

void ScanContext::notChecked(const URL& url, NotCheckedReason reason) {
    std::lock_guard guard(lock_);
    notChecked_.push_back(NotChecked{url, std::move(reason)});
}

void ScanContext::count(ScanCount kind, int64_t amount) {
    std::lock_guard guard(lock_);
    counts_[kind] += amount;
}

int64_t ScanContext::countExamined() {
    // fetch_add returns the old value, so adding 1 gives this call's own count.
    const int64_t examined = examined_.fetch_add(1, std::memory_order_relaxed) + 1;
    // 0 means no report. It can never be a real count here, since every call counts at least 1.
    return examined % 256 == 0 && onProgress_ ? examined : 0;
}

void ScanContext::examining(const URL& url) {
    // The callback runs on the calling thread, outside the lock.
    if (const int64_t examined = countExamined())
        onProgress_(ScanProgress{examined, itemCount_.load(std::memory_order_relaxed), url});
}

void ScanContext::examiningPath(std::string_view path) {
    if (const int64_t examined = countExamined())
        onProgress_(ScanProgress{examined, itemCount_.load(std::memory_order_relaxed), URL(path)});
}

void ScanContext::examiningNow(const URL& url) {
    const int64_t examined = examined_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (onProgress_) onProgress_(ScanProgress{examined, itemCount_.load(std::memory_order_relaxed), url});
}

void ScanContext::examiningPaths(int64_t n, const std::function<std::string(int64_t)>& pathOf) {
    // Zero or negative counts nothing and reports nothing.
    if (n <= 0) return;
    const int64_t before = examined_.fetch_add(n, std::memory_order_relaxed);
    if (!onProgress_) return;
    // The first multiple of 256 above `before`, then every 256th up to before+n. For example,
    // before=250 and n=20 cover counts 251 to 270: due=256 is reported with pathOf(5), the sixth
    // object, and 512 is past the end.
    for (int64_t due = (before / 256 + 1) * 256; due <= before + n; due += 256)
        onProgress_(ScanProgress{due, itemCount_.load(std::memory_order_relaxed), URL(pathOf(due - before - 1))});
}

void ScanContext::setPayload(std::shared_ptr<ScanPayload> payload) {
    std::lock_guard guard(lock_);
    payload_ = std::move(payload);
}

std::vector<NotChecked> ScanContext::notCheckedSoFar() const {
    std::lock_guard guard(lock_);
    // Returns a copy, so the caller can read it while scanners keep reporting.
    return notChecked_;
}

ScanContext::Snapshot ScanContext::snapshot() const {
    std::lock_guard guard(lock_);
    // examined_ is read under the lock, but lock-free increments can still land during the copy.
    return Snapshot{items_, notChecked_, examined_.load(), counts_, payload_};
}

} // namespace orvo

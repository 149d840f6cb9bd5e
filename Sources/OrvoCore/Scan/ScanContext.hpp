#pragma once
// The collector one scan reports into. Scanners may call it from several threads;
// every change is one short step under its lock.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoCore/Scan/Scope.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>

namespace orvo {

using ProgressCallback = std::function<void(const ScanProgress&)>;

class ScanContext {
public:
    ScanContext(Scope scope, Exclusions exclusions, ProgressCallback onProgress = {});
    ScanContext(const ScanContext&) = delete;
    ScanContext& operator=(const ScanContext&) = delete;

    const Scope scope;
    const Exclusions exclusions;

    void add(ScanItem item);
    void notChecked(const URL& url, NotCheckedReason reason);
    // Adds `amount` to the tally, creating it at 0 first (so counting 0 creates it).
    void count(ScanCount kind, int64_t amount);
    // Notes one more examined object; every 256th reports progress, outside the lock.
    void examining(const URL& url);
    // The same for an object known by its path text; the URL is made only for a report.
    void examiningPath(std::string_view path);
    void setPayload(std::shared_ptr<ScanPayload> payload);
    std::vector<NotChecked> notCheckedSoFar() const;

    struct Snapshot {
        std::vector<ScanItem> items;
        std::vector<NotChecked> notChecked;
        int64_t examined = 0;
        std::map<ScanCount, int64_t> counts;
        std::shared_ptr<ScanPayload> payload;
    };
    Snapshot snapshot() const;

private:
    // Counts one examined object; the count when it is due for a report, else 0.
    int64_t countExamined();

    mutable std::mutex lock_;
    std::vector<ScanItem> items_;
    std::vector<NotChecked> notChecked_;
    // Counted without the lock: every examined object passes here, so this is the
    // hottest call of a scan; the item count mirrors items_.size() for the reports.
    std::atomic<int64_t> examined_{0};
    std::atomic<int64_t> itemCount_{0};
    std::map<ScanCount, int64_t> counts_;
    std::shared_ptr<ScanPayload> payload_;
    const ProgressCallback onProgress_;
};

} // namespace orvo

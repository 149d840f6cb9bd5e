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
#include <string>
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

    // From now on the walks of this scan enter the system folders every other
    // walk stays out of (the fixed lists of Exclusions); every other exclusion
    // holds. Only a scan that measures, and offers nothing in them for removal,
    // asks for it: the storage map, which protects what it finds there.
    void enterSystemFolders() { entersSystemFolders_ = true; }
    bool entersSystemFolders() const { return entersSystemFolders_; }

    // What becomes of a candidate the exclusions keep out: passed over, or
    // recorded as not checked ("excluded").
    enum class WhenExcluded { passOver, noteNotChecked };
    // The check a scanner makes before it offers `url`: false when the
    // exclusions keep it out (see WhenExcluded) or when the ignore list hides it
    // (counted as hidden by the ignore list).
    bool admits(const URL& url, bool allowingContainers, WhenExcluded whenExcluded = WhenExcluded::passOver);
    // The same for something offered with all it holds: it is kept out too when
    // anything inside it is excluded. `resolved` is `url` resolved through links;
    // the exclusions (containers allowed) and the ignore list are asked about it.
    bool admitsWhole(const URL& url, const URL& resolved, WhenExcluded whenExcluded = WhenExcluded::passOver);
    // True, and counted as hidden, when the ignore list hides `url` (as an item or a tree).
    bool hiddenByIgnoreList(const URL& url);

    void add(ScanItem item);
    // Changes the item added last at `url` as `change` says: for a scanner that
    // learns more of an item it has reported once its walk meets something
    // later (another path of the same file). False when none was added there.
    bool amend(const URL& url, const std::function<void(ScanItem&)>& change);
    void notChecked(const URL& url, NotCheckedReason reason);
    // Adds `amount` to the tally, creating it at 0 first (so counting 0 creates it).
    void count(ScanCount kind, int64_t amount);
    // Notes one more examined object; every 256th reports progress, outside the lock.
    void examining(const URL& url);
    // The same for an object known by its path text; the URL is made only for a report.
    void examiningPath(std::string_view path);
    // The same, reported at once: for objects that each take long to examine
    // (the files a child program reads, one line of its output each), where
    // waiting for every 256th would leave the count standing still.
    void examiningNow(const URL& url);
    // Notes `n` more examined objects at once, for a walk thread that counts
    // its objects in batches rather than meet the other threads on every one.
    // Each report due among them (every 256th count) goes out with the path
    // `pathOf` gives for that object's place among the `n` (0 first).
    void examiningPaths(int64_t n, const std::function<std::string(int64_t)>& pathOf);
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
    // False, after recording `url` as `whenExcluded` asks.
    bool keptOut(const URL& url, WhenExcluded whenExcluded);
    // Counts one examined object; the count when it is due for a report, else 0.
    int64_t countExamined();

    mutable std::mutex lock_;
    std::atomic<bool> entersSystemFolders_{false};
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

#include "OrvoCore/System/Overview.hpp"

#include "OrvoCore/Removal/TrashBins.hpp"
#include "OrvoCore/Scan/CountedTree.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/System/SystemFacts.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>
#include <set>
#include <unordered_map>
#include <unistd.h>

namespace orvo {

namespace {

bool isFreeing(Outcome outcome) { return outcome == Outcome::movedToTrash || outcome == Outcome::permanentlyDeleted; }
// What the "handled" figure counts: every outcome that took an item away, so
// that each put back (of the Trash, the quarantine, a download asked again or
// the helper's holding area) undoes one item it counted.
bool isHandled(Outcome outcome) {
    return isFreeing(outcome) || Outcomes::undoneByPutBack.contains(outcome) || outcome == Outcome::held;
}

constexpr uint32_t none = UINT32_MAX;

// An entry's identity less its path (entries are grouped by path already): the
// action, the outcome and the time as the identity text writes it, where equal
// doubles are equal texts except that every NaN of one sign reads "nan".
struct UnitKey {
    uint32_t group;
    UUID action;
    Outcome outcome;
    uint64_t timeBits;
    friend bool operator==(const UnitKey&, const UnitKey&) = default;
};

struct UnitKeyHash {
    std::size_t operator()(const UnitKey& key) const noexcept {
        std::size_t seed = std::hash<uint32_t>{}(key.group);
        hashField(seed, key.action);
        hashField(seed, static_cast<int>(key.outcome));
        hashField(seed, key.timeBits);
        return seed;
    }
};

uint64_t timeBits(const Date& time) {
    const double seconds = time.unixSeconds();
    if (std::isnan(seconds)) return std::signbit(seconds) ? 1 : 0; // never the bits of a number
    return std::bit_cast<uint64_t>(seconds);
}

// The freeing entries of one path that put-backs may undo, in log order, each
// distinct identity once. A put-back takes the first of them still standing
// whose time is at or before its own. Times in log order make the standing
// ones a suffix, so a cursor finds it; otherwise a tree of the least standing
// time per range finds the leftmost eligible one.
class PathUnits {
public:
    void add(uint32_t unit, double time) {
        if (!units_.empty() && !(time >= times_.back())) inOrder_ = false;
        units_.push_back(unit);
        times_.push_back(time);
    }

    // The unit the put-back dated `time` undoes; none when no unit is eligible.
    uint32_t take(double time) {
        if (inOrder_) {
            if (cursor_ < units_.size() && times_[cursor_] <= time) return units_[cursor_++];
            return none;
        }
        if (tree_.empty()) build();
        if (!eligible(tree_[1], time)) return none;
        std::size_t node = 1;
        while (node < leaves_) node = eligible(tree_[2 * node], time) ? 2 * node : 2 * node + 1;
        const std::size_t index = node - leaves_;
        tree_[node] = gone;
        for (node /= 2; node >= 1; node /= 2) tree_[node] = least(tree_[2 * node], tree_[2 * node + 1]);
        return units_[index];
    }

private:
    // A taken unit, or one whose time is no number, is never eligible.
    static constexpr double gone = std::numeric_limits<double>::quiet_NaN();
    static bool eligible(double least, double time) { return least <= time; }
    static double least(double a, double b) {
        if (std::isnan(a)) return b;
        if (std::isnan(b)) return a;
        return std::min(a, b);
    }

    void build() {
        leaves_ = 1;
        while (leaves_ < units_.size()) leaves_ *= 2;
        tree_.assign(2 * leaves_, gone);
        for (std::size_t i = 0; i < times_.size(); ++i) tree_[leaves_ + i] = times_[i];
        for (std::size_t node = leaves_ - 1; node >= 1; --node)
            tree_[node] = least(tree_[2 * node], tree_[2 * node + 1]);
    }

    std::vector<uint32_t> units_;
    std::vector<double> times_;
    bool inOrder_ = true;
    std::size_t cursor_ = 0;
    std::size_t leaves_ = 0;
    std::vector<double> tree_;
};

// Texts kept in blocks of their own that never move, so that views of them stay
// good while more are added, and no block is ever copied to grow.
class TextStore {
public:
    std::string_view keep(std::string_view text) {
        if (text.size() > blockSize - used_ || blocks_.empty()) {
            blocks_.push_back(std::make_unique<char[]>(std::max(blockSize, text.size())));
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        std::copy(text.begin(), text.end(), at);
        used_ += text.size();
        return {at, text.size()};
    }

private:
    static constexpr std::size_t blockSize = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
};

} // namespace

// What the figures need of each entry, kept as the entries go by: a log of a
// million lines keeps its freeing entries' paths, sizes, times and identities,
// not the entries themselves.
class OverviewStats::Tally {
public:
    void add(const LogEntry& entry) {
        // Entries of one module tend to come in runs: remember the last one's slot.
        if (!lastModule_ || *lastModule_ != entry.module) {
            auto [it, added] = lastRun_.try_emplace(entry.module, entry.time);
            lastModule_ = &it->first;
            lastModuleTime_ = &it->second;
            if (!added && entry.time > *lastModuleTime_) *lastModuleTime_ = entry.time;
        } else if (entry.time > *lastModuleTime_) {
            *lastModuleTime_ = entry.time;
        }
        if (isHandled(entry.outcome)) ++handled_;
        if (entry.outcome == Outcome::putBack)
            putBacks_.push_back({paths_.keep(entry.originalPath), entry.time.secondsSinceReferenceDate});
        else if (isFreeing(entry.outcome))
            freeing_.push_back({entry.actionID, entry.time, entry.size, paths_.keep(entry.originalPath),
                                entry.outcome});
    }

    OverviewStats finish(Date now, std::optional<double> window, const platform::Calendar& calendar) && {
        OverviewStats stats;
        stats.window = window;
        stats.lastRun = std::move(lastRun_);
        stats.handled = handled_;
        const Date weekStart = calendar.addingDays(now, -7).value_or(now);
        const Date monthStart = calendar.addingMonths(now, -1).value_or(now);

        // The paths that were put back, each a group.
        std::unordered_map<std::string_view, uint32_t> groupOfPath;
        std::vector<uint32_t> putBackGroups; // per put-back entry, in log order
        for (const auto& putBack : putBacks_) {
            ++stats.putBack;
            const auto [it, added] = groupOfPath.try_emplace(putBack.path, static_cast<uint32_t>(groupOfPath.size()));
            putBackGroups.push_back(it->second);
        }

        // The freeing entries of those paths, as units of one identity each.
        std::vector<uint32_t> unitOfEntry;
        std::vector<char> undone;
        if (!groupOfPath.empty()) {
            std::vector<PathUnits> groups(groupOfPath.size());
            std::unordered_map<UnitKey, uint32_t, UnitKeyHash> unitOfKey;
            unitOfKey.reserve(2 * putBackGroups.size());
            unitOfEntry.assign(freeing_.size(), none);
            for (std::size_t i = 0; i < freeing_.size(); ++i) {
                const auto& entry = freeing_[i];
                const auto group = groupOfPath.find(entry.path);
                if (group == groupOfPath.end()) continue;
                const UnitKey key{group->second, entry.action, entry.outcome, timeBits(entry.time)};
                const auto [unit, added] = unitOfKey.try_emplace(key, static_cast<uint32_t>(unitOfKey.size()));
                if (added) groups[group->second].add(unit->second, entry.time.secondsSinceReferenceDate);
                unitOfEntry[i] = unit->second;
            }
            undone.assign(unitOfKey.size(), 0);
            for (std::size_t next = 0; next < putBacks_.size(); ++next) {
                const auto unit = groups[putBackGroups[next]].take(putBacks_[next].seconds);
                if (unit != none) undone[unit] = 1;
            }
        }

        for (std::size_t i = 0; i < freeing_.size(); ++i) {
            const auto& entry = freeing_[i];
            if (!unitOfEntry.empty() && unitOfEntry[i] != none && undone[unitOfEntry[i]]) continue;
            stats.freedAll += entry.size;
            if (entry.time >= monthStart) stats.freedThisMonth += entry.size;
            if (entry.time >= weekStart) stats.freedThisWeek += entry.size;
        }
        return stats;
    }

private:
    struct Freeing {
        UUID action;
        Date time;
        int64_t size;
        std::string_view path;
        Outcome outcome;
    };
    struct PutBack {
        std::string_view path;
        double seconds;
    };

    TextStore paths_;
    std::deque<Freeing> freeing_; // in log order; grows without copying what it holds
    std::vector<PutBack> putBacks_;
    int handled_ = 0;
    std::map<std::string, Date> lastRun_;
    const std::string* lastModule_ = nullptr;
    Date* lastModuleTime_ = nullptr;
};

OverviewStats OverviewStats::make(const std::vector<LogEntry>& entries, Date now, std::optional<double> window,
                                  const platform::Calendar& calendar) {
    Tally tally;
    for (const auto& entry : entries) tally.add(entry);
    return std::move(tally).finish(now, window, calendar);
}

OverviewStats OverviewStats::read(ActionLog& log, Date now, std::optional<double> window,
                                  const platform::Calendar& calendar,
                                  std::size_t blockSize) {
    Tally tally;
    log.readEntries(
        now,
        [&](std::vector<LogEntry>& batch) {
            for (const auto& entry : batch) tally.add(entry);
        },
        blockSize);
    return std::move(tally).finish(now, window, calendar);
}

StatusFacts::Sources StatusFacts::Sources::live() {
    return Sources{
        .capacity = liveVolumeCapacity(),
        .trashSize =
            [](const URL& home) {
                auto paths = platform::Paths::current();
                std::error_code error;
                if (std::filesystem::weakly_canonical(paths.home, error) !=
                    std::filesystem::weakly_canonical(home, error))
                    paths = platform::Paths::forHome(home);
                return trashBinsSize(home, static_cast<uint32_t>(getuid()), {}, paths, platform::FileFacts::live(),
                                     TrashBins::Places::live(paths));
            },
        .uptime = [] { return SystemFactsReader::uptime(); },
        .fullDiskAccess = [](const URL&) -> std::optional<bool> { return std::nullopt; },
    };
}

StatusFacts StatusFacts::read(const URL& disk, const URL& home, bool withPurgeable, const Sources& sources) {
    StatusFacts facts;
    if (const auto capacity = sources.capacity(disk)) {
        facts.capacity = capacity->total;
        facts.available = capacity->available;
        if (withPurgeable) facts.purgeable = purgeableBytes(*capacity);
    }
    facts.trashSize = sources.trashSize(home);
    facts.uptime = sources.uptime();
    facts.fullDiskAccess = sources.fullDiskAccess(home);
    return facts;
}

std::optional<int64_t> StatusFacts::trashBinsSize(const URL& home, uint32_t uid, const std::vector<URL>& volumes,
                                                 const platform::Paths& paths, const platform::FileFacts& files,
                                                 const TrashBins::Places& places) {
    std::vector<URL> tops{home};
    tops.insert(tops.end(), volumes.begin(), volumes.end());
    FileWalker::CountedFiles counted;
    int64_t total = 0;
    for (const auto& bin : TrashBins::every(tops, uid, paths, places)) {
        if (!FileWalker::isReadableDirectory(bin.folder, files)) return std::nullopt;
        total += FileWalker::countedTreeToEnd(bin.folder, files, counted).tree.allocated;
    }
    return total;
}

std::vector<Suggestion> Suggestion::evaluate(const StatusFacts& facts, const OverviewStats& stats,
                                             const std::vector<std::string>& tools,
                                             const std::map<std::string, Date>& hidden, Date now) {
    std::vector<Suggestion> candidates;
    if (facts.capacity && *facts.capacity >= 1 && facts.available &&
        (*facts.available < lowSpaceBytes ||
         static_cast<double>(*facts.available) / static_cast<double>(*facts.capacity) < lowSpaceFraction))
        candidates.push_back({"lowSpace", Kind::lowSpace()});
    for (const auto& tool : tools) {
        if (!stats.lastRun.contains(tool)) candidates.push_back({"neverRun." + tool, Kind::neverRun(tool)});
    }
    if (facts.uptime && *facts.uptime > longUptimeDays * 86400.0)
        candidates.push_back({"longUptime", Kind::longUptime()});
    if (facts.trashSize && *facts.trashSize > bigTrashBytes) candidates.push_back({"bigTrash", Kind::bigTrash()});
    if (facts.fullDiskAccess == false) candidates.push_back({"noFDA", Kind::noFullDiskAccess()});

    std::vector<Suggestion> shown;
    for (auto& candidate : candidates) {
        const auto until = hidden.find(candidate.id);
        if (until != hidden.end() && until->second > now) continue;
        shown.push_back(std::move(candidate));
    }
    return shown;
}

} // namespace orvo

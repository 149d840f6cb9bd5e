#pragma once
// The figures and next steps of the overview screen, the menu bar and the
// all-tools screen: what the action log says was freed and when each tool last
// ran, a few facts of the startup disk and the system, and the suggestions made
// of both.

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Removal/TrashBins.hpp"
#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/System/VolumeCapacity.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Date.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/Paths.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

struct OverviewStats {
    int64_t freedThisWeek = 0;  // bytes of freeing entries at or after the week start
    int64_t freedThisMonth = 0; // ... at or after the month start
    int64_t freedAll = 0;       // bytes of all freeing entries not put back
    int handled = 0;            // entries that took an item away (freed, quarantined, evicted, held), those put back included
    int putBack = 0;            // entries whose outcome is putBack
    std::map<std::string, Date> lastRun; // module -> time of its latest entry
    std::optional<double> window;        // seconds the figures stand for, as given; never used here

    // The figures of `entries` (in log order) at `now`. A freeing entry was moved
    // to the Trash or deleted; each put-back entry undoes the earliest entry in
    // log order that freed the same path at or before the put-back's time and
    // was not undone yet, and an undone entry frees nothing. The week start is 7
    // calendar days before `now`, the month start one calendar month before.
    //
    // Entries are paired through an index by path, so a log in time order takes
    // linear time; a path whose entries are out of time order costs a logarithm
    // more per entry of that path.
    static OverviewStats make(const std::vector<LogEntry>& entries, Date now, std::optional<double> window,
                              const platform::Calendar& calendar);
    // The figures make() gives for log.entries(now), read a block at a time
    // (ActionLog::readEntries) keeping of each entry only what the figures need:
    // a long log is never all in memory. Throws what readEntries throws.
    static OverviewStats read(ActionLog& log, Date now, std::optional<double> window,
                              const platform::Calendar& calendar,
                              std::size_t blockSize = std::size_t{4} << 20);

    friend bool operator==(const OverviewStats&, const OverviewStats&) = default;

private:
    class Tally;
};

struct StatusFacts {
    std::optional<int64_t> capacity;  // bytes of the disk's volume
    std::optional<int64_t> available; // bytes free
    std::optional<int64_t> purgeable; // bytes the volume would clear by itself
    std::optional<int64_t> trashSize; // allocated bytes of the user's Trash
    std::optional<double> uptime;     // seconds since boot
    std::optional<bool> fullDiskAccess;

    // Where read() takes each fact from.
    struct Sources {
        VolumeCapacityProbe capacity;
        std::function<std::optional<int64_t>(const URL& home)> trashSize;
        std::function<std::optional<double>()> uptime;
        // Whether everything in the user's private places can be read; absent
        // where the system has no such permission.
        std::function<std::optional<bool>(const URL& home)> fullDiskAccess;

        // This system: statvfs, the freedesktop Trash of the home and of every
        // volume the user can write, the boot clock. Nothing here stands in for
        // Full Disk Access, so that fact stays absent.
        static Sources live();
    };

    // Never fails: a fact that can't be read is absent. `purgeable` is asked
    // for only when `withPurgeable` is true. Blocks while it sizes the Trash.
    static StatusFacts read(const URL& disk, const URL& home, bool withPurgeable,
                            const Sources& sources = Sources::live());

    // Allocated bytes in every Trash of user `uid` (TrashBins::every): those in
    // `home`, where `paths` puts the home Trash, those at the top of each of
    // `volumes`, and those `places` adds, each folder counted once and each file
    // of several links once, as `du` counts. A Trash that doesn't exist holds
    // nothing; absent when one exists but can't be read. Walks every bin.
    static std::optional<int64_t> trashBinsSize(const URL& home, uint32_t uid, const std::vector<URL>& volumes,
                                                const platform::Paths& paths,
                                                const platform::FileFacts& files = platform::FileFacts::live(),
                                                const TrashBins::Places& places = {});

    friend bool operator==(const StatusFacts&, const StatusFacts&) = default;
};

struct Suggestion {
    struct Kind {
        enum class Case { neverRun, lowSpace, longUptime, bigTrash, noFullDiskAccess };
        Case kind = Case::lowSpace;
        std::string tool; // the tool text, for neverRun only

        static Kind neverRun(std::string tool) { return {Case::neverRun, std::move(tool)}; }
        static Kind lowSpace() { return {Case::lowSpace, {}}; }
        static Kind longUptime() { return {Case::longUptime, {}}; }
        static Kind bigTrash() { return {Case::bigTrash, {}}; }
        static Kind noFullDiskAccess() { return {Case::noFullDiskAccess, {}}; }

        friend bool operator==(const Kind&, const Kind&) = default;
    };

    std::string id; // "lowSpace", "neverRun.<tool>", "longUptime", "bigTrash", "noFDA"
    Kind kind;

    static constexpr int hideForDays = 7;
    static constexpr int64_t lowSpaceBytes = 10'000'000'000;
    static constexpr double lowSpaceFraction = 0.1;
    static constexpr int longUptimeDays = 14;
    static constexpr int64_t bigTrashBytes = 1'000'000'000;

    // The next steps in this order: a disk getting full, each tool of `tools`
    // never run (in the given order), a long uptime, a large Trash, no Full Disk
    // Access; less those hidden until a time after `now`.
    static std::vector<Suggestion> evaluate(const StatusFacts& facts, const OverviewStats& stats,
                                            const std::vector<std::string>& tools,
                                            const std::map<std::string, Date>& hidden, Date now);

    friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

} // namespace orvo

#pragma once
// Carries out a confirmed plan: each item is checked again right before it is
// touched, then moved to the Trash, deleted, switched off or on, quarantined or
// evicted, and its log entry is on disk before the next item is touched. Put
// Back undoes what a run moved, from the run's report.

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Scan/ActivityGate.hpp"
#include "OrvoCore/Removal/ConfirmationPlan.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/FileFacts.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

// What one run (or one Put Back) did: one entry per planned action, in order.
struct ActionReport {
    UUID actionID = UUID::random();
    std::vector<LogEntry> entries;
    // The description of the first append to the action log that failed; every
    // later item was left untouched.
    std::optional<std::string> logError;

    int64_t count(Outcome outcome) const;
    // The sum of the entries' sizes with that outcome.
    int64_t size(Outcome outcome) const;
    // One line per entry that did not complete: its path, a tab, and its reason
    // (or the outcome's raw value); lines joined by line feeds.
    std::string problemsText() const;

    friend bool operator==(const ActionReport&, const ActionReport&) = default;
};

// A plain value, made fresh for each run.
struct Executor {
    // What a scanner adds to a run; every hook is optional, may be called from any
    // thread and receives the item as the scan saw it.
    struct Hooks {
        // A text refuses the item at the last moment; it is the reason of the skip.
        std::function<std::optional<std::string>(const ScanItem&)> recheck;
        // Work right before the item is acted on; a text is a note for the entry.
        std::function<std::optional<std::string>(const ScanItem&)> prepare;
        // Switches the item off (false) or on (true) and says where; may throw.
        std::function<std::string(const ScanItem&, bool enable)> setEnabled;
        // Runs after a successful move to the Trash; a text is a note, and means a
        // fresh copy may now stand at the original place.
        std::function<std::optional<std::string>(const ScanItem&)> after;
        // The suffixes of the files beside the item that belong to it (a
        // database's "-wal"): those present go to the Trash with it, and come back
        // with it.
        std::function<std::vector<std::string>(const ScanItem&)> sideFiles;
        // The files elsewhere that belong to the item (a unit's drop-ins and
        // the links that start it): those present go into quarantine with it,
        // and come back with it.
        std::function<std::vector<URL>(const ScanItem&)> companions;
        // The item was prepared but not moved to the Trash (refused, failed):
        // what the preparation made is no longer needed.
        std::function<void(const ScanItem&)> abandoned;
    };
    // Told after each item: how many are done, of how many.
    using Progress = std::function<void(int64_t done, int64_t total)>;
    // How far the work inside one item with many entries has got: its entries
    // checked against the scan, then removed of how many there are.
    struct Inside {
        enum class Stage { checking, removing };
        Stage stage = Stage::checking;
        int64_t done = 0;
        int64_t total = 0; // the entries found by the check; 0 while checking
        friend bool operator==(const Inside&, const Inside&) = default;
    };
    // Told from the worker while an item takes long, at most a few times a second;
    // items done in a moment tell nothing.
    using InsideProgress = std::function<void(const Inside&)>;

    std::shared_ptr<ActionLog> log;
    std::shared_ptr<ActivityGate> gate;
    ExecutorEnvironment environment;
    RemovalSettings settings; // its catalogHome is also the home of the quarantine folder
    Exclusions exclusions;
    // What the executor reads the disk and changes locks through (tests fake it).
    const platform::FileFacts* files;
    // Where each move is written down before it is made (shared by copies).
    std::shared_ptr<MoveJournal> journal;
    // Seconds between two reports of the work inside an item.
    static constexpr double defaultInsideInterval = 0.25;
    double insideInterval = defaultInsideInterval;

    Executor(std::shared_ptr<ActionLog> log, std::shared_ptr<ActivityGate> gate, ExecutorEnvironment environment,
             RemovalSettings settings, Exclusions exclusions,
             const platform::FileFacts& files = platform::FileFacts::live());

    // Blocking; run it on a worker task. Claims the gate as "action: <module>"
    // (throws ActivityError::busy, with nothing touched or logged, when it is
    // held), settles the moves a crash left without their lines
    // (Recovery::recover) and handles the actions in order. Each move to the
    // Trash or into quarantine is written down in the journal before it is made
    // and cleared once its line is in the log. Stops acting, never failing, when
    // the task is cancelled or an append to the log fails: the rest are
    // notProcessed.
    ActionReport run(const std::vector<PlannedAction>& actions, const std::string& module, const Hooks& hooks = {},
                     const Progress& onProgress = {}, const InsideProgress& onInside = {}) const;

    // Checks and carries out one action; every problem is the entry's outcome.
    LogEntry perform(const PlannedAction& action, const UUID& actionID, const std::string& module,
                     const Hooks& hooks = {}, const InsideProgress& onInside = {}) const;

    // Why the item on disk no longer matches the scan, or nothing. For a folder or
    // bundle the summary computed on the way is handed back in `tree`; `entry`
    // runs for each entry of it, and `folders`, when given, is told the folders
    // it read: the only ones a deletion or a quarantine of the item may enter.
    std::optional<std::string> changedSinceScan(const ScanItem& item, std::optional<FileWalker::Tree>& tree,
                                                const std::function<void()>& entry = {},
                                                FileWalker::ReadFolders* folders = nullptr) const;

    // Blocking. Claims the gate as "action: put back" (ActivityError::busy when
    // held), settles the moves a crash left without their lines, and undoes every
    // moved, quarantined or evicted entry of `report`, logging each attempt under
    // a new action ID; each move back is written down beforehand as in a run.
    ActionReport putBackAll(const ActionReport& report) const;
};

} // namespace orvo

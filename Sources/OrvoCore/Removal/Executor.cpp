#include "OrvoCore/Removal/Executor.hpp"

#include "OrvoCore/Removal/Quarantine.hpp"
#include "OrvoCore/Removal/Recovery.hpp"
#include "OrvoCore/Removal/SideFiles.hpp"
#include "OrvoCore/Scan/AsScanned.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SafeMove.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/Trash.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using platform::Place;
using platform::somethingAt;

constexpr std::string_view rLocked = "locked";
constexpr std::string_view rUnreachable = "unreachable";
// A link is never acted on; one the scan already saw as a link was not "replaced".
constexpr std::string_view rIsLink = "is a link";
constexpr std::string_view rFoldersChanged = "its folders changed since scan";
// The log line of a fresh copy that Put Back removes to make room for the original.
constexpr std::string_view rFreshCopyRemoved = "the fresh copy made after the move, removed to put the original back";

std::string text(std::string_view t) { return std::string(t); }

// The item's name in quotes, for sentences about it.
std::string named(const std::string& path) { return platform::inQuotes(fs::path(path).filename().string()); }

std::string withNote(std::string reason, const std::optional<std::string>& note) {
    if (note) reason += " (" + *note + ")";
    return reason;
}

// Two notes joined with " · ", only those present.
std::optional<std::string> joined(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a && b) return *a + " · " + *b;
    return a ? a : b;
}

// The item left its place: its entry's size is what that gave back on disk.
constexpr OutcomeSet freeSpace{Outcome::movedToTrash, Outcome::permanentlyDeleted, Outcome::quarantined,
                               Outcome::evicted};

// The folders that keep the books of a volume or a Trash: the shared list, and
// every Trash folder a volume holds (".Trash-1000" included).
bool isBookkeeping(const URL& url) {
    return Exclusions::isBookkeeping(url) || platform::isTrashFolderName(platform::lastPathComponent(url.native()));
}

// Whether the link now at the item's place is the one the scan recorded: the
// scan's size and dates are exactly the link's own (a link's size is the length
// of the path it holds, its dates its own).
bool scannedAsThisLink(const ScanItem& item, const platform::ResourceValues& link) {
    return item.kind == ItemKind::file && link.fileSize && item.logicalSize == *link.fileSize &&
           (!item.modified || item.modified == link.contentModificationDate) &&
           (!item.created || item.created == link.creationDate);
}

// An item the scan listed as the link it is (ScanItem::linkTag): the link
// itself is what an action takes.
bool listedAsLink(const ScanItem& item) { return item.tags.contains(ScanItem::linkTag); }

// Where an item is with every link on the way resolved: a link listed as
// one in its real folder, anything else where it leads.
std::string realPlace(const ScanItem& item, const platform::FileFacts& files) {
    const std::string standard = standardizedPath(item.url);
    if (!listedAsLink(item)) return files.realPath(standard);
    const std::string folder = files.realPath(standardizedPath(item.url.parent_path()));
    return (folder == "/" ? folder : folder + "/") + item.url.filename().native();
}

// The space the object at `path` takes on disk, everything inside a folder included.
int64_t allocatedSizeAt(const std::string& path, const platform::FileFacts& files) {
    auto values = FileWalker::values(path, files);
    if (!values) return 0;
    if (values->isDirectory) return FileWalker::treeToEnd(path, files).allocated;
    return values->totalFileAllocatedSize.value_or(values->fileAllocatedSize.value_or(values->fileSize.value_or(0)));
}

// The entry as the log can hold it: texts that aren't UTF-8 (a note of a hook, an
// error naming an odd file) get U+FFFD for their bad bytes; the report keeps them
// exact. Paths are left alone: the log keeps their exact bytes beside the readable text.
LogEntry asRecorded(LogEntry e) {
    auto fix = [](std::string& t) { t = platform::replacingInvalidUTF8(t); };
    auto fixOptional = [&](std::optional<std::string>& t) {
        if (t) fix(*t);
    };
    fix(e.timeZone);
    fix(e.module);
    fixOptional(e.reason);
    fixOptional(e.contentHash);
    fixOptional(e.trashIdentity);
    return e;
}

// Adds the entry to the report and, while the log works, appends it alone at once.
// A move written down beforehand is cleared once its line is in the log; when the
// line can't be written, the journal keeps the move for the next start.
void record(ActionReport& report, const LogEntry& entry, ActionLog& log, MoveJournal& journal) {
    report.entries.push_back(entry);
    if (report.logError) return;
    try {
        log.append({asRecorded(entry)});
        journal.clear();
    } catch (const std::exception& error) {
        report.logError = error.what();
        journal.keep();
    }
}

std::string lockFailure(const std::string& path, bool immutable, int error) {
    return named(path) + (immutable ? " couldn't be locked again: " : " couldn't be unlocked: ") +
           std::strerror(error) + ".";
}

// Sets the lock again on an item left at `path`; a failure is added to the reason.
void lockAgain(const platform::FileFacts& files, const std::string& path, std::optional<std::string>& reason) {
    if (int error = files.setUserImmutable(Place::at(path), true); error != 0)
        reason = joined(reason, lockFailure(path, true, error));
}

// Whether a folder above `path` became something else since the item left it: a
// link (a move through it would land in the link's target) or no folder. The
// chain is opened from the root one component at a time without following a
// link, so long paths are checked too; folders that are gone count as free, as
// Put Back makes them again.
bool parentChainReplaced(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    platform::Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok() || parent.is_relative()) return true;
    for (const auto& part : parent.relative_path()) {
        platform::Descriptor next(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) return errno != ENOENT; // ELOOP or ENOTDIR: a link, or no folder
        folder = std::move(next);
    }
    return false;
}

// The print of the item at `path` a move writes down, taken deep where asked;
// taken shallow when its tree can't be read whole (a folder inside that isn't
// this user's), as its object part alone still tells it wherever the file
// system keeps birth times.
std::optional<std::string> printOf(const std::string& path, bool deep, const platform::FileFacts& files) {
    auto print = platform::itemPrint(path, deep, files);
    if (!print && deep) print = platform::itemPrint(path, false, files);
    return print ? std::optional(print->text()) : std::nullopt;
}

// The prints of the side files `suffixes` beside `item`, as a move writes them
// down: "<suffix>=<print>" joined by "|"; absent when none can be taken.
std::optional<std::string> sidePrintsOf(const std::string& item, const std::vector<std::string>& suffixes,
                                        const platform::FileFacts& files) {
    std::optional<std::string> out;
    for (const auto& suffix : suffixes)
        if (auto print = platform::itemPrint(item + suffix, false, files))
            out = (out ? *out + "|" : "") + suffix + "=" + print->text();
    return out;
}

// Each step of a copy across volumes written down in the move before it is taken.
platform::MoveSteps writingDown(PendingMove& pending, MoveJournal& journal) {
    return platform::MoveSteps{
        .copying =
            [&pending, &journal](const std::string& copyName) {
                pending.copyName = copyName;
                pending.copyBegun = Date::now();
                journal.begin(pending);
            },
        .made =
            [&pending, &journal](const std::string& madePrint) {
                pending.copyMade = madePrint;
                journal.begin(pending);
            },
        .whole =
            [&pending, &journal](const std::string& copyPrint) {
                pending.copyPrint = copyPrint;
                journal.begin(pending);
            },
        // Written down with the removal name, the step that follows at once.
        .named = [&pending](const std::string& namedPrint) { pending.copyNamed = namedPrint; },
        .removing =
            [&pending, &journal](const std::string& removalName) {
                pending.removalName = removalName;
                journal.begin(pending);
            },
    };
}

// The paths of a plan that are one file, as the scan recorded it (device and
// inode): a file seen under two paths (a folder mounted a second time, two
// hard links) is removed once, by whichever of its paths comes first.
class OnePathOfTwo {
public:
    OnePathOfTwo(const std::vector<PlannedAction>& actions, const platform::FileFacts& files)
        : actions_(actions), files_(files) {
        std::unordered_map<std::string, std::vector<std::size_t>> all;
        for (std::size_t i = 0; i < actions.size(); ++i)
            if (auto file = fileOf(actions[i].item)) all[*file].push_back(i);
        for (auto& [file, paths] : all)
            if (paths.size() >= 2) paths_.emplace(file, std::move(paths));
    }

    // The action at `i`, its item as an earlier move of its file left it.
    const PlannedAction& action(std::size_t i) const {
        auto found = asLeft_.find(i);
        return found == asLeft_.end() ? actions_[i] : found->second;
    }

    // Where the file went, when the item at `i` is a path of a file an earlier
    // item took away and nothing stands at the path any more.
    std::optional<std::optional<std::string>> goneWithAnother(std::size_t i) const {
        const auto file = fileOf(actions_[i].item);
        if (!file) return std::nullopt;
        auto taken = taken_.find(*file);
        if (taken == taken_.end() || somethingAt(actions_[i].item.url.string(), files_)) return std::nullopt;
        return taken->second;
    }

    // Whether the path at `i` was counted with the move that took its file.
    bool counted(std::size_t i) const { return counted_.contains(i); }

    // The item at `i` left its place for `destination`. Every later path of
    // its file that is gone now went with it, and is counted with it; one that
    // still shows the file (another link) is that file as this move left it,
    // the change time the move gave it included.
    void took(std::size_t i, const std::optional<std::string>& destination, FreedSpace& freed) {
        const auto file = fileOf(actions_[i].item);
        if (!file) return;
        taken_[*file] = destination;
        auto paths = paths_.find(*file);
        if (paths == paths_.end()) return;
        for (std::size_t j : paths->second) {
            if (j <= i) continue;
            const ScanItem& other = actions_[j].item;
            const auto now = FileWalker::values(other.url, files_);
            if (!now) {
                if (fileIdentity(other) && counted_.insert(j).second) freed.add(other);
                continue;
            }
            if (!AsScanned::object(other) ||
                std::to_string(now->volume.device) + ":" + std::to_string(now->inode) != *file)
                continue;
            auto [left, added] = asLeft_.try_emplace(j, actions_[j]);
            AsScanned::note(left->second.item, *now);
        }
    }

private:
    static std::optional<std::string> fileOf(const ScanItem& item) {
        if (auto object = AsScanned::object(item)) return object;
        if (const std::string* identity = fileIdentity(item)) return *identity;
        return std::nullopt;
    }

    const std::vector<PlannedAction>& actions_;
    const platform::FileFacts& files_;
    std::unordered_map<std::string, std::vector<std::size_t>> paths_; // a file's planned paths, two or more
    std::unordered_map<std::string, std::optional<std::string>> taken_; // a file removed, and where it went
    std::unordered_map<std::size_t, PlannedAction> asLeft_;
    std::set<std::size_t> counted_;
};

} // namespace

// ---- ActionReport

int64_t ActionReport::count(Outcome outcome) const {
    return std::count_if(entries.begin(), entries.end(), [&](const LogEntry& e) { return e.outcome == outcome; });
}

int64_t ActionReport::size(Outcome outcome) const {
    int64_t sum = 0;
    for (const auto& e : entries)
        if (e.outcome == outcome) sum += e.size;
    return sum;
}

std::string ActionReport::problemsText() const {
    std::string out;
    for (const auto& e : entries) {
        if (Outcomes::completed.contains(e.outcome)) continue;
        if (!out.empty()) out += '\n';
        out += e.originalPath + '\t' + e.reason.value_or(std::string(rawValue(e.outcome)));
    }
    return out;
}

// ---- Executor

Executor::Executor(std::shared_ptr<ActionLog> logIn, std::shared_ptr<ActivityGate> gateIn,
                   ExecutorEnvironment environmentIn, RemovalSettings settingsIn, Exclusions exclusionsIn,
                   const platform::FileFacts& filesIn)
    : log(std::move(logIn)), gate(std::move(gateIn)), environment(std::move(environmentIn)),
      settings(std::move(settingsIn)), exclusions(std::move(exclusionsIn)), files(&filesIn),
      journal(std::make_shared<MoveJournal>(MoveJournal::folder(*log))) {}

ActionReport Executor::run(const std::vector<PlannedAction>& actions, const std::string& module, const Hooks& hooks,
                           const Progress& onProgress, const InsideProgress& onInside) const {
    ActivityGate::Claim claim(*gate, "action: " + module);
    Recovery::recover(*log, *files); // what a crash left half recorded, before anything new
    ActionReport report;
    std::set<URL> planned;
    for (const auto& action : actions) planned.insert(action.item.url);
    std::map<URL, Outcome> outcomes; // what perform made of each item in this run
    FreedSpace freed;                // what the items removed so far gave back
    OnePathOfTwo paths(actions, *files);

    const auto total = static_cast<int64_t>(actions.size());
    for (int64_t i = 0; i < total; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        const PlannedAction& action = paths.action(at);
        const ScanItem& item = action.item;
        auto untouched = [&](Outcome outcome, std::optional<std::string_view> reason) {
            return LogEntry(report.actionID, Date::now(), module, action.destination, item.url.string(),
                            item.allocatedSize, std::nullopt, outcome,
                            reason ? std::optional<std::string>(text(*reason)) : std::nullopt, item.contentHash);
        };
        LogEntry entry;
        std::optional<Outcome> parentOutcome;
        if (item.relatedTo && planned.contains(*item.relatedTo))
            if (auto found = outcomes.find(*item.relatedTo); found != outcomes.end()) parentOutcome = found->second;

        if (report.logError) {
            entry = untouched(Outcome::notProcessed, S::rLogFailed);
        } else if (const auto tookIt = paths.goneWithAnother(at)) {
            // Nothing is touched: the file left with an earlier item, whose
            // entry counted what that freed, unless this path's going was
            // still to come in the count.
            entry = untouched(Outcome::goneWithAnotherPath, std::nullopt);
            entry.destination = *tookIt;
            entry.size = 0;
            if (!paths.counted(at) && fileIdentity(item)) {
                const int64_t before = freed.total();
                freed.add(item);
                entry.size = freed.total() - before;
            }
            outcomes[item.url] = entry.outcome;
        } else if (isCancelled()) {
            entry = untouched(Outcome::notProcessed, S::rStoppedBefore);
        } else if (parentOutcome && !Outcomes::letRelatedItemsGoAhead.contains(*parentOutcome)) {
            entry = *parentOutcome == Outcome::skippedInUse ? untouched(Outcome::skippedInUse, S::rAppInUse)
                                                            : untouched(Outcome::notProcessed, S::rAppNotMoved);
        } else {
            entry = perform(action, report.actionID, module, hooks, onInside);
            outcomes[item.url] = entry.outcome;
            if (freeSpace.contains(entry.outcome)) {
                // What this item gave back, counted as the footer and the sheet
                // count it: a file once, and only with the last of its paths,
                // those its going took with it included.
                const int64_t before = freed.total();
                freed.add(item);
                if (entry.outcome != Outcome::evicted) paths.took(at, entry.destination, freed);
                entry.size = freed.total() - before;
            }
        }
        record(report, entry, *log, *journal);
        if (onProgress) onProgress(i + 1, total);
    }
    return report;
}

namespace {

// What is done inside the item at hand, told at most every `interval` seconds
// and never for an item done sooner: an entry costs a count, and a look at the
// clock every 64 entries.
class InsideReporter {
public:
    InsideReporter(const Executor::InsideProgress& tell, double interval)
        : tell_(tell), interval_(interval), last_(std::chrono::steady_clock::now()) {}

    void checked() { report(Executor::Inside::Stage::checking, ++checked_, 0); }
    void removed(int64_t removed) { report(Executor::Inside::Stage::removing, removed, checked_); }

private:
    void report(Executor::Inside::Stage stage, int64_t done, int64_t total) {
        if (!tell_ || done % 64 != 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration<double>(now - last_).count() < interval_) return;
        last_ = now;
        // Entries that appeared since the check are removed too.
        tell_(Executor::Inside{stage, done, total == 0 ? 0 : std::max(total, done)});
    }

    const Executor::InsideProgress& tell_;
    const double interval_;
    std::chrono::steady_clock::time_point last_;
    int64_t checked_ = 0;
};

// One action carried out: the checks, each of which may decide the entry with
// nothing changed, then the step that acts, and the lock set again on whatever
// is left at the item's place when the step failed after lifting it.
class Attempt {
public:
    Attempt(const Executor& executor, const PlannedAction& action, const UUID& actionID, const std::string& module,
            const Executor::Hooks& hooks, const Executor::InsideProgress& onInside)
        : executor_(executor), item_(action.item), includeLocked_(action.includeLocked),
          destination_(action.destination), hooks_(hooks), inside_(onInside, executor.insideInterval), files_(*executor.files),
          path_(item_.url.string()),
          entry_(actionID, Date::now(), module, destination_, path_, item_.allocatedSize, std::nullopt,
                 Outcome::failed, std::nullopt, item_.contentHash) {}

    LogEntry run() {
        LogEntry entry = attempt();
        abandon();
        return entry;
    }

private:
    LogEntry attempt() {
        try {
            std::optional<FileWalker::Tree> tree;
            if (auto refused = refusedAsScanned(tree)) return *refused;
            if (destination_ == Destination::disable || destination_ == Destination::enable) return toggle();
            const auto values = FileWalker::values(item_.url, files_);
            const bool itemLocked = values && values->isUserImmutable;
            if (auto refused = refusedHere(itemLocked, tree && tree->hasLocked)) return *refused;

            // The action. Refusals come before the lock is lifted, so a refused item
            // never loses its lock.
            prepared_ = static_cast<bool>(hooks_.prepare);
            note_ = hooks_.prepare ? hooks_.prepare(item_) : std::nullopt;
            if (auto refused = refusedForDestination()) return *refused;
            if (auto refused = refusedUnread(values && values->isDirectory)) return *refused;
            std::optional<PendingMove> pending = writtenDown(itemLocked);
            if (itemLocked) {
                if (auto refused = liftLock()) return *refused;
                // Lifting the lock changed the item's change time, which its print
                // binds where the file system keeps no birth time: taken again.
                if (pending) {
                    pending->print = printOf(path_, destination_ != Destination::trash, files_);
                    try {
                        executor_.journal->begin(*pending);
                    } catch (const UserError&) {
                        // The print before stands; recovery then keeps what it can't tell.
                    }
                }
            }
            try {
                return act(pending);
            } catch (const NoTrashOnVolumeError&) {
                decided(Outcome::skippedNoTrash, withNote(text(S::rNoTrash), note_));
            } catch (const std::exception& error) {
                decided(Outcome::failed, withNote(error.what(), note_));
            }
        } catch (const std::exception& error) {
            // A check or a hook failed before anything was touched.
            decided(Outcome::failed, error.what());
        }
        if (cleared_ && somethingAt(path_, files_)) lockAgain(files_, path_, entry_.reason);
        return entry_;
    }

    // What a preparation made for an item that then didn't go to the Trash.
    void abandon() {
        if (!prepared_ || afterRan_ || !hooks_.abandoned) return;
        try {
            hooks_.abandoned(item_);
        } catch (const std::exception&) {
            // Left for the scanner's next preparation or the next start.
        }
    }

    LogEntry decided(Outcome outcome, std::optional<std::string> reason) {
        entry_.outcome = outcome;
        entry_.reason = std::move(reason);
        entry_.time = Date::now();
        return entry_;
    }

    // The checks of the item against its scan and the rules: the first that
    // applies decides, and nothing is changed.
    std::optional<LogEntry> refusedAsScanned(std::optional<FileWalker::Tree>& tree) {
        if (auto changed = executor_.changedSinceScan(item_, tree, [this] { inside_.checked(); }, &scanned_))
            return decided(Outcome::skippedChangedSinceScan, changed);
        const std::string real = realPlace(item_, files_);
        const Exclusions& exclusions = executor_.exclusions;
        if (!item_.safety.isRemovable() || isBookkeeping(item_.url) || exclusions.excludesPath(real, true) ||
            exclusions.excludesAnyDescendantPath(real))
            return decided(Outcome::failed, text(S::rProtected));
        if (tree && tree->hasMount) return decided(Outcome::failed, text(S::rContainsMount));
        if (item_.url.extension() != ".app" && item_.appBundleID && executor_.environment.isRunning(*item_.appBundleID))
            return decided(Outcome::skippedInUse, text(S::rAppInUse));
        if (hooks_.recheck)
            if (auto refused = hooks_.recheck(item_)) return decided(Outcome::skippedChangedSinceScan, refused);
        return std::nullopt;
    }

    // Switching the item off or on, which the scanner's hook does.
    LogEntry toggle() {
        if (!hooks_.setEnabled) return decided(Outcome::failed, text(S::rCantToggle));
        const bool enable = destination_ == Destination::enable;
        try {
            entry_.destination = hooks_.setEnabled(item_, enable);
        } catch (const std::exception& error) {
            return decided(Outcome::failed, error.what());
        }
        return decided(enable ? Outcome::enabled : Outcome::disabled, std::nullopt);
    }

    // What stops the item where it is now: a lock, a program using it, no Trash.
    std::optional<LogEntry> refusedHere(bool itemLocked, bool contentsLocked) {
        if ((itemLocked || contentsLocked) && !includeLocked_)
            return decided(Outcome::skippedLocked, text(contentsLocked ? S::rLockedInside : rLocked));
        if (destination_ == Destination::permanentlyDelete && contentsLocked)
            return decided(Outcome::skippedLocked, text(S::rLockedInside));
        const ExecutorEnvironment& environment = executor_.environment;
        if (environment.isInUse(item_.url)) return decided(Outcome::skippedInUse, text(S::rInUse));
        if (destination_ == Destination::trash && !environment.trashAvailable(item_.url))
            return decided(Outcome::skippedNoTrash, text(S::rNoTrash));
        return std::nullopt;
    }

    // What the destination itself refuses, once the scanner has prepared the item.
    std::optional<LogEntry> refusedForDestination() {
        const ExecutorEnvironment& environment = executor_.environment;
        if (destination_ == Destination::reset) return decided(Outcome::failed, text(rUnreachable));
        if (destination_ == Destination::permanentlyDelete && !executor_.settings.mayPermanentlyDelete(item_) &&
            environment.trashAvailable(item_.url))
            return decided(Outcome::failed, withNote(text(S::rPermanentNotPermitted), note_));
        if (destination_ == Destination::evict && !environment.isCloudItem(item_.url))
            return decided(Outcome::failed, withNote(text(S::rNotCloudItem), note_));
        return std::nullopt;
    }

    // A deletion or a quarantine of a folder enters and moves only the folders
    // its check against the scan read: one it couldn't read is refused here,
    // with nothing touched, rather than met half-way through.
    std::optional<LogEntry> refusedUnread(bool isFolder) {
        if (!isFolder || !scanned_.unreadable ||
            (destination_ != Destination::permanentlyDelete && destination_ != Destination::quarantine))
            return std::nullopt;
        const std::string& where = *scanned_.unreadable;
        const std::string what = destination_ == Destination::quarantine ? " couldn't be put in quarantine: "
                                                                           : " couldn't be deleted: ";
        const std::string why = std::strerror(scanned_.unreadableError);
        const std::string reason =
            where.size() > path_.size() && where.starts_with(path_ + "/")
                ? named(path_) + what + platform::inQuotes(where.substr(path_.size() + 1)) +
                      " inside it couldn't be read (" + why + ")."
                : named(path_) + what + "it couldn't be read (" + why + ").";
        return decided(Outcome::failed, withNote(reason, note_));
    }

    // A move is written down before anything of it is done, the lifted lock
    // included, so that a crash can't leave it without its log line. Nothing for
    // a destination that moves nothing.
    std::optional<PendingMove> writtenDown(bool itemLocked) {
        if (destination_ != Destination::trash && destination_ != Destination::quarantine) return std::nullopt;
        const bool toTrash = destination_ == Destination::trash;
        PendingMove pending;
        pending.kind = toTrash ? PendingMove::Kind::trash : PendingMove::Kind::quarantine;
        pending.entry = entry_;
        pending.entry.outcome = toTrash ? Outcome::movedToTrash : Outcome::quarantined;
        pending.entry.reason = note_;
        pending.entry.time = Date::now();
        if (itemLocked) pending.entry.wasLocked = true;
        pending.entry = asRecorded(pending.entry);
        pending.from = path_;
        pending.identity = FileWalker::identity(item_.url, files_);
        pending.print = printOf(path_, !toTrash, files_);
        if (itemLocked) executor_.journal->begin(pending);
        return pending;
    }

    // Lifting a lock may need a capability; without it the item is left as it is.
    std::optional<LogEntry> liftLock() {
        if (int error = files_.setUserImmutable(Place::at(path_), false); error != 0)
            return decided(Outcome::failed, withNote(lockFailure(path_, false, error), note_));
        cleared_ = true;
        return std::nullopt;
    }

    LogEntry act(std::optional<PendingMove>& pending) {
        switch (destination_) {
        case Destination::trash:
            return moveToTrash(*pending);
        case Destination::permanentlyDelete:
            return deletePermanently();
        case Destination::quarantine:
            return quarantine(*pending);
        case Destination::evict:
            executor_.environment.evict(item_.url);
            entry_.destination = text(S::rCloudKeeps);
            return decided(Outcome::evicted, note_);
        default:
            return decided(Outcome::failed, text(rUnreachable));
        }
    }

    LogEntry moveToTrash(PendingMove& pending) {
        MoveJournal& journal = *executor_.journal;
        const std::vector<std::string> sideSuffixes = hooks_.sideFiles ? hooks_.sideFiles(item_) : std::vector<std::string>{};
        const std::vector<std::string> sides = SideFiles::present(path_, sideSuffixes);
        pending.entry.sideFiles = SideFiles::text(sides);
        pending.sidePrints = sidePrintsOf(path_, sides, files_);
        const platform::TrashMove move = files_.moveToTrash(
            path_, [&](const platform::TrashMove& planned, const std::string& infoText) {
                pending.entry.destination = planned.trashedItem.string();
                pending.infoFile = planned.infoFile.string();
                pending.infoText = infoText;
                journal.begin(pending);
            },
            sides);
        moveSideFiles(move, sides);
        entry_.sideFiles = pending.entry.sideFiles;
        std::optional<std::string> afterNote;
        afterRan_ = true;
        if (hooks_.after) {
            try {
                afterNote = hooks_.after(item_);
            } catch (const std::exception&) {
                // The item is in the Trash; a hook that failed has nothing to add.
            }
        }
        if (afterNote && somethingAt(path_, files_)) {
            entry_.freshCopy = true;
            entry_.freshCopyIdentity = SideFiles::freshCopyIdentity(path_, sideSuffixes, files_);
        }
        entry_.destination = move.trashedItem.string();
        entry_.trashIdentity = FileWalker::identity(move.trashedItem, files_);
        if (cleared_) entry_.wasLocked = true;
        decided(Outcome::movedToTrash, joined(note_, afterNote));
        // What the line will say, fresh copy included, so that a crash before the
        // line leaves recovery the same line to write.
        if (entry_.freshCopy) {
            pending.entry.freshCopy = entry_.freshCopy;
            pending.entry.freshCopyIdentity = entry_.freshCopyIdentity;
            pending.entry.reason = entry_.reason;
            pending.entry = asRecorded(pending.entry);
            try {
                journal.begin(pending);
            } catch (const UserError&) {
                // The move before holds; its line then lacks only the fresh copy.
            }
        }
        return entry_;
    }

    // The item's side files follow it into the Trash, or, when one can't, those
    // moved come back and the item with them: apart they are lost or harmful.
    void moveSideFiles(const platform::TrashMove& move, const std::vector<std::string>& sides) {
        std::vector<std::string> moved;
        try {
            for (const auto& suffix : sides) {
                SideFiles::moveIntoTrashBeside(path_, move.trashedItem, suffix, files_);
                moved.push_back(suffix);
            }
        } catch (const UserError& error) {
            for (const auto& suffix : moved) {
                try {
                    SideFiles::putBackBeside(move.trashedItem, path_, suffix, files_);
                } catch (const UserError&) {
                    // Found in the Trash beside the item, which stays there too.
                    throw UserError(std::string(error.what()) + " " + named(path_) + " stays in the Trash.");
                }
            }
            if (files_.renameNoReplace(Place::at(move.trashedItem.string()), Place::at(path_)) != 0)
                throw UserError(std::string(error.what()) + " " + named(path_) + " stays in the Trash.");
            platform::forgetTrashInfo(move.trashedItem);
            throw UserError(std::string(error.what()) + " " + named(path_) + " was left where it was.");
        }
    }

    LogEntry deletePermanently() {
        platform::removeTree(item_.url, files_, [this](int64_t removed) { inside_.removed(removed); }, &scanned_.read);
        // An entry of a freedesktop Trash leaves no record of itself behind.
        if (item_.removalClass == RemovalClass::trashed) platform::forgetTrashInfo(item_.url);
        entry_.destination = text(S::rPermanentlyDeleted);
        return decided(Outcome::permanentlyDeleted, note_);
    }

    LogEntry quarantine(PendingMove& pending) {
        MoveJournal& journal = *executor_.journal;
        platform::MoveSteps steps = writingDown(pending, journal);
        steps.scanned = &scanned_.read;
        const std::vector<URL> companions = hooks_.companions ? hooks_.companions(item_) : std::vector<URL>{};
        const URL moved = Quarantine::move(item_.url, executor_.settings.catalogHome, files_, Date::now(),
                                           [&](const URL& stampFolder, const URL& place) {
                                               pending.entry.destination = place.string();
                                               pending.stampFolder = stampFolder.string();
                                               journal.begin(pending);
                                           },
                                           steps, companions);
        entry_.destination = moved.string();
        entry_.trashIdentity = FileWalker::identity(moved, files_);
        if (cleared_) entry_.wasLocked = true;
        return decided(Outcome::quarantined, note_);
    }

    const Executor& executor_;
    const ScanItem& item_;
    const bool includeLocked_;
    const Destination destination_;
    const Executor::Hooks& hooks_;
    InsideReporter inside_;
    const platform::FileFacts& files_;
    const std::string path_;
    LogEntry entry_;
    std::optional<std::string> note_; // what the scanner's preparation adds to the entry
    FileWalker::ReadFolders scanned_; // the folders a deletion or a quarantine may enter
    bool cleared_ = false;            // the item's own lock was lifted to act on it
    bool prepared_ = false;           // the scanner's preparation ran
    bool afterRan_ = false;           // the item went to the Trash and the after hook ran
};

} // namespace

LogEntry Executor::perform(const PlannedAction& action, const UUID& actionID, const std::string& module,
                           const Hooks& hooks, const InsideProgress& onInside) const {
    return Attempt(*this, action, actionID, module, hooks, onInside).run();
}

std::optional<std::string> Executor::changedSinceScan(const ScanItem& item, std::optional<FileWalker::Tree>& tree,
                                                      const std::function<void()>& entry,
                                                      FileWalker::ReadFolders* folders) const {
    auto values = FileWalker::values(item.url, *files);
    if (!values) return text(S::rGone);
    if (listedAsLink(item)) {
        // The very link the scan listed, in a folder reached by no link: its
        // text, size, dates and number as they were. Nothing it leads to is looked at.
        if (!values->isSymbolicLink) return text(S::rKindChanged);
        std::error_code error;
        const std::string held = fs::read_symlink(item.url, error).native();
        if (error || held != item.tags.at(ScanItem::linkTag) || !scannedAsThisLink(item, *values) ||
            AsScanned::difference(item, *values) != AsScanned::Difference::none)
            return text(S::rModified);
        const std::string folder = standardizedPath(item.url.parent_path());
        if (files->realPath(folder) != folder) return text(S::rPathChanged);
        return std::nullopt;
    }
    if (values->isSymbolicLink) return text(scannedAsThisLink(item, *values) ? rIsLink : S::rLink);
    const std::string standard = standardizedPath(item.url);
    if (files->realPath(standard) != standard) return text(S::rPathChanged);
    const bool scannedAsFolder = item.kind != ItemKind::file;
    if (scannedAsFolder != values->isDirectory) return text(S::rKindChanged);
    FileWalker::ReadFolders ownRead;
    if (!folders) folders = &ownRead;
    if (values->isDirectory) tree = FileWalker::summarize(item.url, entry ? entry : [] {}, *files, folders);

    const int64_t size = tree ? tree->logical : values->fileSize.value_or(-1);
    if (size != item.ownLogicalSize()) return text(S::rSizeChanged);
    if (item.kind == ItemKind::bundle && item.newestInside) {
        if (!tree || tree->newest != item.newestInside) return text(S::rModified);
    } else if (item.kind == ItemKind::file && item.modified) {
        if (values->contentModificationDate != item.modified) return text(S::rModified);
    }
    // A folder of the same size put in place of one the scan saw passes every
    // test above; the scan's walk and this one must have met the same folders.
    // A folder this walk couldn't read is the reason given further on.
    if (item.folders && tree && !folders->unreadable && folders->marks != *item.folders)
        return text(rFoldersChanged);
    // The very object the scan saw, where it recorded one: another file renamed
    // over the item, or the item rewritten and given its size and modification
    // time back, is not the one that was chosen.
    if (AsScanned::difference(item, *values) != AsScanned::Difference::none) return text(S::rModified);
    return std::nullopt;
}

// ---- Put Back

ActionReport Executor::putBackAll(const ActionReport& report) const {
    ActivityGate::Claim claim(*gate, "action: put back");
    Recovery::recover(*log, *files); // what a crash left half recorded, before anything new
    ActionReport back;
    for (const LogEntry& input : report.entries) {
        if (!Outcomes::undoneByPutBack.contains(input.outcome)) continue;
        LogEntry entry = input;
        entry.actionID = back.actionID;
        entry.destination = input.originalPath;
        entry.reason.reset();
        auto decide = [&](Outcome outcome, std::optional<std::string> reason) {
            entry.outcome = outcome;
            entry.reason = std::move(reason);
            entry.time = Date::now();
        };
        const std::string& original = input.originalPath;

        if (back.logError) {
            decide(Outcome::notProcessed, text(S::rLogFailed));
        } else if (input.outcome == Outcome::evicted) {
            try {
                environment.download(URL(original));
                decide(Outcome::putBack, text(S::rDownloadRequested));
            } catch (const std::exception& error) {
                decide(Outcome::putBackFailed, error.what());
            }
        } else if (!input.destination || !somethingAt(*input.destination, *files)) {
            decide(Outcome::putBackFailed, text(S::rNotInTrash));
        } else if (input.trashIdentity && FileWalker::identity(*input.destination, *files) != input.trashIdentity) {
            decide(Outcome::putBackFailed, text(S::rTrashNameReused));
        } else if (parentChainReplaced(original)) {
            // Before anything at the place is looked at or removed, which would
            // be done in the link's target.
            decide(Outcome::putBackFailed, text(S::rOccupied));
        } else {
            const bool fresh = input.outcome == Outcome::movedToTrash && input.freshCopy == true;
            // The fresh copy the tool made goes only while it is the one recorded: an
            // edited or replaced copy is someone's work, and the place counts as taken.
            bool stopped = false; // the copy's removal couldn't be logged, so nothing more is done
            const std::vector<std::string> copySides =
                input.freshCopyIdentity ? SideFiles::suffixesIn(*input.freshCopyIdentity) : std::vector<std::string>{};
            auto copyIdentity = [&] { return SideFiles::freshCopyIdentity(original, copySides, *files); };
            if (fresh && somethingAt(original, *files) && input.freshCopyIdentity &&
                copyIdentity() == input.freshCopyIdentity) {
                LogEntry removal(back.actionID, Date::now(), input.module, Destination::permanentlyDelete, original,
                                 allocatedSizeAt(original, *files), text(S::rPermanentlyDeleted),
                                 Outcome::permanentlyDeleted, text(rFreshCopyRemoved), std::nullopt);
                try {
                    // The copy's own side files go with it: one left would be read
                    // into the original as its log.
                    for (const auto& suffix : SideFiles::present(original, copySides))
                        platform::removeTree(original + suffix, *files);
                    platform::removeTree(original, *files);
                } catch (const UserError& error) {
                    // Whatever stays there is caught just below.
                    removal.outcome = Outcome::failed;
                    removal.destination.reset();
                    removal.reason = text(rFreshCopyRemoved) + ": " + error.what();
                }
                try {
                    log->append({asRecorded(removal)});
                } catch (const std::exception& error) {
                    back.logError = error.what();
                    stopped = true;
                }
            }
            if (stopped) {
                decide(Outcome::notProcessed, text(S::rLogFailed));
            } else if (somethingAt(original, *files) || !SideFiles::present(original, copySides).empty() ||
                       !SideFiles::present(original, SideFiles::suffixes(input.sideFiles)).empty()) {
                decide(Outcome::putBackFailed, text(S::rOccupied));
            } else {
                const fs::path from(*input.destination);
                try {
                    PendingMove pending{PendingMove::Kind::putBack, entry, from.string(),
                                        FileWalker::identity(from, *files)};
                    pending.print = printOf(from.string(), true, *files);
                    // Only the side files trashed with it come back with it.
                    if (input.outcome == Outcome::movedToTrash)
                        pending.sidePrints = sidePrintsOf(from.string(), SideFiles::suffixes(input.sideFiles), *files);
                    pending.entry.outcome = Outcome::putBack;
                    pending.entry.time = Date::now();
                    pending.entry = asRecorded(pending.entry);
                    journal->begin(pending);
                    platform::MoveSteps steps = writingDown(pending, *journal);
                    // Checked above, and never followed: a folder on the way swapped
                    // for a link since would send the item into the link's target.
                    steps.linkFreeDestination = true;
                    if (input.outcome == Outcome::movedToTrash) {
                        try {
                            platform::createFolders(fs::path(original).parent_path(), 0777);
                        } catch (const UserError& error) {
                            throw UserError(named(original) + " couldn't be put back: " + error.what());
                        }
                        platform::moveItem(from, original, *files, steps);
                        platform::forgetTrashInfo(from);
                        for (const auto& suffix : SideFiles::suffixes(input.sideFiles))
                            SideFiles::putBackBeside(from, original, suffix, *files);
                    } else {
                        Quarantine::restore(from, original, *files, steps);
                    }
                    decide(Outcome::putBack, std::nullopt);
                    if (input.wasLocked == true) lockAgain(*files, original, entry.reason);
                } catch (const std::exception& error) {
                    decide(Outcome::putBackFailed, error.what());
                }
            }
        }
        record(back, entry, *log, *journal);
    }
    return back;
}

} // namespace orvo

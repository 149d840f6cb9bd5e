#include "OrvoHelper/HelperServiceState.hpp"

#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/UUID.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <set>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {


namespace {

template <class Value>
std::string encodedOrEmptyList(const Value& value) {
    return HelperJSON::encode(value).value_or("[]");
}

// The user a CallerScope on this thread names.
thread_local std::optional<uid_t> scopedCaller;

// The snapshot tools' runs, of every service of the process, a flag for each
// tool: Timeshift refuses to run while another of it runs, and a deletion must
// find what it deletes in a listing no other run has changed since. A mutex
// and a condition rather than a timed mutex, whose timed lock the thread
// checker cannot follow.
class SnapshotToolRuns {
public:
    // Takes `tool` once it is free, waiting `wait` at most; whether it was taken.
    bool take(SnapshotTool tool, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!freed_.wait_for(lock, wait, [&] { return !busy_.contains(tool); })) return false;
        busy_.insert(tool);
        return true;
    }
    void give(SnapshotTool tool) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase(tool);
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::set<SnapshotTool> busy_;
};

SnapshotToolRuns& snapshotToolRuns() {
    static SnapshotToolRuns runs;
    return runs;
}

// The tools a call took, given back however the call ends.
struct TakenTools {
    std::vector<SnapshotTool> tools;
    TakenTools() = default;
    TakenTools(const TakenTools&) = delete;
    TakenTools& operator=(const TakenTools&) = delete;
    ~TakenTools() { giveBack(); }
    bool take(SnapshotTool tool, std::chrono::milliseconds wait) {
        if (!snapshotToolRuns().take(tool, wait)) return false;
        tools.push_back(tool);
        return true;
    }
    void giveBack() {
        for (SnapshotTool tool : tools) snapshotToolRuns().give(tool);
        tools.clear();
    }
};

} // namespace

// A task's turn, given back however the task ends.
struct HelperService::Turn {
    State* state = nullptr;
    MaintenanceTask task{};
    Turn() = default;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (!state) return;
        std::lock_guard lock(state->turnLock);
        state->turns[task].running = false;
    }
};

HelperService::CallerScope::CallerScope(uid_t uid) : previous_(scopedCaller) { scopedCaller = uid; }
HelperService::CallerScope::~CallerScope() { scopedCaller = previous_; }

uid_t HelperService::caller() { return scopedCaller.value_or(::getuid()); }

HelperService::HelperService(fs::path rootIn, Runner runIn, VolumeTest isLocalVolumeIn, HelperLayout layoutIn,
                             const platform::FileFacts& filesIn, LogDisk diskIn)
    : root(std::move(rootIn)), run(std::move(runIn)), isLocalVolume(std::move(isLocalVolumeIn)),
      layout(std::move(layoutIn)), files(&filesIn), disk(std::move(diskIn)), state_(std::make_shared<State>()) {}

std::string HelperService::json(const std::vector<HoldOutcome>& outcomes) { return encodedOrEmptyList(outcomes); }
std::string HelperService::json(const std::vector<CommandResult>& results) { return encodedOrEmptyList(results); }
std::string HelperService::json(const CommandResult& result) { return encodedOrEmptyList(result); }

std::string HelperService::version() { return std::string(protocolVersion); }

// A whole list can be held in one request.
static_assert(SystemJunkCatalog::Bounds{}.items <= HelperService::maxHoldItems &&
                  SystemJunkCatalog::Bounds{}.bytes <= HelperService::maxHoldRequestBytes,
              "a hold must take every item a scan lists");

HelperService::Data HelperService::scanSystemJunk() {
    auto list = SystemJunkCatalog::scan(root, layout, *files, junkBounds);
    std::string line = "scan: " + std::to_string(list.items.size()) + " items";
    if (!list.leftOut.empty()) {
        int64_t items = 0, notExamined = 0, unmeasured = 0;
        for (const auto& leftOut : list.leftOut) {
            items += leftOut.items;
            notExamined += leftOut.notExamined;
            unmeasured += leftOut.unmeasured;
        }
        line += "; left out: " + std::to_string(items) + " items, " + std::to_string(notExamined) +
                " entries not examined";
        if (unmeasured > 0) line += ", " + std::to_string(unmeasured) + " folders too full to measure";
    }
    log(line);
    return HelperJSON::encode(list).value_or("[]");
}

platform::ProcessRunner HelperService::toolRunner(const std::vector<std::string>& commandLine) {
    if (!commandLine.empty() && fs::path(commandLine.front()).filename() == "run-parts")
        // Their group still goes at the time limit or a stop, and a service they
        // started holds nobody up: the output is read for a moment after the end.
        return platform::ProcessRunner{[](const std::vector<std::string>& line, const platform::ProcessOptions& options) {
            platform::ProcessOptions grouped = options;
            grouped.ownProcessGroup = true;
            return platform::runProcess(line, grouped);
        }};
    return platform::ProcessRunner::endingLeftovers();
}

namespace {

// A snapshot's volume and name as a deletion's lines name them, together
// within the room one caller's text has.
std::string snapshotNamed(const std::string& volume, const std::string& name) {
    const auto quoted = servicelog::quotedWithin({volume, name}, HelperService::longestQuoted);
    return quoted[0] + " " + quoted[1];
}

} // namespace

HelperService::Data HelperService::deleteSnapshot(const std::string& volume, const std::string& date) {
    if (layout.snapshotPlaces) return deleteListedSnapshot(volume, date);
    if (!layout.snapshotTool) {
        // Nothing on this system keeps such snapshots: one refused result, and nothing runs.
        log("delete snapshot: " + std::string(MaintenanceTasks::notAvailable));
        return json(CommandResult{"deleteSnapshot", -1, 0, std::string(MaintenanceTasks::notAvailable)});
    }
    auto arguments = SnapshotDeletion::arguments(volume, date, isLocalVolume);
    if (!arguments) {
        logEscaped("delete snapshot refused: " + snapshotNamed(volume, date));
        return json(CommandResult{"tmutil", -1, 0, std::string(S::rHelperBadArguments)});
    }
    std::vector<std::string> commandLine{*layout.snapshotTool};
    commandLine.insert(commandLine.end(), arguments->begin(), arguments->end());
    const auto user = static_cast<uint32_t>(caller());
    // A deletion frees room: neither the day's bound nor the reserve refuses
    // it, unless its tool refused it already today and the day is spent.
    const std::string what = "delete snapshot " + snapshotNamed(volume, date);
    if (auto notNow = deletionAhead(what, user)) {
        log("delete snapshot refused: " + *notNow);
        return json(CommandResult{"tmutil", -1, 0, *notNow});
    }
    CommandResult result = run(commandLine);
    if (result.status != 0) unmade(user, what, true);
    logEscaped(words(forUser(user)) + what + ": status " + std::to_string(result.status),
               LineKind::change);
    return json(result);
}

HelperService::Data HelperService::deleteListedSnapshot(const std::string& volume, const std::string& name) {
    const SnapshotPlaces& places = *layout.snapshotPlaces;
    std::optional<std::vector<std::string>> commandLine;
    std::string refusal(S::rHelperBadArguments);
    // The tool whose name form the request has is held from the listing through
    // the deletion, so that no other call's run of it comes between what was
    // found and what is deleted; the other tool stays free for others.
    TakenTools tools;
    // Only a name of a tool's own form is even looked up; the command line is
    // then built from what the listing holds, never from the caller's text.
    auto request = SnapshotLister::readRequest(name);
    std::optional<SnapshotTool> tool;
    for (SnapshotTool each : {SnapshotTool::timeshift, SnapshotTool::snapper})
        if (request && SnapshotLister::isSnapshotName(each, request->name)) tool = each;
    if (tool) {
        if (!tools.take(*tool, snapshotToolWait)) {
            refusal = S::snapshotToolsBusy;
        } else {
            const SnapshotListing listing = SnapshotLister::list(places, {*tool});
            if (auto snapshot = SnapshotLister::find(listing, volume, request->name)) {
                if (SnapshotLister::isStillRequested(*snapshot, *request))
                    commandLine = SnapshotLister::deletion(places, *snapshot);
                else if (request->date)
                    refusal = S::snapshotChanged;
            } else {
                // Not found because its tool could not list: that tool's answer says why.
                for (const auto& failure : listing.failures)
                    if (SnapshotLister::isSnapshotName(failure.tool, request->name)) refusal = failure.error;
            }
        }
    }
    if (!commandLine) {
        logEscaped("delete snapshot refused: " + snapshotNamed(volume, name));
        return json(CommandResult{"deleteSnapshot", -1, 0, refusal});
    }
    const auto user = static_cast<uint32_t>(caller());
    const std::string what = "delete snapshot " + snapshotNamed(volume, name);
    if (auto notNow = deletionAhead(what, user)) {
        log("delete snapshot refused: " + *notNow);
        return json(CommandResult{"deleteSnapshot", -1, 0, *notNow});
    }
    CommandResult result = run(*commandLine);
    tools.giveBack();
    // A snapshot its tool won't delete would be refused again: past the day's
    // bound it is not asked again today.
    if (result.status != 0) unmade(user, what, true);
    logEscaped(words(forUser(user)) + what + ": status " + std::to_string(result.status),
               LineKind::change);
    return json(result);
}

HelperService::Data HelperService::listSnapshots() {
    SnapshotListing listing;
    if (layout.snapshotPlaces) {
        State& state = *state_;
        std::unique_lock lock(state.listingLock);
        if (auto underWay = state.listing) {
            // Its result is at most one run old by the time it comes, and no
            // caller waits for more than that one run.
            ++underWay->waiting;
            state.listingDone.wait(lock, [&] { return underWay->done; });
            --underWay->waiting;
            listing = underWay->result;
        } else {
            auto mine = std::make_shared<State::Listing>();
            state.listing = mine;
            lock.unlock();
            // Those waiting are let go however this run ends.
            struct Finish {
                State& state;
                State::Listing& run;
                const SnapshotListing& result;
                ~Finish() {
                    std::lock_guard again(state.listingLock);
                    run.result = result;
                    run.done = true;
                    state.listing.reset();
                    state.listingDone.notify_all();
                }
            } finish{state, *mine, listing};
            // A tool that a deletion holds is not waited for: the others are
            // listed now, and it says it is busy.
            TakenTools tools;
            std::vector<SnapshotTool> busy;
            for (SnapshotTool tool : SnapshotLister::askedTools(*layout.snapshotPlaces))
                if (!tools.take(tool, std::chrono::milliseconds(0))) busy.push_back(tool);
            listing = SnapshotLister::list(*layout.snapshotPlaces, tools.tools);
            for (SnapshotTool tool : busy) listing.failures.push_back({tool, std::string(S::snapshotToolDeleting)});
            // In the order a listing gives them: Timeshift's first.
            std::stable_sort(listing.failures.begin(), listing.failures.end(),
                             [](const auto& a, const auto& b) { return a.tool < b.tool; });
        }
    }
    return SnapshotJSON::encode(listing).value_or("[]");
}

std::size_t HelperService::snapshotListingsWaiting() const {
    std::lock_guard lock(state_->listingLock);
    return state_->listing ? state_->listing->waiting : 0;
}

namespace {

// The last line of a tool's output that says something.
std::string lastLineOf(std::string_view text) {
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.empty()) last = std::string(line);
        start = end + 1;
    }
    return last;
}

} // namespace

HelperService::CacheCheck HelperService::dnsCacheRuns(const HelperLayout::DNSCache& cache) {
    std::vector<std::string> asking = layout.maintenance.unitRuns;
    asking.push_back(cache.unit);
    const CommandResult answer = run(asking);
    // Its documented answers; anything else (it didn't start, "System has not
    // been booted with systemd ...") says nothing about the cache.
    if (answer.status == 0) return {true, {}};
    if (answer.status == 3 || answer.status == 4) return {false, {}};
    std::string reason = lastLineOf(answer.output);
    if (reason.empty()) reason = "systemctl ended with status " + std::to_string(answer.status);
    if (auto found = daemonFound(cache)) return {*found, {}};
    return {std::nullopt, reason};
}

std::optional<bool> HelperService::daemonFound(const HelperLayout::DNSCache& cache) const {
    if (!cache.socket.empty()) {
        struct stat facts {};
        if (::lstat((root / cache.socket).c_str(), &facts) == 0 && S_ISSOCK(facts.st_mode)) return true;
    }
    if (cache.process.empty()) return std::nullopt;
    std::error_code error;
    fs::directory_iterator processes(root / "proc", error);
    if (error) return std::nullopt;
    bool sawOne = false;
    for (const auto& entry : processes) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name)) continue;
        sawOne = true;
        if (name == cache.process) return true;
    }
    // No process could be read at all: there is nothing to tell by.
    if (!sawOne) return std::nullopt;
    return false;
}

std::optional<std::string> HelperService::takeTurn(MaintenanceTask task, Turn& turn) const {
    // The memory purge drops every user's page cache; the periodic scripts
    // rotate logs and rebuild indexes for the whole system and are not made to
    // run twice at once.
    int minutes = 0;
    std::string running;
    std::function<std::string(int)> tooSoon;
    if (task == MaintenanceTask::purgeMemory) {
        minutes = MaintenanceTasks::purgeIntervalMinutes;
        running = MaintenanceTasks::purgeRunning;
        tooSoon = MaintenanceTasks::purgeTooSoon;
    } else if (task == MaintenanceTask::periodicScripts) {
        minutes = MaintenanceTasks::periodicIntervalMinutes;
        running = MaintenanceTasks::periodicRunning;
        tooSoon = MaintenanceTasks::periodicTooSoon;
    } else {
        return std::nullopt;
    }
    const Date now = disk.now();
    std::lock_guard lock(state_->turnLock);
    State::Turns& turns = state_->turns[task];
    const double interval = minutes * 60.0;
    auto last = turns.last.find(caller());
    const double since =
        last == turns.last.end() ? interval : now.secondsSinceReferenceDate - last->second.secondsSinceReferenceDate;
    if (turns.running) return running;
    if (since < interval && since >= 0) return tooSoon(static_cast<int>(std::ceil((interval - since) / 60)));
    turns.running = true;
    turns.last[caller()] = now;
    turn.state = state_.get();
    turn.task = task;
    return std::nullopt;
}

HelperService::Data HelperService::maintenance(const std::string& name) {
    auto task = fromRawValue<MaintenanceTask>(name);
    if (!task) return "[]";
    const bool runsSomething =
        layout.commands(*task) || (*task == MaintenanceTask::flushDNS && !layout.maintenance.dnsCaches.empty());
    // A task that acts takes its turn and is written down before anything
    // runs, or is refused with what says why, and nothing runs.
    Turn turn;
    if (runsSomething) {
        auto refusal = takeTurn(*task, turn);
        // Of the tasks, only rebuilding an index adds to the disk.
        if (!refusal)
            refusal = aheadOne(words("run maintenance " + name), static_cast<uint32_t>(caller()), true,
                               *task == MaintenanceTask::reindexSpotlight ? Room::adds : Room::givesBack);
        if (refusal) {
            if (turn.state) { // nothing ran: the interval starts with a run, not with a refusal
                std::lock_guard lock(state_->turnLock);
                state_->turns[*task].last.erase(caller());
            }
            log("maintenance " + name + " refused: " + *refusal);
            return json(std::vector<CommandResult>{{name, -1, 0, *refusal}});
        }
    }
    std::vector<CommandResult> results;
    bool changed = false; // whether a command that acts ran, rather than only asked
    if (*task == MaintenanceTask::flushDNS && !layout.maintenance.dnsCaches.empty()) {
        for (const auto& cache : layout.maintenance.dnsCaches) {
            const CacheCheck check = dnsCacheRuns(cache);
            if (!check.runs)
                results.push_back({cache.unit, -1, 0, MaintenanceTasks::cacheUnchecked(cache.unit, check.reason)});
            else if (*check.runs)
                results.push_back(run(cache.flush)), changed = true;
        }
        if (results.empty()) results.push_back({name, 0, 0, std::string(MaintenanceTasks::nothingToFlush)});
    } else if (const auto& commandLines = layout.commands(*task)) {
        for (const auto& commandLine : *commandLines) results.push_back(run(commandLine));
        changed = !commandLines->empty();
    } else {
        // Nothing on this system does what the task does: one refused result, and nothing runs.
        results.push_back({name, -1, 0, std::string(MaintenanceTasks::notAvailable)});
    }
    std::string summary;
    std::vector<std::string> commands;
    for (const auto& result : results) {
        if (!summary.empty()) summary += "; ";
        summary += result.command + " \u2192 " + std::to_string(result.status);
        commands.push_back(result.command);
    }
    // A task's own name: nothing else gets this far. Where the command lines
    // are long, they are cut, and every status stays.
    const std::string line = servicelog::ownWordsWithin(
        (changed ? forUser(static_cast<uint32_t>(caller())) : std::string()) + "maintenance " + name + ": " + summary,
        commands, servicelog::roomBeside(0));
    if (changed)
        logEscaped(line, LineKind::change);
    else
        logEscaped(line);
    return json(results);
}

} // namespace orvo


#include "OrvoHelper/HelperService.hpp"

#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/UUID.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

template <class Value>
std::string encodedOrEmptyList(const Value& value) {
    return HelperJSON::encode(value).value_or("[]");
}

// Our own words in a log line, escaped as the whole line is.
std::string words(std::string_view text) { return diagnostics::escapedForLog(text); }

// A caller's text in a log line: its short prefix, escaped, in double quotes,
// a quote in it written \" (a backslash in it is \\ by then), so that nothing
// in it reads as the line's own words.
std::string quotedText(std::string_view callerText) {
    const std::string escaped = diagnostics::escapedForLog(diagnostics::quotedForLog(callerText));
    std::string quoted = "\"";
    for (char c : escaped) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The user a CallerScope on this thread names.
thread_local std::optional<uid_t> scopedCaller;

// The snapshot tools' runs, of every service of the process: Timeshift refuses
// to run while another of it runs, and a deletion must find what it deletes in
// a listing no other run has changed since.
std::timed_mutex& snapshotToolRuns() {
    static std::timed_mutex runs;
    return runs;
}

} // namespace

struct HelperService::State {
    // One user's share of the log in the current period.
    struct Share {
        Date begun;
        int64_t written = 0;
        int64_t leftOut = 0;
    };
    std::mutex shareLock;
    std::map<uid_t, Share> shares;

    // The snapshot listing under way, which listings asked meanwhile share.
    struct Listing {
        bool done = false;
        SnapshotListing result;
        std::size_t waiting = 0;
    };
    std::mutex listingLock;
    std::condition_variable listingDone;
    std::shared_ptr<Listing> listing;
};

HelperService::CallerScope::CallerScope(uid_t uid) : previous_(scopedCaller) { scopedCaller = uid; }
HelperService::CallerScope::~CallerScope() { scopedCaller = previous_; }

uid_t HelperService::caller() { return scopedCaller.value_or(::getuid()); }

HelperService::HelperService(fs::path rootIn, Runner runIn, VolumeTest isLocalVolumeIn, HelperLayout layoutIn,
                             const platform::FileFacts& filesIn)
    : root(std::move(rootIn)), run(std::move(runIn)), isLocalVolume(std::move(isLocalVolumeIn)),
      layout(std::move(layoutIn)), files(&filesIn), state_(std::make_shared<State>()) {}

void HelperService::log(std::string_view message) const { logEscaped(words(message)); }

void HelperService::logEscaped(std::string line) const {
    const uid_t user = caller();
    const Date now = Date::now();
    std::string notice; // about the user's share, written whatever is left of it
    {
        std::lock_guard lock(state_->shareLock);
        auto [at, isNew] = state_->shares.try_emplace(user, State::Share{now});
        State::Share& share = at->second;
        constexpr auto period = static_cast<double>(logSharePeriod.count());
        if (!isNew && now.secondsSinceReferenceDate - share.begun.secondsSinceReferenceDate >= period) {
            if (share.leftOut > 0)
                notice = "user " + std::to_string(user) + ": " + std::to_string(share.leftOut) +
                         " lines were left out of this log since " + share.begun.iso8601();
            share = {now};
        }
        const auto size = static_cast<int64_t>(line.size());
        if (share.written + size > logSharePerUser) {
            if (share.leftOut++ > 0) return;
            notice = "user " + std::to_string(user) + " has written its share of this log (" +
                     std::to_string(logSharePerUser) + " bytes in " + std::to_string(logSharePeriod.count()) +
                     " seconds); its lines are left out until " +
                     Date{share.begun.secondsSinceReferenceDate + period}.iso8601();
            append(notice);
            return;
        }
        share.written += size;
    }
    if (!notice.empty()) append(notice);
    append(line);
}

void HelperService::append(const std::string& escaped) const {
    fs::path file = root / layout.helperLog;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    // One write of the whole line, so that lines of overlapping calls do not mix.
    std::string line = Date::now().iso8601() + " " + escaped + "\n";
    // One service writes a log at a time, so that a rotation never moves a
    // file another call has just opened.
    static std::mutex logMutex;
    std::lock_guard lock(logMutex);
    std::string note; // what the rotation had to do instead
    struct stat facts {};
    if (::lstat(file.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size >= logLimit) {
        fs::path previous = file;
        previous += ".1";
        // Replaces the older one; a link there is replaced, not followed.
        if (::rename(file.c_str(), previous.c_str()) != 0) {
            const int error = errno;
            platform::Descriptor full(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            struct stat openFacts {};
            if (full.ok() && ::fstat(full.get(), &openFacts) == 0 && S_ISREG(openFacts.st_mode) &&
                ::ftruncate(full.get(), 0) == 0)
                note = "the log was emptied: it couldn't be moved to " + previous.filename().string() + " (" +
                       std::strerror(error) + ")";
            diagnostics::warning("helper.log", "the helper's log couldn't be moved to " + previous.string() + ": " +
                                                   std::strerror(error) +
                                                   (note.empty() ? "; it goes on growing" : "; it was emptied"));
        }
    }
    bool made = false;
    platform::Descriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) { // a new file, never in place of one that turned up meanwhile (or of a link)
        fd.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, logMode));
        made = fd.ok();
    }
    if (!fd.ok() && errno == EEXIST) // another call made it first: append to that one
        fd.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return;
    if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return; // a pipe or device put there
    if (made || (facts.st_mode & 07777) != logMode) {
        // A log of an earlier version (0644) is closed to others too. Only the
        // file's owner may change these, so a failure here is left as it is.
        static const std::optional<gid_t> adm = [] {
            struct group* found = ::getgrnam("adm");
            return found ? std::optional<gid_t>(found->gr_gid) : std::nullopt;
        }();
        if (adm && facts.st_gid != *adm) (void)::fchown(fd.get(), static_cast<uid_t>(-1), *adm);
        (void)::fchmod(fd.get(), logMode);
    }
    if (!note.empty()) writeAll(fd.get(), Date::now().iso8601() + " " + note + "\n");
    writeAll(fd.get(), line);
}

std::string HelperService::json(const std::vector<SystemJunkItem>& items) { return encodedOrEmptyList(items); }
std::string HelperService::json(const std::vector<HoldOutcome>& outcomes) { return encodedOrEmptyList(outcomes); }
std::string HelperService::json(const std::vector<CommandResult>& results) { return encodedOrEmptyList(results); }
std::string HelperService::json(const CommandResult& result) { return encodedOrEmptyList(result); }

std::string HelperService::version() { return std::string(protocolVersion); }

HelperService::Data HelperService::scanSystemJunk() {
    auto items = SystemJunkCatalog::scan(root, layout);
    log("scan: " + std::to_string(items.size()) + " items");
    return json(items);
}

HelperService::Data HelperService::hold(const Data& requestsJSON, const std::string& actionID) {
    auto action = UUID::fromString(actionID);
    if (!action) return "[]";
    // Checked before the text is even parsed: the reply and the log grow with
    // the request, and both must stay far below what a frame can carry.
    auto tooLarge = [&](const std::string& what) {
        log("hold " + actionID + " refused: " + what);
        return json(std::vector<HoldOutcome>{{"", false, std::string(requestTooLarge), std::nullopt}});
    };
    if (requestsJSON.size() > maxHoldRequestBytes)
        return tooLarge("a request of " + std::to_string(requestsJSON.size()) + " bytes");
    auto requests = HelperJSON::decodeHoldRequests(requestsJSON);
    if (!requests) return "[]";
    if (requests->size() > maxHoldItems) return tooLarge("a request of " + std::to_string(requests->size()) + " items");
    auto outcomes = HoldingArea(root, layout, *files, caller()).hold(*requests, *action, Date::now());
    // What was held is on disk elsewhere now: a line each. What was refused
    // changed nothing, and a caller may name a thousand paths outside the list
    // in a call: one line for them all, with the first few.
    std::size_t refused = 0;
    std::string named;
    for (const auto& o : outcomes) {
        if (o.ok) {
            logEscaped(words("hold " + actionID + " ok ") + quotedText(o.path));
        } else if (++refused <= refusedNamed) {
            named += (named.empty() ? "" : "; ") + words(o.reason.value_or("")) + " " + quotedText(o.path);
        }
    }
    if (refused == 1) {
        logEscaped(words("hold " + actionID + " refused: ") + named);
    } else if (refused > 1) {
        logEscaped(words("hold " + actionID + " refused " + std::to_string(refused) + " items" +
                         (refused > refusedNamed ? ", the first " + std::to_string(refusedNamed) : std::string()) +
                         ": ") +
                   named);
    }
    return json(outcomes);
}

HelperService::Data HelperService::heldOf(const std::string& actionID) {
    auto action = UUID::fromString(actionID);
    if (!action) return "[]";
    return json(HoldingArea(root, layout, *files, caller()).heldOf(*action));
}

HelperService::Data HelperService::putBack(const std::string& actionID) {
    auto action = UUID::fromString(actionID);
    if (!action) return "[]";
    auto outcomes = HoldingArea(root, layout, *files, caller()).putBack(*action);
    for (const auto& o : outcomes)
        logEscaped(words("put back " + actionID + " " + (o.ok ? std::string("ok") : "failed: " + o.reason.value_or("")) +
                         " ") +
                   quotedText(o.path));
    return json(outcomes);
}

int64_t HelperService::emptyHolding(int64_t olderThanDays) {
    int64_t removed = HoldingArea(root, layout, *files, caller()).empty(olderThanDays, Date::now());
    log("empty holding (older than " + std::to_string(olderThanDays) + " days): " + std::to_string(removed) +
        " actions");
    return removed;
}

int64_t HelperService::heldSize() { return HoldingArea(root, layout, *files).heldSize(); }

int64_t HelperService::expireHolding() {
    int64_t removed = HoldingArea(root, layout, *files).expire(HoldingArea::keptDays, Date::now());
    if (removed > 0)
        log("expire holding (older than " + std::to_string(HoldingArea::keptDays) + " days): " +
            std::to_string(removed) + " actions");
    return removed;
}

HelperService::Data HelperService::deleteSnapshot(const std::string& volume, const std::string& date) {
    if (layout.snapshotPlaces) return deleteListedSnapshot(volume, date);
    if (!layout.snapshotTool) {
        // Nothing on this system keeps such snapshots: one refused result, and nothing runs.
        log("delete snapshot: " + std::string(MaintenanceTasks::notAvailable));
        return json(CommandResult{"deleteSnapshot", -1, 0, std::string(MaintenanceTasks::notAvailable)});
    }
    auto arguments = SnapshotDeletion::arguments(volume, date, isLocalVolume);
    if (!arguments) {
        logEscaped("delete snapshot refused: " + quotedText(volume) + " " + quotedText(date));
        return json(CommandResult{"tmutil", -1, 0, std::string(S::rHelperBadArguments)});
    }
    std::vector<std::string> commandLine{*layout.snapshotTool};
    commandLine.insert(commandLine.end(), arguments->begin(), arguments->end());
    CommandResult result = run(commandLine);
    logEscaped("delete snapshot " + quotedText(volume) + " " + quotedText(date) + ": status " +
               std::to_string(result.status));
    return json(result);
}

HelperService::Data HelperService::deleteListedSnapshot(const std::string& volume, const std::string& name) {
    const SnapshotPlaces& places = *layout.snapshotPlaces;
    std::optional<std::vector<std::string>> commandLine;
    std::string refusal(S::rHelperBadArguments);
    // Held from the listing through the deletion, so that no other call's run
    // of a tool comes between what was found and what is deleted.
    std::unique_lock tools(snapshotToolRuns(), std::defer_lock);
    // Only a name of a tool's own form is even looked up; the command line is
    // then built from what the listing holds, never from the caller's text.
    auto request = SnapshotLister::readRequest(name);
    if (request && (SnapshotLister::isSnapshotName(SnapshotTool::timeshift, request->name) ||
                    SnapshotLister::isSnapshotName(SnapshotTool::snapper, request->name))) {
        if (!tools.try_lock_for(snapshotToolWait)) {
            refusal = S::snapshotToolsBusy;
        } else {
            const SnapshotListing listing = SnapshotLister::list(places);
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
        logEscaped("delete snapshot refused: " + quotedText(volume) + " " + quotedText(name));
        return json(CommandResult{"deleteSnapshot", -1, 0, refusal});
    }
    CommandResult result = run(*commandLine);
    tools.unlock();
    logEscaped("delete snapshot " + quotedText(volume) + " " + quotedText(name) + ": status " +
               std::to_string(result.status));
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
            std::unique_lock tools(snapshotToolRuns(), std::defer_lock);
            if (tools.try_lock_for(snapshotToolWait)) {
                listing = SnapshotLister::list(*layout.snapshotPlaces);
            } else {
                // Each tool that would have been asked says it could not be, now.
                for (SnapshotTool tool : SnapshotLister::askedTools(*layout.snapshotPlaces))
                    listing.failures.push_back({tool, std::string(S::snapshotToolsBusy)});
            }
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

HelperService::Data HelperService::maintenance(const std::string& name) {
    auto task = fromRawValue<MaintenanceTask>(name);
    if (!task) return "[]";
    std::vector<CommandResult> results;
    if (*task == MaintenanceTask::flushDNS && !layout.maintenance.dnsCaches.empty()) {
        for (const auto& cache : layout.maintenance.dnsCaches) {
            const CacheCheck check = dnsCacheRuns(cache);
            if (!check.runs)
                results.push_back({cache.unit, -1, 0, MaintenanceTasks::cacheUnchecked(cache.unit, check.reason)});
            else if (*check.runs)
                results.push_back(run(cache.flush));
        }
        if (results.empty()) results.push_back({name, 0, 0, std::string(MaintenanceTasks::nothingToFlush)});
    } else if (const auto& commandLines = layout.commands(*task)) {
        for (const auto& commandLine : *commandLines) results.push_back(run(commandLine));
    } else {
        // Nothing on this system does what the task does: one refused result, and nothing runs.
        results.push_back({name, -1, 0, std::string(MaintenanceTasks::notAvailable)});
    }
    std::string summary;
    for (const auto& result : results) {
        if (!summary.empty()) summary += "; ";
        summary += result.command + " \u2192 " + std::to_string(result.status);
    }
    log("maintenance " + name + ": " + summary); // a task's own name: nothing else gets this far
    return json(results);
}

} // namespace orvo

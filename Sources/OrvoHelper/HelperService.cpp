#include "OrvoHelper/HelperService.hpp"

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

// Appends `line` to the log open at `fd` in one write, whole or not at all: a
// write the disk cuts short (it is full) is taken back to where the file
// ended, so no line ends cut and the next is never glued onto half of one.
// With `flush` the line is on the disk before this returns. The error, or 0.
int writeWhole(const HelperService::LogDisk& disk, int fd, std::string_view line, bool flush) {
    struct stat before {};
    if (::fstat(fd, &before) != 0) return errno;
    long n;
    do n = disk.write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    int error = n < 0 ? errno : n != static_cast<long>(line.size()) ? ENOSPC : 0;
    if (error == 0 && flush && disk.flush(fd) != 0) error = errno;
    if (error != 0 && (n > 0 || flush)) (void)::ftruncate(fd, before.st_size);
    return error;
}

template <class Value>
std::string encodedOrEmptyList(const Value& value) {
    return HelperJSON::encode(value).value_or("[]");
}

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

// A path a change acts on, in the spelling it is reached by ("." and ".."
// resolved, no doubled or trailing "/"), so that no padding makes a line longer.
std::string quotedPath(std::string_view path) {
    std::string text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return quotedText(text);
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

    // The changes root made for each user in the current period.
    struct Changes {
        Date begun;
        int made = 0;
    };
    std::map<uid_t, Changes> changes;

    // The tasks that run one at a time and once an interval per user (the
    // memory purge, the periodic scripts): whether one runs, and when each
    // user's last began.
    struct Turns {
        bool running = false;
        std::map<uid_t, Date> last;
    };
    std::mutex turnLock;
    std::map<MaintenanceTask, Turns> turns;
};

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

HelperService::LogDisk HelperService::LogDisk::live() {
    LogDisk disk;
    disk.write = [](int fd, const char* bytes, std::size_t size) { return static_cast<long>(::write(fd, bytes, size)); };
    disk.flush = [](int fd) { return ::fdatasync(fd); };
    disk.room = [](const fs::path& folder) -> std::optional<Room> {
        struct statvfs facts {};
        if (::statvfs(folder.c_str(), &facts) != 0) return std::nullopt;
        return Room{static_cast<int64_t>(facts.f_bavail) * static_cast<int64_t>(facts.f_frsize),
                    static_cast<int64_t>(facts.f_blocks) * static_cast<int64_t>(facts.f_frsize)};
    };
    disk.now = [] { return Date::now(); };
    disk.bootTime = []() -> std::optional<BootTime> {
        // Read from the kernel's files rather than a clock call, which a
        // program's clock can be faked through.
        std::ifstream bootID("/proc/sys/kernel/random/boot_id"), uptime("/proc/uptime");
        BootTime time;
        if (!std::getline(bootID, time.boot) || !(uptime >> time.seconds)) return std::nullopt;
        return time;
    };
    return disk;
}

int64_t HelperService::reserveFor(int64_t fileSystemSize) {
    return std::clamp<int64_t>(fileSystemSize / 50, 8'000'000, 256'000'000);
}

HelperService::CallerScope::CallerScope(uid_t uid) : previous_(scopedCaller) { scopedCaller = uid; }
HelperService::CallerScope::~CallerScope() { scopedCaller = previous_; }

uid_t HelperService::caller() { return scopedCaller.value_or(::getuid()); }

HelperService::HelperService(fs::path rootIn, Runner runIn, VolumeTest isLocalVolumeIn, HelperLayout layoutIn,
                             const platform::FileFacts& filesIn, LogDisk diskIn)
    : root(std::move(rootIn)), run(std::move(runIn)), isLocalVolume(std::move(isLocalVolumeIn)),
      layout(std::move(layoutIn)), files(&filesIn), disk(std::move(diskIn)), state_(std::make_shared<State>()) {}

std::string HelperService::forUser(std::optional<uint32_t> user) {
    return user ? "user " + std::to_string(*user) + ": " : std::string("no user's: ");
}

std::optional<std::string> HelperService::ahead(const std::string& what, std::optional<uint32_t> user, bool bounded,
                                                bool needsRoom) const {
    const Date now = disk.now();
    if (bounded && user) {
        std::lock_guard lock(state_->shareLock);
        auto [at, isNew] = state_->changes.try_emplace(*user, State::Changes{now});
        State::Changes& changes = at->second;
        constexpr auto period = static_cast<double>(logSharePeriod.count());
        const double since = now.secondsSinceReferenceDate - changes.begun.secondsSinceReferenceDate;
        if (!isNew && (since >= period || since < 0)) changes = {now};
        if (changes.made >= changesPerUserPerDay)
            return MaintenanceTasks::changesSpent(changesPerUserPerDay,
                                                  std::max(1, static_cast<int>(std::ceil((period - since) / 3600))));
        ++changes.made; // taken now, so that calls at once share the bound; given back below if refused
    }
    auto giveBack = [&] {
        if (!bounded || !user) return;
        std::lock_guard lock(state_->shareLock);
        if (auto at = state_->changes.find(*user); at != state_->changes.end() && at->second.made > 0)
            --at->second.made;
    };
    const fs::path folder = (root / layout.helperLog).parent_path();
    if (needsRoom) {
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        if (auto room = disk.room(folder); room && room->available < reserveFor(room->size)) {
            giveBack();
            return MaintenanceTasks::noRoom(platform::formatByteCount(reserveFor(room->size), "en_US"));
        }
    }
    if (auto failure = append(words(forUser(user) + "about to ") + what, LineKind::change, true)) {
        giveBack();
        return MaintenanceTasks::notRecorded(*failure);
    }
    return std::nullopt;
}

// Our own words in a log line, escaped as the whole line is.
std::string HelperService::words(std::string_view text) { return diagnostics::escapedForLog(text); }

static_assert(HelperService::changeLogKeptDays == HoldingArea::keptDays,
              "the change log keeps its lines as long as the holding area keeps what they name");

fs::path HelperService::changeLogOf(const fs::path& log) {
    return log.parent_path() / (log.stem().string() + "-changes" + log.extension().string());
}

void HelperService::log(std::string_view message) const { logEscaped(words(message)); }

void HelperService::logEscaped(std::string line, LineKind kind) const {
    if (kind == LineKind::change) {
        append(line, kind);
        return;
    }
    const uid_t user = caller();
    const Date now = disk.now();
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
        // The whole line as written: its time, a space, the message and its end.
        const auto size = static_cast<int64_t>(now.iso8601().size() + 1 + line.size() + 1);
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

namespace {

// Opens a log file for appending: never through a link, never a pipe or device
// put in its place, made with the log's mode (and group) when missing.
platform::Descriptor openLog(const fs::path& file, mode_t mode) {
    bool made = false;
    platform::Descriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) { // a new file, never in place of one that turned up meanwhile (or of a link)
        fd.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        made = fd.ok();
    }
    if (!fd.ok() && errno == EEXIST) // another call made it first: append to that one
        fd.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return fd;
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return platform::Descriptor();
    if (made || (facts.st_mode & 07777) != mode) {
        // A log of an earlier version (0644) is closed to others too. Only the
        // file's owner may change these, so a failure here is left as it is.
        static const std::optional<gid_t> adm = [] {
            struct group* found = ::getgrnam("adm");
            return found ? std::optional<gid_t>(found->gr_gid) : std::nullopt;
        }();
        if (adm && facts.st_gid != *adm) (void)::fchown(fd.get(), static_cast<uid_t>(-1), *adm);
        (void)::fchmod(fd.get(), mode);
    }
    return fd;
}

// The time of a log's first line; absent when it has none that reads as one.
std::optional<Date> firstLineTime(const fs::path& file) {
    platform::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return std::nullopt;
    char stamp[20];
    if (::pread(fd.get(), stamp, sizeof stamp, 0) != static_cast<ssize_t>(sizeof stamp)) return std::nullopt;
    return Date::fromISO8601(std::string_view(stamp, sizeof stamp));
}

} // namespace

namespace {

// The time of a log's last line; absent when it has none that reads as one.
std::optional<Date> lastLineTime(const fs::path& file) {
    platform::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat facts {};
    if (!fd.ok() || ::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size < 21)
        return std::nullopt;
    // Lines are short (a caller's text is cut to a prefix): the last is within the file's last 64 KiB.
    const off_t from = std::max<off_t>(0, facts.st_size - 65536);
    std::string tail(static_cast<std::size_t>(facts.st_size - from), '\0');
    if (::pread(fd.get(), tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) return std::nullopt;
    tail.pop_back(); // its end
    const auto start = tail.rfind('\n');
    const std::size_t at = start == std::string::npos ? 0 : start + 1;
    if (tail.size() < at + 20 || (start == std::string::npos && from > 0)) return std::nullopt;
    return Date::fromISO8601(std::string_view(tail).substr(at, 20));
}

// Beside a change log moved aside: when, on the machine's own count since it
// started, it was moved, so that its newest line's age is known whatever the
// clock says later.
fs::path movedAsideRecord(const fs::path& previous) { return fs::path(previous).concat(".moved"); }

} // namespace

std::optional<std::string> HelperService::append(const std::string& escaped, LineKind kind, bool flush) const {
    fs::path file = root / layout.helperLog;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    // One write of the whole line, so that lines of overlapping calls do not mix.
    const Date now = disk.now();
    std::string line = now.iso8601() + " " + escaped + "\n";
    // One service writes a log at a time, so that a rotation never moves a
    // file another call has just opened.
    static std::mutex logMutex;
    std::lock_guard lock(logMutex);
    std::optional<std::string> notRecorded;
    if (kind == LineKind::change) {
        // Moved aside by age alone: what the older file held is older still than
        // the first line of the one that replaces it, so older than the days
        // kept. The older file is replaced only once its own newest line is
        // that old too, by the clock and, when the machine has run since it
        // was moved aside, by the machine's own count: a clock set forward
        // makes no line old that was written days ago.
        constexpr double kept = changeLogKeptDays * 86400.0;
        const fs::path changes = changeLogOf(file);
        fs::path previous = changes;
        previous += ".1";
        auto oldEnough = [&] {
            struct stat facts {};
            if (::lstat(previous.c_str(), &facts) != 0) return errno == ENOENT;
            if (auto newest = lastLineTime(previous);
                newest && now.secondsSinceReferenceDate - newest->secondsSinceReferenceDate < kept)
                return false;
            const auto boot = disk.bootTime ? disk.bootTime() : std::nullopt;
            std::ifstream record(movedAsideRecord(previous));
            LogDisk::BootTime moved;
            if (boot && record >> moved.boot >> moved.seconds && moved.boot == boot->boot)
                return boot->seconds - moved.seconds >= kept;
            return true;
        };
        if (auto begun = firstLineTime(changes);
            begun && now.secondsSinceReferenceDate - begun->secondsSinceReferenceDate >= kept && oldEnough()) {
            if (::rename(changes.c_str(), previous.c_str()) != 0) {
                // Never emptied in place: it goes on growing, and keeps what it holds.
                diagnostics::warning("helper.log", "the helper's change log couldn't be moved to " +
                                                       previous.string() + ": " + std::strerror(errno) +
                                                       "; it goes on growing");
            } else if (auto boot = disk.bootTime ? disk.bootTime() : std::nullopt) {
                try {
                    platform::writeFileAtomically(movedAsideRecord(previous),
                                                  boot->boot + " " + std::to_string(boot->seconds) + "\n", logMode);
                } catch (const UserError&) {
                    // Without it the clock alone tells the age, as for a file moved before this start.
                }
            }
        }
        auto fd = openLog(changes, logMode);
        const int error = fd.ok() ? writeWhole(disk, fd.get(), line, flush) : errno;
        if (error != 0) {
            notRecorded = std::strerror(error);
            diagnostics::warning("helper.log", "a change couldn't be written to " + changes.string() + ": " +
                                                   *notRecorded);
        }
    }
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
    // A change that the change log couldn't take is not made: it is not
    // written here either, as if it had been.
    if (notRecorded) return notRecorded;
    platform::Descriptor fd = openLog(file, logMode);
    if (!fd.ok()) return std::nullopt;
    if (!note.empty()) writeWhole(disk, fd.get(), now.iso8601() + " " + note + "\n", false);
    writeWhole(disk, fd.get(), line, false);
    return std::nullopt;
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
    // The action's one spelling, whatever case the caller sent.
    const std::string id = action->uuidString();
    const auto user = static_cast<uint32_t>(caller());
    HoldingArea area(root, layout, *files, caller());
    area.ahead = [&](const HoldingArea::Change& change) {
        return ahead(words("hold " + id + " ") + quotedPath(change.item), user, true, true);
    };
    auto outcomes = area.hold(*requests, *action, disk.now());
    // What was held is on disk elsewhere now: a line each. What was refused
    // changed nothing, and a caller may name a thousand paths outside the list
    // in a call: one line for them all, with the first few.
    std::size_t refused = 0;
    std::string named;
    // A reason may name the item, so it too stands in quotes.
    for (const auto& o : outcomes) {
        if (o.ok) {
            logEscaped(words(forUser(user) + "hold " + id + " ok ") + quotedPath(o.path), LineKind::change);
        } else if (HoldingArea::wasMoved(o)) {
            // Moved, and moved back or left where the reason says: changes all the same.
            logEscaped(words(forUser(user) + "hold " + id + " failed: ") + quotedText(o.reason.value_or("")) + " " +
                           quotedPath(o.path),
                       LineKind::change);
        } else if (++refused <= refusedNamed) {
            named += (named.empty() ? "" : "; ") + quotedText(o.reason.value_or("")) + " " + quotedText(o.path);
        }
    }
    if (refused == 1) {
        logEscaped(words("hold " + id + " refused: ") + named);
    } else if (refused > 1) {
        logEscaped(words("hold " + id + " refused " + std::to_string(refused) + " items" +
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
    const std::string id = action->uuidString();
    const auto user = static_cast<uint32_t>(caller());
    HoldingArea area(root, layout, *files, caller());
    area.ahead = [&](const HoldingArea::Change& change) {
        return ahead(words("put back " + id + " ") + quotedPath(change.item), user, true, true);
    };
    auto outcomes = area.putBack(*action);
    for (const auto& o : outcomes) {
        if (o.ok)
            logEscaped(words(forUser(user) + "put back " + id + " ok ") + quotedPath(o.path), LineKind::change);
        else // a reason may name the item: it stands in quotes
            logEscaped(words("put back " + id + " failed: ") + quotedText(o.reason.value_or("")) + " " +
                       quotedText(o.path));
    }
    return json(outcomes);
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

// The lines of what an emptying or the expiry removed: each item removed, of
// whose action, whether the removal ended whole or not; how many actions and
// items in all.
struct EmptyingLines {
    std::vector<std::string> lines; // escaped
    int64_t actions = 0, items = 0;
};

} // namespace

int64_t HelperService::emptyHolding(int64_t olderThanDays) {
    const auto user = static_cast<uint32_t>(caller());
    HoldingArea area(root, layout, *files, caller());
    // An emptying frees room: it needs none, only its lines written first.
    area.ahead = [&](const HoldingArea::Change& change) {
        return ahead(words("empty " + change.action + ": " + std::to_string(change.items) + " items"), user, true,
                     false);
    };
    int64_t removed = 0, items = 0;
    for (const auto& emptied : area.emptied(olderThanDays, disk.now())) {
        if (!emptied.refused.empty()) {
            log("empty " + emptied.action + " refused: " + emptied.refused);
            continue;
        }
        const std::string what = forUser(user) + "emptied " + emptied.action +
                                 (emptied.leftover ? " (what an earlier emptying left)" : "") + ": ";
        for (const auto& item : emptied.removed) logEscaped(words(what + "removed ") + quotedPath(item), LineKind::change);
        if (!emptied.whole)
            logChange(what + "it ended partway; what is left goes with the next emptying");
        removed += emptied.whole ? 1 : 0;
        items += static_cast<int64_t>(emptied.removed.size());
    }
    const std::string line =
        "empty holding (older than " + std::to_string(olderThanDays) + " days): " + std::to_string(removed) + " actions";
    if (removed > 0 || items > 0)
        logChange(forUser(user) + line + ", " + std::to_string(items) + " items");
    else
        log(line);
    return removed;
}

int64_t HelperService::heldSize() { return HoldingArea(root, layout, *files).heldSize(); }

int64_t HelperService::expireHolding() {
    HoldingArea area(root, layout, *files);
    area.ahead = [&](const HoldingArea::Change& change) {
        return ahead(words("expire " + change.action + ": " + std::to_string(change.items) + " items"), change.user,
                     false, false);
    };
    int64_t removed = 0, items = 0;
    for (const auto& expired : area.expired(HoldingArea::keptDays, disk.now())) {
        if (!expired.refused.empty()) continue; // its line couldn't be written: it waits for the next expiry
        const std::string what = forUser(expired.user) + "expired " + expired.action +
                                 (expired.leftover ? " (what an earlier emptying left)" : "") + ": ";
        for (const auto& item : expired.removed)
            logEscaped(words(what + "removed ") + quotedPath(item), LineKind::change);
        if (!expired.whole) logChange(what + "it ended partway; what is left goes with the next expiry");
        removed += expired.whole ? 1 : 0;
        items += static_cast<int64_t>(expired.removed.size());
    }
    if (removed > 0 || items > 0)
        logChange("expire holding (older than " + std::to_string(HoldingArea::keptDays) + " days): " +
                  std::to_string(removed) + " actions, " + std::to_string(items) + " items");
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
    const auto user = static_cast<uint32_t>(caller());
    if (auto refusal = ahead("delete snapshot " + quotedText(volume) + " " + quotedText(date), user, true, true)) {
        log("delete snapshot refused: " + *refusal);
        return json(CommandResult{"tmutil", -1, 0, *refusal});
    }
    CommandResult result = run(commandLine);
    logEscaped(words(forUser(user)) + "delete snapshot " + quotedText(volume) + " " + quotedText(date) + ": status " +
                   std::to_string(result.status),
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
        logEscaped("delete snapshot refused: " + quotedText(volume) + " " + quotedText(name));
        return json(CommandResult{"deleteSnapshot", -1, 0, refusal});
    }
    const auto user = static_cast<uint32_t>(caller());
    if (auto refusal = ahead("delete snapshot " + quotedText(volume) + " " + quotedText(name), user, true, true)) {
        log("delete snapshot refused: " + *refusal);
        return json(CommandResult{"deleteSnapshot", -1, 0, *refusal});
    }
    CommandResult result = run(*commandLine);
    tools.giveBack();
    logEscaped(words(forUser(user)) + "delete snapshot " + quotedText(volume) + " " + quotedText(name) + ": status " +
                   std::to_string(result.status),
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
        if (!refusal) refusal = ahead(words("run maintenance " + name), static_cast<uint32_t>(caller()), true, true);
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
    for (const auto& result : results) {
        if (!summary.empty()) summary += "; ";
        summary += result.command + " \u2192 " + std::to_string(result.status);
    }
    // A task's own name: nothing else gets this far.
    if (changed)
        logChange(forUser(static_cast<uint32_t>(caller())) + "maintenance " + name + ": " + summary);
    else
        log("maintenance " + name + ": " + summary);
    return json(results);
}

} // namespace orvo

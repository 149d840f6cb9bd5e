/*
 * Lists this user's processes by scanning the numeric entries of /proc, keeping those whose /proc
 * folder belongs to the real user id and whose exe link resolves to an absolute path, and derives
 * applications from those with an executable inside a ".app" folder holding Contents/Info.plist.
 * Two function-local caches, each behind its own mutex, hand a list out again for one second: one
 * holds processes and applications together, the other the unit names read from each process's
 * cgroup file. runningExecutables always rescans. terminate opens a process descriptor before
 * checking the executable, then signals through that descriptor.
 */
#include "Platform/Processes.hpp"

#include "Platform/Bundle.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <charconv>
#include <string_view>
#include <dirent.h>
#include <fstream>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// readlink does not say when it truncates, so a result that fills the buffer is retried with
// double the room: 4096 bytes filled leads to a retry with 8192.
std::optional<std::string> readLink(const std::string& path) {
    std::string buffer(4096, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // The kernel marks an executable that was removed or replaced since it started.
    constexpr std::string_view deleted = " (deleted)";
    // The suffix is only cut from a longer string, so a path that is nothing but " (deleted)"
    // stays whole.
    if (buffer.size() > deleted.size() && buffer.ends_with(deleted)) buffer.resize(buffer.size() - deleted.size());
    return buffer;
}

std::optional<std::string> executableOf(int pid) { return readLink("/proc/" + std::to_string(pid) + "/exe"); }

bool isRegularFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The innermost ".app" folder around `executable` that holds Contents/Info.plist.
std::optional<fs::path> bundleAround(const fs::path& executable) {
    // Walks upward from the nearest folder until only the root is left. For
    // /opt/A.app/Contents/MacOS/a it checks MacOS, Contents, then A.app. The size test passes over
    // a folder named just ".app".
    for (fs::path folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        const std::string name = folder.filename().string();
        if (name.size() > 4 && name.ends_with(".app") && isRegularFile(folder / "Contents" / "Info.plist"))
            return folder;
    }
    return std::nullopt;
}

// The parent's process id from /proc/<pid>/stat, whose fields after the command
// name (in parentheses, and free to hold any character) are the state and the
// parent; 0 when it cannot be read.
int parentOf(int pid) {
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return 0;
    std::string_view stat(buffer, static_cast<std::size_t>(n));
    // The last ')' is used because the command name itself may contain ')'.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return 0;
    // ") S 1234 ...": a blank, the state, a blank, the parent.
    stat.remove_prefix(close + 1);
    // After the name, " S 1234 ..." needs a blank at index 0 and another at index 2. Dropping
    // three characters leaves "1234 ...".
    if (stat.size() < 4 || stat[0] != ' ' || stat[2] != ' ') return 0;
    stat.remove_prefix(3);
    int parent = 0;
    auto [end, error] = std::from_chars(stat.data(), stat.data() + stat.size(), parent);
    // The number must be followed by a blank. A number that runs to the end of what was read is
    // refused, since it may have been cut short.
    if (error != std::errc() || end == stat.data() + stat.size() || *end != ' ' || parent < 0) return 0;
    return parent;
}

// This user's processes with their executables, in process-id order.
std::vector<RunningProcess> ownProcesses() {
    std::vector<RunningProcess> processes;
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
    if (!proc) return processes;
    const uid_t user = ::getuid();
    std::vector<int> pids;
    while (dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only names made entirely of digits are kept. "self" parses to nothing and stops at 's',
        // so it is skipped.
        if (*entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<int>(pid));
    }
    // readdir gives no order, so sorting is what provides the process-id order.
    std::sort(pids.begin(), pids.end());
    for (int pid : pids) {
        struct stat st {};
        // A process that has ended between readdir and stat fails the stat and is skipped.
        if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != user) continue;
        auto executable = executableOf(pid);
        // Processes whose exe link can't be read, such as kernel threads, are left out here.
        if (!executable || executable->empty() || (*executable)[0] != '/') continue;
        processes.push_back(RunningProcess{pid, parentOf(pid), std::move(*executable)});
    }
    return processes;
}

std::vector<RunningApplication> applicationsOf(const std::vector<RunningProcess>& processes) {
    std::vector<RunningApplication> apps;
    for (const auto& process : processes) {
        auto bundle = bundleAround(process.executable);
        if (!bundle) continue;
        apps.push_back(RunningApplication{process.pid, process.executable, *bundle, bundleIdentifier(*bundle)});
    }
    return apps;
}

struct Snapshot {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> readAt;
    std::vector<RunningProcess> processes;
    std::vector<RunningApplication> apps;

    // Reads /proc again when the lists are a second old or were forgotten.
    void refresh() {
        auto now = std::chrono::steady_clock::now();
        // Unless forgotten, a list read less than one second ago is returned unchanged.
        if (readAt && now - *readAt < std::chrono::seconds(1)) return;
        processes = ownProcesses();
        apps = applicationsOf(processes);
        readAt = now;
    }
};

// This single instance is shared by runningApplications, runningProcesses and
// forgetRunningApplications, and its mutex must be held around refresh.
Snapshot& snapshot() {
    static Snapshot s;
    return s;
}

std::vector<std::string> readRunningUnits() {
    std::set<std::string> units;
    for (const auto& process : ownProcesses()) {
        std::ifstream in("/proc/" + std::to_string(process.pid) + "/cgroup");
        // Each line, such as "0::/user.slice/app-x.scope", adds the text after its last slash. A
        // line ending in a slash adds nothing. The set drops duplicates and sorts the names.
        for (std::string line; std::getline(in, line);) {
            const auto slash = line.rfind('/');
            if (slash == std::string::npos || slash + 1 == line.size()) continue;
            units.insert(line.substr(slash + 1));
        }
    }
    return {units.begin(), units.end()};
}

struct UnitSnapshot {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> readAt;
    std::vector<std::string> units;
};

} // namespace

std::vector<std::string> runningUnits() {
    static UnitSnapshot s;
    std::lock_guard lock(s.mutex);
    auto now = std::chrono::steady_clock::now();
    // This cache is separate from the process one, and forgetRunningApplications does not reset
    // it.
    if (!s.readAt || now - *s.readAt >= std::chrono::seconds(1)) {
        s.units = readRunningUnits();
        s.readAt = now;
    }
    return s.units;
}

bool unitNamesApplication(std::string_view unit, const std::string& desktopID) {
    if (desktopID.empty() || !unit.starts_with("app-")) return false;
    // Compared without regard to ASCII case: the rules that ask hold
    // identifiers lowercased.
    std::string escaped;
    // Lowercases the id and escapes each '-' the way systemd does, so "org.gnome-Foo" becomes
    // "org.gnome\x2dfoo".
    for (char c : asciiLowercased(desktopID)) escaped += c == '-' ? std::string("\\x2d") : std::string(1, c);
    const std::string lowered = asciiLowercased(unit.substr(4));
    const std::string_view rest = lowered;
    // Every occurrence is tried, overlapping ones included, because an early match may lack the
    // right neighbours.
    for (std::size_t at = rest.find(escaped); at != std::string_view::npos; at = rest.find(escaped, at + 1)) {
        const bool before = at == 0 || rest[at - 1] == '-';
        const std::size_t end = at + escaped.size();
        // For the unit "app-gnome-org.example.Editor-4711.scope" and the id "org.example.Editor",
        // rest is "gnome-org.example.editor-4711.scope". The match at 6 has '-' on both sides, so
        // the result is true. A match at the very end of rest never counts.
        const bool after = end < rest.size() && (rest[end] == '-' || rest[end] == '@' || rest[end] == '.');
        if (before && after) return true;
    }
    return false;
}

bool desktopApplicationRuns(const std::string& desktopID) {
    for (const auto& unit : runningUnits())
        if (unitNamesApplication(unit, desktopID)) return true;
    return false;
}

std::vector<RunningApplication> runningApplications() {
    auto& s = snapshot();
    std::lock_guard lock(s.mutex);
    s.refresh();
    return s.apps;
}

std::vector<RunningProcess> runningProcesses() {
    auto& s = snapshot();
    std::lock_guard lock(s.mutex);
    s.refresh();
    return s.processes;
}

std::vector<fs::path> runningExecutables() {
    std::vector<fs::path> executables;
    for (auto& process : ownProcesses()) executables.emplace_back(std::move(process.executable));
    return executables;
}

void forgetRunningApplications() {
    auto& s = snapshot();
    std::lock_guard lock(s.mutex);
    s.readAt.reset();
}

// The parent field is left at 0 because the process overload never reads it.
bool terminate(const RunningApplication& app) { return terminate(RunningProcess{app.pid, 0, app.executable}); }

bool terminate(const RunningProcess& process) {
    // A process descriptor pins the process: once the executable is confirmed
    // through /proc, the signal cannot reach a newcomer that took over the number.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
    // Fails when the process no longer exists or the descriptor cannot be opened. Either way
    // nothing is sent.
    if (fd < 0) return false;
    bool sent = false;
    if (auto executable = executableOf(process.pid); executable && fs::path(*executable) == process.executable)
        sent = ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0;
    ::close(fd);
    return sent;
}

} // namespace orvo::platform

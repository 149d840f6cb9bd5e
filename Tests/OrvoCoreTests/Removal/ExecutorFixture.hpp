#pragma once
// A sandbox for executor runs: a temporary folder holding a fake home, the Trash
// ($XDG_DATA_HOME points inside it for the test's lifetime), the action log, a
// private activity gate, a fake file-facts layer and a fake system environment.

#include "OrvoCore/Removal/Executor.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempFolder.hpp"

#include <cstdlib>
#include <set>
#include <sys/stat.h>

namespace orvo::test {

inline bool present(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

inline mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The number of entries in a folder (0 when it can't be read).
inline std::size_t countIn(const std::filesystem::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

inline ino_t inodeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_ino;
}

// The item a scan records for whatever is at `p` now, as `files` shows it.
inline ScanItem scanned(const std::filesystem::path& p,
                        const platform::FileFacts& files = platform::FileFacts::live()) {
    auto values = FileWalker::values(p, files);
    auto entry = values->isPackage     ? FileWalker::Entry::bundle
                 : values->isDirectory ? FileWalker::Entry::folder
                                       : FileWalker::Entry::file;
    std::optional<FileWalker::Tree> tree;
    if (entry != FileWalker::Entry::file) tree = FileWalker::treeToEnd(p, files);
    return ScanItem::from(p, entry, *values, "found", std::nullopt, tree);
}

inline PlannedAction planned(const ScanItem& item, Destination destination = Destination::trash,
                             bool includeLocked = false) {
    return PlannedAction{item, destination, includeLocked};
}

struct ExecutorFixture {
    TempFolder tmp;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (tmp / "data").string()};
    std::shared_ptr<ActionLog> log = std::make_shared<ActionLog>(tmp / "Logs", std::nullopt);
    std::shared_ptr<ActivityGate> gate = std::make_shared<ActivityGate>();
    FakeFileFacts files;
    RemovalSettings settings{false, tmp / "home", std::make_shared<JunkCatalog>()};
    Exclusions exclusions;

    // The fake system: every place has a Trash except those at or under `withoutTrash`.
    std::set<std::string> withoutTrash;
    std::set<std::string> inUse;
    std::set<std::string> running; // bundle identifiers
    std::set<std::string> cloud;
    std::vector<std::string> evicted, downloads;
    ExecutorEnvironment environment{
        [this](const URL& u) {
            for (const auto& top : withoutTrash)
                if (isAtOrUnder(u.string(), top)) return false;
            return true;
        },
        [this](const URL& u) { return inUse.contains(u.string()); },
        [this](const std::string& id) { return running.contains(id); },
        [](const std::string&) {},
        [this](const URL& u) { return cloud.contains(u.string()); },
        [this](const URL& u) { evicted.push_back(u.string()); },
        [this](const URL& u) { downloads.push_back(u.string()); }};

    Executor executor() const { return Executor(log, gate, environment, settings, exclusions, files); }
    std::filesystem::path trashFiles() const { return tmp / "data/Trash/files"; }
    std::filesystem::path trashInfo() const { return tmp / "data/Trash/info"; }
    std::vector<LogEntry> logged() const { return log->entries(Date::now()); }

    ActionReport run(const std::vector<PlannedAction>& actions, const Executor::Hooks& hooks = {},
                     const Executor::Progress& progress = {}) const {
        return executor().run(actions, "Junk", hooks, progress);
    }
    LogEntry perform(const PlannedAction& action, const Executor::Hooks& hooks = {}) const {
        return executor().perform(action, UUID::random(), "Junk", hooks);
    }
};

} // namespace orvo::test

#pragma once
// What the security check's own files share, and nothing else includes but
// their tests: the findings of one scan gathered one item per path
// (SecurityScanner::Listed), how the exclusions mark an entry, and the small
// file tests and job-file readings the launch item, app, rule (YaraPass.cpp)
// and ClamAV (ClamAVPass.cpp) passes all make. Listed is the scan thread's
// alone; the rule pass's walking thread also lists folders, tests files and
// reads job files through the functions here, which share no state. None of
// them fails: a folder or job file that cannot be read gives nothing.

#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "Platform/CommandLine.hpp"
#include "Platform/Descriptor.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvo {

namespace security_detail {

// Whether something is at `path`, following links.
bool existsAt(const std::string& path);
// Whether nothing is at `path`, as far as this account can tell.
bool absentAt(const std::string& path);
// Whether `path` is a regular file, following links.
bool isRegularFile(const std::string& path);
// Whether `path` is one of `folders` or lies below one (all standardized).
bool isOwn(const std::string& path, const std::vector<std::string>& folders);
// The folder's direct entries that end with one of the suffixes, hidden ones left
// out, by name. A folder that cannot be listed gives none.
std::vector<URL> listing(const URL& folder, const std::vector<std::string>& suffixes, bool hidden = false);
// The title of an item that names none: its name without the extension.
std::string titleOf(const URL& url);

// What the exclusions say of an entry they let through: shown but never changed
// (this system's own folders, which every other scan stays out of but the
// security check reads), or nothing.
enum class Exclusion { none, system };
Exclusion exclusion(const URL& url);
// A system folder's entry is shown but protected.
void protectIfSystem(ScanItem& item, Exclusion kind);

// One file a job's line names, as it is judged.
struct JobFile {
    enum class Role {
        program, // what the line runs
        handed,  // a file it hands to a runner no list knows, or has a loader read
        data,    // a file it gives a program only as data (an option's value) that can't run
    };
    // As the line names it, tidied as text where that is where the kernel
    // goes (no ".." after a link), else where the kernel reaches.
    std::string path;
    // Where the kernel reaches it: every link on the way followed; where the
    // file isn't there, the place it would be in its folder. Equal to `path`
    // for a name that isn't a full path.
    std::string reached;
    Role role = Role::program;
    // It lies in a temporary folder, as written or where it leads.
    bool temporary = false;
    // How risky its place looks before any check: temporary, hidden, the home's, else none.
    int risk = 0;
};

// What a job file runs, read past its runners: every program to judge,
// resolved (the one it starts, or every one its command line names where that
// doesn't tell, then the scripts read on the way), and the line as written.
struct JobPrograms {
    std::vector<std::string> programs;
    bool told = true;
    // It doesn't tell because reading it would take more than any plain line does.
    bool pastBounds = false;
    std::string written;
    // The files to judge: the programs, then the other files it names that
    // are in a temporary folder or can run, whatever runs or loads them;
    // the riskiest first, so that the bound on files judged one by one
    // never leaves out the worst of them for the ordinary ones written first.
    std::vector<JobFile> files;
    // The size of a job file too large for its reader to read whole: it
    // tells nothing, and is never passed as clean.
    std::optional<std::uintmax_t> oversized;
};
// Absent when it names no program and no file.
std::optional<JobPrograms> jobPrograms(const URL& url, const SecurityOptions& options);
// The programs of the lines one file of a job holds: the job's own file, or
// a drop-in of a unit, which the user acts on apart from the unit.
struct HeldPrograms {
    URL file;
    JobPrograms programs;
};
// A job's programs by the file that holds their lines, the job's own first,
// then its drop-ins' in the order they are read; a file whose lines name no
// program and no file is left out.
std::vector<HeldPrograms> jobProgramsByFile(const URL& url, const SecurityOptions& options);
// The title of the finding for `file`, a file of the job `job`: the job's
// label or name, or a drop-in's folder and name ("dunst.service.d/x.conf").
std::string jobTitle(const URL& job, const URL& file);

// Where the kernel reaches a full path: links followed, and ".." after a
// link taken from where the link leads. A file that isn't there is placed in
// its folder as the kernel reaches that; where the folder isn't there either,
// it stays as text. Each folder is looked at once, and one that isn't there
// answers for every folder below it, so a line of a hundred thousand names
// in a few folders costs a look at each name at most. A folder is kept as
// its name below its parent's record, never as its whole path: a path of
// thousands of folders costs its names once, not each of its beginnings. A
// folder is looked at from the one above it, held open, never by its whole
// path from the root again, and a link is read and followed here, as the
// kernel follows it (no more than 40 on the way). One reaching looks at no
// more than looksLimit folders and links, as a reading looks at the disk:
// past them it is past its bounds, and every path after stays as text,
// not there. A stop is heard at each look (checkCancellation).
class Reaching {
public:
    static constexpr std::size_t looksLimit = platform::diskLooksLimit;
    static constexpr int linksLimit = 40;

    struct Place {
        std::string path;
        bool there = false; // something is at it
    };
    // `onLook` hears each look, with the number of them so far.
    explicit Reaching(std::function<void(std::size_t)> onLook = {}) : onLook_(std::move(onLook)) {}
    Place operator()(const std::string& path);
    // What its records of folders hold, in bytes.
    std::size_t held() const { return held_; }
    std::size_t folders() const { return folders_.size(); }
    std::size_t looks() const { return looks_; }
    // A path was left as text because the looks were spent.
    bool pastBounds() const { return spent_; }

private:
    static constexpr std::uint32_t none = UINT32_MAX;
    enum class Kind : std::uint8_t { missing, folder, other, link };
    struct Folder {
        std::uint32_t parent = 0;
        std::uint32_t leads = none; // a link's: the record of where it leads
        Kind kind = Kind::missing;
        std::uint8_t links = 0; // a link's: the links following it takes, itself among them
        std::string name;
    };
    struct Key {
        std::uint32_t parent;
        std::string_view name; // the record's own
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::string_view>{}(key.name) * 31 + key.parent;
        }
    };
    // The record `path` reaches from the folder `from` (the root for a full
    // path), its text (links followed) in `text`, or none where it isn't
    // there; `links` counts the links followed on the way, more than
    // linksLimit leading nowhere.
    std::uint32_t reach(std::string_view path, std::uint32_t from, std::string& text, int& links);
    // The record of `name` in the folder `at`, looked at now.
    std::uint32_t look(std::uint32_t at, std::string_view name);
    // Where the link `name` in the folder held open as `folder` leads, read now.
    std::optional<std::string> linkText(int folder, std::string_view name);
    // The folder of record `at`, held open: the one last looked into, or opened by its text.
    int descriptorOf(std::uint32_t at);
    std::string textOf(std::uint32_t folder) const;

    std::deque<Folder> folders_; // the root first; a record never moves
    std::unordered_map<Key, std::uint32_t, KeyHash> index_;
    std::size_t held_ = 0;
    std::size_t looks_ = 0;
    bool spent_ = false;
    int resolving_ = 0; // links whose targets are being reached, one inside another
    std::function<void(std::size_t)> onLook_;
    std::uint32_t openRecord_ = none;
    platform::Descriptor open_;
};
// A full path as the kernel finds it, worked out as text ("//", "." and ".."
// taken out); any other text as it is.
std::string normalPath(const std::string& path);
// Whether `path` is a regular file someone may run, following links.
bool isExecutableFile(const std::string& path);
// The label of a property-list job; absent for other job files.
std::optional<std::string> jobLabel(const URL& url);

} // namespace security_detail

// Each path is one item: a program or app that several passes report gets their
// findings together, its severity the worst of them, so that it is listed,
// selected and acted on once.
class SecurityScanner::Listed {
public:
    void add(ScanItem item) {
        const std::string key = standardizedPath(item.url);
        auto [found, fresh] = index_.try_emplace(key, items_.size());
        if (fresh) {
            items_.push_back(std::move(item));
            return;
        }
        ScanItem& kept = items_[found->second];
        kept.reason += " " + item.reason;
        auto& checks = kept.tags["checks"];
        const std::string& more = item.tags["checks"];
        if (checks.empty())
            checks = more;
        else if (("," + checks + ",").find(", " + more + ",") == std::string::npos && !checks.starts_with(more))
            checks += ", " + more;
        if (rank(item) > rank(kept)) {
            kept.category = item.category;
            kept.badge = item.badge;
            kept.tags["severity"] = item.tags["severity"];
        }
        for (auto& [key, value] : item.tags) kept.tags.try_emplace(key, value);
        if (item.safety.isProtected()) kept.safety = item.safety;
    }
    void flush(ScanContext& context) {
        for (auto& item : items_) context.add(std::move(item));
        items_.clear();
        index_.clear();
    }

private:
    static int rank(const ScanItem& item) {
        auto severity = item.tags.find("severity");
        if (severity == item.tags.end()) return -1;
        auto value = fromRawValue<SecuritySeverity>(severity->second);
        return value ? static_cast<int>(*value) : -1;
    }
    std::vector<ScanItem> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

} // namespace orvo

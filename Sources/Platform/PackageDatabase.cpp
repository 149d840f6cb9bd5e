#include "Platform/PackageDatabase.hpp"

#include "Platform/Descriptor.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace orvo::platform {

namespace {

namespace fs = std::filesystem;

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The whole file `name` inside the open folder `folder`, or empty when it cannot
// be read (a missing file reads as empty, which every reader here treats as "no
// records"). Never follows a link in the last component.
bool readFileAt(int folder, const char* name, std::string& into) {
    into.clear();
    Descriptor file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.ok()) return false;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    into.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    for (;;) {
        if (have == into.size()) into.resize(std::max<std::size_t>(4096, into.size() * 2));
        ssize_t got = ::read(file.get(), into.data() + have, into.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            into.clear();
            return false;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    into.resize(have);
    return true;
}

// Calls `line` for every line of `text` (without its line break).
template <class F>
void forEachLine(std::string_view text, F&& line) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view one = text.substr(0, end);
        if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
        line(one);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

std::string_view packageName(std::string_view stem) { return stem.substr(0, stem.find(':')); }

bool parseMd5(std::string_view text, Md5Digest& md5) { return parseHex(text, md5.data(), md5.size()); }

// What dpkg's status file says about the installed packages.
struct Status {
    TextSet installed;                                                  // "pkg" and "pkg:arch"
    TextMap<std::vector<std::pair<std::string, Md5Digest>>> conffiles; // by both names
};

// Files of a package in these states are on disk as its lists and checksums
// record them; in the others (not installed, only its configuration left,
// half-way through an unpack or removal) they are not.
bool filesArePresent(std::string_view status) {
    std::size_t last = status.rfind(' ');
    std::string_view state = last == std::string_view::npos ? status : status.substr(last + 1);
    return state == "installed" || state == "triggers-pending" || state == "triggers-awaited" ||
           state == "half-configured" || state == "unpacked";
}

Status readStatus(int dpkgFolder) {
    Status status;
    std::string text;
    readFileAt(dpkgFolder, "status", text);
    std::string package, architecture, state;
    std::vector<std::pair<std::string, Md5Digest>> conffiles;
    bool inConffiles = false;
    auto finish = [&] {
        if (!package.empty() && filesArePresent(state)) {
            std::vector<std::string> names{package};
            if (!architecture.empty()) names.push_back(package + ":" + architecture);
            for (const auto& name : names) {
                status.installed.insert(name);
                if (!conffiles.empty()) status.conffiles[name] = conffiles;
            }
        }
        package.clear();
        architecture.clear();
        state.clear();
        conffiles.clear();
        inConffiles = false;
    };
    forEachLine(text, [&](std::string_view line) {
        if (line.empty()) return finish();
        if (line.front() == ' ' || line.front() == '\t') {
            if (!inConffiles) return;
            // " /etc/thing 0123...ef[ obsolete]": obsolete conffiles no longer
            // belong to the package, and a "newconffile" has no checksum yet.
            line.remove_prefix(1);
            std::size_t space = line.rfind(' ');
            if (space == std::string_view::npos) return;
            std::string_view hash = line.substr(space + 1);
            if (hash == "obsolete" || hash == "remove-on-upgrade") return;
            Md5Digest md5{};
            if (!parseMd5(hash, md5)) return;
            conffiles.emplace_back(std::string(line.substr(0, space)), md5);
            return;
        }
        inConffiles = false;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view field = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (field == "Package") package = value;
        else if (field == "Architecture") architecture = value;
        else if (field == "Status") state = value;
        else if (field == "Conffiles") inConffiles = true;
    });
    finish();
    return status;
}

struct Diversion {
    std::string to;
    std::string package; // ":" for a local diversion
};

TextMap<Diversion> readDiversions(int dpkgFolder) {
    TextMap<Diversion> diversions;
    std::string text;
    readFileAt(dpkgFolder, "diversions", text);
    std::vector<std::string_view> lines;
    forEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    for (std::size_t i = 0; i + 2 < lines.size(); i += 3)
        diversions[std::string(lines[i])] = Diversion{std::string(lines[i + 1]), std::string(lines[i + 2])};
    return diversions;
}

// Resolves the folders of recorded paths inside the root the way the system
// would, remembering every folder it has resolved: the lists name some ten
// thousand folders, each looked at once.
class FolderResolver {
public:
    explicit FolderResolver(int rootFolder) : root_(rootFolder) {}

    // `folder` is absolute inside the root; the result has no link, "." or ".."
    // in it (a folder that does not exist is kept as written).
    const std::string& resolve(std::string_view folder) {
        links_ = 0;
        return resolveFolder(folder);
    }

private:
    static constexpr int maximumLinks = 40; // as the kernel's ELOOP limit

    const std::string& resolveFolder(std::string_view folder) {
        while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
        if (folder.empty() || folder == "/") return rootText_;
        if (auto found = memo_.find(folder); found != memo_.end()) return found->second;
        std::size_t slash = folder.rfind('/');
        std::string_view parentText = slash == 0 || slash == std::string_view::npos ? "/" : folder.substr(0, slash);
        std::string_view name = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
        std::string parent = resolveFolder(parentText);
        std::string result;
        if (name.empty() || name == ".") {
            result = parent;
        } else if (name == "..") {
            std::size_t up = parent.rfind('/');
            result = up == 0 || up == std::string::npos ? "/" : parent.substr(0, up);
        } else {
            std::string candidate = parent == "/" ? "/" + std::string(name) : parent + "/" + std::string(name);
            result = candidate;
            struct stat st {};
            if (::fstatat(root_, candidate.c_str() + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                ++links_ <= maximumLinks) {
                std::array<char, 4096> target{};
                ssize_t length = ::readlinkat(root_, candidate.c_str() + 1, target.data(), target.size());
                if (length > 0 && static_cast<std::size_t>(length) < target.size()) {
                    std::string_view to(target.data(), static_cast<std::size_t>(length));
                    // An absolute target is absolute inside the root.
                    std::string joined = to.front() == '/' ? std::string(to) : parent + "/" + std::string(to);
                    result = resolveFolder(joined);
                }
            }
        }
        return memo_.emplace(std::string(folder), std::move(result)).first->second;
    }

    int root_;
    int links_ = 0;
    const std::string rootText_ = "/";
    TextMap<std::string> memo_;
};

} // namespace

class PackageDatabaseBuilder {
public:
    static std::shared_ptr<const PackageDatabase> build(const fs::path& root) {
        auto database = std::make_shared<PackageDatabase>();
        Descriptor rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootFolder.ok()) return database;
        Descriptor dpkg(::openat(rootFolder.get(), "var/lib/dpkg", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dpkg.ok()) return database;
        Descriptor info(::openat(dpkg.get(), "info", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!info.ok()) return database;

        const Status status = readStatus(dpkg.get());
        const TextMap<Diversion> diversions = readDiversions(dpkg.get());

        // The packages, in name order so that owners come out in a fixed order.
        std::vector<std::string> stems;
        if (DIR* listing = ::fdopendir(::dup(info.get()))) {
            while (dirent* entry = ::readdir(listing)) {
                std::string_view name(entry->d_name);
                if (name.size() > 5 && name.ends_with(".list")) {
                    std::string_view stem = name.substr(0, name.size() - 5);
                    if (status.installed.contains(stem)) stems.emplace_back(stem);
                }
            }
            ::closedir(listing);
        }
        std::sort(stems.begin(), stems.end());

        FolderResolver resolver(rootFolder.get());
        std::string listText, sumsText;
        TextMap<Md5Digest> checksums;
        std::string key;
        for (const std::string& stem : stems) {
            if (!readFileAt(info.get(), (stem + ".list").c_str(), listText)) continue;
            const uint32_t package = static_cast<uint32_t>(database->packages_.size());
            database->packages_.push_back(stem);

            checksums.clear();
            if (readFileAt(info.get(), (stem + ".md5sums").c_str(), sumsText)) {
                forEachLine(sumsText, [&](std::string_view line) {
                    // "<32 hex digits>  <path without its leading slash>"
                    Md5Digest md5{};
                    if (line.size() < 35 || line[32] != ' ' || !parseMd5(line.substr(0, 32), md5)) return;
                    std::string_view path = line.substr(33);
                    while (!path.empty() && (path.front() == ' ' || path.front() == '*')) path.remove_prefix(1);
                    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
                    if (!path.empty()) checksums.insert_or_assign("/" + std::string(path), md5);
                });
            }
            if (auto conf = status.conffiles.find(stem); conf != status.conffiles.end())
                for (const auto& [path, md5] : conf->second) checksums.insert_or_assign(path, md5);

            const std::string_view name = packageName(stem);
            forEachLine(listText, [&](std::string_view path) {
                if (path.empty() || path.front() != '/') return;
                PackageDatabase::Record record{package};
                if (auto sum = checksums.find(path); sum != checksums.end()) {
                    record.hasMd5 = true;
                    record.md5 = sum->second;
                }
                // A path another package diverted away holds this package's file
                // under the diverted name; the original name belongs to the diverter.
                if (auto diverted = diversions.find(path);
                    diverted != diversions.end() && packageName(diverted->second.package) != name)
                    path = diverted->second.to;
                std::size_t slash = path.rfind('/');
                const std::string& folder = resolver.resolve(path.substr(0, slash));
                std::string_view leaf = path.substr(slash + 1);
                if (leaf.empty() || leaf == "." || leaf == "..") return;
                key.assign(folder == "/" ? "" : folder).append("/").append(leaf);
                database->add(key, record);
            });
        }
        return database;
    }
};

void PackageDatabase::add(const std::string& path, Record record) {
    const uint32_t at = static_cast<uint32_t>(records_.size());
    auto [slot, added] = index_.try_emplace(path, at);
    if (!added) {
        // Append behind the last owner, keeping package order.
        uint32_t last = slot->second;
        while (records_[last].next != UINT32_MAX) last = records_[last].next;
        records_[last].next = at;
    }
    records_.push_back(record);
}

std::shared_ptr<const PackageDatabase> PackageDatabase::load(const fs::path& root) {
    return PackageDatabaseBuilder::build(root);
}

std::vector<PackageDatabase::Owner> PackageDatabase::owners(std::string_view path) const {
    std::vector<Owner> found;
    auto slot = index_.find(std::string(path));
    if (slot == index_.end()) return found;
    for (uint32_t at = slot->second; at != UINT32_MAX; at = records_[at].next) {
        const Record& record = records_[at];
        found.push_back(Owner{packages_[record.package],
                              record.hasMd5 ? std::optional<Md5Digest>(record.md5) : std::nullopt});
    }
    return found;
}

std::shared_ptr<const PackageDatabase> livePackageDatabase() {
    // dpkg replaces its status file at the end of every change, so its identity
    // tells whether the index still describes the system.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified{};
        off_t size = 0;
        bool operator==(const Identity& o) const {
            return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
                   modified.tv_nsec == o.modified.tv_nsec && size == o.size;
        }
    };
    auto current = [] {
        struct stat st {};
        Identity identity;
        if (::stat("/var/lib/dpkg/status", &st) == 0)
            identity = Identity{st.st_dev, st.st_ino, st.st_mtim, st.st_size};
        return identity;
    };
    static std::mutex mutex;
    static std::shared_ptr<const PackageDatabase> database;
    static Identity builtFrom;
    // Held while reading: callers that arrive meanwhile wait for this one index
    // rather than each reading the database again.
    std::lock_guard lock(mutex);
    Identity now = current();
    if (!database || !(now == builtFrom)) {
        database = PackageDatabase::load("/");
        builtFrom = now;
    }
    return database;
}

} // namespace orvo::platform

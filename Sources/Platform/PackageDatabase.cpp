#include "Platform/PackageDatabase.hpp"

#include "Platform/Descriptor.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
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

// A reusable buffer for whole files, never filled with zeros first: the lists of
// a desktop system are some twenty megabytes, read once each.
class FileBuffer {
public:
    // The whole file `name` inside the open folder `folder`, never through a link
    // in its last component; false (and empty) when it cannot be read. A missing
    // file reads as empty, which every reader here treats as "no records".
    bool read(int folder, const char* name) {
        size_ = 0;
        Descriptor file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!file.ok()) return false;
        struct stat st {};
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        // One byte more than the size, so that the read that finds the end needs
        // no larger buffer; a file that grew meanwhile is read to its end all the same.
        reserve(static_cast<std::size_t>(st.st_size) + 1);
        for (;;) {
            if (size_ == capacity_) reserve(capacity_ * 2);
            ssize_t got = ::read(file.get(), data_.get() + size_, capacity_ - size_);
            if (got < 0) {
                if (errno == EINTR) continue;
                size_ = 0;
                return false;
            }
            if (got == 0) return true;
            size_ += static_cast<std::size_t>(got);
        }
    }
    std::string_view text() const { return {data_.get(), size_}; }

private:
    void reserve(std::size_t wanted) {
        if (wanted <= capacity_) return;
        auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
        if (size_) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = wanted;
    }
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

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
    std::set<std::string> configurationOnly;                            // removed, configuration kept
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
    FileBuffer file;
    file.read(dpkgFolder, "status");
    const std::string_view text = file.text();
    std::string package, architecture, state;
    std::vector<std::pair<std::string, Md5Digest>> conffiles;
    bool inConffiles = false;
    auto finish = [&] {
        if (!package.empty() && state.ends_with(" config-files")) status.configurationOnly.insert(package);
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

} // namespace

std::vector<std::string> packagesLeavingConfiguration(const fs::path& root) {
    Descriptor rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFolder.ok()) return {};
    Descriptor dpkg(::openat(rootFolder.get(), "var/lib/dpkg", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dpkg.ok()) return {};
    const auto names = readStatus(dpkg.get()).configurationOnly;
    return {names.begin(), names.end()};
}

namespace {

struct Diversion {
    std::string to;
    std::string package; // ":" for a local diversion
};

TextMap<Diversion> readDiversions(int dpkgFolder) {
    TextMap<Diversion> diversions;
    FileBuffer file;
    file.read(dpkgFolder, "diversions");
    const std::string_view text = file.text();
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
        std::size_t listBytes = 0;
        if (DIR* listing = ::fdopendir(::dup(info.get()))) {
            while (dirent* entry = ::readdir(listing)) {
                std::string_view name(entry->d_name);
                if (name.size() > 5 && name.ends_with(".list")) {
                    std::string_view stem = name.substr(0, name.size() - 5);
                    struct stat st {};
                    if (status.installed.contains(stem) &&
                        ::fstatat(info.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                        stems.emplace_back(stem);
                        listBytes += static_cast<std::size_t>(st.st_size);
                    }
                }
            }
            ::closedir(listing);
        }
        std::sort(stems.begin(), stems.end());
        // Room for every path at once, as the lists' sizes foretell (a path takes
        // some sixty bytes of a list), rather than growing by copies.
        database->reserve(listBytes, listBytes / 48);

        FolderResolver resolver(rootFolder.get());
        FileBuffer list, sums;
        std::vector<std::pair<std::string_view, Md5Digest>> checksums;
        std::string key;
        for (const std::string& stem : stems) {
            if (!list.read(info.get(), (stem + ".list").c_str())) continue;
            const uint32_t package = static_cast<uint32_t>(database->packages_.size());
            database->packages_.push_back(stem);

            // The package's checksums by path (without its leading slash), sorted
            // to be looked up; their texts lie in `sums` and the status.
            checksums.clear();
            if (sums.read(info.get(), (stem + ".md5sums").c_str())) {
                forEachLine(sums.text(), [&](std::string_view line) {
                    // "<32 hex digits>  <path without its leading slash>"
                    Md5Digest md5{};
                    if (line.size() < 35 || line[32] != ' ' || !parseMd5(line.substr(0, 32), md5)) return;
                    std::string_view path = line.substr(33);
                    while (!path.empty() && (path.front() == ' ' || path.front() == '*')) path.remove_prefix(1);
                    if (path.starts_with("./")) path.remove_prefix(2);
                    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
                    if (!path.empty()) checksums.emplace_back(path, md5);
                });
            }
            if (auto conf = status.conffiles.find(stem); conf != status.conffiles.end())
                for (const auto& [path, md5] : conf->second)
                    checksums.emplace_back(std::string_view(path).substr(1), md5);
            // Stable, so that of two records of one path the later one counts.
            std::stable_sort(checksums.begin(), checksums.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            auto checksumOf = [&](std::string_view path) -> const Md5Digest* {
                auto found = std::upper_bound(checksums.begin(), checksums.end(), path,
                                              [](std::string_view p, const auto& c) { return p < c.first; });
                if (found == checksums.begin() || std::prev(found)->first != path) return nullptr;
                return &std::prev(found)->second;
            };

            const std::string_view name = packageName(stem);
            forEachLine(list.text(), [&](std::string_view path) {
                if (path.empty() || path.front() != '/') return;
                PackageDatabase::Record record{package};
                if (const Md5Digest* md5 = checksumOf(path.substr(1))) {
                    record.hasMd5 = true;
                    record.md5 = *md5;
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

void PackageDatabase::add(std::string_view path, const Record& record) {
    // At most two thirds full, so that probes stay short.
    if ((used_ + 1) * 3 > slots_.size() * 2) grow();
    const uint32_t at = static_cast<uint32_t>(records_.size());
    records_.push_back(record);
    const uint64_t hash = std::hash<std::string_view>{}(path);
    if (std::size_t existing = find(path, hash); existing != notFound) {
        // Behind the last owner, keeping package order.
        Slot& slot = slots_[existing];
        records_[slot.last].next = at;
        slot.last = at;
        return;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].first != UINT32_MAX) i = (i + 1) & mask;
    slots_[i] = Slot{hash, static_cast<uint32_t>(paths_.size()), static_cast<uint32_t>(path.size()), at, at};
    paths_.append(path);
    ++used_;
}

std::size_t PackageDatabase::find(std::string_view path, uint64_t hash) const {
    if (slots_.empty()) return notFound;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.first == UINT32_MAX) return notFound;
        if (slot.hash == hash && std::string_view(paths_).substr(slot.offset, slot.length) == path) return i;
    }
}

void PackageDatabase::reserve(std::size_t pathBytes, std::size_t paths) {
    paths_.reserve(pathBytes);
    records_.reserve(paths);
    std::size_t slots = 1024;
    while (slots * 2 < paths * 3) slots *= 2;
    if (slots > slots_.size()) {
        slots_.clear();
        slots_.resize(slots);
    }
}

void PackageDatabase::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.first == UINT32_MAX) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].first != UINT32_MAX) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

std::shared_ptr<const PackageDatabase> PackageDatabase::load(const fs::path& root) {
    return PackageDatabaseBuilder::build(root);
}

std::vector<PackageDatabase::Owner> PackageDatabase::owners(std::string_view path) const {
    std::vector<Owner> found;
    const std::size_t slot = find(path, std::hash<std::string_view>{}(path));
    if (slot == notFound) return found;
    for (uint32_t at = slots_[slot].first; at != UINT32_MAX; at = records_[at].next) {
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

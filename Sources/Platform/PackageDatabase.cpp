#include "Platform/PackageDatabase.hpp"

#include "Platform/Descriptor.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

// Faults in the pages of a large buffer in one call before it is written. Several
// threads fill buffers at once, and a fault per page makes them queue for the
// process's memory map behind each other's allocations; where the system cannot
// do it, the pages fault in one by one as they would anyway.
void prefault(const void* data, std::size_t size) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (size < 16 * page) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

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
        prefault(bigger.get(), wanted);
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

// The value of each hexadecimal digit, 16 for any other byte.
constexpr std::array<uint8_t, 256> hexDigits = [] {
    std::array<uint8_t, 256> table{};
    table.fill(16);
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) table['a' + i] = table['A' + i] = static_cast<uint8_t>(10 + i);
    return table;
}();

// Exactly 32 hexadecimal digits, either case. A table rather than parseHex: the
// checksums files hold a hundred thousand of them.
bool parseMd5(std::string_view text, Md5Digest& md5) {
    if (text.size() != 2 * md5.size()) return false;
    unsigned bad = 0;
    for (std::size_t i = 0; i < md5.size(); ++i) {
        const uint8_t high = hexDigits[static_cast<unsigned char>(text[2 * i])];
        const uint8_t low = hexDigits[static_cast<unsigned char>(text[2 * i + 1])];
        bad |= high | low;
        md5[i] = static_cast<uint8_t>((high << 4) | (low & 15));
    }
    return (bad & 16) == 0;
}

// An Installed-Size value: a count of KiB; absent when it isn't one.
std::optional<std::uint64_t> kibibytes(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text.size() > 15) return std::nullopt;
    std::uint64_t count = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return count * 1024;
}

// What dpkg's status file says about the installed packages.
struct Status {
    TextSet installed;                                                  // "pkg" and "pkg:arch"
    std::set<std::string> configurationOnly;                            // removed, configuration kept
    TextMap<std::vector<std::pair<std::string, Md5Digest>>> conffiles; // by both names
    TextMap<std::uint64_t> installedSizes;                              // bytes, by both names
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
    std::optional<std::uint64_t> installedSize;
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
                if (installedSize) status.installedSizes[name] = *installedSize;
            }
        }
        package.clear();
        architecture.clear();
        state.clear();
        installedSize.reset();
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
        else if (field == "Installed-Size") installedSize = kibibytes(value);
    });
    finish();
    return status;
}

} // namespace

std::optional<std::string> pathInsideRoot(std::string_view resolved, std::string_view root) {
    if (root == "/") return std::string(resolved);
    if (resolved.size() > root.size() && resolved.starts_with(root) && resolved[root.size()] == '/')
        return std::string(resolved.substr(root.size()));
    return std::nullopt;
}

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

// A package's records as the reading threads found them, waiting to be merged:
// one part for most packages, several for a long list read by several threads,
// in the order of the list.
struct ParsedPackage {
    struct Entry {
        uint64_t hash = 0;
        uint32_t offset = 0; // of the path in its part's `paths`
        uint32_t length = 0;
        bool hasMd5 = false;
        Md5Digest md5{};
    };
    struct Part {
        std::string paths;
        std::vector<Entry> entries;
    };
    bool read = false; // false: the list could not be read, the package is left out
    std::vector<Part> parts;
};

// A package's list and its checksums by path (without the leading slash), sorted
// to be looked up; the checksums' texts lie in `sums` and the status.
struct PackageFiles {
    FileBuffer list, sums;
    std::vector<std::pair<std::string_view, Md5Digest>> checksums;
};

class PackageDatabaseBuilder {
public:
    static std::shared_ptr<const PackageDatabase> build(const fs::path& root, unsigned threads) {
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
        std::vector<std::pair<std::string, std::size_t>> found; // stem, size of its list
        if (DIR* listing = ::fdopendir(::dup(info.get()))) {
            while (dirent* entry = ::readdir(listing)) {
                std::string_view name(entry->d_name);
                if (name.size() > 5 && name.ends_with(".list")) {
                    std::string_view stem = name.substr(0, name.size() - 5);
                    struct stat st {};
                    if (status.installed.contains(stem) &&
                        ::fstatat(info.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                        found.emplace_back(stem, static_cast<std::size_t>(st.st_size));
                }
            }
            ::closedir(listing);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> stems;
        std::size_t listBytes = 0;
        for (auto& [stem, size] : found) {
            stems.push_back(std::move(stem));
            listBytes += size;
        }
        const unsigned workers = std::max(1u, static_cast<unsigned>(std::min<std::size_t>(threads, stems.size())));

        // Reading and parsing the lists is most of the work and each package's
        // is its own: threads take packages in turn, largest first so that none
        // is left with a big one at the end, each with its own buffers and folder
        // memory, and leave what they found in the package's place. A list longer
        // than a thread's fair share (one package can hold a third of a system's
        // paths) is only read there; its lines are shared out afterwards.
        const std::size_t longList = std::max<std::size_t>(listBytes / (4 * workers), 256 * 1024);
        std::vector<std::size_t> order(found.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return found[a].second > found[b].second; });
        std::vector<ParsedPackage> parsed(stems.size());
        std::vector<std::pair<std::size_t, std::unique_ptr<PackageFiles>>> longOnes; // package, its files
        for (std::size_t i : order)
            if (workers > 1 && found[i].second > longList) longOnes.emplace_back(i, std::make_unique<PackageFiles>());
        std::atomic<std::size_t> next{0};
        auto readPackages = [&] {
            Reader reader(rootFolder.get(), info.get(), status, diversions);
            for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < order.size();) {
                const std::size_t package = order[i];
                if (i < longOnes.size()) {
                    parsed[package].read = reader.prepare(stems[package], *longOnes[i].second);
                    continue;
                }
                PackageFiles& files = reader.files();
                if (!reader.prepare(stems[package], files)) continue;
                parsed[package].read = true;
                reader.parse(files.list.text(), files, packageName(stems[package]), parsed[package].parts.emplace_back());
            }
        };
        runOn(workers, readPackages);

        // The long lists' lines, in pieces at line ends, each piece a part of its package.
        struct Piece {
            std::size_t package;
            const PackageFiles* files;
            std::string_view lines;
            ParsedPackage::Part* part;
        };
        std::vector<Piece> pieces;
        const std::size_t pieceBytes = std::max<std::size_t>(64 * 1024, listBytes / (8 * workers));
        for (auto& [package, files] : longOnes) {
            if (!parsed[package].read) continue;
            std::string_view text = files->list.text();
            std::vector<std::string_view> lines;
            while (!text.empty()) {
                const std::size_t lineEnd = text.size() <= pieceBytes ? std::string_view::npos : text.find('\n', pieceBytes);
                const std::size_t end = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
                lines.push_back(text.substr(0, end));
                text.remove_prefix(end);
            }
            parsed[package].parts.resize(lines.size());
            for (std::size_t k = 0; k < lines.size(); ++k)
                pieces.push_back(Piece{package, files.get(), lines[k], &parsed[package].parts[k]});
        }
        std::atomic<std::size_t> nextPiece{0};
        auto readPieces = [&] {
            Reader reader(rootFolder.get(), info.get(), status, diversions);
            for (std::size_t i; (i = nextPiece.fetch_add(1, std::memory_order_relaxed)) < pieces.size();)
                reader.parse(pieces[i].lines, *pieces[i].files, packageName(stems[pieces[i].package]), *pieces[i].part);
        };
        if (!pieces.empty()) runOn(std::max(1u, static_cast<unsigned>(std::min<std::size_t>(workers, pieces.size()))), readPieces);
        longOnes.clear();

        // Package numbers and record places follow name order, as one thread would give them.
        struct Place {
            uint32_t package, text, firstRecord;
        };
        std::vector<std::vector<Place>> places(stems.size()); // per part
        std::size_t records = 0;
        for (std::size_t i = 0; i < stems.size(); ++i) {
            if (!parsed[i].read) continue;
            const auto package = static_cast<uint32_t>(database->packages_.size());
            database->packages_.push_back(stems[i]);
            const auto size = status.installedSizes.find(stems[i]);
            database->installedSizes_.push_back(size == status.installedSizes.end() ? std::nullopt
                                                                                    : std::optional(size->second));
            for (auto& part : parsed[i].parts) {
                places[i].push_back(Place{package, static_cast<uint32_t>(database->texts_.size()),
                                          static_cast<uint32_t>(records)});
                database->texts_.push_back(std::move(part.paths));
                records += part.entries.size();
            }
        }
        database->records_.resize(records);
        database->shards_.resize(std::size_t{1} << PackageDatabase::shardBits);

        // Each group of shards is merged by one thread, going through the packages
        // in name order, so that a path's owners are linked in that order.
        const std::size_t shardCount = database->shards_.size();
        const unsigned mergers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(shardCount)));
        std::atomic<unsigned> nextMerger{0};
        auto mergeGroup = [&](unsigned mine) {
            auto ours = [&](uint64_t hash) { return PackageDatabase::shardOf(hash) % mergers == mine; };
            // Sized once from the exact count, rather than growing by copies.
            std::vector<std::size_t> paths(shardCount);
            for (const auto& package : parsed)
                for (const auto& part : package.parts)
                    for (const auto& entry : part.entries)
                        if (ours(entry.hash)) ++paths[PackageDatabase::shardOf(entry.hash)];
            for (std::size_t s = mine; s < shardCount; s += mergers) {
                std::size_t slots = 16;
                while (slots * 2 < paths[s] * 3) slots *= 2;
                database->shards_[s].slots.resize(slots);
            }
            for (std::size_t i = 0; i < parsed.size(); ++i) {
                if (!parsed[i].read) continue;
                for (std::size_t k = 0; k < parsed[i].parts.size(); ++k) {
                    const Place& place = places[i][k];
                    uint32_t at = place.firstRecord;
                    for (const auto& entry : parsed[i].parts[k].entries) {
                        if (ours(entry.hash)) {
                            database->records_[at] =
                                PackageDatabase::Record{place.package, UINT32_MAX, entry.hasMd5, entry.md5};
                            database->add(database->shards_[PackageDatabase::shardOf(entry.hash)], place.text,
                                          entry.offset, entry.length, entry.hash, at);
                        }
                        ++at;
                    }
                }
            }
        };
        auto merge = [&] {
            for (unsigned mine; (mine = nextMerger.fetch_add(1)) < mergers;) mergeGroup(mine);
        };
        runOn(mergers, merge);
        for (const auto& shard : database->shards_) database->used_ += shard.used;
        return database;
    }

private:
    // Runs `work` on `count` threads, this one among them, and waits for all; the
    // first failure of any of them (memory running out) is thrown here, as it
    // would be on one thread. Threads take their work from a shared counter, so
    // when the system starts fewer, those it started do it all.
    template <class F>
    static void runOn(unsigned count, F& work) {
        std::vector<std::exception_ptr> failures(count);
        auto guarded = [&](unsigned t) {
            try {
                work();
            } catch (...) {
                failures[t] = std::current_exception();
            }
        };
        {
            std::vector<std::jthread> helpers;
            helpers.reserve(count - 1);
            try {
                for (unsigned t = 1; t < count; ++t) helpers.emplace_back(guarded, t);
            } catch (const std::system_error&) {
            }
            guarded(0);
        }
        for (const auto& failure : failures)
            if (failure) std::rethrow_exception(failure);
    }

    // What one thread needs to read packages: its own buffers and folder memory.
    class Reader {
    public:
        Reader(int rootFolder, int infoFolder, const Status& status, const TextMap<Diversion>& diversions)
            : info_(infoFolder), status_(status), diversions_(diversions), resolver_(rootFolder) {}

        // Buffers to read one package after another into.
        PackageFiles& files() { return files_; }

        // Reads the package's list and checksums into `files`; false when the list
        // cannot be read.
        bool prepare(const std::string& stem, PackageFiles& files) {
            if (!files.list.read(info_, (stem + ".list").c_str())) return false;
            files.checksums.clear();
            if (files.sums.read(info_, (stem + ".md5sums").c_str())) {
                forEachLine(files.sums.text(), [&](std::string_view line) {
                    // "<32 hex digits>  <path without its leading slash>"
                    Md5Digest md5{};
                    if (line.size() < 35 || line[32] != ' ' || !parseMd5(line.substr(0, 32), md5)) return;
                    std::string_view path = line.substr(33);
                    while (!path.empty() && (path.front() == ' ' || path.front() == '*')) path.remove_prefix(1);
                    if (path.starts_with("./")) path.remove_prefix(2);
                    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
                    if (!path.empty()) files.checksums.emplace_back(path, md5);
                });
            }
            if (auto conf = status_.conffiles.find(stem); conf != status_.conffiles.end())
                for (const auto& [path, md5] : conf->second)
                    files.checksums.emplace_back(std::string_view(path).substr(1), md5);
            // Stable, so that of two records of one path the later one counts. The
            // files come sorted already as a rule; then there is nothing to do.
            auto byPath = [](const auto& a, const auto& b) { return a.first < b.first; };
            if (!std::is_sorted(files.checksums.begin(), files.checksums.end(), byPath))
                std::stable_sort(files.checksums.begin(), files.checksums.end(), byPath);
            return true;
        }

        // The records of `lines`, lines of the list of the package `name` whose
        // checksums are in `files`.
        void parse(std::string_view lines, const PackageFiles& files, std::string_view name, ParsedPackage::Part& out) {
            const auto& checksums = files.checksums;
            // The list names most files in the checksums' own order, so the entry
            // after the last one found is tried before searching.
            std::size_t hint = 0;
            auto checksumOf = [&](std::string_view path) -> const Md5Digest* {
                if (hint < checksums.size() && checksums[hint].first == path &&
                    (hint + 1 == checksums.size() || checksums[hint + 1].first != path))
                    return &checksums[hint++].second;
                auto found = std::upper_bound(checksums.begin(), checksums.end(), path,
                                              [](std::string_view p, const auto& c) { return p < c.first; });
                if (found == checksums.begin() || std::prev(found)->first != path) return nullptr;
                hint = static_cast<std::size_t>(found - checksums.begin());
                return &std::prev(found)->second;
            };

            // A recorded path takes some sixty bytes of a list.
            out.paths.reserve(lines.size() + lines.size() / 8);
            out.entries.reserve(lines.size() / 48 + 1);
            prefault(out.paths.data(), out.paths.capacity());
            prefault(out.entries.data(), out.entries.capacity() * sizeof(ParsedPackage::Entry));
            forEachLine(lines, [&](std::string_view path) {
                if (path.empty() || path.front() != '/') return;
                ParsedPackage::Entry entry;
                if (const Md5Digest* md5 = checksumOf(path.substr(1))) {
                    entry.hasMd5 = true;
                    entry.md5 = *md5;
                }
                // A path another package diverted away holds this package's file
                // under the diverted name; the original name belongs to the diverter.
                if (auto diverted = diversions_.find(path);
                    diverted != diversions_.end() && packageName(diverted->second.package) != name)
                    path = diverted->second.to;
                std::size_t slash = path.rfind('/');
                const std::string& folder = resolver_.resolve(path.substr(0, slash));
                std::string_view leaf = path.substr(slash + 1);
                if (leaf.empty() || leaf == "." || leaf == "..") return;
                entry.offset = static_cast<uint32_t>(out.paths.size());
                out.paths.append(folder == "/" ? "" : folder).append("/").append(leaf);
                entry.length = static_cast<uint32_t>(out.paths.size() - entry.offset);
                entry.hash = std::hash<std::string_view>{}(std::string_view(out.paths).substr(entry.offset));
                out.entries.push_back(entry);
            });
        }

    private:
        int info_;
        const Status& status_;
        const TextMap<Diversion>& diversions_;
        FolderResolver resolver_;
        PackageFiles files_;
    };
};

void PackageDatabase::add(Shard& shard, uint32_t text, uint32_t offset, uint32_t length, uint64_t hash,
                          uint32_t at) {
    const std::string_view path = std::string_view(texts_[text]).substr(offset, length);
    if (std::size_t existing = find(shard, path, hash); existing != notFound) {
        // Behind the last owner, keeping package order.
        Slot& slot = shard.slots[existing];
        records_[slot.last].next = at;
        slot.last = at;
        return;
    }
    // The builder sized the table for every path at no more than two thirds full.
    const std::size_t mask = shard.slots.size() - 1;
    std::size_t i = hash & mask;
    while (shard.slots[i].first != UINT32_MAX) i = (i + 1) & mask;
    shard.slots[i] = Slot{hash, text, offset, length, at, at};
    ++shard.used;
}

std::size_t PackageDatabase::find(const Shard& shard, std::string_view path, uint64_t hash) const {
    if (shard.slots.empty()) return notFound;
    const std::size_t mask = shard.slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = shard.slots[i];
        if (slot.first == UINT32_MAX) return notFound;
        if (slot.hash == hash && slot.length == path.size() &&
            std::string_view(texts_[slot.text]).substr(slot.offset, slot.length) == path)
            return i;
    }
}

std::shared_ptr<const PackageDatabase> PackageDatabase::load(const fs::path& root) {
    return load(root, std::max(1u, std::thread::hardware_concurrency()));
}

std::shared_ptr<const PackageDatabase> PackageDatabase::load(const fs::path& root, unsigned threads) {
    return PackageDatabaseBuilder::build(root, std::max(1u, threads));
}

std::vector<PackageDatabase::Owner> PackageDatabase::owners(std::string_view path) const {
    std::vector<Owner> found;
    if (shards_.empty()) return found;
    const uint64_t hash = std::hash<std::string_view>{}(path);
    const Shard& shard = shards_[shardOf(hash)];
    const std::size_t slot = find(shard, path, hash);
    if (slot == notFound) return found;
    for (uint32_t at = shard.slots[slot].first; at != UINT32_MAX; at = records_[at].next) {
        const Record& record = records_[at];
        found.push_back(Owner{packages_[record.package],
                              record.hasMd5 ? std::optional<Md5Digest>(record.md5) : std::nullopt,
                              installedSizes_[record.package]});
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

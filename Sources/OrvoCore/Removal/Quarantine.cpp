#include "OrvoCore/Removal/Quarantine.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SafeMove.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/TextServices.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace orvo::Quarantine {

namespace {

using platform::Descriptor;
using platform::inQuotes;

constexpr int64_t permissionBits = 07777;
constexpr int64_t executeBits = 0111;

// An entry's place in its item as a number: the item itself is `itemKey`, and
// each entry's number is its folder's mixed with its name. A walk takes it from
// the level above, a key of the modes file from its components, the same for
// the same path: a table of numbers and modes takes sixteen bytes per entry
// whatever the depth, where whole paths as keys take depth × name each.
constexpr uint64_t itemKey = 0x6a09e667f3bcc908ull;

uint64_t keyBelow(uint64_t folder, std::string_view name) {
    uint64_t h = 0xcbf29ce484222325ull; // FNV-1a of the name
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    // splitmix64's finish, so that near names and near folders give far numbers.
    uint64_t z = folder ^ (h + 0x9e3779b97f4a7c15ull + (folder << 6) + (folder >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The number of a key of the modes file; absent when the key could reach
// outside the item: a leading "/", an empty, "." or ".." component, or a NUL
// byte anywhere (the system would end the name there, so "..\0/x" would reach
// the parent).
std::optional<uint64_t> keyNumber(std::string_view key) {
    if (key.empty()) return itemKey;
    if (key.find('\0') != std::string_view::npos) return std::nullopt;
    uint64_t number = itemKey;
    for (;;) {
        const std::size_t end = key.find('/');
        const std::string_view part = key.substr(0, end);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        number = keyBelow(number, part);
        if (end == std::string_view::npos) return number;
        key.remove_prefix(end + 1);
    }
}

// Modes by entry number; the last one added for a number counts.
class ModeTable {
public:
    void add(uint64_t key, int64_t mode) {
        rows_.emplace_back(key, mode);
        sorted_ = false;
    }
    bool empty() const { return rows_.empty(); }
    std::optional<int64_t> find(uint64_t key) {
        if (!sorted_) {
            std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
            sorted_ = true;
        }
        auto after = std::upper_bound(rows_.begin(), rows_.end(), key, [](uint64_t k, const Row& r) { return k < r.first; });
        if (after == rows_.begin() || std::prev(after)->first != key) return std::nullopt;
        return std::prev(after)->second;
    }

private:
    using Row = std::pair<uint64_t, int64_t>;
    std::vector<Row> rows_;
    bool sorted_ = true;
};

// Hands `each` the item at `item` and every entry below it, once, in one walk
// through open folders (TreeEnumerator): its place, its number, its values
// (absent when unreadable) and its path relative to the item ("" for the
// item); the walk stops when `each` answers false. Memory: the current path
// and the folders along it.
template <class F>
void walkItem(const platform::FileFacts& files, const platform::Place& item, F&& each) {
    if (!each(item, itemKey, files.values(item), std::string_view{})) return;
    auto listing = files.list(item);
    if (!listing.ok()) return;
    const std::string root(item.path);
    platform::TreeEnumerator entries(files, root, std::move(listing), {});
    std::vector<uint64_t> numbers{itemKey};
    while (entries.next()) {
        numbers.resize(entries.depth());
        numbers.push_back(keyBelow(numbers.back(), entries.name()));
        if (!each(entries.place(), numbers.back(), entries.values(),
                  std::string_view(entries.path()).substr(root.size() + 1)))
            return;
    }
}

// Sets `mode` on the entry at `place`, never through a link; folders only when
// `folders`. A failure changes nothing and is not reported, like every mode
// change here.
void setMode(const platform::FileFacts& files, const platform::Place& place,
             const std::optional<platform::ResourceValues>& values, int64_t mode, bool folders) {
    if (!values || values->isSymbolicLink || (values->isDirectory && !folders)) return;
    files.setMode(place, static_cast<uint32_t>(mode & permissionBits));
}

std::string pathText(const URL& url) { return standardizedPath(url); }

// The folder holding `item`, opened without following a link anywhere on its path.
Descriptor parentWithoutLinks(const fs::path& item) {
    return Descriptor(platform::openFolderWithoutLinks(item.parent_path()));
}

// Every file of the moved item loses its execute bits; folders keep theirs, so
// they stay traversable. The stamp folder is ours: it is reached by its real path.
void clearExecuteBits(const fs::path& moved, ModeTable& modes, const platform::FileFacts& files) {
    const Descriptor parent(platform::openFolderWithoutLinks(realPath(URL(moved.parent_path())).native()));
    if (!parent.ok()) return;
    const std::string name = moved.filename().string();
    walkItem(files, platform::Place{moved.native(), parent.get(), name.c_str()},
             [&](const platform::Place& place, uint64_t key, const auto& values, std::string_view) {
                 if (auto mode = modes.find(key)) setMode(files, place, values, *mode & ~executeBits, false);
                 return true;
             });
}

fs::path modesFileOf(const fs::path& stampFolder, const std::string& itemName) {
    return stampFolder / std::string(modesFileBeside(itemName));
}

// The modes file, written as the walk goes and never held whole: each key a
// path and its mode. A path that isn't UTF-8 (a name from an old archive or
// another system's disk) is recorded as the action log records one: its key is
// readable text, each bad byte sequence replaced by U+FFFD (and numbered when it
// reads like a key before it), and its value holds the mode and the exact bytes
// in base64. Written to a temporary file beside it, flushed and renamed.
class ModesRecord {
public:
    explicit ModesRecord(const fs::path& file)
        : file_(file), temp_((file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string()) {
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0) fail("create");
    }
    ~ModesRecord() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
    ModesRecord(const ModesRecord&) = delete;
    ModesRecord& operator=(const ModesRecord&) = delete;

    // False once the record has passed `recordLimit` bytes.
    bool add(std::string_view key, int64_t mode) {
        std::string text = written_ == 0 ? "{" : ",";
        if (platform::isValidUTF8(key)) {
            if (key.find("\xEF\xBF\xBD") != std::string_view::npos) readAlike_.insert(std::hash<std::string_view>{}(key));
            text += quoted(key) + ":" + std::to_string(mode);
        } else {
            const std::string readable = platform::replacingInvalidUTF8(key);
            std::string shown = readable;
            for (int n = 2; readAlike_.contains(std::hash<std::string>{}(shown)); ++n)
                shown = readable + " (" + std::to_string(n) + ")";
            readAlike_.insert(std::hash<std::string>{}(shown));
            text += quoted(shown) + ":{\"bytes\":" + quoted(json::base64(key)) + ",\"mode\":" + std::to_string(mode) + "}";
        }
        written_ += text.size();
        if (written_ > recordLimit) return false;
        buffer_ += text;
        if (buffer_.size() >= (std::size_t{1} << 16)) flush();
        return true;
    }

    void commit() {
        buffer_ += written_ == 0 ? "{}" : "}";
        flush();
        if (::fchmod(fd_, 0600) != 0) fail("permissions");
        if (::fsync(fd_) != 0) fail("flush");
        if (::rename(temp_.c_str(), file_.c_str()) != 0) fail("rename");
        ::close(fd_);
        fd_ = -1;
        if (!platform::syncPath(file_.parent_path())) fail("flush folder");
    }

private:
    // JSON text of a UTF-8 string in the house style ("/" as "\/"), in one pass:
    // a deep key is as long as its path.
    static std::string quoted(std::string_view text) {
        std::string out;
        out.reserve(text.size() + text.size() / 8 + 2);
        out += '"';
        for (const char c : text) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
            }
        }
        out += '"';
        return out;
    }
    void flush() {
        for (std::string_view rest = buffer_; !rest.empty();) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("write");
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        buffer_.clear();
    }
    [[noreturn]] void fail(const char* step) {
        throw UserError("The file " + inQuotes(file_.string()) + " couldn't be saved (" + step + ": " +
                        std::strerror(errno) + ").");
    }

    fs::path file_;
    std::string temp_;
    int fd_ = -1;
    std::string buffer_;
    std::size_t written_ = 0;
    // Keys that read alike as text: those holding U+FFFD, by hash.
    std::unordered_set<std::size_t> readAlike_;
};

// Reads a modes file a key at a time into a table (nlohmann's SAX reader):
// values are modes, or objects holding a mode and the exact bytes of the key in
// base64. Anything else makes the whole file damaged.
class ModesReader {
public:
    using Json = json::Json;
    ModeTable table;

    bool null() { return other(); }
    bool boolean(bool) { return other(); }
    bool number_float(Json::number_float_t, const std::string&) { return other(); }
    bool binary(Json::binary_t&) { return false; }
    bool start_array(std::size_t) { return false; }
    bool end_array() { return false; }
    bool number_integer(Json::number_integer_t value) { return number(value); }
    bool number_unsigned(Json::number_unsigned_t value) {
        return value <= static_cast<Json::number_unsigned_t>(std::numeric_limits<int64_t>::max()) &&
               number(static_cast<int64_t>(value));
    }
    bool string(std::string& value) {
        if (depth_ != 2) return false;
        if (inner_ == "bytes") bytes_ = std::move(value);
        return true;
    }
    bool start_object(std::size_t) {
        if (++depth_ > 2) return false;
        bytes_.reset();
        mode_.reset();
        return true;
    }
    bool key(std::string& name) {
        if (depth_ == 1) {
            key_ = std::move(name);
        } else {
            inner_ = std::move(name);
        }
        return true;
    }
    bool end_object() {
        if (depth_-- != 2) return true;
        if (!bytes_ || !mode_) return false;
        auto exact = json::fromBase64(*bytes_);
        return exact && add(*exact, *mode_);
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool other() { return depth_ == 2 && inner_ != "mode" && inner_ != "bytes"; }
    bool number(int64_t value) {
        if (depth_ == 1) return add(key_, value);
        if (depth_ == 2 && inner_ == "mode") mode_ = value;
        return depth_ == 2 && inner_ != "bytes";
    }
    // A key that could reach outside the item is passed over.
    bool add(std::string_view key, int64_t mode) {
        if (auto number = keyNumber(key)) table.add(*number, mode);
        return true;
    }

    int depth_ = 0;
    std::string key_, inner_;
    std::optional<std::string> bytes_;
    std::optional<int64_t> mode_;
};

// The modes saved beside the item of that name; empty when the file is missing
// or damaged.
ModeTable savedModes(const fs::path& stampFolder, const std::string& itemName) {
    Descriptor fd(::open(modesFileOf(stampFolder, itemName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::FILE* file = ::fdopen(fd.get(), "r");
    if (!file) return {};
    fd.release();
    ModesReader reader;
    bool read = false;
    try {
        read = json::Json::sax_parse(file, &reader);
    } catch (const std::exception&) {
        read = false;
    }
    std::fclose(file);
    return read ? std::move(reader.table) : ModeTable{};
}

// The saved modes back onto the restored item, then, unless the quarantined
// item stays, our file and the emptied stamp folder go. Only our own file goes, and the folder only once it is empty:
// anything else found in it is not ours to delete.
void giveBackModes(const fs::path& stampFolder, const std::string& itemName, const fs::path& target, ModeTable modes,
                   const platform::FileFacts& files, Record record = Record::removed) {
    // The place is the item's own real path: one that leads through a link now
    // leads to someone else's files, whose modes are not ours to set.
    if (const Descriptor parent = parentWithoutLinks(target); parent.ok() && !modes.empty()) {
        const std::string name = target.filename().string();
        walkItem(files, platform::Place{target.native(), parent.get(), name.c_str()},
                 [&](const platform::Place& place, uint64_t key, const auto& values, std::string_view) {
                     if (auto mode = modes.find(key); mode && *mode >= 0 && *mode <= permissionBits)
                         setMode(files, place, values, *mode, true);
                     return true;
                 });
    }
    if (record == Record::kept) return;
    ::unlink(modesFileOf(stampFolder, itemName).c_str());
    ::rmdir(stampFolder.c_str());
}

// Writes the modes file of the item at `item` in one walk, and the modes into
// `modes`. Throws the refusal, with nothing written, when the record would pass
// `recordLimit`.
void recordModes(const fs::path& item, const fs::path& file, ModeTable& modes, const platform::FileFacts& files,
                 const std::function<UserError(const std::string&)>& failure) {
    std::optional<ModesRecord> record;
    try {
        record.emplace(file);
    } catch (const UserError& error) {
        throw failure(error.what());
    }
    bool fits = true;
    walkItem(files, platform::Place::at(item.native()),
             [&](const platform::Place&, uint64_t key, const auto& values, std::string_view relative) {
                 if (!values || (!relative.empty() && values->isSymbolicLink)) return true;
                 const int64_t mode = values->mode & permissionBits;
                 modes.add(key, mode);
                 fits = record->add(relative, mode);
                 return fits;
             });
    if (!fits)
        throw failure("the record of the permissions of everything in it would take more than " +
                      std::to_string(recordLimit / 1000000) + " MB (it holds too many entries, or too deep a "
                      "tree); nothing was moved.");
    try {
        record->commit();
    } catch (const UserError& error) {
        throw failure(error.what());
    }
}

// The companions of the item `name` follow it into its stamp folder: the
// record of their places first (a crash after it leaves the moved ones known),
// then each in a folder of its own, as names may repeat (the same unit linked
// from two targets). Paths that aren't UTF-8 can't be recorded and stay.
void moveCompanions(const fs::path& stampFolder, const std::string& name, const std::vector<URL>& companions,
                    const platform::FileFacts& files) {
    std::vector<std::pair<fs::path, std::string>> planned;
    json::Json record = json::Json::array();
    for (const auto& companion : companions) {
        const fs::path from(pathText(companion));
        struct stat there {};
        if (!from.is_absolute() || from.filename().empty() || !platform::isValidUTF8(from.native()) ||
            ::lstat(from.c_str(), &there) != 0)
            continue;
        std::string at = std::to_string(planned.size() + 1) + "/" + from.filename().native();
        record.push_back(json::Json{{"from", from.native()}, {"at", at}});
        planned.emplace_back(from, std::move(at));
    }
    if (planned.empty()) return;
    const fs::path folder = stampFolder / std::string(companionsFolderBeside(name));
    if (::mkdir(folder.c_str(), 0700) != 0) return;
    try {
        platform::writeFileAtomically(folder / std::string(companionsRecord), record.dump(), 0600);
    } catch (const UserError&) {
        ::rmdir(folder.c_str());
        return;
    }
    for (const auto& [from, at] : planned) {
        const fs::path to = folder / at;
        if (::mkdir(to.parent_path().c_str(), 0700) != 0) continue;
        try {
            platform::moveItem(from, to, files);
        } catch (const UserError&) {
            ::rmdir(to.parent_path().c_str()); // it stays where it was
        }
    }
}

// A companion's place in the companions folder as recorded: a number and a
// name, nothing that could reach outside it.
bool isCompanionPlace(std::string_view at) {
    const std::size_t slash = at.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;
    const std::string_view number = at.substr(0, slash), name = at.substr(slash + 1);
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) && !name.empty() &&
           name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The companions of the item `name` back where they were, each whose place is
// free; the companions folder goes once it is empty. Never fails.
void restoreCompanions(const fs::path& stampFolder, const std::string& name, const platform::FileFacts& files) {
    const fs::path folder = stampFolder / std::string(companionsFolderBeside(name));
    int error = 0;
    const auto text = platform::readRegularFile(folder / std::string(companionsRecord), false, error, 16'000'000);
    if (!text) return;
    const json::Json record = json::parse(*text, 3, 1'000'000);
    if (!record.is_array()) return;
    bool allBack = true;
    for (const auto& entry : record) {
        if (!entry.is_object() || !entry.contains("from") || !entry.contains("at") || !entry["from"].is_string() ||
            !entry["at"].is_string())
            continue;
        const fs::path from(entry["from"].get<std::string>());
        const std::string at = entry["at"].get<std::string>();
        if (!from.is_absolute() || !isCompanionPlace(at)) continue;
        const fs::path quarantined = folder / at;
        struct stat there {};
        if (::lstat(quarantined.c_str(), &there) != 0) continue; // never moved, or back already
        if (::lstat(from.c_str(), &there) == 0) {
            allBack = false; // its place is taken: it stays here
            continue;
        }
        try {
            platform::createFolders(from.parent_path(), 0777);
            platform::MoveSteps steps;
            steps.linkFreeDestination = true;
            platform::moveItem(quarantined, from, files, steps);
            ::rmdir(quarantined.parent_path().c_str());
        } catch (const UserError&) {
            allBack = false;
        }
    }
    if (!allBack) return;
    ::unlink((folder / std::string(companionsRecord)).c_str());
    ::rmdir(folder.c_str());
}

} // namespace

std::string_view modesFileBeside(std::string_view itemName) {
    return itemName == modesFile ? namesakeModesFile : modesFile;
}

std::string_view companionsFolderBeside(std::string_view itemName) {
    return itemName == "companions" ? "item-companions" : "companions";
}

URL folder(const URL& home) {
    platform::Paths current = platform::Paths::current();
    platform::Paths paths =
        standardizedPath(home) == standardizedPath(current.home) ? current : platform::Paths::forHome(home);
    return paths.appDataFolder() / "Quarantine";
}

std::map<std::string, int64_t> permissions(const URL& url, const platform::FileFacts& files) {
    std::map<std::string, int64_t> modes;
    const std::string path = pathText(url);
    walkItem(files, platform::Place::at(path),
             [&](const platform::Place&, uint64_t, const auto& values, std::string_view relative) {
                 if (values && (relative.empty() || !values->isSymbolicLink))
                     modes[std::string(relative)] = values->mode & permissionBits;
                 return true;
             });
    return modes;
}

URL move(const URL& url, const URL& home, const platform::FileFacts& files, Date now,
         const BeforeMaking& beforeMaking, const platform::MoveSteps& steps, const std::vector<URL>& companions) {
    const fs::path item(pathText(url));
    const std::string name = item.filename().string();
    auto failure = [&](const std::string& why) { return UserError(inQuotes(name) + " couldn't be put in quarantine: " + why); };

    const fs::path root = folder(home);
    try {
        platform::createFolders(root, 0700);
    } catch (const UserError& error) {
        throw failure(error.what());
    }
    std::string stamp = now.iso8601();
    for (char& c : stamp)
        if (c == ':') c = '-';
    fs::path stampFolder;
    for (int n = 1;; ++n) {
        fs::path candidate = root / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
        struct stat taken {};
        if (::lstat(candidate.c_str(), &taken) == 0) {
            errno = EEXIST;
            if (n >= 100000) throw failure(std::string(std::strerror(errno)) + ".");
            continue;
        }
        if (beforeMaking) beforeMaking(candidate, candidate / name);
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            stampFolder = candidate;
            break;
        }
        if (errno != EEXIST || n >= 100000) throw failure(std::string(std::strerror(errno)) + ".");
    }

    // A move that fails leaves the item where it was; the stamp folder made for
    // it would only be an empty or modes-only folder nobody can put back.
    const fs::path moved = stampFolder / name;
    ModeTable modes;
    try {
        recordModes(item, modesFileOf(stampFolder, name), modes, files, failure);
        platform::moveItem(item, moved, files, steps);
    } catch (const UserError&) {
        struct stat there {};
        if (::lstat(moved.c_str(), &there) != 0) clearStampFolder(URL(stampFolder));
        throw;
    }
    clearExecuteBits(moved, modes, files);
    moveCompanions(stampFolder, name, companions, files);
    return moved;
}

void finishMove(const URL& moved, const platform::FileFacts& files) {
    const fs::path item(pathText(moved));
    ModeTable modes = savedModes(item.parent_path(), item.filename().string());
    clearExecuteBits(item, modes, files);
}

void restore(const URL& url, const URL& to, const platform::FileFacts& files, const platform::MoveSteps& steps) {
    const fs::path item(pathText(url));
    const fs::path target(pathText(to));
    const fs::path stampFolder = item.parent_path();
    const std::string name = item.filename().string();
    ModeTable modes = savedModes(stampFolder, name);
    try {
        platform::createFolders(target.parent_path(), 0777);
    } catch (const UserError& error) {
        throw UserError(inQuotes(name) + " couldn't be put back: " + error.what());
    }
    platform::moveItem(item, target, files, steps);
    restoreCompanions(stampFolder, name, files);
    giveBackModes(stampFolder, name, target, std::move(modes), files);
}

void finishRestore(const URL& quarantined, const URL& to, Record record, const platform::FileFacts& files) {
    const fs::path item(pathText(quarantined));
    const fs::path folder = item.parent_path();
    const std::string name = item.filename().string();
    if (record == Record::removed) restoreCompanions(folder, name, files);
    giveBackModes(folder, name, fs::path(pathText(to)), savedModes(folder, name), files, record);
}

void clearStampFolder(const URL& stampFolder) {
    // Resolved, as the removal refuses a path that goes through a link.
    const fs::path folder(realPath(stampFolder).native());
    auto listing = platform::DirectoryListing::open(platform::Place::at(folder.string()));
    if (!listing.ok()) return;
    auto isOurs = [](std::string_view name) {
        for (std::string_view record : {modesFile, namesakeModesFile}) {
            if (name == record) return true;
            if (name.size() > record.size() + 2 && name[0] == '.' && name.substr(1, record.size()) == record &&
                name[record.size() + 1] == '.')
                return true; // a temporary file of its writing
        }
        return false;
    };
    for (std::size_t i = 0; i < listing.size(); ++i)
        if (!isOurs(listing.name(i))) return;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        try {
            platform::removeTree(folder / listing.name(i));
        } catch (const UserError&) {
            return; // what stays keeps the folder
        }
    }
    ::rmdir(folder.c_str());
}

} // namespace orvo::Quarantine

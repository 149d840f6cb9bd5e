#include "OrvoHelper/HoldingSteps.hpp"

#include "OrvoCore/HelperProtocol/RecordJson.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileDigest.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <map>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvo {

namespace holding {

using platform::HeldFolder;
using platform::inQuotes;
using platform::Place;

std::string standardizedText(const fs::path& path) {
    std::string s = path.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string rootPrefix(const fs::path& root) {
    std::string s = standardizedText(root);
    return s == "/" ? std::string() : s;
}

std::string lastComponent(const std::string& standardized) {
    auto slash = standardized.rfind('/');
    return slash == std::string::npos ? standardized : standardized.substr(slash + 1);
}

namespace {

int64_t saturatingAdd(int64_t a, int64_t b) {
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// A file of several links met inside a measured item.
struct Linked {
    uint64_t device, inode;
    int64_t room;
    int64_t links;
};

} // namespace

std::optional<Measure> measure(const Place& at, const platform::ResourceValues& values, const platform::FileFacts& files,
                               std::size_t entries) {
    Measure measured;
    if (!values.isDirectory) {
        if (values.linkCount <= 1) measured.size = values.totalFileAllocatedSize.value_or(values.fileSize.value_or(0));
        return measured;
    }
    struct Level {
        platform::DirectoryStream stream;
        std::string path;
    };
    std::vector<Level> levels;
    {
        auto stream = files.stream(at);
        if (!stream.ok()) return measured; // nothing of it can be read: nothing is counted
        struct stat st {};
        if (::fstat(stream.descriptor(), &st) != 0 || st.st_dev != values.volume.device || st.st_ino != values.inode)
            return std::nullopt;
        levels.push_back({std::move(stream), std::string(at.path)});
    }
    // Bounded as the entries are: one for each file of several links read.
    std::vector<Linked> linked;
    while (!levels.empty()) {
        Level& level = levels.back();
        // A folder that stops reading part way is passed over from there, as
        // one that can't be read at all is.
        const auto entry = level.stream.next();
        if (!entry) {
            levels.pop_back();
            continue;
        }
        if (measured.entries == entries) {
            measured.complete = false;
            break;
        }
        ++measured.entries;
        std::string path = level.path + "/" + entry->name;
        const Place child{path, level.stream.descriptor(), entry->name};
        const auto inside = files.values(child);
        if (!inside || inside->isSymbolicLink) continue;
        if (inside->volume != values.volume) {
            measured.hasMount = true;
            continue;
        }
        if (inside->isDirectory) {
            if (levels.size() >= measuredDepth) {
                measured.complete = false;
                break;
            }
            auto stream = files.stream(child);
            if (stream.ok()) levels.push_back({std::move(stream), std::move(path)});
            continue;
        }
        if (!inside->isRegularFile) continue;
        const int64_t room = inside->totalFileAllocatedSize.value_or(inside->fileSize.value_or(0));
        if (inside->linkCount <= 1) measured.size = saturatingAdd(measured.size, room);
        else linked.push_back({inside->volume.device, inside->inode, room, inside->linkCount});
    }
    std::sort(linked.begin(), linked.end(), [](const Linked& a, const Linked& b) {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    });
    for (std::size_t first = 0; first < linked.size();) {
        std::size_t next = first + 1;
        while (next < linked.size() && linked[next].device == linked[first].device &&
               linked[next].inode == linked[first].inode)
            ++next;
        // Links outside keep the file, and its room, where it is.
        if (static_cast<int64_t>(next - first) >= linked[first].links)
            measured.size = saturatingAdd(measured.size, linked[first].room);
        first = next;
    }
    return measured;
}

std::string unreachable(int error, std::string_view otherwise) {
    return std::string(error == ELOOP ? S::rPathChanged : otherwise);
}

namespace {

// Makes the folder `path` with exactly `mode`, or accepts one that is there as a
// real folder (never a link to one). The reason it could not be made, if any.
std::optional<std::string> makePrivateFolder(const fs::path& path, mode_t mode) {
    int error = 0;
    if (::mkdir(path.c_str(), mode) == 0) {
        if (::chmod(path.c_str(), mode) == 0) return std::nullopt; // whatever the umask took away
        error = errno;
    } else {
        error = errno;
        struct stat st {};
        if (error == EEXIST && ::lstat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return std::nullopt;
            error = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        }
    }
    return "The folder " + inQuotes(path.string()) + " couldn't be created: " + std::strerror(error) + ".";
}

} // namespace

std::optional<std::string> makeHoldingFolders(const fs::path& holding, const std::vector<fs::path>& below) {
    try {
        platform::createFolders(holding.parent_path(), 0755);
    } catch (const UserError& e) {
        return e.what();
    }
    if (auto failure = makePrivateFolder(holding, 0700)) return failure;
    for (const auto& folder : below)
        if (auto failure = makePrivateFolder(folder, 0700)) return failure;
    return std::nullopt;
}

std::string moveFailure(const std::string& name, std::string_view where, int error) {
    return inQuotes(name) + " couldn't be moved " + std::string(where) + ": " +
           (error == EXDEV ? std::string("it is on another volume") : std::string(std::strerror(error))) + ".";
}

std::optional<std::string> moveBack(const HeldFolder& from, const std::string& original,
                                    const platform::FileFacts& files) {
    const std::string name = lastComponent(original);
    const HeldFolder into = HeldFolder::parentOf(original);
    if (!into.ok()) return into.error() == ELOOP ? std::string(S::rPathChanged) : moveFailure(name, "back", into.error());
    if (files.values(into.place())) return std::string(S::rOccupied);
    // No replace: something that appears at the original meanwhile stays.
    if (int error = files.renameNoReplace(from.place(), into.place()); error != 0)
        return error == EEXIST ? std::string(S::rOccupied) : moveFailure(name, "back", error);
    return std::nullopt;
}

bool ActionStates::beginHold(const HoldingArea& area, const UUID& action) {
    std::lock_guard guard(lock_);
    Known& known = of(area);
    if (known.closed.contains(action)) return false;
    ++known.underWay[action];
    ++known.holdsBegun;
    return true;
}

void ActionStates::endHold(const HoldingArea& area, const UUID& action) {
    std::lock_guard guard(lock_);
    Known& known = of(area);
    auto at = known.underWay.find(action);
    if (at != known.underWay.end() && --at->second == 0) known.underWay.erase(at);
}

void ActionStates::beginPutBack(const HoldingArea& area, const UUID& action) {
    std::lock_guard guard(lock_);
    Known& known = of(area);
    ++known.puttingBack[action];
    ++known.putBacksBegun;
}

void ActionStates::endPutBack(const HoldingArea& area, const UUID& action) {
    {
        std::lock_guard guard(lock_);
        Known& known = of(area);
        auto at = known.puttingBack.find(action);
        if (at != known.puttingBack.end() && --at->second == 0) known.puttingBack.erase(at);
    }
    putBackEnded_.notify_all();
}

bool ActionStates::waitForPutBacks(std::unique_lock<std::mutex>& guard, Known& known, const UUID& action) {
    // A put back holds the area's lock for its moves alone, which a call
    // waits for at most lockWaitSeconds: twice that covers its wait and its moves.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(2 * HoldingArea::lockWaitSeconds));
    return putBackEnded_.wait_until(guard, until, [&] { return !known.puttingBack.contains(action); });
}

ActionStates::Known& ActionStates::of(const HoldingArea& area) {
    return known_[{area.holdingFolder().string(), area.caller}];
}

void ActionStates::close(Known& known, const UUID& action) {
    if (!known.closed.insert(action).second) return;
    known.closedOrder.push_back(action);
    // Bounded per user: one who asks of this many actions can only
    // ever reopen their own oldest.
    if (known.closedOrder.size() > HoldingArea::closedKept) {
        known.closed.erase(known.closedOrder.front());
        known.closedOrder.pop_front();
    }
}

ActionStates& actionStates() {
    static ActionStates states;
    return states;
}

HoldUnderWay::HoldUnderWay(const HoldingArea& area, const UUID& action)
    : area_(area), action_(action), registered_(actionStates().beginHold(area, action)) {}

HoldUnderWay::~HoldUnderWay() {
    if (registered_) actionStates().endHold(area_, action_);
}

PutBackUnderWay::PutBackUnderWay(const HoldingArea& area, const UUID& action) : area_(area), action_(action) {
    actionStates().beginPutBack(area, action);
}

PutBackUnderWay::~PutBackUnderWay() { actionStates().endPutBack(area_, action_); }

std::vector<HoldOutcome> stillMovingAnswer() {
    return {{std::string(), false, std::string(HoldingArea::stillMoving), std::nullopt}};
}

std::optional<HoldingArea::Manifest> readRecord(const fs::path& file) {
    int error = 0;
    // A record past its bound is taken as one that can't be read, and read
    // no further than that, whatever size its file claims.
    struct stat facts {};
    if (::lstat(file.c_str(), &facts) == 0 && facts.st_size > static_cast<off_t>(recordBytesMost)) return std::nullopt;
    auto text = platform::readRegularFile(file, false, error, recordBytesMost);
    if (!text) return std::nullopt;
    return HoldingArea::Manifest::fromJSON(*text);
}

std::optional<RecordPrint> recordPrint(const fs::path& file) {
    struct stat facts {};
    if (::lstat(file.c_str(), &facts) != 0) return std::nullopt;
    auto nanoseconds = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return RecordPrint{static_cast<uint64_t>(facts.st_dev), static_cast<uint64_t>(facts.st_ino),
                       static_cast<int64_t>(facts.st_size), nanoseconds(facts.st_mtim), nanoseconds(facts.st_ctim)};
}

std::optional<PrintedManifest> readPrintedManifest(const fs::path& actionFolder) {
    const fs::path file = actionFolder / HoldingArea::manifestName;
    for (int attempt = 0; attempt < 4; ++attempt) {
        PrintedManifest read{recordPrint(file), std::nullopt};
        if (read.print) read.manifest = readRecord(file);
        if (recordPrint(file) == read.print) return read;
    }
    return std::nullopt;
}

std::optional<HoldingArea::Manifest> readManifest(const fs::path& actionFolder) {
    return readRecord(actionFolder / HoldingArea::manifestName);
}

bool isCallers(const HoldingArea& area, const std::optional<HoldingArea::Manifest>& manifest) {
    return manifest && manifest->uid && *manifest->uid == static_cast<uint32_t>(area.caller);
}

namespace {

// The files this process is writing whole now, each with how many calls write it.
std::mutex writingLock;
std::map<std::string, int>& beingWritten() {
    static std::map<std::string, int> files;
    return files;
}

bool isBeingWritten(const fs::path& file) {
    std::lock_guard guard(writingLock);
    return beingWritten().contains(file.string());
}

// The ending a temporary name has past the name it becomes: "." and the six
// characters mkstemp puts in place of "XXXXXX".
bool hasTemporaryEnding(std::string_view name) {
    if (name.size() < 8 || name[name.size() - 7] != '.') return false;
    return std::all_of(name.end() - 6, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

} // namespace

void writeWhole(const fs::path& file, std::string_view text) {
    {
        std::lock_guard guard(writingLock);
        ++beingWritten()[file.string()];
    }
    struct Written {
        const fs::path& file;
        ~Written() {
            std::lock_guard guard(writingLock);
            auto at = beingWritten().find(file.string());
            if (at != beingWritten().end() && --at->second == 0) beingWritten().erase(at);
        }
    } written{file};
    platform::writeFileAtomically(file, text, 0600);
}

std::optional<Temporary> temporaryOf(std::string_view name, TemporaryKind::Place place) {
    if (!hasTemporaryEnding(name)) return std::nullopt;
    for (const TemporaryKind& kind : temporaryKinds) {
        if (kind.place != place || (kind.dotted && !name.starts_with('.'))) continue;
        const std::string_view becomes = kind.dotted ? name.substr(1, name.size() - 8) : name.substr(0, name.size() - 7);
        const bool matches = kind.match == TemporaryKind::Match::exactly ? becomes == kind.becomes
                             : kind.match == TemporaryKind::Match::start ? becomes.starts_with(kind.becomes)
                                                                         : becomes.ends_with(kind.becomes);
        if (matches) return Temporary{&kind, std::string(becomes)};
    }
    return std::nullopt;
}

namespace {

std::vector<std::string> sweep(const fs::path& folder, TemporaryKind::Place place, bool remove) {
    std::vector<std::string> swept;
    auto listing = platform::FileFacts::live().list(Place::at(folder.string()));
    for (std::size_t i = 0; listing.ok() && i < listing.size(); ++i) {
        const std::string name = listing.name(i);
        const auto temporary = temporaryOf(name, place);
        if (!temporary || isBeingWritten(folder / temporary->becomes)) continue;
        const std::string_view kind = temporary->kind->becomes;
        if ((kind == HoldingArea::putBackMark || kind == HoldingArea::announcedMark) &&
            !CallFile::leftBehind(folder, name, kind))
            continue;
        struct stat facts {};
        if (::fstatat(listing.descriptor(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode))
            continue;
        if (remove && ::unlinkat(listing.descriptor(), name.c_str(), 0) != 0) continue;
        swept.push_back((folder / name).string());
    }
    return swept;
}

std::vector<std::string> sweepHolding(const HoldingArea& area, bool remove) {
    const fs::path holding = area.holdingFolder();
    std::vector<std::string> swept = sweep(holding, TemporaryKind::Place::holdingFolder, remove);
    auto listing = area.files->list(Place::at(holding.string()));
    for (std::size_t i = 0; listing.ok() && i < listing.size(); ++i) {
        const std::string name = listing.name(i);
        if (!UUID::fromString(name)) continue;
        for (auto& each : sweep(holding / name, TemporaryKind::Place::actionFolder, remove))
            swept.push_back(std::move(each));
    }
    return swept;
}

} // namespace

std::vector<std::string> sweepTemporaries(const fs::path& folder, TemporaryKind::Place place) {
    return sweep(folder, place, true);
}

std::vector<std::string> sweepHoldingTemporaries(const HoldingArea& area) { return sweepHolding(area, true); }

bool temporariesLeft(const HoldingArea& area) { return !sweepHolding(area, false).empty(); }

std::optional<std::string> writeRecord(const fs::path& file, const HoldingArea::Manifest& manifest) {
    auto text = manifest.json();
    if (!text) return std::string("it could not be encoded");
    try {
        writeWhole(file, *text);
        return std::nullopt;
    } catch (const UserError& e) {
        return std::string(e.what());
    }
}

fs::path backRecordOf(const fs::path& actionFolder) {
    return actionFolder.parent_path() / (std::string(backMark) + actionFolder.filename().string());
}

namespace {

// A time an action's folder notes in a file of its own, in seconds since 2001.
std::optional<Date> notedTime(const fs::path& action, std::string_view name) {
    platform::Descriptor fd(::open((action / name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    char text[64] = {};
    if (!fd.ok() || ::read(fd.get(), text, sizeof text - 1) <= 0) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end == text || !std::isfinite(seconds)) return std::nullopt;
    return Date{seconds};
}

} // namespace

std::optional<Date> putBackAskedAt(const fs::path& action) { return notedTime(action, HoldingArea::putBackAskedName); }

std::optional<Date> unreadableDraftAt(const fs::path& action) {
    return notedTime(action, HoldingArea::unreadableDraftName);
}

namespace {

// The index folder of a place <action>/<index>/<name>, when it is one a hold makes.
std::optional<std::string> indexOfPlace(const std::string& held) {
    std::string index = fs::path(held).parent_path().filename().string();
    if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return index;
}

constexpr std::size_t triedBytesMost = std::size_t{10} << 20;

// The index folders the action's record of tries names.
std::set<std::string> triedIndexes(const fs::path& action) {
    std::set<std::string> indexes;
    platform::Descriptor fd(
        ::open((action / HoldingArea::putBackTriedName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat facts {};
    if (!fd.ok() || ::fstat(fd.get(), &facts) != 0 || facts.st_size > static_cast<off_t>(triedBytesMost)) return indexes;
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
        // A line for each index folder of the action, of 9 digits at most:
        // one past a million of them is no record of ours, and is passed over
        // as one of an earlier version is (every first try still the item's).
        if (text.size() > triedBytesMost) return {};
    }
    for (std::size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        indexes.insert(text.substr(from, end - from));
    return indexes;
}

bool writeTried(const fs::path& action, const std::set<std::string>& indexes) {
    std::string text;
    for (const auto& index : indexes) text += index + "\n";
    try {
        writeWhole(action / HoldingArea::putBackTriedName, text);
        return true;
    } catch (const UserError&) {
        // The folder went meanwhile (everything came back, or it was emptied).
        return false;
    }
}

} // namespace

} // namespace holding

std::set<std::string> HoldingArea::triedOf(const std::filesystem::path& action, const Manifest& manifest) {
    std::set<std::string> tried;
    const auto indexes = holding::triedIndexes(action);
    if (indexes.empty()) return tried;
    for (const auto& entry : manifest.items)
        if (const auto index = holding::indexOfPlace(entry.held); index && indexes.contains(*index))
            tried.insert(entry.held);
    return tried;
}

std::vector<std::string> HoldingArea::noteTried(const std::filesystem::path& action,
                                                const std::vector<std::string>& places) {
    auto indexes = holding::triedIndexes(action);
    std::vector<std::string> noted;
    for (const auto& place : places)
        if (const auto index = holding::indexOfPlace(place); index && indexes.insert(*index).second)
            noted.push_back(place);
    if (noted.empty() || !holding::writeTried(action, indexes)) return {};
    return noted;
}

void HoldingArea::untried(const std::filesystem::path& action, const std::vector<std::string>& places) {
    auto indexes = holding::triedIndexes(action);
    std::size_t taken = 0;
    for (const auto& place : places)
        if (const auto index = holding::indexOfPlace(place)) taken += indexes.erase(*index);
    if (taken > 0) holding::writeTried(action, indexes);
}

namespace holding {

std::optional<HoldingArea::Manifest> withCameBack(std::optional<HoldingArea::Manifest> kept,
                                                  const HoldingArea::Manifest& record, Date now) {
    bool added = false;
    for (const auto& entry : record.items) {
        if (!entry.back) continue;
        if (!kept) kept = HoldingArea::Manifest{now, {}, record.uid, record.action};
        std::erase_if(kept->items, [&](const auto& earlier) { return earlier.original == entry.original; });
        kept->items.push_back(entry);
        added = true;
    }
    if (added) {
        kept->uid = record.uid;
        if (record.action) kept->action = record.action;
    }
    return kept;
}

namespace {

using Key = std::array<uint8_t, 32>;

// The area's key: read from the file beside the holding folder, or made there
// once (written whole under a name of its own, then linked into place, so a
// call at the same time reads either none or all of it). Only a regular file
// of the service's own, closed to everyone else, is taken.
// `error`, when given, is set to the error of a read that failed (0 when
// what was read is no key).
std::optional<Key> readKey(const fs::path& file, int* error = nullptr) {
    auto failed = [&] {
        if (error) *error = errno;
        return std::nullopt;
    };
    if (error) *error = 0;
    platform::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat facts {};
    if (!fd.ok() || ::fstat(fd.get(), &facts) != 0) return failed();
    if (!S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid() || (facts.st_mode & 077) != 0 ||
        facts.st_size != static_cast<off_t>(sizeof(Key)))
        return std::nullopt;
    Key key{};
    const ssize_t n = ::pread(fd.get(), key.data(), key.size(), 0);
    if (n < 0) return failed();
    if (n != static_cast<ssize_t>(key.size())) return std::nullopt;
    return key;
}

std::optional<Key> makeKey(const fs::path& file) {
    Key key{};
    for (std::size_t got = 0; got < key.size();) {
        const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    std::string draft = file.string() + ".XXXXXX";
    platform::Descriptor fd(::mkostemp(draft.data(), O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                         ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(fd.get()) == 0;
    const bool linked = written && ::link(draft.c_str(), file.c_str()) == 0;
    ::unlink(draft.c_str());
    if (!linked) return readKey(file); // another call made it first
    // The key's name must outlast a crash as surely as the folders it names:
    // without it they are found only by their records.
    const platform::Descriptor folder(platform::openFolderNoFollow(file.parent_path().string()));
    if (folder.ok()) {
        const platform::Descriptor readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (readable.ok()) (void)::fsync(readable.get());
    }
    return key;
}

// The keys this process has read or made, by the key file's path.
std::mutex keysLock;
std::map<std::string, Key>& knownKeys() {
    static std::map<std::string, Key> known;
    return known;
}

fs::path keyFileOf(const fs::path& holding) {
    fs::path file = holding;
    file += HoldingArea::keySuffix;
    return file;
}

std::optional<Key> keyOf(const fs::path& holding) {
    const fs::path file = keyFileOf(holding);
    std::lock_guard guard(keysLock);
    auto& known = knownKeys();
    if (auto at = known.find(file.string()); at != known.end()) return at->second;
    std::optional<Key> key = readKey(file);
    if (!key) {
        try {
            platform::createFolders(holding.parent_path(), 0755);
        } catch (const UserError&) {
            return std::nullopt;
        }
        key = makeKey(file);
    }
    if (key) known.emplace(file.string(), *key);
    return key;
}

// An identifier's upper-case text made from a digest: version 8, a rule of our own.
std::string uuidTextOf(const std::string& text) {
    const auto digest = platform::sha256Of(text);
    UUID made;
    std::copy_n(digest.begin(), made.bytes.size(), made.bytes.begin());
    made.bytes[6] = static_cast<uint8_t>((made.bytes[6] & 0x0F) | 0x80);
    made.bytes[8] = static_cast<uint8_t>((made.bytes[8] & 0x3F) | 0x80);
    return made.uuidString();
}

} // namespace

std::vector<fs::path> candidateFolders(const HoldingArea& area, const UUID& action) {
    std::vector<fs::path> folders;
    if (auto own = area.actionFolder(action); !own.empty()) folders.push_back(own);
    const fs::path holding = area.holdingFolder();
    folders.push_back(holding / action.uuidString());
    folders.push_back(holding / uuidTextOf("holding " + std::to_string(area.caller) + " " + action.uuidString()));
    return folders;
}

namespace {

// The actions in a holding folder whose folder is not the one the key this
// process has names, by their records' user and identifier: folders named by
// a key the area had before. Read once a process (and again once the key is
// renewed): every folder made since is named by the key in use.
struct RecordIndex {
    std::map<std::pair<uint32_t, std::string>, std::string> folders; // (user, ACTION) -> folder name
};
std::mutex indexesLock;
std::map<std::string, RecordIndex>& recordIndexes() {
    static std::map<std::string, RecordIndex> indexes;
    return indexes;
}

// Absent when the holding folder couldn't be listed: then nothing is known,
// and the next look lists it again.
std::optional<RecordIndex> readRecordIndex(const HoldingArea& area) {
    RecordIndex index;
    const fs::path holding = area.holdingFolder();
    auto listing = area.files->list(Place::at(holding.string()));
    if (!listing.ok()) return std::nullopt;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string name = listing.name(i);
        const bool back = name.starts_with(backMark);
        const std::string folder = back ? name.substr(backMark.size()) : name;
        if (!UUID::fromString(folder)) continue;
        auto record = back ? readRecord(holding / name) : readManifest(holding / name);
        if (!record || !record->uid || !record->action) continue;
        const auto id = UUID::fromString(*record->action);
        if (!id) continue;
        const HoldingArea owners(area.root, area.layout, *area.files, static_cast<uid_t>(*record->uid));
        if (owners.actionFolder(*id).filename() == folder) continue;
        index.folders.try_emplace({*record->uid, id->uuidString()}, folder);
    }
    return index;
}

std::optional<OwnAction> ownActionIn(const HoldingArea& area, const fs::path& folder) {
    OwnAction own{folder, readManifest(folder), readRecord(backRecordOf(folder))};
    if (!isCallers(area, own.manifest)) own.manifest.reset();
    if (!isCallers(area, own.back)) own.back.reset();
    if (own.manifest || own.back) return own;
    return std::nullopt;
}

} // namespace

std::optional<OwnAction> ownAction(const HoldingArea& area, const UUID& action) {
    for (const fs::path& folder : candidateFolders(area, action))
        if (auto own = ownActionIn(area, folder)) return own;
    const fs::path holding = area.holdingFolder();
    std::string named;
    {
        std::lock_guard guard(indexesLock);
        auto& indexes = recordIndexes();
        auto at = indexes.find(holding.string());
        if (at == indexes.end()) {
            auto read = readRecordIndex(area);
            if (!read) return std::nullopt;
            at = indexes.emplace(holding.string(), std::move(*read)).first;
        }
        auto found = at->second.folders.find({static_cast<uint32_t>(area.caller), action.uuidString()});
        if (found == at->second.folders.end()) return std::nullopt;
        named = found->second;
    }
    return ownActionIn(area, holding / named);
}

HoldOutcome alreadyBack(const HoldingArea::Manifest::Entry& entry) {
    return {entry.original, false, std::string(S::rAlreadyPutBack), std::nullopt};
}

namespace {

// Who holds each holding area's lock in this process: the user its call acts
// for (absent for the service's own), by holding folder.
std::mutex lockHoldersLock;
std::map<std::string, std::optional<uid_t>>& lockHolders() {
    static std::map<std::string, std::optional<uid_t>> holders;
    return holders;
}

} // namespace

HoldingLock::HoldingLock(const fs::path& holding, double waitSeconds, std::optional<uid_t> by)
    : holding_(holding.string()) {
    // Beside the holding folder, not in it: the folder holds actions only.
    fs::path file = holding;
    file += HoldingArea::lockSuffix;
    platform::Descriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.ok()) {
        failure_ = "The holding area couldn't be locked: " + std::string(std::strerror(errno)) + ".";
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(waitSeconds));
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            std::lock_guard guard(lockHoldersLock);
            lockHolders()[holding_] = by;
            fd_ = std::move(fd);
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            failure_ = "The holding area couldn't be locked: " + std::string(std::strerror(errno)) + ".";
            return;
        }
        if (Clock::now() >= until) {
            failure_ = std::string(HoldingArea::busy);
            std::lock_guard guard(lockHoldersLock);
            const auto holder = lockHolders().find(holding_);
            keptByCaller_ = by && holder != lockHolders().end() && holder->second == by;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

HoldingLock::~HoldingLock() {
    if (!fd_.ok()) return;
    std::lock_guard guard(lockHoldersLock);
    lockHolders().erase(holding_);
}

namespace {

// Whether `folder` is a real folder (not a link) of this process's user that
// no one else may write to. With `closed` the folder is closed to everyone
// else as well (made so when it is merely readable).
bool isOwnFolder(const fs::path& folder, bool closed) {
    platform::Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    return !closed || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 || ::fchmod(fd.get(), st.st_mode & 07700) == 0;
}

} // namespace

bool isTrustedHolding(const fs::path& holding) {
    return isOwnFolder(holding.parent_path(), false) && isOwnFolder(holding, true);
}

bool liesInAction(const std::string& held, const fs::path& action) {
    const std::string prefix = action.string() + "/";
    if (!std::string_view(held).starts_with(prefix) || standardizedText(held) != held) return false;
    std::string_view rest = std::string_view(held).substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    std::string_view index = rest.substr(0, slash), name = rest.substr(slash + 1);
    return index.find_first_not_of("0123456789") == std::string_view::npos && !name.empty() && name != "." &&
           name != ".." && name.find('/') == std::string_view::npos;
}

std::size_t nextIndex(const fs::path& action, const platform::FileFacts& files) {
    auto listing = files.list(Place::at(action.string()));
    if (!listing.ok()) return 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        std::string_view name = listing.name(i);
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        next = std::max<std::size_t>(next, std::stoul(std::string(name)) + 1);
    }
    return next;
}

std::optional<platform::VolumeIdentity> holdingVolume(const HoldingArea& area) {
    // Folders not made yet will be made on the volume of the nearest one that is.
    for (fs::path folder = area.holdingFolder();; folder = folder.parent_path()) {
        const std::string text = folder.string();
        if (auto values = area.files->values(Place::at(text)); values && values->isDirectory) return values->volume;
        if (folder == folder.parent_path() || folder.empty()) return std::nullopt;
    }
}

bool removeAction(const fs::path& folder, const platform::FileFacts& files) {
    try {
        // Only the folders read now are entered: one swapped in while the
        // tree goes is left whole.
        platform::FolderObjects scanned;
        platform::itemPrint(folder, true, files, &scanned);
        platform::removeTree(folder, files, {}, &scanned);
        return true;
    } catch (const UserError&) {
        return false;
    }
}

} // namespace holding

// ---- The area's own places

std::filesystem::path HoldingArea::actionFolder(const UUID& actionID) const {
    const auto key = holding::keyOf(holdingFolder());
    if (!key) return {};
    std::string text(key->begin(), key->end());
    text += " holding " + std::to_string(caller) + " " + actionID.uuidString();
    return holdingFolder() / holding::uuidTextOf(text);
}

std::optional<std::string> HoldingArea::renewKeyAtStart() const {
    namespace fs = std::filesystem;
    const fs::path holding = holdingFolder();
    const fs::path file = holding::keyFileOf(holding);
    {
        std::lock_guard guard(holding::keysLock);
        holding::knownKeys().erase(file.string());
        // A key being made is written under a name of its own first, under
        // this lock: what one cut short left goes.
        (void)holding::sweepTemporaries(holding.parent_path(), holding::TemporaryKind::Place::besideHolding);
    }
    {
        std::lock_guard guard(holding::indexesLock);
        holding::recordIndexes().erase(holding.string());
    }
    // Without a holding folder there is nothing to say of a missing key (a
    // new area's is made when first needed), but one that is there and can't
    // be used is said all the same.
    const bool noArea = !platform::somethingAt(holding.string());
    // What is wrong with the key there, if anything.
    std::string wrong;
    bool missing = false;
    struct stat facts {};
    // A key that is sound but can't be read for a moment (an input error, no
    // descriptor left) is left as it is: replacing it would lose the names
    // of every action held.
    auto unreadableNow = [&](int error) {
        return "the holding area's key " + file.string() + " couldn't be read (" + std::strerror(error) +
               "); it was left as it is";
    };
    if (::lstat(file.c_str(), &facts) != 0) {
        if (errno != ENOENT) return unreadableNow(errno);
        if (noArea) return std::nullopt;
        missing = true;
        wrong = "it was missing";
    } else if (S_ISLNK(facts.st_mode)) {
        wrong = "it was a link";
    } else if (!S_ISREG(facts.st_mode)) {
        wrong = "it was not a file";
    } else if (facts.st_uid != ::geteuid()) {
        wrong = "it belonged to user " + std::to_string(facts.st_uid);
    } else if ((facts.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.st_mode & 07777));
        wrong = std::string("others could read it (mode ") + mode + ")";
    } else if (facts.st_size != 32) {
        wrong = "it held " + std::to_string(facts.st_size) + (facts.st_size == 1 ? " byte" : " bytes") +
                " in place of 32";
    } else {
        int error = 0;
        if (holding::readKey(file, &error)) return std::nullopt;
        // It has the shape of a key: only a failed read kept it from being one.
        if (error != 0) return unreadableNow(error);
        wrong = "it changed while it was read";
    }
    // Held actions named by the key that is gone are found by their records;
    // saying how many tells the administrator nothing was lost.
    std::size_t actions = 0;
    auto listing = files->list(platform::Place::at(holding.string()));
    for (std::size_t i = 0; listing.ok() && i < listing.size(); ++i)
        if (UUID::fromString(listing.name(i))) ++actions;
    if (missing && actions == 0) {
        (void)actionFolder(UUID()); // a new area: its key is made now, and nothing needs saying
        return std::nullopt;
    }
    std::string said = "the holding area's key " + file.string() + " couldn't be used: " + wrong;
    if (!missing && ::unlink(file.c_str()) != 0) {
        fs::path aside = file;
        aside += ".unusable";
        if (::rename(file.c_str(), aside.c_str()) != 0)
            return said + "; it couldn't be taken away (" + std::strerror(errno) + "), so nothing can be held";
        said += "; it was moved to " + aside.string();
    }
    if (actionFolder(UUID()).empty()) return said + "; a new one couldn't be made, so nothing can be held";
    return said + "; a new one was made, and " + std::to_string(actions) +
           (actions == 1 ? " action held before is found by its record" : " actions held before are found by their records");
}

int64_t HoldingArea::heldSize() const {
    const std::filesystem::path holding = holdingFolder();
    if (!platform::somethingAt(holding.string())) return 0;
    int64_t size = FileWalker::treeToEnd(holding, *files).allocated;
    // The records of what came back hold nothing: an area whose every item
    // was put back holds nothing either.
    auto listing = files->list(platform::Place::at(holding.string()));
    for (std::size_t i = 0; listing.ok() && i < listing.size(); ++i) {
        const std::string_view name = listing.name(i);
        if (!name.starts_with(holding::backMark)) continue;
        struct stat facts {};
        if (::fstatat(listing.descriptor(), listing.name(i), &facts, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(facts.st_mode))
            size -= int64_t{facts.st_blocks} * 512;
    }
    return std::max<int64_t>(0, size);
}

// ---- The manifest

std::optional<std::string> HoldingArea::Manifest::json() const {
    try {
        recordjson::Object document = recordjson::Object::object();
        recordjson::putDate(document, "created", created);
        recordjson::Object list = recordjson::Object::array();
        for (const auto& entry : items) {
            recordjson::Object e = recordjson::Object::object();
            e["original"] = entry.original;
            e["held"] = entry.held;
            e["size"] = entry.size;
            if (entry.back) e["back"] = true;
            if (entry.heldAt) recordjson::putDate(e, "heldAt", *entry.heldAt);
            recordjson::putOptional(e, "device", entry.device);
            recordjson::putOptional(e, "inode", entry.inode);
            list.push_back(std::move(e));
        }
        document["items"] = std::move(list);
        if (uid) document["uid"] = *uid;
        if (action) document["action"] = *action;
        recordjson::putOptional(document, "draftedFrom", draftedFrom);
        recordjson::putOptional(document, "announcedBy", announcedBy);
        return recordjson::toText(document);
    } catch (const recordjson::NotEncodable&) {
        return std::nullopt;
    }
}

std::optional<HoldingArea::Manifest> HoldingArea::Manifest::fromJSON(std::string_view text) {
    auto document = recordjson::parse(text);
    Manifest manifest;
    if (!document || !document->is_object() || !recordjson::read(*document, "created", manifest.created))
        return std::nullopt;
    std::optional<int64_t> uid;
    if (!recordjson::readOptional(*document, "uid", uid)) return std::nullopt;
    if (uid) {
        // (uid_t)-1 is "no user" to the system calls.
        if (*uid < 0 || *uid >= int64_t{UINT32_MAX}) return std::nullopt;
        manifest.uid = static_cast<uint32_t>(*uid);
    }
    if (!recordjson::readOptional(*document, "action", manifest.action) ||
        (manifest.action && !UUID::fromString(*manifest.action)))
        return std::nullopt;
    if (!recordjson::readOptional(*document, "draftedFrom", manifest.draftedFrom) ||
        (manifest.draftedFrom && *manifest.draftedFrom < 0))
        return std::nullopt;
    // A name in the holding folder, never a path.
    if (!recordjson::readOptional(*document, "announcedBy", manifest.announcedBy) ||
        (manifest.announcedBy && (!manifest.announcedBy->starts_with(announcedMark) ||
                                  manifest.announcedBy->find('/') != std::string::npos)))
        return std::nullopt;
    auto items = document->find("items");
    if (items == document->end() || !items->is_array()) return std::nullopt;
    for (const auto& element : *items) {
        Entry entry;
        std::optional<bool> back;
        if (!element.is_object() || !recordjson::read(element, "original", entry.original) ||
            !recordjson::readOptional(element, "back", back) ||
            !recordjson::read(element, "held", entry.held) || !recordjson::read(element, "size", entry.size) ||
            entry.original.find('\0') != std::string::npos || entry.held.find('\0') != std::string::npos)
            return std::nullopt;
        entry.back = back.value_or(false);
        if (!recordjson::readOptional(element, "heldAt", entry.heldAt) ||
            !recordjson::readOptional(element, "device", entry.device) ||
            !recordjson::readOptional(element, "inode", entry.inode))
            return std::nullopt;
        // Of an earlier version: held at the last hold into the action, or before.
        if (!entry.heldAt) entry.heldAt = manifest.created;
        manifest.items.push_back(std::move(entry));
    }
    return manifest;
}

} // namespace orvo

#include "OrvoHelper/SystemJunk.hpp"

#include "OrvoCore/HelperProtocol/RecordJson.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/NumberText.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileDigest.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/HeldFolder.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <variant>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using platform::HeldFolder;
using platform::inQuotes;
using platform::Place;
using platform::somethingAt;

// "." and ".." dropped and no trailing "/"; links are not resolved and a
// relative path stays relative.
std::string standardizedText(const fs::path& path) {
    std::string s = path.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The root's standard form as the prefix of the places under it: "/" becomes "".
std::string rootPrefix(const fs::path& root) {
    std::string s = standardizedText(root);
    return s == "/" ? std::string() : s;
}

std::string lastComponent(const std::string& standardized) {
    auto slash = standardized.rfind('/');
    return slash == std::string::npos ? standardized : standardized.substr(slash + 1);
}

// Whether a name is passed over wherever it is: a skipped prefix, or, at the
// folder's top level, a skipped name.
bool skipped(const HelperLayout::Folder& folder, std::string_view name, bool top) {
    for (const auto& prefix : folder.skippedPrefixes)
        if (name.starts_with(prefix)) return true;
    if (top)
        for (const auto& skippedName : folder.skippedNames)
            if (name == skippedName) return true;
    return false;
}

bool qualifies(const HelperLayout::Folder& folder, std::string_view name, bool top = true) {
    if (skipped(folder, name, top)) return false;
    return !folder.rotatedLogsOnly || SystemJunkCatalog::isRotatedLog(name);
}

// Whether `relative` (components below the folder, at least two) names an
// entry a descending folder lists: no folder on the way skipped or itself
// listed, within the depth, and the last name qualifying.
bool qualifiesBelow(const HelperLayout::Folder& folder, std::string_view relative) {
    if (!folder.descends) return false;
    int depth = 0;
    bool top = true;
    for (;;) {
        const auto slash = relative.find('/');
        const std::string_view name = relative.substr(0, slash);
        if (name.empty()) return false;
        if (slash == std::string_view::npos) return qualifies(folder, name, top);
        if (skipped(folder, name, top) || qualifies(folder, name, top) || ++depth > HelperLayout::Folder::maxDepth)
            return false;
        relative.remove_prefix(slash + 1);
        top = false;
    }
}

// The size the list and the hold checks measure: a folder's whole tree, else the
// file's allocated bytes, else its length. A folder is listed from the folder
// `at` names it in (a descriptor held open) and walked through that listing's
// descriptor, so that no path is resolved again; absent when the folder listed
// there is no longer the one `values` were read of.
std::optional<int64_t> sizeOf(const Place& at, const ResourceValues& values, const platform::FileFacts& files,
                              bool* hasMount = nullptr) {
    if (!values.isDirectory) return values.totalFileAllocatedSize.value_or(values.fileSize.value_or(0));
    auto listing = files.list(at);
    if (listing.ok()) {
        struct stat st {};
        if (::fstat(listing.descriptor(), &st) != 0 || st.st_dev != values.volume.device || st.st_ino != values.inode)
            return std::nullopt;
    }
    auto tree = FileWalker::treeToEnd(std::string(at.path), std::move(listing), values.volume, files);
    if (hasMount) *hasMount = tree.hasMount;
    return tree.allocated;
}

// Why the folder holding a place could not be opened without following a
// link: a link on the way has its own reason, everything else `otherwise`.
std::string unreachable(int error, std::string_view otherwise) {
    return std::string(error == ELOOP ? S::rPathChanged : otherwise);
}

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

// Makes the folders from the holding folder down to `folder` (below it), each
// 0700; the holding folder's own parents are made with the usual 0755.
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

// Moves a held item (in `from`, opened from its record) back to `original` (standard
// form): the folder that is to hold it is opened without following a link, the
// place checked free in it and the item renamed into that same folder, never
// replacing anything. The reason it was not moved, if any.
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

// What this process knows of each user's actions beyond their manifests: the
// holds under way, from before they measure until their manifest is written
// (a put back or a question can't yet tell what such an action holds), and the
// actions it answered as holding nothing. Such an answer is kept true: a hold
// of that action by that user not yet begun (its frame still unread on another
// connection) is refused when it comes. A hold registering, a question finding
// its answer and the closing that answer brings all happen under one lock, so
// no hold registers between "nothing held" and the closing. Everything is kept
// per holding folder and per user: another user's calls under the same
// identifier never make an action under way, nor close it, for its owner.
class ActionStates {
public:
    enum class Asked { underWay, nothing, found };

    // Registers a hold of the action; false when the action was closed for the
    // user, and the hold must move nothing.
    bool beginHold(const HoldingArea& area, const UUID& action) {
        std::lock_guard guard(lock_);
        Known& known = of(area);
        if (known.closed.contains(action)) return false;
        ++known.underWay[action];
        return true;
    }
    void endHold(const HoldingArea& area, const UUID& action) {
        std::lock_guard guard(lock_);
        Known& known = of(area);
        auto at = known.underWay.find(action);
        if (at != known.underWay.end() && --at->second == 0) known.underWay.erase(at);
    }
    // Unless a hold of the user's is under way, runs `look`, which tells
    // whether anything of the action is the user's and held; when nothing is,
    // the action is closed for the user before any hold can register.
    template <class Look>
    Asked ask(const HoldingArea& area, const UUID& action, Look&& look) {
        std::lock_guard guard(lock_);
        Known& known = of(area);
        if (known.underWay.contains(action)) return Asked::underWay;
        if (look()) return Asked::found;
        if (known.closed.insert(action).second) {
            known.closedOrder.push_back(action);
            // Bounded per user: one who asks of this many actions can only
            // ever reopen their own oldest.
            if (known.closedOrder.size() > HoldingArea::closedKept) {
                known.closed.erase(known.closedOrder.front());
                known.closedOrder.pop_front();
            }
        }
        return Asked::nothing;
    }

private:
    struct Known {
        std::map<UUID, int> underWay; // holds of the action under way now
        std::set<UUID> closed;
        std::deque<UUID> closedOrder; // oldest first
    };
    Known& of(const HoldingArea& area) { return known_[{area.holdingFolder().string(), area.caller}]; }

    std::mutex lock_;
    std::map<std::pair<std::string, uid_t>, Known> known_;
};
ActionStates& actionStates() {
    static ActionStates states;
    return states;
}
// A hold registered while the value lives.
class HoldUnderWay {
public:
    HoldUnderWay(const HoldingArea& area, const UUID& action)
        : area_(area), action_(action), registered_(actionStates().beginHold(area, action)) {}
    ~HoldUnderWay() {
        if (registered_) actionStates().endHold(area_, action_);
    }
    HoldUnderWay(const HoldUnderWay&) = delete;
    HoldUnderWay& operator=(const HoldUnderWay&) = delete;
    bool registered() const { return registered_; }

private:
    const HoldingArea& area_;
    UUID action_;
    bool registered_;
};
std::vector<HoldOutcome> stillMovingAnswer() {
    return {{std::string(), false, std::string(HoldingArea::stillMoving), std::nullopt}};
}

std::optional<HoldingArea::Manifest> readManifest(const fs::path& actionFolder) {
    int error = 0;
    auto text = platform::readRegularFile(actionFolder / HoldingArea::manifestName, false, error);
    if (!text) return std::nullopt;
    return HoldingArea::Manifest::fromJSON(*text);
}

bool isCallers(const HoldingArea& area, const std::optional<HoldingArea::Manifest>& manifest) {
    return manifest && manifest->uid && *manifest->uid == static_cast<uint32_t>(area.caller);
}

// The folder of the caller's action under an identifier whose own folder
// another user's hold took first: named by an identifier derived from the
// caller's and theirs, so that the two actions neither join nor meet, and
// nothing the caller sees tells that the other exists.
fs::path separateFolder(const HoldingArea& area, const UUID& action) {
    const auto digest =
        platform::sha256Of("holding " + std::to_string(area.caller) + " " + action.uuidString());
    UUID separate;
    std::copy_n(digest.begin(), separate.bytes.size(), separate.bytes.begin());
    separate.bytes[6] = static_cast<uint8_t>((separate.bytes[6] & 0x0F) | 0x80); // version 8: a rule of our own
    separate.bytes[8] = static_cast<uint8_t>((separate.bytes[8] & 0x3F) | 0x80);
    return area.actionFolder(separate);
}

// The caller's own action of an identifier: its folder and manifest.
struct OwnAction {
    fs::path folder;
    HoldingArea::Manifest manifest;
};
std::optional<OwnAction> ownAction(const HoldingArea& area, const UUID& action) {
    for (const fs::path& folder : {area.actionFolder(action), separateFolder(area, action)})
        if (auto manifest = readManifest(folder); isCallers(area, manifest)) return OwnAction{folder, *manifest};
    return std::nullopt;
}

// An exclusive lock on the holding area's lock file (made when missing), held
// while the value lives; an invalid descriptor when the file can't be opened or
// made, or when another call keeps it longer than `waitSeconds` (errno
// EWOULDBLOCK). Holding, putting back and emptying each take it, so an
// emptying never finds an action half made (items moved, its manifest not yet
// written) and two holds under one identifier never write its manifest over
// each other. Nothing slow happens under it, so the wait is short.
platform::Descriptor lockedHolding(const fs::path& holding, double waitSeconds) {
    // Beside the holding folder, not in it: the folder holds actions only.
    fs::path file = holding;
    file += HoldingArea::lockSuffix;
    platform::Descriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.ok()) return fd;
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(waitSeconds));
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) return platform::Descriptor();
        if (Clock::now() >= until) {
            errno = EWOULDBLOCK;
            return platform::Descriptor();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Why lockedHolding gave no lock, as the answer of the call that wanted it.
std::string lockFailure() {
    const int error = errno;
    if (error == EWOULDBLOCK) return std::string(HoldingArea::busy);
    return "The holding area couldn't be locked: " + std::string(std::strerror(error)) + ".";
}

// Whether `folder` is a real folder (not a link) of this process's user that
// no one else may write to: what the holding area and its parent must be
// before root moves anything by paths through them. With `closed` the folder
// is closed to everyone else as well (made so when it is merely readable).
bool isOwnFolder(const fs::path& folder, bool closed) {
    platform::Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    return !closed || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 || ::fchmod(fd.get(), st.st_mode & 07700) == 0;
}

bool isTrustedHolding(const fs::path& holding) {
    return isOwnFolder(holding.parent_path(), false) && isOwnFolder(holding, true);
}

// Whether `held` is exactly <action>/<index>/<name>, in standard form: the only
// place a hold ever puts an item, so a record naming any other (a system file,
// a place through "..") was not written by a hold.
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

// The first index folder number above every number already used in `action`
// (0 for a new action), so that items added to an action never meet earlier ones.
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

// Removes an action folder without following any link inside it.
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

} // namespace

// ---- The catalog

bool SystemJunkCatalog::isRotatedLog(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (std::string_view suffix : {".gz", ".bz2", ".old"})
        if (std::string_view(lower).ends_with(suffix)) return true;
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && numbertext::consistsOfNumberCharacters(name.substr(dot + 1));
}

std::optional<std::string_view> SystemJunkCatalog::category(const fs::path& item, const fs::path& root,
                                                            const HelperLayout& layout) {
    const std::string base = rootPrefix(root);
    const std::string path = standardizedText(item);
    for (const auto& folder : layout.scanned) {
        const std::string prefix = base + "/" + folder.path + "/";
        if (!path.starts_with(prefix)) continue;
        std::string_view name = std::string_view(path).substr(prefix.size());
        if (name.empty()) continue;
        if (name.find('/') != std::string_view::npos) {
            if (!folder.descends) continue;
            if (!qualifiesBelow(folder, name)) return std::nullopt;
            return folder.category;
        }
        if (!qualifies(folder, name)) return std::nullopt;
        return folder.category;
    }
    return std::nullopt;
}

std::vector<SystemJunkItem> SystemJunkCatalog::scan(const fs::path& root, const HelperLayout& layout,
                                                    const platform::FileFacts& files) {
    const std::string base = rootPrefix(root);
    std::vector<SystemJunkItem> items;
    // Lists one folder's qualifying entries, and searches the others below it
    // when the folder descends.
    // A folder below a listed one is listed through the descriptor of the
    // folder holding it, so that a link swapped in above it meanwhile leads
    // the listing nowhere else.
    auto list = [&](auto& self, const HelperLayout::Folder& folder, const Place& at, int depth) -> void {
        const bool top = depth == 0;
        const std::string folderPath(at.path);
        auto listing = files.list(at);
        if (!listing.ok()) return;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const char* name = listing.name(i);
            const bool listed = qualifies(folder, name, top);
            if (!listed && (!folder.descends || depth >= HelperLayout::Folder::maxDepth || skipped(folder, name, top)))
                continue;
            std::string path = folderPath + "/" + name;
            if (!platform::isValidUTF8(path)) continue;
            const Place child{path, listing.descriptor(), name};
            auto values = files.values(child);
            if (!values || values->isSymbolicLink) continue;
            if (!listed) {
                if (values->isDirectory) self(self, folder, child, depth + 1);
                continue;
            }
            auto size = sizeOf(child, *values, files);
            if (!size || *size <= 0) continue;
            items.push_back({std::move(path), values->isDirectory, *size, values->contentModificationDate,
                             std::string(folder.category)});
        }
    };
    for (const auto& folder : layout.scanned) {
        const std::string top = base + "/" + folder.path;
        list(list, folder, Place::at(top), 0);
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
    return items;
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
            list.push_back(std::move(e));
        }
        document["items"] = std::move(list);
        if (uid) document["uid"] = *uid;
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
    auto items = document->find("items");
    if (items == document->end() || !items->is_array()) return std::nullopt;
    for (const auto& element : *items) {
        Entry entry;
        if (!element.is_object() || !recordjson::read(element, "original", entry.original) ||
            !recordjson::read(element, "held", entry.held) || !recordjson::read(element, "size", entry.size) ||
            entry.original.find('\0') != std::string::npos || entry.held.find('\0') != std::string::npos)
            return std::nullopt;
        manifest.items.push_back(std::move(entry));
    }
    return manifest;
}

// ---- The holding area

namespace {

// One request of a hold that passed its checks: the item it names, as measured
// before the lock.
struct Checked {
    std::size_t outcome; // its place among the outcomes and the requests
    std::string item;    // standardized
    int64_t size;
    platform::VolumeIdentity volume;
    uint64_t inode;
    uint64_t folderDevice, folderInode; // the folder that holds it
};

// What a path is found to be, whichever request names it.
struct Found {
    std::optional<std::string> refusal;
    Checked facts{};
    std::optional<Date> modified;
};

// The answers of one hold, one per request in request order. A request
// identical to an earlier one (the same path in standard form, size and date)
// is answered at the end from what its first copy got: "no longer exists" once
// that one was moved. Requests that differ each get their own answer.
class HoldAnswers {
public:
    explicit HoldAnswers(std::size_t requests) { outcomes_.reserve(requests); }

    // Whether `request` repeats an earlier one; then its answer waits for the end.
    bool repeated(const HoldRequest& request, const std::string& item) {
        const Key key{item, request.size,
                      request.modified ? std::optional<double>(request.modified->secondsSinceReferenceDate)
                                       : std::nullopt};
        auto [first, isNew] = firstOf_.try_emplace(key, outcomes_.size());
        if (isNew) return false;
        repeats_.emplace_back(outcomes_.size(), first->second);
        outcomes_.push_back({request.path, false, std::nullopt, std::nullopt});
        return true;
    }
    // Answers the next request; returns its place.
    std::size_t add(HoldOutcome outcome) {
        outcomes_.push_back(std::move(outcome));
        return outcomes_.size() - 1;
    }
    HoldOutcome& operator[](std::size_t at) { return outcomes_[at]; }
    void refuse(std::size_t at, std::string reason) {
        outcomes_[at] = {outcomes_[at].path, false, std::move(reason), std::nullopt};
    }
    void refuseAll(const std::vector<Checked>& checked, const std::string& reason) {
        for (const auto& c : checked) refuse(c.outcome, reason);
    }
    // Every answer, the repeats' included.
    std::vector<HoldOutcome> settled() {
        for (const auto& [repeat, first] : repeats_)
            outcomes_[repeat] = {outcomes_[repeat].path, false,
                                 outcomes_[first].ok ? std::string(S::rGone) : outcomes_[first].reason, std::nullopt};
        return std::move(outcomes_);
    }

private:
    using Key = std::tuple<std::string, int64_t, std::optional<double>>;
    std::vector<HoldOutcome> outcomes_;
    std::map<Key, std::size_t> firstOf_;                       // an identical request's first outcome
    std::vector<std::pair<std::size_t, std::size_t>> repeats_; // (outcome, the first one's)
};

// Reaches `item` from the folder holding it, opened without following a link,
// reads it there without following one and measures it through descriptors
// from there; or the reason it can't be held.
Found findToHold(const HoldingArea& area, const std::string& item) {
    auto refusal = [](std::string_view reason) { return Found{std::string(reason), {}, {}}; };
    if (!SystemJunkCatalog::category(item, area.root, area.layout)) return refusal(S::rHelperNotInCatalog);
    const HeldFolder folder = HeldFolder::parentOf(item);
    if (!folder.ok()) return refusal(unreachable(folder.error(), S::rGone));
    auto values = area.files->values(folder.place());
    if (!values) return refusal(S::rGone);
    if (values->isSymbolicLink) return refusal(S::rLink);
    bool hasMount = false;
    auto size = sizeOf(folder.place(), *values, *area.files, &hasMount);
    if (!size) return refusal(S::rGone);
    if (hasMount) return refusal(S::rContainsMount);
    return Found{std::nullopt,
                 {0, item, *size, values->volume, values->inode, folder.device(), folder.inode()},
                 values->contentModificationDate};
}

// Every check and measure, with no lock: a folder of many files takes its time
// here and keeps no other call waiting. A path is reached and measured once a
// call, however many sizes it is asked with; each request is answered by its
// own size and date against that. Returns the requests that may be moved.
std::vector<Checked> checkRequests(const HoldingArea& area, const std::vector<HoldRequest>& requests,
                                   HoldAnswers& answers) {
    std::vector<Checked> checked;
    std::map<std::string, Found> foundAt; // standardized path -> what it is
    for (const HoldRequest& request : requests) {
        const std::string item = standardizedText(request.path);
        if (answers.repeated(request, item)) continue;
        auto at = foundAt.find(item);
        if (at == foundAt.end()) at = foundAt.emplace(item, findToHold(area, item)).first;
        const Found& found = at->second;
        std::optional<std::string> refusal = found.refusal;
        if (!refusal && (found.facts.size != request.size || (request.modified && found.modified != request.modified)))
            refusal = std::string(S::rSizeChanged);
        if (refusal) {
            answers.add({request.path, false, *refusal, {}});
            continue;
        }
        // Of two requests that both fit, the first moves the item and the
        // second finds it gone.
        Checked c = found.facts;
        c.outcome = answers.add({request.path, true, std::nullopt, std::nullopt}); // settled when moved
        checked.push_back(std::move(c));
    }
    return checked;
}

// Moves one checked item into `indexFolder` of the action, under the lock;
// returns where it now lies, or why it stays. The folder is opened afresh,
// again without following a link, and must be the one the item was measured
// in; what is moved is what was measured: not a link, nor another file put in
// its place meanwhile. The check and the move both act in that open folder, so
// what was checked is what moves, whatever its path leads to by then.
std::variant<std::string, HoldOutcome> moveIn(const HoldingArea& area, const Checked& c, const fs::path& action,
                                              const fs::path& indexFolder) {
    auto refusal = [](std::string reason) { return HoldOutcome{{}, false, std::move(reason), std::nullopt}; };
    const HeldFolder folder = HeldFolder::parentOf(c.item);
    if (!folder.ok()) return refusal(unreachable(folder.error(), S::rGone));
    auto current = area.files->values(folder.place());
    if (folder.device() != c.folderDevice || folder.inode() != c.folderInode || !current ||
        current->volume != c.volume || current->inode != c.inode)
        return refusal(std::string(current && current->isSymbolicLink ? S::rLink : S::rGone));
    if (area.ahead)
        if (auto refused = area.ahead({HoldingArea::Change::Kind::hold, action.filename().string(), c.item,
                                       static_cast<uint32_t>(area.caller)}))
            return refusal(*refused);
    if (auto failure = makeHoldingFolders(area.holdingFolder(), {action, indexFolder})) return refusal(*failure);
    const std::string& name = folder.name();
    std::string held = (indexFolder / name).string();
    const platform::Descriptor into(platform::openFolderNoFollow(indexFolder.string()));
    if (!into.ok()) return refusal(moveFailure(name, "to the holding area", errno));
    // A rename only: an item that cannot be renamed here (another volume
    // among them) stays where it is.
    if (int error = area.files->renameNoReplace(folder.place(), Place{held, into.get(), name.c_str()}); error != 0)
        return refusal(moveFailure(name, "to the holding area", error));
    return held;
}

// Writes the action's manifest with the items this call moved (`moved`, the
// places of their outcomes, recorded from entry `earlier` on). Without its
// record nothing could put the items back, and the next emptying would delete
// them at once: when it can't be written they go back where they were.
void recordOrMoveBack(const HoldingArea& area, const HoldingArea::Manifest& manifest, const fs::path& action,
                      std::size_t earlier, const std::vector<std::size_t>& moved, HoldAnswers& answers) {
    std::string failure;
    if (auto text = manifest.json()) {
        try {
            platform::writeFileAtomically(action / HoldingArea::manifestName, *text, 0600);
            return;
        } catch (const UserError& e) {
            failure = e.what();
        }
    } else {
        failure = "it could not be encoded";
    }
    for (std::size_t k = 0; k < moved.size(); ++k) {
        const HoldingArea::Manifest::Entry& entry = manifest.items[earlier + k];
        std::string reason = std::string(HoldingArea::recordNotWritten) + failure;
        const HeldFolder from = HeldFolder::parentOf(entry.held);
        const auto notBack = from.ok() ? moveBack(from, standardizedText(entry.original), *area.files)
                                       : std::optional<std::string>(std::strerror(from.error()));
        if (notBack) reason += " It couldn't be moved back either (" + *notBack + ") and lies at " + inQuotes(entry.held) + ".";
        answers.refuse(moved[k], std::move(reason));
    }
}

} // namespace

std::vector<HoldOutcome> HoldingArea::hold(const std::vector<HoldRequest>& requests, const UUID& actionID,
                                           Date now) const {
    const HoldUnderWay moving(*this, actionID);
    if (!moving.registered()) {
        std::vector<HoldOutcome> refused;
        for (const HoldRequest& request : requests)
            refused.push_back({request.path, false, std::string(answeredNothingHeld), std::nullopt});
        return refused;
    }
    const fs::path holding = holdingFolder();
    HoldAnswers answers(requests.size());
    const std::vector<Checked> checked = checkRequests(*this, requests, answers);
    if (checked.empty()) return answers.settled();

    auto refuseAll = [&](const std::string& reason) {
        answers.refuseAll(checked, reason);
        return answers.settled();
    };
    if (auto failure = makeHoldingFolders(holding, {})) return refuseAll(*failure);
    if (!isTrustedHolding(holding)) return refuseAll(std::string(untrustedFolder));
    platform::Descriptor lock = lockedHolding(holding, lockWaitSeconds);
    if (!lock.ok()) return refuseAll(lockFailure());

    Manifest manifest{now, {}, static_cast<uint32_t>(caller)};
    // A second call under the same identifier adds to the action: its items
    // keep their record, and the new ones go to new index folders. Under an
    // identifier another user's hold took first, the caller's action is one of
    // their own beside it.
    fs::path action = actionFolder(actionID);
    auto existing = readManifest(action);
    if (existing && !isCallers(*this, existing)) {
        action = separateFolder(*this, actionID);
        existing = readManifest(action);
        if (existing && !isCallers(*this, existing)) return refuseAll(std::string(untrustedFolder));
    }
    if (existing) manifest.items = std::move(existing->items);
    const std::size_t earlier = manifest.items.size();
    const std::size_t firstIndex = nextIndex(action, *files);
    std::vector<std::size_t> moved; // the places of the outcomes whose item was moved
    for (const Checked& c : checked) {
        auto result = moveIn(*this, c, action, action / std::to_string(firstIndex + c.outcome));
        HoldOutcome& outcome = answers[c.outcome];
        if (auto* refused = std::get_if<HoldOutcome>(&result)) {
            answers.refuse(c.outcome, *std::move(refused->reason));
            continue;
        }
        const std::string& held = std::get<std::string>(result);
        manifest.items.push_back({outcome.path, held, c.size});
        moved.push_back(c.outcome);
        outcome.heldPath = held;
        outcome.size = c.size;
    }
    if (!moved.empty()) recordOrMoveBack(*this, manifest, action, earlier, moved, answers);
    return answers.settled();
}

std::vector<HoldOutcome> HoldingArea::heldOf(const UUID& actionID) const {
    std::vector<HoldOutcome> held;
    const auto asked = actionStates().ask(*this, actionID, [&] {
        if (!somethingAt(holdingFolder().string()) || !isTrustedHolding(holdingFolder())) return false;
        // Manifests are written whole (atomically): read without the holding
        // area's lock, as a busy put back reads them.
        const auto own = ownAction(*this, actionID);
        if (!own) return false;
        for (const auto& entry : own->manifest.items) {
            if (!liesInAction(entry.held, own->folder)) continue;
            // An entry already put back stays in the manifest until all of the action is back.
            const HeldFolder from = HeldFolder::parentOf(entry.held);
            if (!from.ok() || !files->values(from.place())) continue;
            held.push_back({entry.original, true, std::nullopt, entry.held, entry.size});
        }
        return !held.empty();
    });
    if (asked == ActionStates::Asked::underWay) return stillMovingAnswer();
    return held;
}

std::vector<HoldOutcome> HoldingArea::putBack(const UUID& actionID) const {
    const fs::path holding = holdingFolder();
    std::optional<OwnAction> own;
    auto look = [&] {
        // No trusted holding area, so no action either.
        if (!somethingAt(holding.string()) || !isTrustedHolding(holding)) return false;
        own = ownAction(*this, actionID);
        return own.has_value();
    };
    // The answer given at once, unless the caller's action was found.
    auto answered = [&]() -> std::optional<std::vector<HoldOutcome>> {
        switch (actionStates().ask(*this, actionID, look)) {
        case ActionStates::Asked::underWay:
            return stillMovingAnswer();
        case ActionStates::Asked::nothing:
            return std::vector<HoldOutcome>{};
        case ActionStates::Asked::found:
            break;
        }
        return std::nullopt;
    };
    // Not worth waiting for the lock for an action whose hold is under way.
    if (auto answer = answered()) return *answer;
    platform::Descriptor lock = lockedHolding(holding, lockWaitSeconds);
    const std::string notLocked = lock.ok() ? std::string() : lockFailure();
    // Asked again: what lies there may have changed while the lock was awaited.
    own.reset();
    if (auto answer = answered()) return *answer;
    const fs::path& action = own->folder;
    std::vector<HoldOutcome> outcomes;
    if (!lock.ok()) {
        // Manifests are written whole (atomically), so one can be read unlocked
        // to say which entries wait.
        for (const auto& entry : own->manifest.items)
            outcomes.push_back({entry.original, false, notLocked, std::nullopt});
        return outcomes;
    }
    bool allBack = true;
    for (const auto& entry : own->manifest.items) {
        auto fail = [&](std::string reason) {
            outcomes.push_back({entry.original, false, std::move(reason), std::nullopt});
            allBack = false;
        };
        const std::string original = standardizedText(entry.original);
        if (!liesInAction(entry.held, action)) {
            fail(std::string(heldOutside));
            continue;
        }
        const HeldFolder from = HeldFolder::parentOf(entry.held);
        if (!from.ok() || !files->values(from.place())) {
            fail(std::string(S::rNotInTrash));
            continue;
        }
        if (!SystemJunkCatalog::category(original, root, layout)) {
            fail(std::string(S::rHelperNotInCatalog));
            continue;
        }
        if (ahead)
            if (auto refused = ahead({Change::Kind::putBack, action.filename().string(), original,
                                      static_cast<uint32_t>(caller)})) {
                fail(std::move(*refused));
                continue;
            }
        if (auto notBack = moveBack(from, original, *files)) {
            fail(std::move(*notBack));
            continue;
        }
        outcomes.push_back({entry.original, true, std::nullopt, std::nullopt});
    }
    if (allBack) removeAction(action, *files);
    return outcomes;
}

namespace {

// What an emptying leaves when it ends partway: ".gone-<user>-<action>-<mark>",
// so that the owner's next emptying finds it and a later action under the
// same identifier is set aside beside it. One of an earlier version,
// ".gone-<action>", names no user: only the expiry takes it.
constexpr std::string_view goneMark = ".gone-";

std::string goneName(std::optional<uint32_t> user, const std::string& action) {
    static std::atomic<unsigned> made{0};
    return std::string(goneMark) + (user ? std::to_string(*user) : std::string("none")) + "-" + action + "-" +
           std::to_string(::getpid()) + "." + std::to_string(++made) + "." +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The user and action a leftover's name tells; the user absent for one of an
// earlier version or of an action no user made.
struct GoneName {
    std::optional<uint32_t> user;
    std::string action;
};
GoneName readGoneName(std::string_view name) {
    name.remove_prefix(goneMark.size());
    GoneName read;
    if (UUID::fromString(name)) { // of an earlier version
        read.action = std::string(name);
        return read;
    }
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 10) return read;
    const std::string_view user = name.substr(0, dash), rest = name.substr(dash + 1);
    if (rest.size() < 36 || !UUID::fromString(rest.substr(0, 36))) return read;
    read.action = std::string(rest.substr(0, 36));
    if (user.find_first_not_of("0123456789") == std::string_view::npos && std::stoull(std::string(user)) < UINT32_MAX)
        read.user = static_cast<uint32_t>(std::stoull(std::string(user)));
    return read;
}

// The items an action folder holds now: "<index>/<name>" of each, in index order.
std::vector<std::string> heldEntries(const fs::path& action, const platform::FileFacts& files) {
    std::vector<std::pair<unsigned long, std::string>> entries;
    auto indexes = files.list(Place::at(action.string()));
    if (!indexes.ok()) return {};
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const std::string index = indexes.name(i);
        if (index.empty() || index.size() > 9 || index.find_first_not_of("0123456789") != std::string::npos) continue;
        auto names = files.list(Place::at((action / index).string()));
        if (!names.ok()) continue;
        for (std::size_t k = 0; k < names.size(); ++k)
            entries.emplace_back(std::stoul(index), index + "/" + names.name(k));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> held;
    for (auto& entry : entries) held.push_back(std::move(entry.second));
    return held;
}

// One action set aside to be removed after the lock.
struct SetAside {
    fs::path folder;
    HoldingArea::Emptied record;
    std::vector<std::pair<std::string, std::string>> items; // (place in the action, path as asked)
    std::optional<HoldingArea::Manifest> manifest;
};

} // namespace

int64_t HoldingArea::empty(int64_t olderThanDays, Date now) const {
    const auto all = emptied(olderThanDays, now);
    return std::count_if(all.begin(), all.end(), [](const Emptied& e) { return e.whole; });
}

int64_t HoldingArea::expire(int64_t olderThanDays, Date now) const {
    const auto all = expired(olderThanDays, now);
    return std::count_if(all.begin(), all.end(), [](const Emptied& e) { return e.whole; });
}

std::vector<HoldingArea::Emptied> HoldingArea::emptied(int64_t olderThanDays, Date now) const {
    return remove(olderThanDays, now, false);
}

std::vector<HoldingArea::Emptied> HoldingArea::expired(int64_t olderThanDays, Date now) const {
    return remove(olderThanDays, now, true);
}

std::vector<HoldingArea::Emptied> HoldingArea::remove(int64_t olderThanDays, Date now, bool everyones) const {
    const int64_t days = std::clamp<int64_t>(olderThanDays, 0, 30);
    const Date cutoff = now.addingSeconds(-static_cast<double>(days) * 86400);
    const fs::path holding = holdingFolder();
    if (!somethingAt(holding.string()) || !isTrustedHolding(holding)) return {};
    // Under the lock the chosen actions are only renamed out of the way; the
    // slow part, removing their trees, comes after it. Each item is written
    // down before its action goes (`ahead`) and, once the removal ended, as
    // removed when it is no longer there, however the removal ended.
    std::vector<SetAside> gone;
    std::vector<Emptied> refused;
    {
        platform::Descriptor lock = lockedHolding(holding, lockWaitSeconds);
        if (!lock.ok()) return {};
        // Listed and renamed in through one descriptor of the holding folder.
        const std::string holdingText = holding.string();
        const platform::Descriptor folder(platform::openFolderNoFollow(holdingText));
        if (!folder.ok()) return {};
        auto listing = files->list(Place{holdingText, folder.get(), "."});
        if (!listing.ok()) return {};
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const std::string name = listing.name(i);
            SetAside aside;
            std::optional<Manifest> manifest;
            fs::path from = holding / name;
            if (name.starts_with(goneMark)) {
                // Left by an emptying that ended before it was done: its owner's
                // next emptying takes it, and the expiry takes every one.
                const GoneName read = readGoneName(name);
                if (!everyones && read.user != static_cast<uint32_t>(caller)) continue;
                aside.record = {read.action, read.user, {}, false, true, {}};
                aside.folder = from;
                manifest = readManifest(from);
            } else {
                if (!UUID::fromString(name)) continue;
                manifest = readManifest(from);
                if (!everyones && !(manifest && manifest->uid && *manifest->uid == static_cast<uint32_t>(caller)))
                    continue;
                Date created = manifest ? manifest->created : Date::distantPast();
                if (created > cutoff) continue;
                aside.record = {name, manifest ? manifest->uid : std::nullopt, {}, false, false, {}};
            }
            // What it holds, by its place in the action, with the path each was asked as.
            const std::string recorded = (holding / aside.record.action).string() + "/";
            for (const std::string& entry : heldEntries(from, *files)) {
                std::string asked = entry;
                if (manifest)
                    for (const auto& item : manifest->items)
                        if (item.held == recorded + entry) asked = item.original;
                aside.items.emplace_back(entry, std::move(asked));
            }
            aside.manifest = std::move(manifest);
            if (ahead)
                if (auto no = ahead({Change::Kind::empty, aside.record.action, {}, aside.record.user,
                                     aside.items.size()})) {
                    aside.record.refused = std::move(*no);
                    refused.push_back(std::move(aside.record));
                    continue;
                }
            if (!aside.record.leftover) {
                const std::string asideName = goneName(aside.record.user, name);
                aside.folder = holding / asideName;
                if (files->renameNoReplace(Place{from.string(), folder.get(), name.c_str()},
                                           Place{aside.folder.string(), folder.get(), asideName.c_str()}) != 0)
                    continue;
            }
            gone.push_back(std::move(aside));
        }
    }
    std::vector<Emptied> done = std::move(refused);
    for (SetAside& aside : gone) {
        aside.record.whole = removeAction(aside.folder, *files);
        std::set<std::string> left;
        for (const auto& [entry, asked] : aside.items) {
            struct stat facts {};
            if (aside.record.whole || (::lstat((aside.folder / entry).c_str(), &facts) != 0 && errno == ENOENT))
                aside.record.removed.push_back(asked);
            else
                left.insert(entry);
        }
        // The removal took the record with it: what is left is recorded again,
        // so that the next emptying can say what it removes.
        if (!aside.record.whole && aside.manifest) {
            const std::string recorded = (holding / aside.record.action).string() + "/";
            Manifest rest{aside.manifest->created, {}, aside.manifest->uid};
            for (const auto& item : aside.manifest->items)
                if (item.held.starts_with(recorded) && left.contains(item.held.substr(recorded.size())))
                    rest.items.push_back(item);
            if (auto text = rest.json()) {
                try {
                    platform::writeFileAtomically(aside.folder / manifestName, *text, 0600);
                } catch (const UserError&) {
                    // The next emptying names what it removes by its place in the action.
                }
            }
        }
        done.push_back(std::move(aside.record));
    }
    return done;
}

int64_t HoldingArea::heldSize() const {
    const fs::path holding = holdingFolder();
    if (!somethingAt(holding.string())) return 0;
    return FileWalker::treeToEnd(holding, *files).allocated;
}

} // namespace orvo

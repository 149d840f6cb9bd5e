#include "OrvoHelper/HoldingSteps.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileIO.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

using namespace holding;
using platform::Place;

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

// One action chosen to go: found and written down before the lock, set aside
// under it and removed after it.
struct SetAside {
    std::string name; // its folder's name in the holding folder
    fs::path folder;  // where it lies once set aside
    HoldingArea::Emptied record;
    std::vector<std::pair<std::string, std::string>> items; // (place in the action, path as asked)
    std::optional<HoldingArea::Manifest> manifest;
    // The manifest's print when it was chosen: a hold that added to the
    // action meanwhile wrote a new one, whose items were not written down, and
    // a put back that returned an item meanwhile marked it back.
    std::optional<RecordPrint> print;
    // The record of what came back of it, written before the lock under this
    // name beside it, and put in place only if it goes.
    std::string draft;
};

// A record of what came back, written whole under a name of its own in the
// holding folder, not yet flushed: the caller flushes them all at once.
bool writeDraft(int holdingFd, const std::string& name, const HoldingArea::Manifest& record) {
    const auto text = record.json();
    if (!text) return false;
    platform::Descriptor fd(::openat(holdingFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            (void)::unlinkat(holdingFd, name.c_str(), 0);
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

int64_t HoldingArea::empty(int64_t olderThanDays, Date now) const {
    const auto all = emptied(olderThanDays, now).actions;
    return std::count_if(all.begin(), all.end(), [](const Emptied& e) { return e.whole; });
}

int64_t HoldingArea::expire(int64_t olderThanDays, Date now) const {
    const auto all = expired(olderThanDays, now).actions;
    return std::count_if(all.begin(), all.end(), [](const Emptied& e) { return e.whole; });
}

HoldingArea::Emptying HoldingArea::emptied(int64_t olderThanDays, Date now) const {
    return remove(olderThanDays, now, false);
}

HoldingArea::Emptying HoldingArea::expired(int64_t olderThanDays, Date now) const {
    return remove(olderThanDays, now, true);
}

HoldingArea::Emptying HoldingArea::remove(int64_t olderThanDays, Date now, bool everyones) const {
    const int64_t days = std::clamp<int64_t>(olderThanDays, 0, 30);
    const Date cutoff = now.addingSeconds(-static_cast<double>(days) * 86400);
    const fs::path holding = holdingFolder();
    if (!platform::somethingAt(holding.string())) return {};
    if (!isTrustedHolding(holding)) return {{}, std::string(untrustedFolder)};
    const std::string holdingText = holding.string();
    auto unreadable = [&] {
        return Emptying{{}, "The holding area couldn't be read: " + std::string(std::strerror(errno)) + "."};
    };
    // What goes is chosen, with what each holds, and written down before the
    // lock (`ahead`); under it the chosen actions are only renamed out of the
    // way, and the slow part, removing their trees, comes after it. Each item
    // is written down as removed once the removal ended, when it is no longer
    // there, however the removal ended.
    std::vector<SetAside> chosen;
    std::vector<std::string> oldRecords; // what came back of actions, as old as an action that goes
    const platform::Descriptor folder(platform::openFolderNoFollow(holdingText));
    if (!folder.ok()) return unreadable();
    {
        auto listing = files->list(Place{holdingText, folder.get(), "."});
        if (!listing.ok()) return unreadable();
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const std::string name = listing.name(i);
            SetAside aside;
            aside.name = name;
            const fs::path from = holding / name;
            if (name.starts_with(backMark)) {
                if (!everyones) continue;
                auto record = readRecord(from);
                if (!record || record->created <= cutoff) oldRecords.push_back(name);
                continue;
            }
            if (name.starts_with(goneMark)) {
                // Left by an emptying that ended before it was done: its owner's
                // next emptying takes it, and the expiry takes every one.
                const GoneName read = readGoneName(name);
                if (!everyones && read.user != static_cast<uint32_t>(caller)) continue;
                aside.manifest = readManifest(from);
                aside.record = {read.action, read.user, {}, false, true, {}};
                aside.folder = from;
            } else {
                if (!UUID::fromString(name)) continue;
                // Being changed as it is read: it waits for the next emptying.
                auto read = readPrintedManifest(from);
                if (!read) continue;
                aside.manifest = std::move(read->manifest);
                aside.print = read->print;
                const auto& manifest = aside.manifest;
                if (!everyones && !(manifest && manifest->uid && *manifest->uid == static_cast<uint32_t>(caller)))
                    continue;
                if ((manifest ? manifest->created : Date::distantPast()) > cutoff) continue;
                aside.record = {name, manifest ? manifest->uid : std::nullopt, {}, false, false, {}};
            }
            // Its one name: the identifier its hold named, not its folder's.
            if (aside.manifest && aside.manifest->action) aside.record.action = *aside.manifest->action;
            // What it holds, by its place in the action, with the path each was asked as.
            const std::string recorded = (holding / (aside.record.leftover ? readGoneName(name).action : name)).string() + "/";
            for (const std::string& entry : heldEntries(from, *files)) {
                std::string asked = entry;
                if (aside.manifest)
                    for (const auto& item : aside.manifest->items)
                        if (item.held == recorded + entry) asked = item.original;
                aside.items.emplace_back(entry, std::move(asked));
            }
            chosen.push_back(std::move(aside));
        }
    }
    std::vector<Emptied> done;
    if (ahead && !chosen.empty()) {
        std::vector<Change> changes;
        for (const SetAside& aside : chosen)
            changes.push_back({Change::Kind::empty, aside.record.action, {}, aside.record.user, aside.items.size(),
                               aside.record.leftover});
        const auto said = ahead(changes);
        std::vector<SetAside> allowed;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            if (i < said.size() && said[i]) {
                chosen[i].record.refused = *said[i];
                done.push_back(std::move(chosen[i].record));
            } else {
                allowed.push_back(std::move(chosen[i]));
            }
        }
        chosen = std::move(allowed);
        // Nothing may go, and it says why: the emptying is refused whole.
        if (chosen.empty() && oldRecords.empty()) return {std::move(done), std::nullopt};
    }
    // Nothing to remove: nothing to wait for either.
    if (chosen.empty() && oldRecords.empty()) return {std::move(done), std::nullopt};
    auto tellUnmade = [&](const SetAside& aside, const std::string& reason, Unmade how) {
        if (unmade)
            unmade({Change::Kind::empty, aside.record.action, {}, aside.record.user, aside.items.size(),
                    aside.record.leftover},
                   reason, how);
    };
    // What came back of an action stays answered as such once it is gone.
    // Its record is written now, with no lock, and all of them flushed at
    // once; under the lock it is put in place by a rename, and only while the
    // action is still as it was chosen (then no put back has written one
    // meanwhile either, since a put back that writes one also changes or
    // removes the action).
    static std::atomic<unsigned> drafts{0};
    bool drafted = false;
    for (SetAside& aside : chosen) {
        if (aside.record.leftover || !aside.manifest) continue;
        const auto& items = aside.manifest->items;
        if (std::none_of(items.begin(), items.end(), [](const auto& entry) { return entry.back; })) continue;
        auto back = withCameBack(readRecord(holding / (std::string(backMark) + aside.name)), *aside.manifest, Date::now());
        const std::string draft = std::string(backMark) + aside.name + ".draft-" + std::to_string(::getpid()) + "." +
                                  std::to_string(++drafts);
        if (back && writeDraft(folder.get(), draft, *back)) {
            aside.draft = draft;
            drafted = true;
        }
    }
    if (drafted) (void)::syncfs(folder.get());
    auto discardDraft = [&](SetAside& aside) {
        if (!aside.draft.empty()) (void)::unlinkat(folder.get(), aside.draft.c_str(), 0);
        aside.draft.clear();
    };
    std::vector<SetAside> gone;
    {
        platform::Descriptor lock = lockedHolding(holding, lockWaitSeconds);
        if (!lock.ok()) {
            const std::string reason = lockFailure();
            for (SetAside& aside : chosen) {
                discardDraft(aside);
                tellUnmade(aside, reason, Unmade::turnedAway);
            }
            return {{}, reason};
        }
        // Renames alone: every call waits for what happens here.
        for (const std::string& name : oldRecords) (void)::unlinkat(folder.get(), name.c_str(), 0);
        for (SetAside& aside : chosen) {
            // Set aside under a name of its own: a leftover too, so that of
            // two emptyings that chose it, one alone removes it and says so.
            const std::string from = aside.record.leftover ? aside.folder.filename().string() : aside.name;
            if (!aside.record.leftover &&
                recordPrint(holding / aside.name / manifestName) != aside.print) {
                discardDraft(aside);
                tellUnmade(aside, "it changed after the emptying chose it; it waits for the next one",
                           Unmade::turnedAway);
                continue;
            }
            if (!aside.draft.empty()) {
                const std::string record = std::string(backMark) + aside.name;
                if (::renameat(folder.get(), aside.draft.c_str(), folder.get(), record.c_str()) != 0) discardDraft(aside);
            }
            const std::string asideName =
                goneName(aside.record.user, aside.record.leftover ? readGoneName(from).action : aside.name);
            const fs::path to = holding / asideName;
            if (int error = files->renameNoReplace(Place{(holding / from).string(), folder.get(), from.c_str()},
                                                   Place{to.string(), folder.get(), asideName.c_str()});
                error != 0) {
                tellUnmade(aside, std::strerror(error), Unmade::failed);
                continue;
            }
            aside.folder = to;
            gone.push_back(std::move(aside));
        }
    }
    // One flush for every rename above.
    if (!gone.empty() || drafted) {
        const platform::Descriptor readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (readable.ok()) (void)::fsync(readable.get());
    }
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
            const std::string folderName = aside.record.leftover ? readGoneName(aside.name).action : aside.name;
            const std::string recorded = (holding / folderName).string() + "/";
            Manifest rest = *aside.manifest;
            rest.items.clear();
            for (const auto& item : aside.manifest->items)
                if (item.held.starts_with(recorded) && left.contains(item.held.substr(recorded.size())))
                    rest.items.push_back(item);
            // Without it the next emptying names what it removes by its place in the action.
            (void)writeRecord(aside.folder / manifestName, rest);
        }
        done.push_back(std::move(aside.record));
    }
    return {std::move(done), std::nullopt};
}

} // namespace orvo

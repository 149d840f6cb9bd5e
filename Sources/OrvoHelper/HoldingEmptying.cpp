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
#include <fstream>
#include <sstream>
#include <set>
#include <signal.h>
#include <mutex>
#include <map>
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
    // Whether it needs that record: something of it came back.
    bool needsRecord = false;
    // Where the items that go lie, when only some of it goes (its other
    // items were held later): those alone are set aside, and it stays.
    std::set<std::string> going;
    // Of what an earlier emptying left: the items its record names that are
    // gone already and not yet written down as removed, which this call
    // writes down (their lines couldn't be written, or the helper stopped
    // before them).
    std::size_t goneUnwritten = 0;
    // Of such a leftover, the keys of the lines its mark (linesMarkName)
    // knew written when it was chosen under the lock: no other call writes
    // them while this one holds it, and the mark, read again, would be read
    // at the folder's new name.
    std::set<std::string> written;
};

// The drafts of records this process is writing now: an emptying or the
// expiry that meets one leaves it alone, and removes every other draft, which
// an emptying that ended before it was done left behind.
LivePaths& drafts() {
    static LivePaths all;
    return all;
}
// What this process has set aside to remove and is removing now: no
// leftover, though named as one, until its removal ends. An emptying or the
// expiry that lists one meanwhile leaves it to the call removing it, which
// alone writes down what goes of it; one whose removal ended partway stays
// behind as a leftover, and the next emptying takes it.
LivePaths& setAsideFolders() {
    static LivePaths all;
    return all;
}

constexpr std::string_view draftMark = ".draft-";

// Why an action an emptying or the expiry chose was not removed: it was gone
// by the time the call had the lock.
constexpr std::string_view takenFirst = "another call put it back or removed it first";

} // namespace

std::optional<std::string> holding::processStart(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    const auto nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(nameEnd + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    return field;
}

namespace {

// Whether a name in the holding folder is a draft some emptying left: not
// one this process is writing, and not one of another process that still
// runs, which is the one that wrote it only when it started when that one
// did (a draft of an earlier version names no start: its process id alone
// tells).
bool isLeftDraft(const fs::path& holding, const std::string& name) {
    const auto mark = name.find(draftMark);
    if (!name.starts_with(backMark) || mark == std::string::npos) return false;
    if (drafts().live((holding / name).string())) return false;
    const std::string rest = name.substr(mark + draftMark.size());
    const auto dot = rest.find('.');
    const std::string pidText = rest.substr(0, dot);
    if (pidText.empty() || pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string::npos)
        return true;
    const auto pid = static_cast<pid_t>(std::stol(pidText));
    if (pid == ::getpid()) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string afterPid = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    const auto secondDot = afterPid.find('.');
    if (secondDot == std::string::npos) return false; // of an earlier version
    const auto start = processStart(pid);
    return start && *start != afterPid.substr(0, secondDot);
}

// A record of what came back, written whole under a name of its own in the
// holding folder, not yet flushed: the caller flushes them all at once. Why
// it couldn't be, if so.
std::optional<std::string> writeDraft(int holdingFd, const std::string& name, const HoldingArea::Manifest& record) {
    const auto text = record.json();
    if (!text) return std::string("its text couldn't be made");
    platform::Descriptor fd(::openat(holdingFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return std::string(std::strerror(errno));
    std::string_view rest = *text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = n < 0 ? std::strerror(errno) : std::strerror(ENOSPC);
            (void)::unlinkat(holdingFd, name.c_str(), 0);
            return why;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

} // namespace

int64_t HoldingArea::empty(int64_t olderThanDays, Date now) const {
    const auto all = emptied(olderThanDays, now).actions;
    return std::count_if(all.begin(), all.end(), [](const Emptied& e) { return e.actionGone(); });
}

int64_t HoldingArea::expire(int64_t olderThanDays, Date now) const {
    const auto all = expired(olderThanDays, now).actions;
    return std::count_if(all.begin(), all.end(), [](const Emptied& e) { return e.actionGone(); });
}

HoldingArea::Emptying HoldingArea::emptied(int64_t olderThanDays, Date now) const {
    return remove(olderThanDays, now, false);
}

HoldingArea::Emptying HoldingArea::expired(int64_t olderThanDays, Date now) const {
    return remove(olderThanDays, now, true);
}

namespace {

// What an emptying or the expiry found to remove, before the lock.
struct Chosen {
    std::vector<SetAside> actions;
    std::vector<std::string> oldRecords; // what came back of actions, as old as an action that goes
    std::vector<HoldingArea::KeptUntried> keptUntried;
};

// The items an action holds now, by their place in it, each with the path it
// was asked as (its place where no record says).
std::vector<std::pair<std::string, std::string>> itemsOf(const SetAside& aside, const fs::path& holding,
                                                         const platform::FileFacts& files) {
    std::vector<std::pair<std::string, std::string>> items;
    const std::string folderName = aside.record.leftover ? readGoneName(aside.name).action : aside.name;
    const std::string recorded = (holding / folderName).string() + "/";
    for (const std::string& entry : heldEntries(holding / aside.name, files)) {
        std::string asked = entry;
        if (aside.manifest)
            for (const auto& item : aside.manifest->items)
                if (item.held == recorded + entry) asked = item.original;
        items.emplace_back(entry, std::move(asked));
    }
    return items;
}

// Of a leftover, the items its record names that are no longer in it and
// whose lines the mark beside it doesn't know written (`written`): each by
// its place in the action and the path it was asked as.
std::vector<std::pair<std::string, std::string>> goneUnwrittenOf(const SetAside& aside, const fs::path& holding,
                                                                 const std::set<std::string>& written) {
    std::vector<std::pair<std::string, std::string>> gone;
    if (!aside.record.leftover || !aside.manifest) return gone;
    const std::string recorded = (holding / readGoneName(aside.name).action).string() + "/";
    std::set<std::string> present;
    for (const auto& item : aside.items) present.insert(item.first);
    for (const auto& item : aside.manifest->items) {
        if (item.back || !item.held.starts_with(recorded)) continue;
        const std::string entry = item.held.substr(recorded.size());
        if (present.contains(entry) || written.contains(entry.substr(0, entry.find('/')))) continue;
        struct stat facts {};
        if (::lstat((aside.folder / entry).c_str(), &facts) != 0 && errno == ENOENT)
            gone.emplace_back(entry, item.original);
    }
    return gone;
}

// Whether the expiry keeps an item of an action held at `heldAt`, as old as
// it removes: a put back of the action was asked in the day before now and
// left something held, and the item is not yet a day past its time.
bool keptForPutBack(const fs::path& action, Date heldAt, Date now) {
    constexpr double day = 86400;
    const double age = now.secondsSinceReferenceDate - heldAt.secondsSinceReferenceDate;
    if (age >= static_cast<double>(HoldingArea::keptDays + HoldingArea::keptForPutBackDays) * day) return false;
    const auto asked = putBackAskedAt(action);
    return asked && now.secondsSinceReferenceDate - asked->secondsSinceReferenceDate <
                        static_cast<double>(HoldingArea::keptForPutBackDays) * day;
}

// Whether the expiry keeps an item of an action held at `heldAt`, as old as
// it removes, past the paced keep: its owner asked it back in the day before
// now, no move of it was ever tried (every put back asked was turned away
// before its moves, or waited), and it is not yet keptUntriedDays past its
// time. Its owner's next put back then carries it out.
bool keptUntried(const fs::path& action, const std::set<std::string>& tried, const std::string& held, Date heldAt,
                 Date now) {
    constexpr double day = 86400;
    const double age = now.secondsSinceReferenceDate - heldAt.secondsSinceReferenceDate;
    if (age >= static_cast<double>(HoldingArea::keptDays + HoldingArea::keptUntriedDays) * day) return false;
    if (tried.contains(held)) return false;
    const auto asked = putBackAskedAt(action);
    return asked && now.secondsSinceReferenceDate - asked->secondsSinceReferenceDate <
                        static_cast<double>(HoldingArea::keptForPutBackDays) * day;
}

// Which entries of the holding folder go: the items of the caller's actions
// (or with `everyones`, of every one) held at or before the cut-off, each
// action whole once nothing of it is held later, what earlier
// emptyings left and, for the expiry, the records of what came back that
// are as old. A draft of a record an emptying left is removed at once.
// Absent when the folder can't be listed.
std::optional<Chosen> choose(const HoldingArea& area, int folder, Date cutoff, Date now, bool everyones) {
    const fs::path holding = area.holdingFolder();
    auto listing = area.files->list(Place{holding.string(), folder, "."});
    if (!listing.ok()) return std::nullopt;
    Chosen chosen;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string name = listing.name(i);
        SetAside aside;
        aside.name = name;
        const fs::path from = holding / name;
        if (name.starts_with(backMark)) {
            if (isLeftDraft(holding, name)) {
                (void)::unlinkat(folder, name.c_str(), 0);
                continue;
            }
            if (!everyones || name.find(draftMark) != std::string::npos) continue;
            auto record = readRecord(from);
            if (!record || record->created <= cutoff) chosen.oldRecords.push_back(name);
            continue;
        }
        if (name.starts_with(goneMark)) {
            // Left by an emptying that ended before it was done: its owner's
            // next emptying takes it, and the expiry takes every one. One a
            // call of this process is removing now is that call's alone:
            // its name shows before its removal has begun, and stays until
            // it has ended.
            if (setAsideFolders().live(from.string())) continue;
            const GoneName read = readGoneName(name);
            if (!everyones && read.user != static_cast<uint32_t>(area.caller)) continue;
            aside.manifest = readManifest(from);
            aside.record = {read.action, read.user, {}, false, true, {}};
            aside.folder = from;
        } else {
            if (!UUID::fromString(name)) continue;
            // A hold is moving into it, or was cut short there and the items
            // it moved are not recorded yet: nothing of it goes before they
            // are; but for the expiry, one whose draft a start could not read
            // goes by the draft's time.
            const auto givenUp = everyones ? unreadableDraftAt(from) : std::nullopt;
            if (!givenUp && platform::somethingAt((from / HoldingArea::holdDraftName).string())) continue;
            // Its unrecorded items are as old as the draft: nothing of it goes before that.
            if (givenUp && *givenUp > cutoff) continue;
            // Being changed as it is read: it waits for the next emptying.
            auto read = readPrintedManifest(from);
            if (!read) continue;
            aside.manifest = std::move(read->manifest);
            aside.print = read->print;
            const auto& manifest = aside.manifest;
            if (!everyones && !(manifest && manifest->uid && *manifest->uid == static_cast<uint32_t>(area.caller)))
                continue;
            aside.record = {name, manifest ? manifest->uid : std::nullopt, {}, false, false, {}};
            if (manifest) {
                // Each item goes by its own time, whatever was held into the
                // action later; the undo its user asked for in its last day
                // keeps it a day more at most, whatever that put back meets.
                std::size_t held = 0, untried = 0;
                const auto tried = everyones ? HoldingArea::triedOf(from, *manifest) : std::set<std::string>{};
                for (const auto& entry : manifest->items) {
                    // A record naming a place outside the action holds nothing of it.
                    if (entry.back || !liesInAction(entry.held, from)) continue;
                    ++held;
                    const Date heldAt = manifest->heldAtOf(entry);
                    if (heldAt > cutoff || (everyones && keptForPutBack(from, heldAt, now))) continue;
                    if (everyones && keptUntried(from, tried, entry.held, heldAt, now)) {
                        ++untried;
                        continue;
                    }
                    aside.going.insert(entry.held);
                }
                if (untried > 0)
                    chosen.keptUntried.push_back(
                        {manifest->action.value_or(name), manifest->uid, untried});
                if (held == 0) {
                    // Nothing of it is held: it goes by its manifest's time.
                    if (manifest->created > cutoff || (everyones && keptForPutBack(from, manifest->created, now)))
                        continue;
                } else if (aside.going.empty()) {
                    continue;
                }
                aside.record.kept = held - aside.going.size();
                if (aside.record.kept == 0) {
                    aside.going.clear(); // it goes whole
                    const auto& items = manifest->items;
                    aside.needsRecord =
                        std::any_of(items.begin(), items.end(), [](const auto& entry) { return entry.back; });
                }
            }
        }
        // Its one name: the identifier its hold named, not its folder's.
        if (aside.manifest && aside.manifest->action) aside.record.action = *aside.manifest->action;
        aside.items = itemsOf(aside, holding, *area.files);
        // Its "about to" line counts what it will write down as removed.
        if (aside.record.leftover) {
            if (area.linesWritten) aside.written = area.linesWritten(from / HoldingArea::linesMarkName);
            aside.goneUnwritten = goneUnwrittenOf(aside, holding, aside.written).size();
        }
        if (!aside.going.empty()) {
            const std::string recorded = from.string() + "/";
            std::erase_if(aside.items, [&](const auto& item) { return !aside.going.contains(recorded + item.first); });
        }
        chosen.actions.push_back(std::move(aside));
    }
    return chosen;
}

HoldingArea::Change changeOf(const SetAside& aside) {
    return {HoldingArea::Change::Kind::empty, aside.record.action, {}, aside.record.user,
            aside.items.size() + aside.goneUnwritten, aside.record.leftover, {}, aside.record.kept};
}

void tellUnmade(const HoldingArea& area, const SetAside& aside, const std::string& reason, HoldingArea::Unmade how) {
    if (area.unmade) area.unmade(changeOf(aside), reason, how);
}

// What came back of an action stays answered as such once it is gone. Its
// record is written now, with no lock, and all of them are flushed to the
// disk at once, through a descriptor of the holding folder that can be
// flushed; under the lock each is put in place by a rename, and only while
// the action is still as it was chosen (then no put back has written one
// meanwhile either, since a put back that writes one also changes or
// removes the action). An action whose record couldn't be written or
// flushed is not removed: it is told as not made, and waits for the next
// emptying. The actions that may go on; `failure` says why a record couldn't
// be written, if one couldn't.
std::vector<SetAside> draftRecords(const HoldingArea& area, int folder, std::vector<SetAside> chosen,
                                   std::optional<std::string>& failure) {
    static std::atomic<unsigned> made{0};
    const fs::path holding = area.holdingFolder();
    std::vector<SetAside*> drafted;
    std::map<SetAside*, std::string> notWritten;
    for (SetAside& aside : chosen) {
        if (!aside.needsRecord) continue;
        auto back = withCameBack(readRecord(holding / (std::string(backMark) + aside.name)), *aside.manifest, Date::now());
        const std::string draft = std::string(backMark) + aside.name + std::string(draftMark) +
                                  std::to_string(::getpid()) + "." + processStart(::getpid()).value_or("0") + "." +
                                  std::to_string(++made);
        drafts().begin((holding / draft).string());
        const auto failed = back ? writeDraft(folder, draft, *back) : std::optional<std::string>("its text couldn't be made");
        if (!failed) {
            aside.draft = draft;
            drafted.push_back(&aside);
        } else {
            drafts().end((holding / draft).string());
            notWritten[&aside] = *failed;
        }
    }
    if (!drafted.empty()) {
        const platform::Descriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int error = !readable.ok()                ? errno
                          : area.files->flushFileSystem ? area.files->flushFileSystem(readable.get())
                                                        : platform::FileFacts::live().flushFileSystem(readable.get());
        if (error != 0)
            for (SetAside* aside : drafted) {
                (void)::unlinkat(folder, aside->draft.c_str(), 0);
                drafts().end((holding / aside->draft).string());
                aside->draft.clear();
                notWritten[aside] = std::strerror(error);
            }
    }
    std::vector<SetAside> going;
    for (SetAside& aside : chosen) {
        if (auto why = notWritten.find(&aside); why != notWritten.end()) {
            failure = why->second;
            tellUnmade(area, aside, std::string(HoldingArea::backRecordNotWritten) + why->second,
                       HoldingArea::Unmade::failed);
            continue;
        }
        going.push_back(std::move(aside));
    }
    return going;
}

// Under the lock, for an action only some of whose items go: those items
// are renamed into a folder of their own beside it, named as what an emptying
// left, which then goes as a whole action set aside goes, and the action's
// record is written without them. Each item's index folder stays in the
// action, empty, as a put back leaves it, so that no later hold takes its
// number. An item no longer there leaves the record all the same; one that
// couldn't be renamed stays in both. (When the record can't be written, the
// items still go: their entries answer that they are no longer in the holding
// area.) Why nothing could be set aside, if so.
std::optional<std::string> setItemsAside(const HoldingArea& area, int folder, SetAside& aside) {
    const fs::path holding = area.holdingFolder();
    const std::string asideName = goneName(aside.record.user, aside.name);
    const std::string setAsidePath = (holding / asideName).string();
    setAsideFolders().begin(setAsidePath);
    if (::mkdirat(folder, asideName.c_str(), 0700) != 0) {
        const int error = errno;
        setAsideFolders().end(setAsidePath);
        return std::string(std::strerror(error));
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const platform::Descriptor from(::openat(folder, aside.name.c_str(), flags));
    const platform::Descriptor into(::openat(folder, asideName.c_str(), flags));
    if (!from.ok() || !into.ok()) {
        const int error = errno;
        (void)::unlinkat(folder, asideName.c_str(), AT_REMOVEDIR);
        setAsideFolders().end(setAsidePath);
        return std::string(std::strerror(error));
    }
    HoldingArea::Manifest stays = *aside.manifest, goes = *aside.manifest;
    stays.items.clear();
    goes.items.clear();
    const std::string recorded = (holding / aside.name).string() + "/";
    const fs::path setAsideAt = holding / asideName;
    for (const auto& entry : aside.manifest->items) {
        if (!aside.going.contains(entry.held)) {
            stays.items.push_back(entry);
            continue;
        }
        const std::string place = entry.held.substr(recorded.size()); // <index>/<name>
        const std::string index = place.substr(0, place.find('/'));
        int error = ::mkdirat(into.get(), index.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
        if (error == 0)
            error = area.files->renameNoReplace(Place{entry.held, from.get(), place.c_str()},
                                                Place{(setAsideAt / place).string(), into.get(), place.c_str()});
        if (error == 0) goes.items.push_back(entry);
        else if (error != ENOENT) stays.items.push_back(entry);
    }
    // What is named as removed is what was set aside.
    std::erase_if(aside.items, [&](const auto& item) {
        return std::none_of(goes.items.begin(), goes.items.end(),
                            [&](const auto& entry) { return entry.held == recorded + item.first; });
    });
    (void)writeRecord(setAsideAt / HoldingArea::manifestName, goes);
    (void)writeRecord(holding / aside.name / HoldingArea::manifestName, stays);
    aside.manifest = std::move(goes);
    aside.folder = setAsideAt;
    return std::nullopt;
}

// Under the lock, renames alone, for every call waits for what happens here:
// the old records of what came back go, each action's record of what came
// back is put in place, and the action is set aside under a name of its own
// (a leftover too, so that of two emptyings that chose it, one alone removes
// it and says so). The actions set aside.
std::vector<SetAside> setAside(const HoldingArea& area, int folder, std::vector<SetAside>& chosen,
                               const std::vector<std::string>& oldRecords) {
    const fs::path holding = area.holdingFolder();
    auto discardDraft = [&](SetAside& aside) {
        if (aside.draft.empty()) return;
        (void)::unlinkat(folder, aside.draft.c_str(), 0);
        drafts().end((holding / aside.draft).string());
        aside.draft.clear();
    };
    for (const std::string& name : oldRecords) (void)::unlinkat(folder, name.c_str(), 0);
    std::vector<SetAside> gone;
    for (SetAside& aside : chosen) {
        const std::string from = aside.record.leftover ? aside.folder.filename().string() : aside.name;
        // A hold into it since it was chosen, cut short: its draft names
        // items the manifest doesn't, and they stay until they are recorded
        // (unless a start found the draft unreadable, and the expiry chose it).
        if (!aside.record.leftover && !unreadableDraftAt(holding / aside.name) &&
            platform::somethingAt((holding / aside.name / HoldingArea::holdDraftName).string())) {
            discardDraft(aside);
            tellUnmade(area, aside, "a move into it was cut short and is not recorded yet; it waits for the next one",
                       HoldingArea::Unmade::turnedAway);
            continue;
        }
        if (!aside.record.leftover &&
            recordPrint(holding / aside.name / HoldingArea::manifestName) != aside.print) {
            discardDraft(aside);
            struct stat facts {};
            const bool went =
                ::fstatat(folder, aside.name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
            tellUnmade(area, aside,
                       went ? std::string(takenFirst)
                            : "it changed after the emptying chose it; it waits for the next one",
                       HoldingArea::Unmade::turnedAway);
            continue;
        }
        if (!aside.going.empty()) {
            if (auto failure = setItemsAside(area, folder, aside)) {
                tellUnmade(area, aside, *failure, HoldingArea::Unmade::failed);
                continue;
            }
            gone.push_back(std::move(aside));
            continue;
        }
        if (!aside.draft.empty()) {
            const std::string record = std::string(backMark) + aside.name;
            if (::renameat(folder, aside.draft.c_str(), folder, record.c_str()) != 0) {
                const int error = errno;
                discardDraft(aside);
                tellUnmade(area, aside, std::string(HoldingArea::backRecordNotWritten) + std::strerror(error),
                           HoldingArea::Unmade::failed);
                continue;
            }
            drafts().end((holding / aside.draft).string());
            aside.draft.clear();
        }
        const std::string asideName =
            goneName(aside.record.user, aside.record.leftover ? readGoneName(from).action : aside.name);
        const fs::path to = holding / asideName;
        setAsideFolders().begin(to.string());
        if (int error = area.files->renameNoReplace(Place{(holding / from).string(), folder, from.c_str()},
                                                    Place{to.string(), folder, asideName.c_str()});
            error != 0) {
            setAsideFolders().end(to.string());
            // A leftover two calls chose: the one that had the lock first removes
            // it. An action gone meanwhile (one with no record left to tell
            // it by) went the same way, or back with its put back.
            if (aside.record.leftover && error == ENOENT)
                tellUnmade(area, aside, "another emptying or the expiry removed it first",
                           HoldingArea::Unmade::turnedAway);
            else if (error == ENOENT)
                tellUnmade(area, aside, std::string(takenFirst), HoldingArea::Unmade::turnedAway);
            else
                tellUnmade(area, aside, std::strerror(error), HoldingArea::Unmade::failed);
            continue;
        }
        aside.folder = to;
        gone.push_back(std::move(aside));
    }
    return gone;
}

// After the lock, the slow part: each item set aside is removed, and each
// written down as removed once it is no longer there, however its removal
// ended; the folder, with the record that names the items, goes only once
// those lines are written. A removal cut short (the helper killed) or whose
// lines couldn't be written leaves the folder as a leftover, and whoever
// takes it next names what its record lists and is gone. What a removal
// that ended partway left is recorded again, so that the next emptying can
// say what it removes.
HoldingArea::Emptied removeSetAside(const HoldingArea& area, SetAside& aside) {
    const fs::path holding = area.holdingFolder();
    const std::string action = (holding / aside.name).string() + "/";
    const std::string folderName = aside.record.leftover ? readGoneName(aside.name).action : aside.name;
    const std::string recorded = (holding / folderName).string() + "/";
    auto gone = [&](const std::string& entry) {
        struct stat facts {};
        return ::lstat((aside.folder / entry).c_str(), &facts) != 0 && errno == ENOENT;
    };
    // An item's line is known by its index folder in the mark beside what was
    // set aside: one an earlier removal of it wrote is not written again,
    // wherever that removal was killed after it.
    aside.record.mark = aside.folder / HoldingArea::linesMarkName;
    const std::set<std::string>& written = aside.written;
    auto removed = [&](const std::string& entry, const std::string& asked) {
        std::string key = entry.substr(0, entry.find('/'));
        if (written.contains(key)) return false;
        aside.record.removed.push_back(asked);
        aside.record.keys.push_back(std::move(key));
        return true;
    };
    for (const auto& [entry, asked] : goneUnwrittenOf(aside, holding, written)) (void)removed(entry, asked);
    for (const auto& item : aside.items)
        (void)removeAction(aside.folder / item.first.substr(0, item.first.find('/')), *area.files);
    std::set<std::string> left;
    for (const auto& [entry, asked] : aside.items) {
        if (gone(entry)) {
            if (removed(entry, asked) && aside.record.kept > 0) aside.record.places.push_back(action + entry);
        } else {
            left.insert(entry);
        }
    }
    if (!aside.record.removed.empty() && area.removedWritten && !area.removedWritten(aside.record)) {
        aside.record.linesNotWritten = left.empty();
        aside.record.removedUntold = true;
        return std::move(aside.record);
    }
    // The folder's record names only what is left: without it the next
    // emptying names what it removes by its place in the action; with it, it
    // names nothing written down already again, also where the helper dies
    // between these lines and the folder's removal.
    if (aside.manifest && (!aside.record.removed.empty() || !left.empty())) {
        HoldingArea::Manifest rest = *aside.manifest;
        rest.items.clear();
        for (const auto& item : aside.manifest->items)
            if (item.held.starts_with(recorded) && left.contains(item.held.substr(recorded.size())))
                rest.items.push_back(item);
        (void)writeRecord(aside.folder / HoldingArea::manifestName, rest);
    }
    aside.record.whole = left.empty() && removeAction(aside.folder, *area.files);
    return std::move(aside.record);
}

} // namespace

HoldingArea::Emptying HoldingArea::remove(int64_t olderThanDays, Date now, bool everyones) const {
    const int64_t days = std::clamp<int64_t>(olderThanDays, 0, 30);
    const Date cutoff = now.addingSeconds(-static_cast<double>(days) * 86400);
    const fs::path holding = holdingFolder();
    if (!platform::somethingAt(holding.string())) return {};
    if (!isTrustedHolding(holding)) return {{}, std::string(untrustedFolder)};
    auto unreadable = [&] {
        return Emptying{{}, "The holding area couldn't be read: " + std::string(std::strerror(errno)) + "."};
    };
    // What goes is chosen under the lock, where no hold or put back is half
    // done (a put back removing the folder of an action all of whose items
    // came back has taken its record away first), with what each holds; then
    // written down without it (`ahead`), with the records of what came back;
    // under the lock again the chosen actions are only renamed out of the
    // way, each while it is still as it was chosen, and the slow part,
    // removing their trees, comes after it. A first look without the lock
    // answers a call with nothing to remove at once.
    const platform::Descriptor folder(platform::openFolderNoFollow(holding.string()));
    if (!folder.ok()) return unreadable();
    auto found = choose(*this, folder.get(), cutoff, now, everyones);
    if (!found) return unreadable();
    if (found->actions.empty() && found->oldRecords.empty()) return {{}, std::nullopt, std::move(found->keptUntried)};
    {
        const HoldingLock lock(holding, lockWaitSeconds, everyones ? std::nullopt : std::optional<uid_t>(caller));
        if (!lock.ok()) return {{}, lock.failure(), std::move(found->keptUntried)};
        found = choose(*this, folder.get(), cutoff, now, everyones);
    }
    if (!found) return unreadable();
    std::vector<SetAside> chosen = std::move(found->actions);
    std::vector<Emptied> done;
    const std::vector<KeptUntried> keptUntried = std::move(found->keptUntried);
    if (ahead && !chosen.empty()) {
        std::vector<Change> changes;
        for (const SetAside& aside : chosen) changes.push_back(changeOf(aside));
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
    }
    std::optional<std::string> notWritten;
    chosen = draftRecords(*this, folder.get(), std::move(chosen), notWritten);
    // Nothing to remove: nothing to wait for either. Where nothing could go
    // for want of its record, the emptying says so rather than a bare 0.
    if (chosen.empty() && found->oldRecords.empty()) {
        if (notWritten && done.empty())
            return {{}, "The records of what came back couldn't be written to the disk (" + *notWritten +
                            "); nothing was emptied."};
        return {std::move(done), std::nullopt, keptUntried};
    }
    std::vector<SetAside> gone;
    {
        const HoldingLock lock(holding, lockWaitSeconds, everyones ? std::nullopt : std::optional<uid_t>(caller));
        if (!lock.ok()) {
            for (SetAside& aside : chosen) {
                if (!aside.draft.empty()) {
                    (void)::unlinkat(folder.get(), aside.draft.c_str(), 0);
                    drafts().end((holding / aside.draft).string());
                }
                tellUnmade(*this, aside, lock.failure(),
                           lock.keptByCaller() ? Unmade::turnedAwayByCaller : Unmade::turnedAway);
            }
            return {{}, lock.failure(), keptUntried};
        }
        gone = setAside(*this, folder.get(), chosen, found->oldRecords);
    }
    // One flush for every rename above.
    const platform::Descriptor readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.ok()) (void)::fsync(readable.get());
    for (SetAside& aside : gone) {
        done.push_back(removeSetAside(*this, aside));
        // What is left of it now, if anything, is a leftover like any other.
        setAsideFolders().end(aside.folder.string());
    }
    return {std::move(done), std::nullopt, keptUntried};
}

} // namespace orvo

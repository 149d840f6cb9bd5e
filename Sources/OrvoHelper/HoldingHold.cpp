#include "OrvoHelper/HoldingSteps.hpp"

#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Errors.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <variant>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using namespace holding;
using platform::HeldFolder;
using platform::inQuotes;
using platform::Place;

// One request of a hold that passed its checks: the item it names, as measured
// before the lock.
struct Checked {
    std::size_t outcome; // its place among the outcomes and the requests
    std::string item;    // standardized
    int64_t size;
    platform::VolumeIdentity volume;
    uint64_t inode;
    uint64_t folderDevice, folderInode; // the folder that holds it
    std::size_t announced = 0; // its place in the hold's record of what it is about to move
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
    const std::string& pathOf(std::size_t at) const { return outcomes_[at].path; }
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
// from there, within what is left of the call's bound (`unread`, less what
// the measure read); or the reason it can't be held.
Found findToHold(const HoldingArea& area, const std::string& item,
                 const std::optional<platform::VolumeIdentity>& holdingOn, std::size_t& unread) {
    auto refusal = [](std::string_view reason) { return Found{std::string(reason), {}, {}}; };
    if (!SystemJunkCatalog::category(item, area.root, area.layout)) return refusal(S::rHelperNotInCatalog);
    const HeldFolder folder = HeldFolder::parentOf(item);
    if (!folder.ok()) return refusal(unreachable(folder.error(), S::rGone));
    auto values = area.files->values(folder.place());
    if (!values) return refusal(S::rGone);
    if (values->isSymbolicLink) return refusal(S::rLink);
    // Only a rename takes an item in: one on another volume would only fail,
    // after its line and its folders.
    if (holdingOn && values->volume != *holdingOn) return refusal(moveFailure(folder.name(), "to the holding area", EXDEV));
    const std::size_t within = std::min(area.bounds.measuredPerItem, unread);
    const auto measured = measure(folder.place(), *values, *area.files, within);
    if (!measured) return refusal(S::rGone);
    unread -= std::min(unread, measured->entries);
    if (measured->hasMount) return refusal(S::rContainsMount);
    // More inside than the list measures of an item: not what it listed.
    // Cut short by what the call's other items took of its bound, it may be
    // unchanged: another call can measure it.
    if (!measured->complete)
        return refusal(within < area.bounds.measuredPerItem && measured->entries >= within
                           ? HoldingArea::callMeasuredEnough
                           : S::rSizeChanged);
    return Found{std::nullopt,
                 {0, item, measured->size, values->volume, values->inode, folder.device(), folder.inode()},
                 values->contentModificationDate};
}

// Every check and measure, with no lock: a folder of many files takes its time
// here and keeps no other call waiting, and no longer than the entries of the
// call's bound take to read, however many items it names: those its measure
// doesn't reach within the bound are refused as changed. A path is reached
// and measured once a call, however many sizes it is asked with; each request
// is answered by its own size and date against that. Returns the requests
// that may be moved.
std::vector<Checked> checkRequests(const HoldingArea& area, const std::vector<HoldRequest>& requests,
                                   HoldAnswers& answers) {
    std::vector<Checked> checked;
    std::map<std::string, Found> foundAt; // standardized path -> what it is
    const auto holdingOn = holdingVolume(area);
    std::size_t unread = area.bounds.measuredPerScan;
    for (const HoldRequest& request : requests) {
        const std::string item = standardizedText(request.path);
        if (answers.repeated(request, item)) continue;
        auto at = foundAt.find(item);
        if (at == foundAt.end()) at = foundAt.emplace(item, findToHold(area, item, holdingOn, unread)).first;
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
    // A move that fails leaves no folder of its own behind: the index folder
    // is new to this move, and the action's goes too when nothing else lies in it.
    auto undo = [&](std::string reason) {
        (void)::rmdir(indexFolder.c_str());
        (void)::rmdir(action.c_str());
        return refusal(std::move(reason));
    };
    if (auto failure = makeHoldingFolders(area.holdingFolder(), {action, indexFolder})) return undo(*failure);
    const std::string& name = folder.name();
    std::string held = (indexFolder / name).string();
    const platform::Descriptor into(platform::openFolderNoFollow(indexFolder.string()));
    if (!into.ok()) return undo(moveFailure(name, "to the holding area", errno));
    // A rename only: an item that cannot be renamed here (another volume
    // among them) stays where it is.
    if (int error = area.files->renameNoReplace(folder.place(), Place{held, into.get(), name.c_str()}); error != 0)
        return undo(moveFailure(name, "to the holding area", error));
    return held;
}

// The keys of an item's lines in the mark beside its action's draft: by its
// index folder, which no other item of the action ever has.
std::string indexOf(const std::string& held) { return fs::path(held).parent_path().filename().string(); }
std::string heldKey(const std::string& held) { return "ok " + indexOf(held); }
std::string notMovedKey(const std::string& held) { return "not " + indexOf(held); }

// The draft goes, and then the mark of its lines, which nothing needs once
// no draft is there to write lines for.
void dropDraft(const fs::path& action) {
    (void)::unlink((action / HoldingArea::holdDraftName).c_str());
    (void)::unlink((action / HoldingArea::linesMarkName).c_str());
}

// The record of what a hold is about to write down ("about to" lines), made
// before them and kept, with the mark of those lines, until the hold's draft
// takes it over or every line it wrote has its outcome.
class Announcement {
public:
    Announcement(const fs::path& holding, uid_t user, const std::string& id)
        : holding_(holding), file_(holding, HoldingArea::announcedMark, user, id) {}
    ~Announcement() { drop(); }
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;

    const std::string& name() const { return file_.name(); }
    fs::path mark() const { return markOf(file_.path()); }
    // Written whole before the lines: the items checked, each by its place in it.
    std::optional<std::string> write(const HoldingArea& area, const std::string& id, std::vector<Checked>& checked,
                                     const HoldAnswers& answers, Date now) {
        HoldingArea::Manifest record{now, {}, static_cast<uint32_t>(area.caller), id};
        for (std::size_t i = 0; i < checked.size(); ++i) {
            checked[i].announced = i;
            record.items.push_back({answers.pathOf(checked[i].outcome), "", checked[i].size});
        }
        return writeRecord(file_.path(), record);
    }
    // Taken over by the draft, or every line it named has its outcome.
    void drop() const {
        (void)::unlink(file_.path().c_str());
        (void)::unlink(mark().c_str());
    }
    static fs::path markOf(const fs::path& record) {
        return fs::path(record).concat("-" + std::string(HoldingArea::linesMarkName));
    }
    static bool leftBehind(const fs::path& holding, const std::string& name) {
        return CallFile::leftBehind(holding, name, HoldingArea::announcedMark);
    }

private:
    fs::path holding_;
    CallFile file_;
};

// Writes the action's manifest with the items this call moved (`moved`, the
// places of their outcomes, recorded from entry `earlier` on). Without its
// record nothing could put the items back, and the next emptying would delete
// them at once: when it can't be written they go back where they were.
void recordOrMoveBack(const HoldingArea& area, const HoldingArea::Manifest& manifest, const fs::path& action,
                      std::size_t earlier, const std::vector<std::size_t>& moved, HoldAnswers& answers) {
    const fs::path draft = action / HoldingArea::holdDraftName;
    const auto notWritten = writeRecord(action / HoldingArea::manifestName, manifest);
    if (!notWritten) {
        // The draft goes with the lines, not the record: a hold cut short
        // between the two leaves the start the items whose outcome it writes,
        // and the mark beside it which of them it wrote.
        std::vector<std::string> items, keys;
        items.reserve(moved.size());
        for (std::size_t k = 0; k < moved.size(); ++k) {
            items.push_back(answers[moved[k]].path);
            keys.push_back(heldKey(manifest.items[earlier + k].held));
        }
        if (!area.heldWritten || area.heldWritten(action / HoldingArea::linesMarkName, items, keys))
            dropDraft(action);
        return;
    }
    const std::string& failure = *notWritten;
    bool allBack = true;
    std::vector<std::pair<std::string, std::string>> failed; // (item, why)
    std::vector<std::string> keys;
    for (std::size_t k = 0; k < moved.size(); ++k) {
        const HoldingArea::Manifest::Entry& entry = manifest.items[earlier + k];
        std::string reason = std::string(HoldingArea::recordNotWritten) + failure;
        const HeldFolder from = HeldFolder::parentOf(entry.held);
        const auto notBack = from.ok() ? moveBack(from, standardizedText(entry.original), *area.files)
                                       : std::optional<std::string>(std::strerror(from.error()));
        if (notBack) {
            reason += " It couldn't be moved back either (" + *notBack + ") and lies at " + inQuotes(entry.held) + ".";
            allBack = false;
        }
        // Nothing of this call stays: the index folder made for the item, and
        // the action's own when nothing else lies in it (each refused while
        // anything is still in it).
        else (void)::rmdir(fs::path(entry.held).parent_path().c_str());
        failed.emplace_back(answers.pathOf(moved[k]), reason);
        keys.push_back(notMovedKey(entry.held));
        answers.refuse(moved[k], std::move(reason));
    }
    const bool written = !area.failedWritten || area.failedWritten(action / HoldingArea::linesMarkName, failed, keys);
    // An item that couldn't be moved back is named by the draft still: it
    // stays, so that the next start records the item held rather than let
    // an emptying take it for one without a record.
    if (allBack && written) dropDraft(action);
    (void)::rmdir(action.c_str());
}

// Each move is written down before the lock, all in one go (`ahead`): the
// lock then covers the moves alone. What `ahead` refused is answered so and
// left alone; the rest may move.
std::vector<Checked> announceHolds(const HoldingArea& area, const std::string& id, std::vector<Checked> checked,
                                   HoldAnswers& answers, const Announcement& announcement) {
    if (!area.ahead) return checked;
    std::vector<HoldingArea::Change> changes;
    changes.reserve(checked.size());
    for (const Checked& c : checked) {
        changes.push_back({HoldingArea::Change::Kind::hold, id, c.item, static_cast<uint32_t>(area.caller), 0});
        changes.back().mark = announcement.mark();
        changes.back().key = "a " + std::to_string(c.announced);
    }
    const auto said = area.ahead(changes);
    std::vector<Checked> allowed;
    for (std::size_t i = 0; i < checked.size(); ++i) {
        if (i < said.size() && said[i]) answers.refuse(checked[i].outcome, *said[i]);
        else allowed.push_back(std::move(checked[i]));
    }
    return allowed;
}

// Under the lock: moves each checked item into the caller's action (a second
// call under the same identifier adds to it wherever it lies, an earlier
// version's folder too: its items keep their record, and the new ones go to
// new index folders), and writes the record.
void moveAllIn(const HoldingArea& area, const UUID& actionID, const fs::path& ownFolder,
               const std::vector<Checked>& checked, Date now, HoldAnswers& answers,
               const std::function<void(const std::string&, HoldingArea::Unmade)>& unmadeAll,
               const Announcement& announcement) {
    const std::string id = actionID.uuidString();
    HoldingArea::Manifest manifest{now, {}, static_cast<uint32_t>(area.caller), id};
    fs::path action = ownFolder;
    auto own = ownAction(area, actionID);
    if (own && own->manifest) {
        action = own->folder;
        manifest.items = std::move(own->manifest->items);
    } else if (auto there = readManifest(action); there && !isCallers(area, there)) {
        unmadeAll(std::string(HoldingArea::untrustedFolder), HoldingArea::Unmade::failed);
        return;
    }
    const std::size_t earlier = manifest.items.size();
    const std::size_t firstIndex = nextIndex(action, *area.files);
    const fs::path draft = action / HoldingArea::holdDraftName;
    // Under this lock no hold runs but this one: a draft here is one a hold
    // cut short left, whose items its record doesn't name yet.
    if (platform::somethingAt(draft.string())) {
        unmadeAll(std::string(HoldingArea::earlierHoldCutShort), HoldingArea::Unmade::failed);
        return;
    }
    // Every item, where it is and where it goes, is on the disk before the
    // first moves: a hold cut short anywhere below leaves no item unrecorded.
    HoldingArea::Manifest planned = manifest;
    planned.draftedFrom = static_cast<int64_t>(earlier);
    planned.announcedBy = announcement.name();
    for (const Checked& c : checked)
        planned.items.push_back({answers[c.outcome].path,
                                 (action / std::to_string(firstIndex + c.outcome) / lastComponent(c.item)).string(),
                                 c.size, false, now, static_cast<int64_t>(c.volume.device),
                                 static_cast<int64_t>(c.inode)});
    std::optional<std::string> notDrafted = makeHoldingFolders(area.holdingFolder(), {action});
    if (!notDrafted) notDrafted = writeRecord(draft, planned);
    if (notDrafted) {
        (void)::rmdir(action.c_str());
        unmadeAll(std::string(HoldingArea::draftNotWritten) + *notDrafted, HoldingArea::Unmade::failed);
        return;
    }
    // The draft names every item the record of what the hold was about to
    // move named: it takes that record over.
    announcement.drop();
    std::vector<std::size_t> moved; // the places of the outcomes whose item was moved
    for (const Checked& c : checked) {
        const fs::path indexFolder = action / std::to_string(firstIndex + c.outcome);
        auto result = moveIn(area, c, action, indexFolder);
        HoldOutcome& outcome = answers[c.outcome];
        if (auto* refused = std::get_if<HoldOutcome>(&result)) {
            if (area.unmade) {
                HoldingArea::Change change{HoldingArea::Change::Kind::hold, id, c.item,
                                           static_cast<uint32_t>(area.caller), 0};
                change.mark = action / HoldingArea::linesMarkName;
                change.key = "not " + indexFolder.filename().string();
                area.unmade(change, *refused->reason, HoldingArea::Unmade::failed);
            }
            answers.refuse(c.outcome, *std::move(refused->reason));
            continue;
        }
        const std::string& held = std::get<std::string>(result);
        manifest.items.push_back({outcome.path, held, c.size, false, now, static_cast<int64_t>(c.volume.device),
                                  static_cast<int64_t>(c.inode)});
        moved.push_back(c.outcome);
        outcome.heldPath = held;
        outcome.size = c.size;
    }
    if (!moved.empty()) {
        recordOrMoveBack(area, manifest, action, earlier, moved, answers);
        return;
    }
    // Nothing moved: nothing to record, and nothing of this call stays.
    dropDraft(action);
    (void)::rmdir(action.c_str());
}

} // namespace

namespace holding {

namespace {

// The call files of this process's calls under way.
LivePaths& liveCalls() {
    static LivePaths all;
    return all;
}

} // namespace

CallFile::CallFile(const fs::path& holding, std::string_view marker, uid_t user, const std::string& id)
    : holding_(holding) {
    static std::atomic<unsigned> made{0};
    name_ = std::string(marker) + std::to_string(user) + "-" + id + "-" + std::to_string(::getpid()) + "." +
            processStart(::getpid()).value_or("0") + "." + std::to_string(++made);
    liveCalls().begin(path().string());
}

CallFile::~CallFile() { liveCalls().end(path().string()); }

namespace {

// What a call file's name (or that of its mark, or of what writing either
// left) tells: "<marker><user>-<action>-<process>.<its start>.<n>", then
// nothing, "-" and the mark's name, or the temporary ending of a file being
// written; the name of the call file itself, and the process and its start.
struct CallName {
    std::string call;
    pid_t pid = 0;
    std::string start;
};
std::optional<CallName> readCallName(std::string_view name, std::string_view marker) {
    if (name.starts_with('.') && name.substr(1).starts_with(marker)) name.remove_prefix(1);
    if (!name.starts_with(marker)) return std::nullopt;
    std::size_t at = marker.size();
    // Digits from `at` on, up to `most` of them, and then `then` (or the end).
    auto digits = [&](std::size_t most, std::optional<char> then) -> std::optional<std::string_view> {
        const std::size_t from = at;
        while (at < name.size() && at - from < most && name[at] >= '0' && name[at] <= '9') ++at;
        if (at == from || (then && (at >= name.size() || name[at] != *then))) return std::nullopt;
        const auto read = name.substr(from, at - from);
        if (then) ++at;
        return read;
    };
    if (!digits(10, '-')) return std::nullopt;
    if (name.size() < at + 37 || !UUID::fromString(name.substr(at, 36)) || name[at + 36] != '-') return std::nullopt;
    at += 37;
    const auto pid = digits(9, '.');
    const auto startText = pid ? digits(20, '.') : std::nullopt;
    if (!startText || !digits(10, std::nullopt)) return std::nullopt;
    return CallName{std::string(name.substr(0, at)), static_cast<pid_t>(std::stol(std::string(*pid))),
                    std::string(*startText)};
}

} // namespace

bool CallFile::leftBehind(const fs::path& holding, const std::string& name, std::string_view marker) {
    const auto read = readCallName(name, marker);
    if (!read) return true;
    // A call of this process under way keeps its file, its mark and what it
    // is writing of either: none of them is left behind, whoever looks.
    if (liveCalls().live((holding / read->call).string())) return false;
    if (read->pid == ::getpid()) return true;
    if (::kill(read->pid, 0) != 0 && errno == ESRCH) return true;
    const auto theirs = processStart(read->pid);
    return theirs && read->start != *theirs;
}

} // namespace holding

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
    std::vector<Checked> checked = checkRequests(*this, requests, answers);
    if (checked.empty()) return answers.settled();

    auto refuseAll = [&](const std::string& reason) {
        answers.refuseAll(checked, reason);
        return answers.settled();
    };
    if (auto failure = makeHoldingFolders(holding, {})) return refuseAll(*failure);
    if (!isTrustedHolding(holding)) return refuseAll(std::string(untrustedFolder));
    const fs::path ownFolder = actionFolder(actionID);
    if (ownFolder.empty()) return refuseAll(std::string(noKey));
    const std::string id = actionID.uuidString();
    // Gone, whatever the hold meets, once each line it wrote has its outcome
    // (or the draft took it over).
    Announcement announcement(holding, caller, id);
    if (auto failure = announcement.write(*this, id, checked, answers, now))
        return refuseAll(std::string(draftNotWritten) + *failure);
    checked = announceHolds(*this, id, std::move(checked), answers, announcement);
    if (checked.empty()) return answers.settled();
    // Every line written so far is for a change not made after all: their
    // outcomes in one write, noted beside the record of what was about to move.
    auto unmadeAll = [&](const std::string& reason, Unmade how) {
        std::vector<Change> changes;
        for (const Checked& c : checked) {
            changes.push_back({Change::Kind::hold, id, c.item, static_cast<uint32_t>(caller), 0});
            changes.back().mark = announcement.mark();
            changes.back().key = "o " + std::to_string(c.announced);
        }
        if (unmadeTogether) unmadeTogether(changes, reason, how);
        else if (unmade)
            for (const Change& change : changes) unmade(change, reason, how);
        answers.refuseAll(checked, reason);
    };
    const HoldingLock lock(holding, lockWaitSeconds, caller);
    if (!lock.ok()) {
        unmadeAll(lock.failure(), lock.keptByCaller() ? Unmade::turnedAwayByCaller : Unmade::turnedAway);
        return answers.settled();
    }
    moveAllIn(*this, actionID, ownFolder, checked, now, answers, unmadeAll, announcement);
    if (recorded) {
        std::vector<std::string> places;
        for (const Checked& c : checked)
            if (answers[c.outcome].ok && answers[c.outcome].heldPath) places.push_back(*answers[c.outcome].heldPath);
        recorded(places);
    }
    return answers.settled();
}

std::vector<HoldingArea::Recovered> HoldingArea::recoverCutShortHolds() const {
    const fs::path holding = holdingFolder();
    if (!platform::somethingAt(holding.string()) || !isTrustedHolding(holding)) return {};
    auto cutShort = [&] {
        std::vector<std::string> names;
        auto listing = files->list(Place::at(holding.string()));
        for (std::size_t i = 0; listing.ok() && i < listing.size(); ++i) {
            const std::string name = listing.name(i);
            if (UUID::fromString(name) &&
                platform::somethingAt((holding / name / HoldingArea::holdDraftName).string()))
                names.push_back(name);
        }
        return names;
    };
    // The records of what holds were about to move that no hold under way
    // keeps, each once: a mark goes with its record, and alone only where
    // its record is gone. (What writing one left goes with the sweep.)
    auto announced = [&] {
        std::vector<std::string> names;
        std::set<std::string> all;
        auto listing = files->list(Place::at(holding.string()));
        for (std::size_t i = 0; listing.ok() && i < listing.size(); ++i) all.insert(listing.name(i));
        const std::string markEnd = "-" + std::string(linesMarkName);
        for (const std::string& name : all) {
            if (!name.starts_with(announcedMark)) continue;
            if (name.ends_with(markEnd) && all.contains(name.substr(0, name.size() - markEnd.size()))) continue;
            if (Announcement::leftBehind(holding, name)) names.push_back(name);
        }
        return names;
    };
    if (cutShort().empty() && announced().empty() && putBackMarksLeft(*this).empty() && !temporariesLeft(*this))
        return {};
    // Under the lock a draft is never one a hold is writing or moving by,
    // nor a temporary name one another process is writing.
    const HoldingLock lock(holding, lockWaitSeconds, std::nullopt);
    if (!lock.ok()) return {};
    (void)sweepHoldingTemporaries(*this);
    std::vector<Recovered> found;
    auto written = [&](const fs::path& mark) { return linesWritten ? linesWritten(mark) : std::set<std::string>{}; };
    for (const std::string& name : cutShort()) {
        const fs::path action = holding / name;
        const fs::path draftFile = action / HoldingArea::holdDraftName;
        Recovered recovered;
        recovered.action = name;
        recovered.mark = action / linesMarkName;
        const auto draft = readRecord(draftFile);
        if (!draft) {
            // Said once: the folder notes the draft's own time, and goes by
            // it with the expiry, its items as old as their hold.
            if (unreadableDraftAt(action)) continue;
            struct stat facts {};
            const Date at = ::lstat(draftFile.c_str(), &facts) == 0 ? Date::fromTimespec(facts.st_mtim) : Date::now();
            try {
                writeWhole(action / HoldingArea::unreadableDraftName, std::to_string(at.secondsSinceReferenceDate) + "\n");
            } catch (const UserError&) {
                // Not noted: the next start says it again, and the folder stays until then.
            }
            recovered.failure = std::string(HoldingArea::draftUnreadable);
            found.push_back(std::move(recovered));
            continue;
        }
        recovered.user = draft->uid;
        if (draft->action) recovered.action = *draft->action;
        // The draft took over the record of what the hold was about to move.
        if (draft->announcedBy) {
            const fs::path record = holding / *draft->announcedBy;
            (void)::unlink(record.c_str());
            (void)::unlink(Announcement::markOf(record).c_str());
        }
        const std::set<std::string> before = written(recovered.mark);
        auto toWrite = [&](std::vector<std::pair<std::string, std::string>>& lines, const std::string& original,
                           std::string key) {
            if (!before.contains(key)) lines.emplace_back(original, std::move(key));
        };
        const auto there = readManifest(action);
        // What a put back did meanwhile stands in the manifest: it is kept.
        Manifest record = there ? *there : Manifest{draft->created, {}, draft->uid, draft->action};
        std::map<std::string, bool> named; // held place -> back
        for (const auto& entry : record.items) named.emplace(entry.held, entry.back);
        // A draft that says which items were its hold's own has had no line
        // written for any of them, whichever the manifest names already (the
        // hold or an earlier start wrote it, then was cut short). One of an
        // earlier version went with its manifest: those the manifest names
        // had their lines.
        const std::size_t own = draft->draftedFrom
                                    ? static_cast<std::size_t>(std::min<int64_t>(
                                          *draft->draftedFrom, static_cast<int64_t>(draft->items.size())))
                                    : 0;
        bool added = false;
        for (std::size_t i = own; i < draft->items.size(); ++i) {
            const auto& entry = draft->items[i];
            if (!liesInAction(entry.held, action)) continue;
            if (const auto at = named.find(entry.held); at != named.end()) {
                if (!draft->draftedFrom) continue;
                recovered.held.push_back(entry.original);
                toWrite(recovered.heldLines, entry.original, heldKey(entry.held));
                if (!at->second) recovered.places.push_back(entry.held);
                continue;
            }
            struct stat facts {};
            if (::lstat(entry.held.c_str(), &facts) == 0) {
                added = true;
                // Held with its own time, whatever came later.
                record.items.push_back(entry);
                recovered.held.push_back(entry.original);
                toWrite(recovered.heldLines, entry.original, heldKey(entry.held));
                recovered.places.push_back(entry.held);
            } else {
                recovered.notMoved.push_back(entry.original);
                toWrite(recovered.notMovedLines, entry.original, notMovedKey(entry.held));
                (void)::rmdir(fs::path(entry.held).parent_path().c_str());
            }
        }
        recovered.heldCount = recovered.held.size();
        recovered.notMovedCount = recovered.notMoved.size();
        // The hold's own lines written, and only its draft left: nothing is missing.
        const std::string whole = "whole " + std::to_string(own);
        if ((!recovered.heldLines.empty() || !recovered.notMovedLines.empty()) && !before.contains(whole))
            recovered.wholeKey = whole;
        if (added) {
            record.created = draft->created;
            if (auto failure = writeRecord(action / manifestName, record)) {
                recovered.failure = *failure;
                found.push_back(std::move(recovered));
                continue;
            }
        }
        if (recoveredWritten && !recoveredWritten(recovered)) {
            recovered.linesNotWritten = true;
            found.push_back(std::move(recovered));
            continue;
        }
        dropDraft(action);
        if (!there && recovered.held.empty()) (void)::rmdir(action.c_str());
        found.push_back(std::move(recovered));
    }
    // A hold killed before its draft was whole moved nothing: each item whose
    // "about to" line was written gets the line that it wasn't moved, once.
    for (const std::string& name : announced()) {
        const fs::path file = holding / name;
        const fs::path mark = Announcement::markOf(file);
        const bool aMark = name.ends_with("-" + std::string(linesMarkName));
        const auto record = !aMark ? readRecord(file) : std::nullopt;
        const std::set<std::string> before = record ? written(mark) : std::set<std::string>{};
        Recovered recovered;
        recovered.beforeDraft = true;
        recovered.mark = mark;
        if (record) {
            recovered.user = record->uid;
            recovered.action = record->action.value_or("");
            for (std::size_t i = 0; i < record->items.size(); ++i) {
                if (!before.contains("a " + std::to_string(i))) continue;
                recovered.notMoved.push_back(record->items[i].original);
                if (!before.contains("o " + std::to_string(i)))
                    recovered.notMovedLines.emplace_back(record->items[i].original, "o " + std::to_string(i));
            }
        }
        recovered.notMovedCount = recovered.notMoved.size();
        if (!recovered.notMovedLines.empty() && !before.contains("whole")) recovered.wholeKey = "whole";
        if (recoveredWritten && !recoveredWritten(recovered)) {
            recovered.linesNotWritten = true;
            found.push_back(std::move(recovered));
            continue;
        }
        (void)::unlink(file.c_str());
        (void)::unlink(mark.c_str());
        if (!recovered.notMovedLines.empty()) found.push_back(std::move(recovered));
    }
    // Under the same lock: no put back of the caller's moves meanwhile.
    for (auto& cut : putBacksCutShort(*this, putBackMarksLeft(*this))) found.push_back(std::move(cut));
    return found;
}

} // namespace orvo

#pragma once
// What the holding area's steps share (HoldingArea.cpp): the places of an
// action, its record, the lock, the action states this process keeps, and the
// moves that every step makes the same way. Internal to the helper.

#include "OrvoHelper/HoldingArea.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/HeldFolder.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::holding {

namespace fs = std::filesystem;

// Paths in the holding folder that a call of this process is working on now:
// what another call or a start meets there and finds here is no leftover.
class LivePaths {
public:
    void begin(const std::string& path) {
        std::lock_guard guard(lock_);
        live_.insert(path);
    }
    void end(const std::string& path) {
        std::lock_guard guard(lock_);
        live_.erase(path);
    }
    bool live(const std::string& path) {
        std::lock_guard guard(lock_);
        return live_.contains(path);
    }

private:
    std::mutex lock_;
    std::set<std::string> live_;
};

// "." and ".." dropped and no trailing "/"; links are not resolved and a
// relative path stays relative.
std::string standardizedText(const fs::path& path);
// The root's standard form as the prefix of the places under it: "/" becomes "".
std::string rootPrefix(const fs::path& root);
std::string lastComponent(const std::string& standardized);

// The room an item takes, as the list and the hold's checks measure it: a
// folder's regular files (none of another volume, none through a link), else
// the file's allocated bytes, else its length. A file of several links counts
// once, and only when every one of its links lies inside the item: holding the
// item frees its room only then. A single file of several links frees nothing.
struct Measure {
    int64_t size = 0;
    bool complete = true;    // every entry inside was read
    bool hasMount = false;   // another volume is mounted somewhere inside what was read
    std::size_t entries = 0; // the entries inside that were read
};
// The folders a measure goes down into at most, each held open while it reads
// the one below: deeper, the measure stops as at its bound of entries.
inline constexpr std::size_t measuredDepth = 32;
// Reads at most `entries` entries inside the item, a part of a folder at a
// time (FileFacts::stream), so that neither its time nor its memory grows with
// what the item holds; one more entry makes the measure incomplete. A folder
// is read from the folder `at` names it in (a descriptor held open) and walked
// through descriptors from there, so that no path is resolved again; absent
// when the folder opened there is no longer the one `values` were read of.
std::optional<Measure> measure(const platform::Place& at, const platform::ResourceValues& values,
                               const platform::FileFacts& files, std::size_t entries);

// Why the folder holding a place could not be opened without following a
// link: a link on the way has its own reason, everything else `otherwise`.
std::string unreachable(int error, std::string_view otherwise);

// Makes the folders from the holding folder down to each of `below`, each
// 0700; the holding folder's own parents are made with the usual 0755. The
// reason one could not be made, if any.
std::optional<std::string> makeHoldingFolders(const fs::path& holding, const std::vector<fs::path>& below);

std::string moveFailure(const std::string& name, std::string_view where, int error);

// Moves a held item (in `from`, opened from its record) back to `original` (standard
// form): the folder that is to hold it is opened without following a link, the
// place checked free in it and the item renamed into that same folder, never
// replacing anything. The reason it was not moved, if any.
std::optional<std::string> moveBack(const platform::HeldFolder& from, const std::string& original,
                                    const platform::FileFacts& files);

// What this process knows of each user's actions beyond their manifests: the
// holds under way, from before they measure until their manifest is written
// (a put back or a question can't yet tell what such an action holds), and the
// actions it answered as holding nothing. Such an answer is kept true: a hold
// of that action by that user not yet begun (its frame still unread on another
// connection) is refused when it comes. The look at what lies in the holding
// area happens outside the lock all users share; an action is closed only
// when no hold of the user's registered while it looked, so no hold that
// could have landed unseen is ever answered as nothing held. Everything is
// kept per holding folder and per user: another user's calls under the same
// identifier never make an action under way, nor close it, for its owner.
class ActionStates {
public:
    enum class Asked { underWay, nothing, found };

    // Registers a hold of the action; false when the action was closed for the
    // user, and the hold must move nothing.
    bool beginHold(const HoldingArea& area, const UUID& action);
    void endHold(const HoldingArea& area, const UUID& action);
    // Unless a hold of the user's is under way, runs `look`, which tells
    // whether anything of the action is the user's and held; when nothing is,
    // the action is closed for the user before any hold can register. `look`
    // may run more than once: each run starts afresh.
    //
    // While a put back of the action by the user runs, its items are moving
    // and its record is not yet written: the look waits for it to end (twice
    // as long as a call waits for the holding area's lock: that wait and its
    // moves), so that an item on its way back is never answered as neither
    // held nor back. A look that a hold or a put back of the user's began
    // during is made again, since it may have passed an item before it moved
    // and its record after.
    template <class Look>
    Asked ask(const HoldingArea& area, const UUID& action, Look&& look) {
        for (int attempt = 0;; ++attempt) {
            uint64_t holdsBegun = 0, putBacksBegun = 0;
            {
                std::unique_lock guard(lock_);
                Known& known = of(area);
                if (!waitForPutBacks(guard, known, action)) return Asked::underWay;
                if (known.underWay.contains(action)) return Asked::underWay;
                holdsBegun = known.holdsBegun;
                putBacksBegun = known.putBacksBegun;
            }
            const bool found = look();
            std::lock_guard guard(lock_);
            Known& known = of(area);
            if (known.underWay.contains(action)) return Asked::underWay;
            const bool putBackMeanwhile = known.putBacksBegun != putBacksBegun;
            if (putBackMeanwhile || (!found && known.holdsBegun != holdsBegun)) {
                if (attempt < lookAgain) continue;
                return Asked::underWay;
            }
            if (found) return Asked::found;
            close(known, action);
            return Asked::nothing;
        }
    }

    // A put back of the action by the user runs from the first to the second.
    void beginPutBack(const HoldingArea& area, const UUID& action);
    void endPutBack(const HoldingArea& area, const UUID& action);

private:
    static constexpr int lookAgain = 4;
    struct Known {
        std::map<UUID, int> underWay; // holds of the action under way now
        std::map<UUID, int> puttingBack; // put backs of the action under way now
        uint64_t holdsBegun = 0;      // of any action of the user's, ever
        uint64_t putBacksBegun = 0;   // the same
        std::set<UUID> closed;
        std::deque<UUID> closedOrder; // oldest first
    };
    Known& of(const HoldingArea& area);
    static void close(Known& known, const UUID& action);
    // False when a put back of the action still ran once the wait was over.
    bool waitForPutBacks(std::unique_lock<std::mutex>& guard, Known& known, const UUID& action);

    std::mutex lock_;
    std::condition_variable putBackEnded_;
    std::map<std::pair<std::string, uid_t>, Known> known_;
};
ActionStates& actionStates();

// A hold registered while the value lives.
class HoldUnderWay {
public:
    HoldUnderWay(const HoldingArea& area, const UUID& action);
    ~HoldUnderWay();
    HoldUnderWay(const HoldUnderWay&) = delete;
    HoldUnderWay& operator=(const HoldUnderWay&) = delete;
    bool registered() const { return registered_; }

private:
    const HoldingArea& area_;
    UUID action_;
    bool registered_;
};
// A put back registered while the value lives.
class PutBackUnderWay {
public:
    PutBackUnderWay(const HoldingArea& area, const UUID& action);
    ~PutBackUnderWay();
    PutBackUnderWay(const PutBackUnderWay&) = delete;
    PutBackUnderWay& operator=(const PutBackUnderWay&) = delete;

private:
    const HoldingArea& area_;
    UUID action_;
};
std::vector<HoldOutcome> stillMovingAnswer();

// When a process started, in the kernel's ticks since the machine started
// (the 22nd field of its stat file, past the name in parentheses): with its
// id, what tells it from a later process given the same id.
std::optional<std::string> processStart(pid_t pid);

// A file a call keeps in the holding folder for as long as lines it wrote may
// lack their outcome: "<marker><user>-<action>-<process>.<its start>.<n>".
// Known to this process as under way while the value lives; made and
// removed by its owner.
class CallFile {
public:
    CallFile(const fs::path& holding, std::string_view marker, uid_t user, const std::string& id);
    ~CallFile();
    CallFile(const CallFile&) = delete;
    CallFile& operator=(const CallFile&) = delete;
    const std::string& name() const { return name_; }
    fs::path path() const { return holding_ / name_; }
    // Whether a file of this kind in the holding folder (or what writing one
    // left) was left by a call no longer under way: not one of this
    // process's live calls, nor one of another process that still runs
    // (told from a later one of the same id by its start).
    static bool leftBehind(const fs::path& holding, const std::string& name, std::string_view marker);

private:
    fs::path holding_;
    std::string name_;
};

// The names of the marks put backs killed before each of their lines had its
// outcome left in the holding folder (HoldingArea::putBackMark). What
// writing one left goes with the sweep (sweepTemporaries).
std::vector<std::string> putBackMarksLeft(const HoldingArea& area);
// With the holding area's lock held: of each of those marks, the outcomes of
// its items' lines still to write; each mark whose lines are all written goes.
std::vector<HoldingArea::Recovered> putBacksCutShort(const HoldingArea& area, const std::vector<std::string>& marks);

// The most a record of the holding area (a manifest, a draft, a record of
// what came back or of what a hold is about to move) is read of: an entry
// names two paths of a system junk item (a name of 255 bytes at most beside
// its folder) and a few numbers, a few KB escaped at the very most; 128 MiB
// hold every entry a user can hold under one action in the days it is kept,
// 35,000 and more of the longest names. What is past it is no record of ours.
inline constexpr std::size_t recordBytesMost = std::size_t{128} << 20;
std::optional<HoldingArea::Manifest> readManifest(const fs::path& actionFolder);
// A record file itself (a manifest, or a record of what came back).
std::optional<HoldingArea::Manifest> readRecord(const fs::path& file);
// When a put back of the action in `action` was last asked and left something
// of it held (HoldingArea::putBackAskedName); absent when none was, or the
// note can't be read.
std::optional<Date> putBackAskedAt(const fs::path& action);
// The time of a draft the start could not read (HoldingArea::unreadableDraftName);
// absent when no start found one there.
std::optional<Date> unreadableDraftAt(const fs::path& action);
// Which file a record is, as the disk tells without reading it: records are
// only ever replaced whole, by a new file, so one whose print is unchanged
// holds what it held. Absent when there is none (or it can't be read).
struct RecordPrint {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modified = 0, changed = 0; // times in nanoseconds
    friend bool operator==(const RecordPrint&, const RecordPrint&) = default;
};
std::optional<RecordPrint> recordPrint(const fs::path& file);
// An action's manifest with the print it was read under: absent print and
// record when there is no manifest; the record alone absent when it can't be
// read as one.
struct PrintedManifest {
    std::optional<RecordPrint> print;
    std::optional<HoldingArea::Manifest> manifest;
};
// Read so that the print is that of the file read (a put back or a hold
// replacing it meanwhile is read again); absent when it kept changing.
std::optional<PrintedManifest> readPrintedManifest(const fs::path& actionFolder);
bool isCallers(const HoldingArea& area, const std::optional<HoldingArea::Manifest>& manifest);
// Writes a record whole (atomically, 0600); the reason it couldn't be, if any.
std::optional<std::string> writeRecord(const fs::path& file, const HoldingArea::Manifest& manifest);

// Beside an action folder whose every item came back: the record of what came
// back, ".back-<folder's name>", a manifest whose entries are all back and
// whose time is that of the last put back. The expiry removes it once it is
// as old as an action it would remove.
inline constexpr std::string_view backMark = ".back-";
fs::path backRecordOf(const fs::path& actionFolder);

// Writes `text` whole to `file`, 0600 (platform::writeFileAtomically: under
// a temporary name beside it first, then renamed into place): while it is
// written, the sweep knows that temporary name for this process's own.
// Throws UserError as that does.
void writeWhole(const fs::path& file, std::string_view text);

// Every file the helper writes under another name before it is whole, in one
// list: where it stands, the name it becomes (exactly, or its start, or its
// end), and how the temporary name
// is made from it: "." + the name + "." and six characters (writeWhole), or
// the name + "." and six (the area's key, linked into place). A call killed
// while writing one leaves that name for good but for the sweep
// (sweepTemporaries), which takes each once no call holds it. (An emptying's
// record of what came back is written under a name of its own,
// ".back-<folder>.draft-<process>.<start>.<n>", which the emptying itself
// sweeps by its process.)
struct TemporaryKind {
    enum class Place { holdingFolder, actionFolder, besideHolding, besideLog };
    enum class Match { exactly, start, end };
    Place place;
    std::string_view becomes;
    Match match;
    bool dotted = true;
};
inline constexpr TemporaryKind temporaryKinds[] = {
    // A put back's record of what came back of an action: ".back-<folder>".
    {TemporaryKind::Place::holdingFolder, backMark, TemporaryKind::Match::start},
    // A put back's mark of its lines, a hold's record of what it is about to
    // move and its mark, each named for its call (CallFile).
    {TemporaryKind::Place::holdingFolder, HoldingArea::putBackMark, TemporaryKind::Match::start},
    {TemporaryKind::Place::holdingFolder, HoldingArea::announcedMark, TemporaryKind::Match::start},
    // An action's own records.
    {TemporaryKind::Place::actionFolder, HoldingArea::manifestName, TemporaryKind::Match::exactly},
    {TemporaryKind::Place::actionFolder, HoldingArea::holdDraftName, TemporaryKind::Match::exactly},
    {TemporaryKind::Place::actionFolder, HoldingArea::unreadableDraftName, TemporaryKind::Match::exactly},
    {TemporaryKind::Place::actionFolder, HoldingArea::linesMarkName, TemporaryKind::Match::exactly},
    {TemporaryKind::Place::actionFolder, HoldingArea::putBackAskedName, TemporaryKind::Match::exactly},
    {TemporaryKind::Place::actionFolder, HoldingArea::putBackTriedName, TemporaryKind::Match::exactly},
    // The area's key, "<holding folder>.key".
    {TemporaryKind::Place::besideHolding, HoldingArea::keySuffix, TemporaryKind::Match::end, false},
    // Beside the logs: what each user took of the reserve ("helper-reserve-taken"
    // beside "helper.log"), and when the change log was moved aside
    // ("helper-changes.log.1.moved").
    {TemporaryKind::Place::besideLog, "-reserve-taken", TemporaryKind::Match::end},
    {TemporaryKind::Place::besideLog, ".1.moved", TemporaryKind::Match::end},
};
// The kind of file of `place` that `name` is the temporary name of, if any,
// and the name it becomes.
struct Temporary {
    const TemporaryKind* kind;
    std::string becomes;
};
std::optional<Temporary> temporaryOf(std::string_view name, TemporaryKind::Place place);
// Removes from `folder` (of `place`) every temporary name of the list that no
// call holds: none this process is writing, and of a call file's, none of a
// call still under way (CallFile::leftBehind). For the holding folder and an
// action's, the caller holds the holding area's lock, under which every other
// process writes them. The names removed.
std::vector<std::string> sweepTemporaries(const fs::path& folder, TemporaryKind::Place place);
// The holding folder's own and each action's (their folders named as
// identifiers), under the holding area's lock; the names removed, each
// with its folder.
std::vector<std::string> sweepHoldingTemporaries(const HoldingArea& area);
// Whether the sweep would find anything there now.
bool temporariesLeft(const HoldingArea& area);

// Adds to the record of what came back of an action (absent: none yet) the
// entries of `record` that are back, each path once: an item held and put
// back again under one identifier replaces its earlier entry, so the record
// never grows with a loop. The record keeps the time it was first written,
// and with it the expiry's date: a put back never renews it. Absent when
// nothing of `record` is back and there was no record.
std::optional<HoldingArea::Manifest> withCameBack(std::optional<HoldingArea::Manifest> kept,
                                                  const HoldingArea::Manifest& record, Date now);

// The folders an action of the caller's under an identifier may lie in, in
// the order they are looked in: its own (from the key; absent without one),
// then the two an earlier version used (named by the identifier, and by an
// identifier derived from the caller and it).
std::vector<fs::path> candidateFolders(const HoldingArea& area, const UUID& action);

// The caller's own action of an identifier: its folder, its manifest while
// anything of it is in the holding area, and the record of what came back
// once its folder went.
struct OwnAction {
    fs::path folder;
    std::optional<HoldingArea::Manifest> manifest;
    std::optional<HoldingArea::Manifest> back;
};
// Looked for by the names the caller's action may have, then, where none
// holds it, by the records in the holding folder: an action whose folder was
// named by a key the area no longer has is still found by its user and
// identifier.
std::optional<OwnAction> ownAction(const HoldingArea& area, const UUID& action);
// The answers about items a put back returned: not ok, `S::rAlreadyPutBack`.
HoldOutcome alreadyBack(const HoldingArea::Manifest::Entry& entry);

// An exclusive lock on the holding area's lock file (made when missing), held
// while the value lives; not had when the file can't be opened or made, or
// when another call keeps it longer than `waitSeconds`. Holding, putting back
// and emptying each take it, so an emptying never finds an action half made
// (items moved, its manifest not yet written) and two holds under one
// identifier never write its manifest over each other. Nothing slow happens
// under it: every record of what a call is about to do is written before it
// is taken, and every measure made; under it come the moves and the action's
// own record alone. So the wait is short. Who has it in this process is
// known, so that a call turned away can tell whether a call of its own
// user's kept it (`by`: the user a call acts for; absent for the service's own).
class HoldingLock {
public:
    HoldingLock(const fs::path& holding, double waitSeconds, std::optional<uid_t> by);
    ~HoldingLock();
    HoldingLock(const HoldingLock&) = delete;
    HoldingLock& operator=(const HoldingLock&) = delete;
    bool ok() const { return fd_.ok(); }
    // Why it wasn't had, as the answer of the call that wanted it.
    const std::string& failure() const { return failure_; }
    // Whether a call of the same user's in this process kept it past the wait.
    bool keptByCaller() const { return keptByCaller_; }

private:
    platform::Descriptor fd_;
    std::string holding_;
    std::string failure_;
    bool keptByCaller_ = false;
};

// Whether the holding folder and its parent are real folders of this process's
// user that no one else may write to (the holding folder closed to everyone
// else as well, made so when it is merely readable): what they must be before
// root moves anything by paths through them.
bool isTrustedHolding(const fs::path& holding);

// Whether `held` is exactly <action>/<index>/<name>, in standard form: the only
// place a hold ever puts an item, so a record naming any other (a system file,
// a place through "..") was not written by a hold.
bool liesInAction(const std::string& held, const fs::path& action);

// The first index folder number above every number already used in `action`
// (0 for a new action), so that items added to an action never meet earlier ones.
std::size_t nextIndex(const fs::path& action, const platform::FileFacts& files);

// Removes an action folder without following any link inside it.
bool removeAction(const fs::path& folder, const platform::FileFacts& files);

// The volume an item must be on to be renamed into the holding area: the
// holding folder's, or its parent's before it is made. Absent when neither
// can be read.
std::optional<platform::VolumeIdentity> holdingVolume(const HoldingArea& area);

} // namespace orvo::holding

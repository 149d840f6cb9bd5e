#pragma once
// The holding area, as the privileged service uses it: the folder that held
// system junk waits in until it is put back or emptied. Its steps stand in
// files of their own: holding (HoldingHold.cpp), putting back and the question
// of what is held (HoldingPutBack.cpp), emptying and the expiry
// (HoldingEmptying.cpp), with what they share in HoldingArea.cpp.
//
// The service runs these as root, so:
// - the holding folder and every folder made inside it are 0700 (owned by the
//   service), so nobody else can reach into an item once it is held;
// - an item enters the holding area by a rename on its own volume only; an item
//   on another volume is refused with its reason, never copied as root;
// - every place outside the holding area (a listed item, the place it is put
//   back to) is reached through the folder holding it, opened from "/" without
//   following a link at any component (HeldFolder.hpp) and held open: the item
//   is read, measured and renamed in that folder, so what was checked is what
//   moves and where it lands is the folder that was checked. A place whose path
//   goes through a link is refused with its reason, and nothing moves;
// - emptying and clearing remove through open folder descriptors without ever
//   following a link, so a link planted inside a held folder by its former
//   owner cannot steer the removal to anything outside;
// - each user's actions lie in folders named from the user, the action's
//   identifier and a key only root can read, so no user can take, block or
//   find another's folder, and no answer tells a user that another holds
//   something under the same identifier.
//
// Nothing here throws: problems are outcomes, skipped entries or a smaller count.

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoHelper/HelperLayout.hpp"
#include "OrvoHelper/SystemJunkBounds.hpp"
#include "Platform/Date.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/UUID.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>
#include <unistd.h>

namespace orvo {

namespace holding {
struct OwnAction;
}

struct HoldingArea {
    // The content of an action's "manifest.json".
    struct Manifest {
        struct Entry {
            std::string original; // the path exactly as the request gave it
            std::string held;     // where it lies (or lay) in the holding area
            int64_t size = 0;     // measured when it was held
            // A put back returned it: it is answered as such, never tried again.
            bool back = false;
            // When it was held: its own age, which a later hold into the same
            // action leaves as it is. A manifest of an earlier version names
            // none; its items are read as held at its `created`, the time of
            // the last hold into the action, which none of them is younger
            // than, so none goes sooner than it did.
            std::optional<Date> heldAt;
            // The file that was held (its device and inode, which a rename
            // keeps): a put back cut short after its move knows it back in
            // place by them. Absent in manifests of an earlier version.
            std::optional<int64_t> device, inode;
            friend bool operator==(const Entry&, const Entry&) = default;
        };
        // The time of the last hold call into the action (of its only one, for
        // most): an earlier version took it for every item's.
        Date created;
        std::vector<Entry> items;
        // The user whose hold made the action; absent in manifests written before
        // holds were kept apart by user. Such an action is no listed user's: only
        // the expiry removes it (put back and empty by a user pass it by).
        std::optional<uint32_t> uid;
        // The action's identifier as its hold named it (upper case); absent in
        // manifests of an earlier version, whose folder is named by it.
        std::optional<std::string> action;
        // In a hold's draft alone: the first of `items` that hold is about to
        // move, those before it held earlier (their lines written long ago).
        // The start writes a line for each from it on, even where the
        // manifest already names them. Absent in a draft of an earlier
        // version: its items the manifest names are taken as written.
        std::optional<int64_t> draftedFrom;
        // In a hold's draft alone: the name, in the holding folder, of the
        // record of the items its lines were written for before the lock
        // (announcedName), which the draft takes over.
        std::optional<std::string> announcedBy;
        friend bool operator==(const Manifest&, const Manifest&) = default;

        // {"created":<seconds since 2001>,"items":[{"original":...,"held":...,"size":...[,"back":true]
        // [,"heldAt":<seconds since 2001>][,"device":...,"inode":...]}],"uid":...,"action":...
        // [,"draftedFrom":...][,"announcedBy":...]}, compact, "/" written "\/";
        // absent when a text is not UTF-8.
        std::optional<std::string> json() const;
        // Strict: every key but "uid", "action", "draftedFrom", "announcedBy", "back",
        // "heldAt", "device" and "inode" required,
        // of its type; unknown keys ignored. An item without "heldAt" is read
        // as held at "created".
        static std::optional<Manifest> fromJSON(std::string_view text);
        // When an entry was held: its own time, else the manifest's.
        Date heldAtOf(const Entry& entry) const { return entry.heldAt.value_or(created); }
    };

    static constexpr std::string_view manifestName = "manifest.json";
    // A hold's record as it will be once every item it is about to move has
    // moved, written and flushed in the action's folder before the first
    // move, and taken away once the manifest is written and the hold's lines
    // of what it moved are too: a hold cut short (the helper killed, the
    // machine down) or whose lines couldn't be written leaves it, so the
    // items it moved are never without a record nor their "about to" lines
    // without an outcome. No emptying, expiry or put back removes a folder
    // that holds one; the next start records what it moved and writes the
    // lines (recoverCutShortHolds).
    static constexpr std::string_view holdDraftName = "hold-draft";
    // Beside a draft the start could not read: the draft's own time, noted
    // when the start said so, once. From then on the action goes with the
    // expiry by that time, as if its draft were not there.
    static constexpr std::string_view unreadableDraftName = "hold-draft-unreadable";
    static constexpr std::string_view draftUnreadable = "its draft couldn't be read";
    // Beside a record whose lines are written once (a hold's draft, what an
    // emptying set aside, a hold's record of what it is about to move): the
    // mark that says which of them are on the disk (HelperService::writtenOnce),
    // kept as long as the record.
    static constexpr std::string_view linesMarkName = "lines-written";
    // In the holding folder, before a hold's "about to" lines, which come
    // before the lock: ".hold-ahead-<user>-<action>-<process>.<its start>.<n>",
    // a record (as a manifest, with no places yet) of the items the hold is
    // about to write down, and beside it, its name and "-" before
    // linesMarkName, the mark of their lines. The draft takes it over once
    // it is whole. A hold killed before that (waiting for the lock, writing
    // its draft) leaves it: the next start writes the outcome of each item
    // whose line was written, nothing having moved.
    static constexpr std::string_view announcedMark = ".hold-ahead-";
    // In the holding folder, before a put back's "about to" lines:
    // ".put-back-<user>-<action>-<process>.<its start>.<n>", the mark
    // (linesMarkName) of its lines, each item's by lineKey: "a" for its
    // "about to" line, "o" for its outcome. The put back removes it once
    // every outcome is written. One killed before that leaves it: the next
    // start writes each missing outcome, once (recoverCutShortHolds).
    static constexpr std::string_view putBackMark = ".put-back-";
    // The key of a line of the item held at `held` in a put back's mark: by
    // its index folder, which no other item of its action ever has.
    static std::string lineKey(std::string_view kind, const std::string& held);
    // Added to the holding folder's path: the file beside it that hold, putBack
    // and empty lock in turn.
    static constexpr std::string_view lockSuffix = ".lock";
    // Added to the holding folder's path: the key, readable by root alone, that
    // names each user's action folders.
    static constexpr std::string_view keySuffix = ".key";
    // How long a call waits for that lock before it answers that the area is busy.
    static constexpr double lockWaitSeconds = 3;
    // How old a held item is when the expiry removes it, whoever held it:
    // each item by its own time, whatever was held into its action later.
    static constexpr int64_t keptDays = 7;
    // The one exception, with an end: the items of an action a put back was
    // asked of in the day before the expiry comes, which left something of
    // it held (paced, waiting, failed or turned away), are kept until each is
    // keptDays + 1 days old, whatever its put backs meet meanwhile, and then
    // go. When it was last so asked is written in its folder
    // (putBackAskedName), so that a restart keeps the rule.
    static constexpr int64_t keptForPutBackDays = 1;
    // And past that: an item of such an action whose move no put back ever
    // tried (each was turned away before its moves, or waited) stays while
    // its owner's ask stands (one in the day before the expiry), until it is
    // keptDays + keptUntriedDays old at most, so that the owner's next put
    // back carries it out.
    static constexpr int64_t keptUntriedDays = 7;
    static constexpr std::string_view putBackAskedName = "putback-asked";
    // Which items of an action a put back has tried since they were held,
    // written in its folder (each item's index folder, a line each) before
    // the line of the try: a held item's first try goes on the room set aside
    // for it, and this record keeps a restart from giving that room to an
    // item again. An action of an earlier version has none: its items' first
    // tries are not spent (the service sets aside no more room for them than
    // the disk has, and each is noted at its try).
    static constexpr std::string_view putBackTriedName = "putback-tried";
    // The places (`held`) of the manifest's entries a put back has tried.
    static std::set<std::string> triedOf(const std::filesystem::path& action, const Manifest& manifest);
    // Notes `places` (items held in `action`) as tried: those newly noted,
    // none when the record couldn't be written. `untried` takes them back.
    static std::vector<std::string> noteTried(const std::filesystem::path& action,
                                              const std::vector<std::string>& places);
    static void untried(const std::filesystem::path& action, const std::vector<std::string>& places);
    // Reasons of their own: the lock could not be had in time; a record names
    // a held item outside its own action folder.
    static constexpr std::string_view busy = "the holding area is busy with another call; try again";
    // An item the call's bound on what it measures (Bounds::measuredPerScan)
    // left unmeasured, after the items before it took the rest.
    static constexpr std::string_view callMeasuredEnough =
        "this hold measured as much as one call may; it can be held in another call";
    // The reason's start of a hold whose item was moved in but whose record
    // couldn't be written: the item was moved back (or says where it lies).
    static constexpr std::string_view recordNotWritten = "its record in the holding area couldn't be written: ";
    // Whether a refused outcome of hold() moved its item all the same.
    static bool wasMoved(const HoldOutcome& outcome) {
        return !outcome.ok && outcome.reason && outcome.reason->starts_with(recordNotWritten);
    }
    // A hold whose draft couldn't be written: nothing was moved.
    static constexpr std::string_view draftNotWritten =
        "its record in the holding area couldn't be written before the move, so nothing was moved: ";
    // A hold into an action whose earlier hold was cut short and is not yet
    // recorded: nothing is moved until the start (or the expiry) records it.
    static constexpr std::string_view earlierHoldCutShort =
        "an earlier move into this action was cut short and is not recorded yet; try again later";
    // A put back's answer for an entry whose item is no longer in the
    // holding area because it is at its original place already, the very
    // file that was held: a put back cut short after its move.
    static constexpr std::string_view backInPlace = "already back in place";
    static constexpr std::string_view heldOutside = "its record names a place outside its action in the holding area";
    // The reason of an entry a put back doesn't try because an earlier entry
    // of the same action goes back to the same place in the same call: once
    // that one is back, this one could only fail.
    static constexpr std::string_view samePlaceFirst =
        "another item held under this action goes back to the same place first; put it back once that place is free";
    // The reason, in the change log, of a put back entry whose line was
    // written and whose item an emptying or the expiry removed before the
    // put back had the holding area's lock.
    static constexpr std::string_view removedMeanwhile =
        "it was removed from the holding area (emptied or expired) before it could be put back";
    // The reason of an action an emptying chose whose record of what came
    // back couldn't be put on the disk: it stays for the next emptying.
    static constexpr std::string_view backRecordNotWritten =
        "its record of what came back couldn't be written to the disk; it waits for the next emptying: ";
    // The answer, as the reason of one refused outcome without a path, to a put
    // back or a question about an action whose hold by the same user is still
    // under way here; also the reason of an item a put back finds held by a
    // hold that came after it was asked.
    static constexpr std::string_view stillMoving = "the move into the holding area is still under way; try again";
    // The reason of every request of a hold under an action this process has
    // already answered as holding nothing of the caller's: nothing is moved.
    static constexpr std::string_view answeredNothingHeld =
        "the action was already answered as holding nothing, so nothing more is held under it";
    // How many such answers the process keeps for each user, the oldest
    // forgotten first.
    static constexpr std::size_t closedKept = 100'000;
    static constexpr std::string_view untrustedFolder =
        "the holding folder is not a private folder of the service's own";
    static constexpr std::string_view noKey = "the holding area's key couldn't be read or made";

    std::filesystem::path root;
    HelperLayout layout;
    const platform::FileFacts* files;
    // The user on whose behalf the area acts: holds are recorded as theirs, and
    // put back and empty touch theirs alone.
    uid_t caller;
    // The list's bounds, which a hold measures its items within: each item
    // to measuredPerItem entries, and all a call names together to
    // measuredPerScan, the most one scan measures of what it lists.
    SystemJunkCatalog::Bounds bounds;

    // One change the area is about to make: an item moved in or back, or an
    // action (or what an earlier emptying left of one) removed.
    struct Change {
        enum class Kind { hold, putBack, empty } kind;
        std::string action;           // the action's identifier, upper case
        std::string item;             // the item's path in standard form; empty for an emptying
        std::optional<uint32_t> user; // whose action it is, where known
        std::size_t items = 0;        // for an emptying: the items the action holds
        bool leftover = false;        // for an emptying: what an earlier one left of the action
        std::string held;             // for a put back: the entry's place in the holding area
        // For an emptying: the items of the action held later than the
        // cut-off, which stay held with it.
        std::size_t kept = 0;
        // Where given, the mark (linesMarkName) that notes the change's
        // lines, and the change's key in it: its lines are written once.
        std::filesystem::path mark;
        std::string key;
    };
    // Asked once a call with every change the call may make: an answer for
    // each, in order (absent: it may go ahead; a text: why not, and that
    // change is left undone and untouched, a hold or put back refused with
    // it). A hold and an emptying ask it before the area's lock is taken, so
    // that whatever it does may take its time with nobody waiting for the
    // lock meanwhile; a put back asks it once it has the lock, so that a put
    // back turned away writes down nothing. A change it allowed may still
    // not be made (its item gone by then). Absent: every change goes ahead.
    std::function<std::vector<std::optional<std::string>>(const std::vector<Change>&)> ahead;
    // Told of each change `ahead` allowed, and whose line is so written, that
    // was not made after all, with why:
    // - `failed`: a race (an item gone or a place taken after its check), a
    //   failure the move or the setting aside met;
    // - `turnedAwayByCaller`: not tried because another call of the same
    //   user's came between (a hold of the same action under way, the
    //   holding area's lock kept by that user's call in this process past
    //   the wait);
    // - `turnedAway`: not tried because of what the caller did nothing to
    //   bring about (the lock kept past the wait by another user's call, the
    //   service's own or another process), or because there was nothing left
    //   to try (the item already put back, or removed, by the time the lock
    //   was had; the action changed after an emptying chose it).
    // Its line counts all the same. Absent: nobody is told. A removal that
    // ended partway is no such change: it is told in what the emptying
    // returns (Emptied::whole).
    //
    // Whatever can be told before a change is checked before `ahead` is asked
    // (an item gone or changed, its place taken, another volume than the
    // holding area's): a request that can change nothing writes no line and
    // makes no folder.
    enum class Unmade { failed, turnedAwayByCaller, turnedAway };
    std::function<void(const Change&, const std::string& reason, Unmade how)> unmade;
    // The same for the changes of a hold none of which was made, all for one
    // reason, told at once, so that their lines go in one write. Absent:
    // each is told to `unmade`.
    std::function<void(const std::vector<Change>&, const std::string& reason, Unmade how)> unmadeTogether;
    // The keys of the lines a mark (linesMarkName) knows written. Absent:
    // none are known, and every line is written.
    std::function<std::set<std::string>(const std::filesystem::path& mark)> linesWritten;
    // Told, still under the lock, once a hold's moves are over and its record
    // is written, of the places in the holding area its items now lie in
    // (none when nothing moved): what is kept for them is kept before any
    // other call (an emptying among them) can find them. Not told when the
    // lock was never had. Absent: nobody is told.
    std::function<void(const std::vector<std::string>& heldPlaces)> recorded;
    // Told, still under the lock, once a hold's record is written, of the
    // items it moved (paths as asked, in request order), with the mark
    // beside its draft and each item's key in it: true once their lines are
    // written. Otherwise the hold's draft stays, and the next start
    // (recoverCutShortHolds) writes them; so none is written twice nor left
    // out. Absent: taken as written.
    std::function<bool(const std::filesystem::path& mark, const std::vector<std::string>& items,
                       const std::vector<std::string>& keys)>
        heldWritten;
    // Told, still under the lock, when a hold's record couldn't be written,
    // of the items it moved and then moved back (or left where the reason
    // says), each with why, with the mark beside its draft and each item's
    // key in it: true once their "failed" lines are written. The draft goes
    // only then, so that a hold killed before them leaves the start to write
    // each item's outcome, and one killed after them nothing. Absent: taken
    // as written.
    std::function<bool(const std::filesystem::path& mark,
                       const std::vector<std::pair<std::string, std::string>>& itemsAndReasons,
                       const std::vector<std::string>& keys)>
        failedWritten;
    // Told when a put back is turned away before anything of it was written
    // down or tried (the lock kept past the wait, or not to be had), with
    // why. Absent: nobody is told.
    std::function<void(const std::string& reason)> turnedAway;

    // One action an emptying or the expiry removed, whole or in part.
    struct Emptied {
        std::string action;           // its identifier, upper case
        std::optional<uint32_t> user; // whose it was, where known
        // What of it is gone: each item's path as it was asked (or its place
        // in the action where no record says), in the action's order.
        std::vector<std::string> removed;
        bool whole = false;    // what was set aside to go is gone: its folder, or its items that went
        bool leftover = false; // what an earlier emptying left of it
        // Its removals were made but their lines couldn't be written: its
        // folder stays for the next one to write them, and nothing else is left.
        bool linesNotWritten = false;
        // The lines of `removed` couldn't be written (whatever else is
        // left): the next emptying or expiry writes them and tells them, so
        // they are not told as removed by this one.
        bool removedUntold = false;
        std::string refused;   // why it was left untouched (`ahead` said so)
        // The items of it held later than the cut-off: when there are any,
        // only its older items went (`places`: where each of `removed`
        // lay), and the action stays held with these.
        std::size_t kept = 0;
        std::vector<std::string> places;
        // The mark (linesMarkName) beside what was set aside, and the key of
        // each of `removed` in it: an item whose line the mark knows
        // written is not named again.
        std::filesystem::path mark;
        std::vector<std::string> keys;
        // Whether its folder went, now that nothing of it is held.
        bool actionGone() const { return whole && kept == 0; }
    };

    // Told, for each action an emptying or the expiry removes, once its items
    // are removed and before its folder goes, of what went (`removed`):
    // true once that is written down. Otherwise the folder stays, with the
    // record that names them, and the next emptying or expiry tells them
    // again, from what is gone; so no removal goes unwritten. Absent: it is
    // taken as written.
    std::function<bool(const Emptied&)> removedWritten;

    explicit HoldingArea(std::filesystem::path rootIn, HelperLayout layoutIn = HelperLayout::live(),
                         const platform::FileFacts& filesIn = platform::FileFacts::live(), uid_t callerIn = ::getuid())
        : root(std::move(rootIn)), layout(std::move(layoutIn)), files(&filesIn), caller(callerIn) {}

    std::filesystem::path holdingFolder() const { return root / layout.holdingFolder; }
    // The folder a new action of the caller's under `actionID` goes to: an
    // identifier made from the caller, theirs and the area's key (made when
    // missing), in its upper-case text. Empty when the key can't be had.
    std::filesystem::path actionFolder(const UUID& actionID) const;

    // One outcome per request, in request order. Each held request lies in
    // action/<index>/<its name>; the action's manifest lists those moved by this
    // call, the caller and the identifier. A call under the identifier of an
    // action of the caller's that is there adds to it: its items go to index
    // folders above those already used, the manifest keeps the earlier entries
    // with their own times and takes this call's time as its creation time
    // and each new item's. Each user's actions are
    // their own, in folders of their own (actionFolder), so an identifier
    // another user holds under neither joins, blocks nor shows. When
    // the manifest cannot be written, this call's items are moved back and
    // refused, since nothing could put them back later.
    //
    // Every item is checked and measured, and `ahead` asked, before the lock
    // is taken, so neither a slow measure nor a slow record keeps anybody
    // waiting; the measures of one call read no more entries than `bounds`
    // let one scan read of all it lists, however many items the call names,
    // and an item not measured whole within them is refused, the items
    // measured before it held: as changed since the scan (S::rSizeChanged)
    // when it has more inside than one item may, else as left for another
    // call (callMeasuredEnough); an item that can't be moved in (another volume than the
    // holding area's among the reasons) is refused then, with no line and no
    // folder made for it, and a move that fails under the lock takes the
    // folders made for it away again. Under the lock each is moved only when the
    // same file (device and inode) is still there, in the same folder opened
    // again without following a link. A path the call names more than once
    // (in standard form) is checked and measured once, and each request is
    // answered by its own size and date against that: of two that differ, a
    // wrong one refused does not refuse a right one. A request identical to an
    // earlier one (path, size and date) gets that one's refusal, or "no longer
    // exists" when that one was held. Holding, putting back and
    // emptying lock the file beside the holding folder in turn (an action is
    // only ever seen with every item moved and recorded); a call that cannot
    // have it within lockWaitSeconds answers `busy`.
    //
    // An action of a user goes through these states in this process:
    //   unknown  -> under way (a hold of theirs registered, before it measures)
    //   under way -> held (its manifest lists what lies in the holding area)
    //             or unknown again (every request refused: nothing moved)
    //   unknown  -> closed (a question or put back answered that nothing of
    //               theirs is held and no hold of theirs is under way)
    //   held     -> unknown once every item is back, emptied or expired.
    // A hold of a closed action is refused (`answeredNothingHeld`) before it
    // measures, and moves nothing. Registering and closing happen under one
    // lock, and an action is closed only when no hold of it registered while
    // its question looked, so "nothing held" stays true: no hold begun after
    // it can land. Another user's calls under the same identifier touch none
    // of this.
    std::vector<HoldOutcome> hold(const std::vector<HoldRequest>& requests, const UUID& actionID, Date now) const;
    // One outcome per entry of the caller's action's manifest, in its order;
    // empty when the caller has no such action (none there, no readable
    // manifest, or only another user's: answered as one that is not there),
    // which closes the action for the caller. An entry a put back returned
    // already is answered as such (`S::rAlreadyPutBack`), and so is every
    // entry of an action all of whose items are back, whose folder is gone.
    // An entry whose held path is not inside the action's own folder is
    // refused. When every entry is back the action folder goes, and a record
    // of what came back stays in its place until the expiry. While a hold of the
    // caller's of this action is under way in this process, the one outcome
    // `stillMoving` in place of any of these (also in heldOf); while the
    // holding area stays locked, each entry refused with `busy` (or why it
    // couldn't be locked).
    std::vector<HoldOutcome> putBack(const UUID& actionID, Date now = Date::now()) const;
    // What of the caller's action lies in the holding area now, in manifest
    // order: its path as asked, ok, its held path and size; then each item a
    // put back returned, not ok, with the reason `S::rAlreadyPutBack`. Items
    // emptied or expired are not named. When nothing of it is held (or the
    // action is another user's), the action closes for the caller: the answer
    // with no held item says nothing is held and nothing will be. Looked up
    // without any lock other users' calls wait for.
    std::vector<HoldOutcome> heldOf(const UUID& actionID) const;
    // Removes every item of the caller's actions (folders whose names read as
    // a UUID) held at or before `now` minus the days (clamped to 0...30),
    // each by its own time, and what an earlier emptying of the caller's left
    // behind; other names stay. An action goes whole once nothing of it is
    // held later (one whose manifest holds nothing held, by its manifest's
    // time); otherwise its younger items stay held in it. The number of
    // action folders removed; 0 when the area is busy.
    int64_t empty(int64_t olderThanDays, Date now) const;
    // The same for every action whoever made it, for those with no readable
    // manifest and for every leftover, and the records of what was put back
    // once they are as old: the service's own expiry.
    int64_t expire(int64_t olderThanDays, Date now) const;
    // The same two, telling what each removal took, also one that ended
    // partway; or why nothing was removed at all (the area busy, untrusted or
    // unreadable).
    // The items of an action the expiry kept past their time because their
    // owner asked them back and no move of them was ever tried.
    struct KeptUntried {
        std::string action;
        std::optional<uint32_t> user;
        std::size_t items = 0;
    };
    struct Emptying {
        std::vector<Emptied> actions;
        std::optional<std::string> refused;
        std::vector<KeptUntried> keptUntried;
    };
    Emptying emptied(int64_t olderThanDays, Date now) const;
    Emptying expired(int64_t olderThanDays, Date now) const;
    // The allocated bytes of everything in the holding folder; 0 when it is
    // missing or cannot be read by the caller.
    int64_t heldSize() const;

    // A hold cut short, as the start found it: the items it had moved are
    // recorded held in its action, each with its own time, for their owner
    // to put back (or the expiry to take); those it had not moved are where
    // they were. `failure`: why its record couldn't be written; its draft
    // then stays, and keeps its folder, for the next try.
    struct Recovered {
        std::string action;           // its identifier, upper case
        std::optional<uint32_t> user; // whose it was
        std::vector<std::string> held;     // paths as asked, recorded held
        std::vector<std::string> places;   // where each of `held` lies
        std::vector<std::string> notMoved; // paths as asked, never moved
        std::optional<std::string> failure;
        // Recorded, but `recoveredWritten` couldn't write its lines: the
        // draft stays for the next start to write them.
        bool linesNotWritten = false;
        // The mark beside its draft (or its record of what it was about to
        // move), and what is still to be written: the paths of `held` and
        // `notMoved` whose lines its mark doesn't know written, each with its
        // key, and the key of the line of the whole (absent once it is
        // written). `heldCount` and `notMovedCount` count all of them.
        std::filesystem::path mark;
        std::vector<std::pair<std::string, std::string>> heldLines, notMovedLines; // (path, key)
        std::optional<std::string> wholeKey;
        std::size_t heldCount = 0, notMovedCount = 0;
        // It was killed before its draft was whole: nothing of it moved.
        bool beforeDraft = false;
        // A put back killed before each of its lines had its outcome (its mark
        // left, putBackMark): `heldLines` are the items its record says
        // back, `notMovedLines` those it did not move back. An item it moved
        // and did not record back is left to the owner's next put back,
        // which answers it back in place.
        bool putBack = false;
    };
    // Told, under the lock, of each hold cut short the start recorded (no
    // failure): true once the lines of what it moved and didn't are written.
    // Only then its draft goes: a start cut short between the record and its
    // lines, or with no room for them, leaves it, and the next start writes
    // them, once. Absent: taken as written.
    std::function<bool(const Recovered&)> recoveredWritten;
    // Finds every hold cut short (an action folder with a draft) and records
    // what it moved, under the holding area's lock, so that no hold under
    // way is taken for one. Whoever made them. Then each hold killed before
    // its draft was whole (its record of what it was about to move left in
    // the holding folder, by a process that has ended): of each item whose
    // "about to" line was written, the line that it was not moved, once.
    // Then each put back killed before each of its lines had its outcome:
    // those missing, once.
    std::vector<Recovered> recoverCutShortHolds() const;

    // At the start of a process: reads the area's key afresh. A key that is
    // missing, or that is not a regular file of the service's own, closed to
    // everyone else and whole, is taken away and a new one made; the actions
    // its folders were named by are found by their records from then on. What
    // was wrong and what was done, when anything was; nothing when the key is
    // sound or when there is no holding area yet.
    std::optional<std::string> renewKeyAtStart() const;

private:
    Emptying remove(int64_t olderThanDays, Date now, bool everyones) const;
    // putBack, telling the caller's action it found (its folder, its records).
    std::vector<HoldOutcome> putBackFound(const UUID& actionID, std::optional<holding::OwnAction>& own) const;
};

} // namespace orvo

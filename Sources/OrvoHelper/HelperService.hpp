#pragma once
// The privileged service: the object behind the helper's nine operations. The
// helper program runs one as root against "/" for its whole life; the
// application's tests make one per call against a test root, with simulated
// commands (Tests/Support/Helper/InProcessService.hpp), and hand it to the
// application's client, which never links this library.
//
// With a root other than "/" every place the service touches (the system
// folders, the holding area, its log) lies under that root; command lines are
// never rewritten, and what they do depends only on the injected runner. Which
// places and command lines those are is the layout's: the system's own
// (HelperLayout::live()) unless another one is given, as tests give the
// macOS-shaped one.
//
// Calls may run at the same time on different threads, each working on the
// disk directly and replying before it returns. Only the holding area's three
// (hold, putBack, emptyHolding) wait for each other, on its lock file, and
// for a few seconds at most; and a snapshot deletion, which holds its tool
// (each snapshot tool runs once at a time in the process) from its listing
// through the deletion, waits for that tool as long. A
// listing asked while another listing's run is under way answers with that
// run's result. Every program the service runs has a time limit and is killed
// with its process group when it passes it; what it leaves behind when it ends
// is ended then.
//
// Each call acts for a user: the one a CallerScope on its thread names (the
// helper's listener sets the peer's), else this process's own. Holds are
// recorded as that user's, and put back and empty touch that user's alone.

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoCore/System/CommandRun.hpp"
#include "OrvoHelper/HelperLayout.hpp"
#include "OrvoHelper/SnapshotDeletion.hpp"
#include "OrvoHelper/SystemJunkBounds.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/ProcessRunner.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

class HelperService final : public OrvoHelperProtocol {
public:
    // Runs one command line (executable path first); callable from any thread.
    using Runner = CommandRunner;
    // Whether a path is the root folder of a local, writable volume; callable from any thread.
    using VolumeTest = std::function<bool(const std::string& path)>;

    static constexpr std::string_view machService = "com.krellwicklabs.orvoclean.helper";
    // What version() answers.
    static constexpr std::string_view protocolVersion = "1";
    // The largest hold request served, in bytes of its JSON and in items. Its
    // reply (each path twice at most, with "/" escaped) and its log lines stay
    // far below a frame's 16 MiB. A larger one is answered by one refused
    // outcome with an empty path and this reason, and nothing is held.
    static constexpr std::size_t maxHoldRequestBytes = 1024 * 1024;
    static constexpr std::size_t maxHoldItems = 1000;
    static constexpr std::string_view requestTooLarge =
        "the request is larger than the helper takes (1,000 items, 1 MiB); nothing was held";
    // How long a snapshot deletion waits for its tool while another call runs
    // it; it is then refused as busy (S::snapshotToolsBusy). A listing waits
    // for no tool a deletion holds: it lists the others at once and answers
    // S::snapshotToolDeleting as that tool's failure.
    static constexpr std::chrono::seconds snapshotToolWait{5};
    // How long a command line of a maintenance task or a snapshot deletion
    // may run (run-parts of the daily jobs, sync of a slow disk and deleting
    // a Timeshift snapshot of many files take minutes) before it is killed with
    // its process group; it is then answered with S::commandTimedOut. The
    // listing's own limit is SnapshotPlaces::listingTimeLimit.
    static constexpr std::chrono::seconds commandTimeLimit{600};
    // The log's size at which it is moved to "<log>.1" (replacing the one there)
    // and a new one begun; when nothing can be moved there (a folder stands in
    // its place) the log is emptied instead, and its first line says so.
    static constexpr int64_t logLimit = 8 * 1024 * 1024;
    // On a small file system the log is moved aside sooner, so that both
    // files together, which count as used, take half the reserve at most
    // (reserveFor). It is moved aside between the lines of one write too, so
    // neither passes the limit by more than a line (plainLogRoom).
    static int64_t logLimitFor(int64_t fileSystemSize);
    // What one user's calls may write to the log in logSharePeriod, each line
    // counted whole (its time and end too), of lines that record nothing root
    // changed: refusals, malformed or refused requests, scans, answers that
    // something is busy. Past it those lines are left out until the period ends,
    // and one line says so when their first is left out, another how many were
    // when the next period begins. A line that records a change root made for
    // the user (a hold, a Put Back, an emptying or expiry that removed
    // something, a snapshot deletion or maintenance command that ran) is
    // written whatever the share, and does not count against it. What one
    // request writes is bounded besides: a hold writes a line for each item it
    // held (maxHoldItems at most) and one for all it refused, which names the
    // first of them with their reasons, refusedNamed at most and as many as
    // the line has room for, each text with the room to say what it is.
    static constexpr int64_t logSharePerUser = 1024 * 1024;
    // Every line the service writes, its time and its end included, is at
    // most longestLine bytes, whatever the names in it: a caller's text is
    // cut once it is escaped (a byte of a name can take four), to
    // longestQuoted bytes where it stands alone, and to its part of the room
    // where a line names several (servicelog::quotedWithin). An item a change
    // line names takes longestItem bytes at most, in every line that names it
    // (what it is about to change and what became of it), and the rest of the
    // line (a reason) takes what is left: the longest, a put back not made that
    // says when it can be tried again, still has 46 bytes for its reason,
    // whatever the user's number.
    static constexpr std::size_t longestLine = 256;
    static constexpr std::size_t longestQuoted = 150;
    static constexpr std::size_t longestItem = 64;
    static constexpr std::chrono::seconds logSharePeriod = std::chrono::hours(24);
    static constexpr std::size_t refusedNamed = 3;
    // Every line that records a change is also written to the change log
    // beside the log ("helper-changes.log" beside "helper.log"), which no size
    // rotates: it is moved to "<change log>.1" (replacing the one there) only
    // once its first line is changeLogKeptDays old, so every change line younger
    // than that is in one of the two files, however many users write however
    // much. Its size so grows with the changes themselves, never with refusals.
    static constexpr int changeLogKeptDays = 7;
    // The older change log is replaced only once its newest line is
    // changeLogKeptDays old by the wall clock and, when it was moved aside
    // since the machine started, by the time the machine has run since: a
    // clock set forward does not make a line of days ago old. Until then the
    // change log goes on growing, which the bounds below keep small.
    //
    // What root may change for one user in logSharePeriod: each item held and
    // each maintenance task run is one change, and so is every emptying or
    // snapshot deletion whose line was written and which then failed. Past it
    // a hold or a task is refused with MaintenanceTasks::changesSpent. It
    // protects others, and never refuses an undo or a change that frees room:
    // a put back only undoes a hold already counted, and an emptying, the
    // expiry and a snapshot deletion free room; none of them is counted when
    // it succeeds or refused by it, but what failed this period and would
    // fail again (a removal that ends partway, a snapshot its tool won't
    // delete) is not tried again past it. A hold turned away because another
    // user's call (or another process) kept the holding area locked is given
    // back. What can't be done is found before its line wherever it can be
    // (an item gone, its place taken, another volume, another item of the
    // action going back to the same place first): such a request writes no
    // change line at all.
    // A whole junk list held, put back and held again fits; a loop does not.
    static constexpr int changesPerUserPerDay = 2000;
    // The bound on what root writes for one user, kept where the lines are
    // written rather than on each way to them: every "about to" line written
    // for a user in logSharePeriod counts against this share, whatever its
    // kind (a hold, a put back, an emptying, a task, a snapshot deletion, the
    // expiry of the user's action) and whatever becomes of it (made, failed,
    // turned away, refused under the lock). Each such line is followed by one
    // outcome line, each line at most longestLine bytes: so the change log
    // grows for one user by at most twice the share a day in lines, 15.4 MB.
    // Not charged, since what was charged bounds them: a line for each item
    // an emptying or expiry removed (an item a counted hold put there), and
    // the one line of an emptying or expiry call that removed something,
    // which follows its charged lines. The period runs as the clock runs
    // forward: a clock set back passes no time for it.
    // Past the share a hold, an emptying, a task or a snapshot deletion is
    // refused before its line (MaintenanceTasks::changeLinesSpent), and a put
    // back entry waits until the period is over, with no line, its answer
    // saying when (MaintenanceTasks::putBackWaitsForShare); the expiry, the
    // service's own, is counted and never refused. Honest use never meets
    // it: a user who holds a day's 2,000 items, puts them back, holds them
    // again and empties them, twice, writes about 16,000 such lines at most
    // (one item an action), half the share.
    static constexpr int changeLinesPerUserPerDay = 30000;
    // A put back is never refused by a bound nor by a failure remembered:
    // it is paced. An entry whose move back failed after its line, whatever
    // the cause (a place taken at the last instant, a folder away for a
    // moment, a read-only moment), is tried again once a pause is over: the
    // first firstPutBackPause, each next twice the last, never past
    // longestPutBackPause. A pause is kept for the entry it paces (its place
    // in the holding area), so one item's return ends no other's, and never
    // lasts longer than its own length, whatever the clock is set to. Until
    // then it is answered with its last failure and when it can be tried
    // again (MaintenanceTasks::putBackWaits), and writes no line. So an entry
    // is tried at most putBackTriesPerDay times a day. A try is spent only
    // when its item's move is tried under the lock; a try after the first
    // takes of the user's part of the reserve (reservePart). A put back
    // turned away before its moves (the holding area busy, kept by the
    // caller's own call, its lock not to be had) has the lock taken before
    // any line: it writes no change line, spends no try and takes nothing of
    // the reserve; it writes one line for the call, and no more than
    // turnedAwayLinesPerUserPerDay of those a user a day. The expiry keeps
    // an action a put back was asked of in its last day, and that put back
    // left something held, a day more at most (HoldingArea::keptForPutBackDays);
    // and an item asked back whose move was never tried, while that ask
    // stands, longer (HoldingArea::keptUntriedDays).
    static constexpr int turnedAwayLinesPerUserPerDay = 100;
    static constexpr std::chrono::seconds firstPutBackPause{60};
    static constexpr std::chrono::seconds longestPutBackPause = std::chrono::hours(24);
    static std::chrono::seconds putBackPause(int failures);
    static int putBackTriesPerDay();
    // The room the log's file system keeps for what gives back or frees
    // room: below it (in bytes free to users other than root, less what is
    // set aside below) the service refuses what adds to the disk at a user's
    // request (a hold, a reindex) and answers MaintenanceTasks::noRoom. What
    // gives back or frees room (a put back, an emptying, the expiry, a
    // snapshot deletion) and what writes nothing (flushing a cache, purging
    // memory, the periodic scripts, which rotate and compress the system's
    // logs) goes ahead: their lines are still written first, and a change
    // whose line can't be written at all is still refused.
    // 2 % of the file system, at least 8 MB (a small log volume), at most 256 MB.
    static int64_t reserveFor(int64_t fileSystemSize);
    // Set aside besides, above the reserve, so that every held item's first
    // put back has room for its lines whatever anyone does meanwhile:
    // - for each held item (anyone's), the room of one put back's "about to"
    //   line and its outcome in the change log (roomPerHeldItem). A hold goes
    //   ahead only while the room above the reserve and what is set aside
    //   covers its items' lines and their room (holdRoomPerItem each): its
    //   first items within that room are held, the rest refused. The first
    //   try of a held item's put back goes on that room, whatever the disk
    //   holds then, and keeps the part for its outcome until it is written;
    //   the rest of it is given back once the item comes back, is emptied or
    //   expires. What is held is read again at the service's first need, so a
    //   restart knows it, and so is which items a put back tried
    //   (HoldingArea::putBackTriedName): an item tried before has had its
    //   first try. A start sets aside no more than the disk has beside the
    //   helper's own logs, and says so where it has less (firstTriesAtStart).
    // - the room the helper's plain log and its older file may still take
    //   before they reach the size they are moved aside at (logLimitFor, a
    //   line past it at most each): the helper's own logs count as used, and
    //   what they may grow to as well.
    static constexpr int64_t roomPerHeldItem = 2 * static_cast<int64_t>(longestLine);
    static constexpr int64_t holdRoomPerItem = 2 * static_cast<int64_t>(longestLine) + roomPerHeldItem;
    static int64_t plainLogRoom(int64_t fileSystemSize);
    // The reserve is no one user's to spend: below it, the "about to" lines
    // of one user (whatever they are for, but the expiry and a first try of a
    // held item's put back) take at most a reserveParts-th of it, each counted
    // as reserveTakenPerLine bytes (the line and its outcome, each at most
    // longestLine), and never what is set aside above. Every try of a held
    // item after its first (a move tried under the lock, whatever became of
    // it) takes of it. Past its
    // part such a put back waits until there is room again, with no line
    // (MaintenanceTasks::putBackWaitsForRoom), and anything else is refused
    // (MaintenanceTasks::roomPartSpent), so that what is left stays for the
    // other users: on the smallest log disk (a reserve of 8 MB) a part is
    // 1 MB, the lines of about 1,950 tries again. What each user took is kept
    // by the running service, and forgotten once the disk has its reserve
    // free again; it is written beside the logs too (reserveRecordOf), so a
    // start knows again what each user took in the day before it and gives
    // no one a part anew. Where the disk's room itself is short of a line,
    // whatever the user took, the words say so (MaintenanceTasks::roomShort)
    // rather than that the user's part is spent.
    static constexpr int64_t reserveParts = 8;
    static constexpr int64_t reserveTakenPerLine = 2 * static_cast<int64_t>(longestLine);
    static int64_t reservePart(int64_t reserve);
    // How the service writes its logs and tells the time and the room left:
    // the system's own by default; tests make a write fail as a full disk
    // would, the room small, or a clock move.
    struct LogDisk {
        struct Room {
            int64_t available = 0; // bytes free to users other than root
            int64_t size = 0;
        };
        // The machine's own count of seconds since it started, which no
        // setting of the clock moves, with the start it counts from.
        struct BootTime {
            std::string boot;
            double seconds = 0;
        };
        std::function<long(int fd, const char* bytes, std::size_t size)> write;
        std::function<int(int fd)> flush; // 0 once what was written is on the disk
        std::function<std::optional<Room>(const std::filesystem::path& folder)> room;
        std::function<Date()> now;
        std::function<std::optional<BootTime>()> bootTime;
        static LogDisk live();
    };
    static std::filesystem::path changeLogOf(const std::filesystem::path& log);
    // Beside the log ("helper-reserve-taken" beside "helper.log"): what each
    // user took of the reserve, and when last, a line each ("<uid> <bytes>
    // <seconds since 2001>"). Written whole (atomically), 0600, by the
    // service's own user; read without following a link, only when it is a
    // regular file of that user's that no one else may write, and a line that
    // doesn't read as one is passed over. A user whose last take is a day old
    // (logSharePeriod) is not read back.
    static std::filesystem::path reserveRecordOf(const std::filesystem::path& log);
    // The log's mode: user ids and action identifiers are no one else's
    // business. Its group is "adm", which reads the system's logs, where there
    // is such a group (else the service's own).
    static constexpr mode_t logMode = 0640;

    // Names the user the service's calls on this thread act for, while it lives.
    class CallerScope {
    public:
        explicit CallerScope(uid_t uid);
        ~CallerScope();
        CallerScope(const CallerScope&) = delete;
        CallerScope& operator=(const CallerScope&) = delete;

    private:
        std::optional<uid_t> previous_;
    };
    // The user the calls on this thread act for.
    static uid_t caller();
    // How the helper runs one of its command lines: what it leaves running is
    // ended with it, but for the periodic scripts (run-parts), which may restart
    // a service that is meant to stay.
    static platform::ProcessRunner toolRunner(const std::vector<std::string>& commandLine);

    explicit HelperService(
        std::filesystem::path root,
        Runner run =
            [](const std::vector<std::string>& commandLine) {
                return runCommand(commandLine, toolRunner(commandLine), commandTimeLimit);
            },
        VolumeTest isLocalVolume =
            [](const std::string& path) { return SnapshotDeletion::isLocalWritableVolume(path); },
        HelperLayout layout = HelperLayout::live(), const platform::FileFacts& files = platform::FileFacts::live(),
        LogDisk disk = LogDisk::live());

    const std::filesystem::path root;
    const Runner run;
    const VolumeTest isLocalVolume;
    const HelperLayout layout;
    // How the holding area reads and renames (tests pause a hold with it).
    const platform::FileFacts* const files;
    const LogDisk disk;
    // What a scan lists and reads, and what a hold's measure reads within:
    // SystemJunkCatalog::Bounds as they ship; tests make them small.
    SystemJunkCatalog::Bounds junkBounds;

    // Appends "<UTC time> <message>" as one line to the log under the root,
    // making its folder when missing; a log of logLimit bytes or more
    // is rotated first. Control characters, directional formatting characters,
    // backslashes and bytes that are not UTF-8 are written as escapes (\n, \t,
    // \r, \\, \xNN), so no text that reaches a message can start a line of its
    // own or make one read as another. A caller's text (a path, a volume, a
    // snapshot's name) stands in double quotes (a quote in it written \"), cut
    // once escaped so that the line stays within longestLine
    // (servicelog::quotedText), so that it is told from the service's words
    // and no caller can fill the log. The line counts
    // against the share of the user the call acts for (logSharePerUser). Every
    // failure is ignored: the line is then lost.
    void log(std::string_view message) const;

    // How many listings wait for the result of the snapshot listing under way.
    std::size_t snapshotListingsWaiting() const;

    // The reply bytes of a value: its JSON, or "[]" when it cannot be encoded.
    static std::string json(const std::vector<HoldOutcome>& outcomes);
    static std::string json(const std::vector<CommandResult>& results);
    static std::string json(const CommandResult& result);

    std::string version() override;
    Data scanSystemJunk() override;
    Data hold(const Data& requests, const std::string& actionID) override;
    Data putBack(const std::string& actionID) override;
    Data heldOf(const std::string& actionID) override;
    // The number of action folders removed whole (its change lines say what
    // of one that ended partway was removed). An emptying refused whole (the
    // holding area busy or untrusted, its lines not written) throws
    // HelperRefusal with the words, rather than answering a bare 0.
    int64_t emptyHolding(int64_t olderThanDays) override;
    Data deleteSnapshot(const std::string& volume, const std::string& date) override;
    // A memory purge runs for each user once every
    // MaintenanceTasks::purgeIntervalMinutes at most, and one at a time; one
    // asked otherwise is refused with the output that says why, and nothing runs.
    Data maintenance(const std::string& task) override;
    // Measured as the service, which alone can read the holding folder. Not
    // logged: it changes nothing, and the application asks after every action.
    int64_t heldSize() override;
    // Not logged either: it changes nothing.
    Data listSnapshots() override;


    // Removes every held action older than HoldingArea::keptDays, whoever made
    // it: the promise that held items go for good after that time is the
    // service's own to keep. Not a call of the protocol; the helper program
    // runs it now and then. The number removed.
    int64_t expireHolding();
    // At the start of the helper program (and before each expiry): every
    // hold cut short (the helper killed among its moves) has what it moved
    // recorded held, each item with its own time, for its owner to put back;
    // each item's line and one line for the hold say which. The number of
    // holds found.
    std::size_t recoverHolds() const;
    // At the start of the helper program: the holding area's key is read
    // afresh and, where it can't be used, replaced; what was wrong is written
    // to the log (and returned), so that no key is made anew without a word.
    std::optional<std::string> checkHoldingKey();
    // At the start of the helper program, after the key: what is held sets
    // its room aside (the log says so where the disk has less), and what each
    // user took of the reserve is read back. A service that is not started
    // so does both at its first need.
    void setAsideAtStart() const;

private:
    // Deletes a snapshot the layout's snapshot tools keep. `name` is a
    // SnapshotLister::requestText: the name must have its tool's form, and a
    // fresh listing must hold it on `volume` with the date the request gives
    // (a snapper snapshot is refused without one); a snapshot listed with
    // another date is refused with S::snapshotChanged. A tool that could not
    // list is refused with its failure.
    Data deleteListedSnapshot(const std::string& volume, const std::string& name);

    // Whether a DNS cache's service runs; absent, with the reason, where
    // neither systemctl nor a look for its daemon could tell.
    struct CacheCheck {
        std::optional<bool> runs;
        std::string reason;
    };
    CacheCheck dnsCacheRuns(const HelperLayout::DNSCache& cache);
    // The cache's daemon found by its socket or its process under the root's
    // /proc; absent where no process could be read there.
    std::optional<bool> daemonFound(const HelperLayout::DNSCache& cache) const;

    // What a line records: a change root made, or anything else.
    enum class LineKind { change, other };
    // A line whose caller texts are quoted already: `line` is escaped. Other
    // lines count against the caller's share; change lines are always written,
    // to the change log too.
    void logEscaped(std::string line, LineKind kind = LineKind::other) const;
    void logChange(std::string_view message) const { logEscaped(words(message), LineKind::change); }
    static std::string words(std::string_view text);
    // Writes an escaped line to the log (and the change log), whoever it is for;
    // each line whole or not at all: the reason a change line couldn't be
    // written to the change log, if any. With `flush` it is on the disk before
    // this returns (a line written ahead of its change).
    std::optional<std::string> append(const std::string& line, LineKind kind = LineKind::other,
                                      bool flush = false) const;
    // The same for lines that go together: one write of them all, whole or none.
    std::optional<std::string> append(const std::vector<std::string>& lines, LineKind kind, bool flush) const;
    // Where a write of change lines begins: the change log's file and its size then.
    struct LogSpot {
        uint64_t device = 0, inode = 0;
        int64_t offset = 0;
    };
    // Told, under the log's lock, right before change lines are written, of
    // where they go and of their bytes: a text stops the write, as its failure.
    using BeforeChanges = std::function<std::optional<std::string>(const LogSpot& at, std::string_view bytes)>;
    // The same, with the log's lock (logMutex) held, the plain log moved
    // aside at `limit`.
    std::optional<std::string> appendLocked(const std::vector<std::string>& lines, LineKind kind, bool flush,
                                            int64_t limit, const BeforeChanges& before = {}) const;
    // Lines written once for what a record in the holding area keeps, however
    // the helper is killed around their write: beside the record, a file of
    // its own (a mark) names the keys of the lines written for it. Before the
    // lines, under the log's lock, the mark is written whole and flushed with
    // the keys about to be written and where in the change log they go (its
    // file, its size then, their length and digest), so that a start, which
    // reads those bytes back, knows whether they are there. The keys known
    // written, those of earlier writes too; none where there is no mark.
    std::set<std::string> linesWritten(const std::filesystem::path& mark) const;
    // A mark whose first line can't be a write of ours (linesWritten): said
    // once in the log for each mark as it stands, and its pending keys taken
    // as not written.
    void notBelieved(const std::filesystem::path& mark, const std::string& head, const std::string& why) const;
    // Writes the change lines `lines` (escaped), flushed, their keys `keys`
    // noted in `mark` first beside every key the mark knew written: whether
    // they are on the disk. A key holds no line end.
    bool writtenOnce(const std::filesystem::path& mark, const std::vector<std::string>& keys,
                     std::vector<std::string> lines) const;
    // The mark's text for a write at `at` of `bytes` with `keys`, after `carried`.
    static std::string markText(const LogSpot& at, std::string_view bytes, const std::set<std::string>& carried,
                                const std::vector<std::string>& keys);
    static std::optional<std::string> writeMark(const std::filesystem::path& mark, const std::string& text);

    // Writes that the items of `items` were removed, a line each after
    // `what`, in one write, flushed: whether they are on the disk.
    // Noted in `mark` by `keys`, one for each item (writtenOnce).
    bool removedWritten(const std::string& what, const std::filesystem::path& mark,
                        const std::vector<std::string>& items, const std::vector<std::string>& keys) const;
    // Change lines that go together (each escaped), in one write, flushed:
    // whether they are on the disk.
    bool changesWritten(std::vector<std::string> lines) const;
    // What a change whose line would pass the user's share of the day's
    // change lines meets: refused, waiting (a put back), or only counted (the
    // service's own expiry).
    enum class PastShare { refused, waits, counted };
    // How a change's lines meet the room on the log's disk: one that adds to
    // the disk needs room above the reserve and what is set aside (a hold
    // sets aside besides the room of one put back of each item it holds);
    // one that gives back or frees room takes, below the reserve, of the
    // user's part of it, and never of what is set aside (but a put back's
    // first try of a held item, which goes on the item's own room); the
    // service's own (the expiry) goes whatever the room.
    enum class Room { adds, holds, givesBack, own };
    // Before root changes anything for a user: within the user's changes of
    // the day (`bounded`) and share of its change lines (changeLinesPerUserPerDay),
    // with room on the log's disk (`room`), and once the line
    // "user <uid>: about to <what>" (escaped) is written and flushed, for
    // each of `what`, all lines in one write and one flush. Each line written
    // is counted against the user's share here, the one place every such
    // line passes. The refusal of each, in order (absent: it may go ahead);
    // nothing is counted for a refused one. Past either bound the first
    // changes still allowed go ahead and the rest are refused. `user` absent:
    // the service's own change, bounded by nothing. `entries`, of a put
    // back, names each line's held entry (putBackKey). The room is weighed
    // under the log's lock, with the write, so that no other line comes
    // between. Nothing here waits on a lock another call holds for long: it
    // runs before the holding area is locked, but for a put back's, which
    // writes under the lock so that a put back turned away writes nothing.
    // `firstTried`, where given, gets the entries whose first try went ahead
    // with its line written. `marked`, where given, is the mark
    // (writtenOnce) that notes the lines written, each of `what` by its key.
    struct Marked {
        std::filesystem::path mark;
        std::vector<std::string> keys;
    };
    std::vector<std::optional<std::string>> ahead(const std::vector<std::string>& what, std::optional<uint32_t> user,
                                                  bool bounded, Room room,
                                                  PastShare pastShare = PastShare::refused,
                                                  const std::vector<std::string>& entries = {},
                                                  std::vector<std::string>* firstTried = nullptr,
                                                  const Marked* marked = nullptr) const;
    std::optional<std::string> aheadOne(const std::string& what, std::optional<uint32_t> user, bool bounded,
                                        Room room) const;
    // The steps of `ahead`. The user's changes of the day and share of lines:
    // how many of the first of `answers` go ahead, the refusals of the rest
    // written in; and what is given back of them when `notWritten` were not.
    std::size_t takeShare(std::optional<uint32_t> user, bool bounded, PastShare pastShare, Date now,
                          std::vector<std::optional<std::string>>& answers) const;
    void giveBackShare(std::optional<uint32_t> user, bool bounded, std::size_t notWritten, Date now) const;
    // What the first `allowed` lines take of the room on the log's disk
    // (under the log's lock), the refusals written in `answers`; and what is
    // given back of it when the lines are not written.
    struct RoomTaken {
        int64_t setAside = 0, ofPart = 0;
        // What the users took of the reserve changed: its record is written.
        bool reserveChanged = false;
        std::vector<std::string> firstTries;
        // The put back entries whose lines go ahead: each is noted as tried
        // (noteTried) before its line is written.
        std::vector<std::string> tried;
    };
    // Notes the entries a put back is about to try as tried, each in its
    // action's folder (HoldingArea::noteTried): those newly noted, by action
    // folder, which untried takes back when their lines are not written.
    using TriedNoted = std::map<std::filesystem::path, std::vector<std::string>>;
    static TriedNoted noteTried(const std::vector<std::string>& entries);
    static void untried(const TriedNoted& noted);
    RoomTaken takeRoom(Room room, std::size_t allowed, std::optional<uint32_t> user,
                       const std::vector<std::string>& entries, int64_t volume,
                       std::vector<std::optional<std::string>>& answers) const;
    void giveBackRoom(const RoomTaken& taken, std::optional<uint32_t> user) const;
    // An emptying or a snapshot deletion whose line was written but which was
    // not made (a race, a failure its removal or tool met) counts against the
    // user's day all the same, so that no call writes lines past the bound for
    // nothing. One that would fail again (`lasting`) is kept for the rest of
    // the period under `key`. (A hold counted when its line was written; a put
    // back is paced instead.)
    void unmade(uint32_t user, const std::string& key, bool lasting) const;
    // A hold counted when its line was written, which another user's call
    // (or the service's own, or another process) kept from being tried: the
    // change is given back. Its line still counts against the share.
    void givenBack(uint32_t user) const;
    // The outcome line, in the change log, of a change whose "about to" line
    // was written and which was not made: "<user>: <change> not made:
    // <reason> [<item>][; it can be tried again after <time>]". For the caller, unless
    // `forWhom` names another (or no user).
    void unmadeLine(const std::string& change, const std::optional<std::string>& item, const std::string& reason,
                    std::optional<Date> retry, std::optional<std::optional<uint32_t>> forWhom = std::nullopt) const;
    // That line's text, escaped.
    std::string unmadeText(const std::string& change, const std::optional<std::string>& item,
                           const std::string& reason, std::optional<Date> retry,
                           std::optional<std::optional<uint32_t>> forWhom = std::nullopt) const;
    // Of changes no bound refuses but a put back (an emptying, a snapshot
    // deletion), the one that failed after its line this period and would
    // fail again is refused once the user's day is spent: it frees nothing,
    // and only its line would be written. The refusal, if so.
    std::optional<std::string> failedAgain(uint32_t user, const std::string& key) const;
    // The put back entry known by `key` ("<user> <action> <held path>")
    // waits: the answer that says until when, if so.
    std::optional<std::string> putBackPaused(const std::string& key) const;
    // Its move back failed after its line, or the caller's own call turned
    // it away: from when it can be tried again.
    Date putBackFailed(const std::string& key, const std::string& reason) const;
    // It came back: no pause of its is kept.
    void putBackSettled(const std::string& key) const;
    // Its first try went ahead (its lines written) but its move was never
    // tried. The first try is the item's again, in memory and in its
    // action's record of tries, unless it is no longer held (it came back or
    // went meanwhile); nothing of it is charged to the user's part of the
    // reserve.
    void firstTryKept(const std::string& key) const;
    // A put back of the user's turned away before its lines: whether its one
    // line is still within the user's bound of such calls today.
    bool turnedAwayCounted(uint32_t user) const;
    // Whether the expiry's keep of an action's untried items is yet to be
    // said today.
    bool untriedKeepToSay(const std::string& action) const;
    // What each user took of the reserve, read back from its record once;
    // and the record written anew (under the log's lock).
    void knowReserveTaken() const;
    void writeReserveRecord() const;
    // The action was removed (emptied or expired): no pause of any entry of
    // it is kept, nor any room set aside for one.
    void putBacksSettled(uint32_t user, const std::string& action) const;
    // Only the entries of the action held at `places` were removed, the rest
    // staying held: their pauses alone go.
    void putBacksSettled(uint32_t user, const std::string& action, const std::vector<std::string>& places) const;
    static std::string putBackKey(uint32_t user, const std::string& action, const std::string& held);
    // The room set aside for what is held, read from the holding area once,
    // at the service's first need: every entry not yet back nor tried of
    // every user's action has its put back's room (firstTriesAtStart).
    void knowHeld() const;
    // Sets aside the room of the first try of each of `entries`, within the
    // room the log's disk has beside the helper's own logs: the reserve
    // counts below it, as it does while the service runs. Where the disk
    // has less, the entries past it have none, and the log says so: their
    // first tries wait for room as tries again do.
    void firstTriesAtStart(const std::set<std::string>& entries) const;
    // A hold's moves are over, `announced` of its items written down
    // ("about to" lines): of the room each took for its put back, what was
    // not held is given back, and each item held (`held`, its place in the
    // holding area) keeps it. The room of their outcomes stays taken until
    // they are written (outcomesWritten).
    void heldRoom(uint32_t user, const std::string& action, std::size_t announced,
                  const std::vector<std::string>& held) const;
    // The outcomes of `count` changes whose lines were written (put back
    // entries, items of a hold) are written too: the room kept for them is
    // given back.
    void outcomesWritten(std::size_t count) const;
    // `ahead` of a snapshot deletion, known by `what`: neither bound refuses
    // it, unless its tool refused it already and the day is spent.
    std::optional<std::string> deletionAhead(const std::string& what, uint32_t user) const {
        auto notNow = failedAgain(user, what);
        return notNow ? notNow : aheadOne(what, user, false, Room::givesBack);
    }
    // `ahead` for changes the day's bound on changes doesn't refuse, each
    // with why it may not go now (failedAgain, putBackPaused): one that may
    // not writes no line.
    std::vector<std::optional<std::string>> aheadUnless(const std::vector<std::string>& what,
                                                        std::vector<std::optional<std::string>> notNow,
                                                        uint32_t user,
                                                        PastShare pastShare = PastShare::refused,
                                                        const std::vector<std::string>& entries = {},
                                                        std::vector<std::string>* firstTried = nullptr,
                                                        const Marked* marked = nullptr) const;
    // The size of the file system that holds the log (read once).
    int64_t logVolumeSize() const;
    // "user <uid>: " before a change line, escaped.
    static std::string forUser(std::optional<uint32_t> user);
    // A task that runs one at a time and once an interval per user (the memory
    // purge, the periodic scripts) takes its turn; the refusal otherwise.
    struct Turn;
    std::optional<std::string> takeTurn(MaintenanceTask task, Turn& turn) const;

    // What the service keeps between calls: the users' shares of the log and
    // the snapshot listing under way. Shared by copies of the service.
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace orvo

#include "OrvoHelper/HelperServiceState.hpp"

#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "OrvoHelper/HoldingSteps.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileDigest.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace servicelog {

namespace {

// How much of a cut text's digest its mark shows: 16 hexadecimal digits, so
// that two of the many names of one head and end a folder may hold are never
// written alike (8 would leave a pair among 14,000 such names a 2 % chance).
constexpr std::size_t digestBytesShown = 8;

// The length of the escape or character that starts at `at` of an escaped
// text: "\xNN", a backslash and the letter it escapes, or a UTF-8 sequence,
// which escaping left whole.
std::size_t tokenAt(std::string_view escaped, std::size_t at) {
    if (escaped[at] == '\\') return escaped.substr(at + 1).starts_with('x') ? 4 : 2;
    const auto lead = static_cast<unsigned char>(escaped[at]);
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// The longest start of `escaped` within `most` bytes that ends on the bound of
// an escape or a character.
std::size_t cutWithin(std::string_view escaped, std::size_t most) {
    std::size_t cut = 0;
    while (cut < escaped.size()) {
        const std::size_t next = cut + tokenAt(escaped, cut);
        if (next > most || next > escaped.size()) break;
        cut = next;
    }
    return cut;
}

// Where the longest end of `escaped` within `most` bytes begins, on the bound
// of an escape or a character (escapes read only forwards).
std::size_t endWithin(std::string_view escaped, std::size_t most) {
    std::size_t from = 0;
    while (from < escaped.size() && escaped.size() - from > most) from += tokenAt(escaped, from);
    return std::min(from, escaped.size());
}

std::string lengthMark(std::size_t bytes) { return "\u2026 (" + std::to_string(bytes) + " bytes)"; }

// What stands for the part of a text cut out: how long the whole was and the
// start of its digest, so that two texts that differ anywhere, in the part cut
// out too, are written differently.
std::string cutMark(std::string_view whole) {
    const auto digest = platform::sha256Of(whole);
    return "\u2026(" + std::to_string(whole.size()) + " bytes, #" +
           platform::hexString(digest.data(), digestBytesShown) + ")\u2026";
}

// A caller's text escaped for a line, a quote in it written \".
std::string escapedText(std::string_view callerText) {
    std::string escaped;
    for (char c : diagnostics::escapedForLog(callerText)) {
        if (c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// `escaped`, the escaped form of `whole`, within `most` bytes: whole, or its
// head and its end around cutMark, which tells it apart from every other text
// however alike their heads and ends. Where even the mark has no room, a
// head and how long the whole was, or an ellipsis alone.
std::string cutText(std::string_view escaped, std::string_view whole, std::size_t most) {
    if (escaped.size() <= most) return std::string(escaped);
    const std::string mark = cutMark(whole);
    if (mark.size() <= most) {
        const std::size_t room = most - mark.size();
        const std::size_t head = cutWithin(escaped, room / 2);
        return std::string(escaped.substr(0, head)) + mark +
               std::string(escaped.substr(endWithin(escaped, room - head)));
    }
    const std::string length = lengthMark(whole.size());
    if (length.size() <= most) return std::string(escaped.substr(0, cutWithin(escaped, most - length.size()))) + length;
    return most >= 3 ? "\u2026" : "";
}

// How `room` bytes are shared between texts that need `need` bytes each: each
// gets what it needs, up to an even share of what the others leave.
std::vector<std::size_t> sharedOut(const std::vector<std::size_t>& need, std::size_t room) {
    std::vector<std::size_t> share(need.size()), order(need.size());
    for (std::size_t i = 0; i < need.size(); ++i) order[i] = i;
    // The least needy first: what one leaves of its share goes to those after it.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return need[a] < need[b]; });
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        share[i] = std::min(need[i], room / (order.size() - k));
        room -= share[i];
    }
    return share;
}

} // namespace

std::string standardPath(std::string_view path) {
    std::string text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string quotedText(std::string_view callerText, std::size_t most) {
    return "\"" + cutText(escapedText(callerText), callerText, most > 2 ? most - 2 : 0) + "\"";
}

std::string quotedPath(std::string_view path, std::size_t most) { return quotedText(standardPath(path), most); }

std::vector<std::string> quotedWithin(const std::vector<std::string_view>& texts, std::size_t room) {
    std::vector<std::string> quoted(texts.size());
    if (texts.empty()) return quoted;
    room = room > texts.size() - 1 ? room - (texts.size() - 1) : 0; // the spaces between them
    std::vector<std::size_t> need(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) need[i] = escapedText(texts[i]).size() + 2;
    const auto share = sharedOut(need, room);
    for (std::size_t i = 0; i < texts.size(); ++i) quoted[i] = quotedText(texts[i], share[i]);
    return quoted;
}

std::string ownWordsWithin(std::string_view message, const std::vector<std::string>& names, std::size_t room) {
    std::string line = diagnostics::escapedForLog(message);
    if (line.size() <= room) return line;
    // The message in pieces: the names in it, and the words between them.
    struct Piece {
        std::string_view text;
        bool name;
    };
    std::vector<Piece> pieces;
    std::size_t wordsFrom = 0;
    for (std::size_t at = 0; at < message.size();) {
        std::size_t longest = 0; // a name that begins with another is taken whole
        for (const auto& name : names)
            if (name.size() > longest && message.substr(at).starts_with(name)) longest = name.size();
        if (longest == 0) {
            ++at;
            continue;
        }
        if (at > wordsFrom) pieces.push_back({message.substr(wordsFrom, at - wordsFrom), false});
        pieces.push_back({message.substr(at, longest), true});
        at += longest;
        wordsFrom = at;
    }
    if (wordsFrom < message.size()) pieces.push_back({message.substr(wordsFrom), false});
    std::vector<std::string> escaped;
    std::vector<std::size_t> need;
    std::size_t words = 0;
    for (const auto& piece : pieces) {
        escaped.push_back(diagnostics::escapedForLog(piece.text));
        if (piece.name) need.push_back(escaped.back().size());
        else words += escaped.back().size();
    }
    // The names share what the words leave them; what still passes the bound
    // is cut where every line is (withinBound).
    const auto share = sharedOut(need, room > words ? room - words : 0);
    line.clear();
    for (std::size_t i = 0, n = 0; i < pieces.size(); ++i)
        line += pieces[i].name ? cutText(escaped[i], pieces[i].text, share[n++]) : escaped[i];
    return line;
}

std::size_t roomBeside(std::size_t ours) {
    // Its time ("2026-01-01T00:00:00Z "), and its end.
    constexpr std::size_t timeAndEnd = 21 + 1;
    const std::size_t used = timeAndEnd + ours;
    return HelperService::longestLine > used ? HelperService::longestLine - used : 0;
}

std::string withinBound(std::string escapedLine, std::size_t most) {
    if (escapedLine.size() <= most) return escapedLine;
    const std::string mark = lengthMark(escapedLine.size());
    escapedLine.resize(cutWithin(escapedLine, most > mark.size() ? most - mark.size() : 0));
    return escapedLine + mark;
}

} // namespace servicelog

namespace {

// Appends `line` to the log open at `fd` in one write, whole or not at all: a
// write the disk cuts short (it is full) is taken back to where the file
// ended, so no line ends cut and the next is never glued onto half of one.
// With `flush` the line is on the disk before this returns. The error, or 0.
int writeWhole(const HelperService::LogDisk& disk, int fd, std::string_view line, bool flush) {
    struct stat before {};
    if (::fstat(fd, &before) != 0) return errno;
    long n;
    do n = disk.write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    int error = n < 0 ? errno : n != static_cast<long>(line.size()) ? ENOSPC : 0;
    if (error == 0 && flush && disk.flush(fd) != 0) error = errno;
    if (error != 0 && (n > 0 || flush)) (void)::ftruncate(fd, before.st_size);
    return error;
}

} // namespace

HelperService::LogDisk HelperService::LogDisk::live() {
    LogDisk disk;
    disk.write = [](int fd, const char* bytes, std::size_t size) { return static_cast<long>(::write(fd, bytes, size)); };
    disk.flush = [](int fd) { return ::fdatasync(fd); };
    disk.room = [](const fs::path& folder) -> std::optional<Room> {
        struct statvfs facts {};
        if (::statvfs(folder.c_str(), &facts) != 0) return std::nullopt;
        return Room{static_cast<int64_t>(facts.f_bavail) * static_cast<int64_t>(facts.f_frsize),
                    static_cast<int64_t>(facts.f_blocks) * static_cast<int64_t>(facts.f_frsize)};
    };
    disk.now = [] { return Date::now(); };
    disk.bootTime = []() -> std::optional<BootTime> {
        // Read from the kernel's files rather than a clock call, which a
        // program's clock can be faked through.
        std::ifstream bootID("/proc/sys/kernel/random/boot_id"), uptime("/proc/uptime");
        BootTime time;
        if (!std::getline(bootID, time.boot) || !(uptime >> time.seconds)) return std::nullopt;
        return time;
    };
    return disk;
}

int64_t HelperService::reserveFor(int64_t fileSystemSize) {
    return std::clamp<int64_t>(fileSystemSize / 50, 8'000'000, 256'000'000);
}

int64_t HelperService::reservePart(int64_t reserve) { return reserve / reserveParts; }

int64_t HelperService::logLimitFor(int64_t fileSystemSize) {
    return std::min<int64_t>(logLimit, reserveFor(fileSystemSize) / 4);
}

std::string HelperService::forUser(std::optional<uint32_t> user) {
    return user ? "user " + std::to_string(*user) + ": " : std::string("no user's: ");
}

int64_t HelperService::logVolumeSize() const {
    if (const int64_t known = state_->logVolumeSize.load(); known > 0) return known;
    const auto room = disk.room((root / layout.helperLog).parent_path());
    // Unknown: as large as a volume with the largest reserve, so nothing comes sooner.
    if (!room || room->size <= 0) return std::numeric_limits<int64_t>::max();
    state_->logVolumeSize = room->size;
    return room->size;
}

int64_t HelperService::plainLogRoom(int64_t fileSystemSize) {
    return 2 * (logLimitFor(fileSystemSize) + static_cast<int64_t>(longestLine));
}

namespace {

// One service writes a log at a time, so that a rotation never moves a file
// another call has just opened, and the room is weighed with the write that
// takes it.
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

// What the helper's plain log and its older file hold.
int64_t plainLogBytes(const fs::path& log) {
    int64_t bytes = 0;
    for (const char* suffix : {"", ".1"}) {
        fs::path file = log;
        file += suffix;
        struct stat facts {};
        if (::lstat(file.c_str(), &facts) == 0 && S_ISREG(facts.st_mode)) bytes += facts.st_size;
    }
    return bytes;
}

} // namespace

namespace {

// The user's changes of the current period, begun afresh once it is over.
// The period lasts as long as the clock runs forward meanwhile, as a pause
// does: a clock set back passes no time for it (its hours left stay as they
// were), never begins a new one, and never makes it longer. Called under the
// share lock.
template <class State>
auto& changesOf(State& state, uint32_t user, Date now) {
    auto [at, isNew] = state.changes.try_emplace(user, typename State::Changes{now});
    auto& changes = at->second;
    constexpr auto period = static_cast<double>(HelperService::logSharePeriod.count());
    const double step = now.secondsSinceReferenceDate - changes.seen.secondsSinceReferenceDate;
    if (step > 0) changes.elapsed += step;
    changes.seen = now;
    if (!isNew && changes.elapsed >= period) changes = typename State::Changes{now};
    return changes;
}

// The seconds left of the user's current period.
double periodLeft(const auto& changes, Date) {
    constexpr auto period = static_cast<double>(HelperService::logSharePeriod.count());
    return std::max(0.0, period - changes.elapsed);
}

int hoursLeft(const auto& changes, Date now) {
    return std::max(1, static_cast<int>(std::ceil(periodLeft(changes, now) / 3600)));
}

std::string spentWords(const auto& changes, Date now) {
    return MaintenanceTasks::changesSpent(HelperService::changesPerUserPerDay, hoursLeft(changes, now));
}

} // namespace

void HelperService::unmade(uint32_t user, const std::string& key, bool lasting) const {
    const Date now = disk.now();
    std::lock_guard lock(state_->shareLock);
    auto& changes = changesOf(*state_, user, now);
    ++changes.made;
    if (lasting) changes.failed.insert(key);
}

void HelperService::givenBack(uint32_t user) const {
    const Date now = disk.now();
    std::lock_guard lock(state_->shareLock);
    auto& changes = changesOf(*state_, user, now);
    changes.made = std::max(0, changes.made - 1);
}

std::optional<std::string> HelperService::failedAgain(uint32_t user, const std::string& key) const {
    const Date now = disk.now();
    std::lock_guard lock(state_->shareLock);
    auto& changes = changesOf(*state_, user, now);
    if (changes.made < changesPerUserPerDay || !changes.failed.contains(key)) return std::nullopt;
    return MaintenanceTasks::failedAndSpent(spentWords(changes, now));
}

std::vector<std::optional<std::string>> HelperService::aheadUnless(const std::vector<std::string>& what,
                                                                   std::vector<std::optional<std::string>> notNow,
                                                                   uint32_t user, PastShare pastShare,
                                                                   const std::vector<std::string>& entries,
                                                                   std::vector<std::string>* firstTried,
                                                                   const Marked* marked) const {
    std::vector<std::string> asked, askedEntries;
    std::vector<std::size_t> at;
    Marked askedMarked;
    if (marked) askedMarked.mark = marked->mark;
    for (std::size_t i = 0; i < what.size(); ++i) {
        if (notNow.at(i)) continue;
        asked.push_back(what[i]);
        if (i < entries.size()) askedEntries.push_back(entries[i]);
        if (marked && i < marked->keys.size()) askedMarked.keys.push_back(marked->keys[i]);
        at.push_back(i);
    }
    const auto said = ahead(asked, user, false, Room::givesBack, pastShare, askedEntries, firstTried,
                            marked ? &askedMarked : nullptr);
    for (std::size_t k = 0; k < at.size(); ++k) notNow[at[k]] = said[k];
    return notNow;
}

std::chrono::seconds HelperService::putBackPause(int failures) {
    auto pause = firstPutBackPause;
    for (int i = 1; i < failures && pause < longestPutBackPause; ++i) pause *= 2;
    return std::min(pause, std::chrono::duration_cast<std::chrono::seconds>(longestPutBackPause));
}

int HelperService::putBackTriesPerDay() {
    const auto day = std::chrono::duration_cast<std::chrono::seconds>(logSharePeriod);
    int tries = 1;
    for (auto at = putBackPause(1); at < day; at += putBackPause(++tries)) {}
    return tries;
}

std::string HelperService::putBackKey(uint32_t user, const std::string& action, const std::string& held) {
    return std::to_string(user) + " " + action + " " + held;
}

namespace {

// The held place a putBackKey names: what follows the user and the action.
std::string placeOfKey(const std::string& key) {
    const auto afterUser = key.find(' ');
    const auto afterAction = afterUser == std::string::npos ? std::string::npos : key.find(' ', afterUser + 1);
    return afterAction == std::string::npos ? std::string() : key.substr(afterAction + 1);
}

} // namespace

HelperService::TriedNoted HelperService::noteTried(const std::vector<std::string>& entries) {
    // Each place is <action>/<index>/<name>, which the put back checked.
    std::map<fs::path, std::vector<std::string>> byAction;
    for (const auto& entry : entries)
        if (const std::string place = placeOfKey(entry); !place.empty())
            byAction[fs::path(place).parent_path().parent_path()].push_back(place);
    TriedNoted noted;
    for (const auto& [action, places] : byAction)
        if (auto added = HoldingArea::noteTried(action, places); !added.empty()) noted.emplace(action, std::move(added));
    return noted;
}

void HelperService::untried(const TriedNoted& noted) {
    for (const auto& [action, places] : noted) HoldingArea::untried(action, places);
}

void HelperService::firstTriesAtStart(const std::set<std::string>& entries) const {
    if (entries.empty()) return;
    const fs::path log = root / layout.helperLog;
    std::error_code ignored;
    fs::create_directories(log.parent_path(), ignored);
    const int64_t volume = logVolumeSize();
    // Weighed with no line written meanwhile, as `ahead` weighs the room.
    std::lock_guard logLock(logMutex());
    const auto space = disk.room(log.parent_path());
    std::size_t kept = entries.size();
    int64_t room = 0;
    {
        std::lock_guard roomLock(state_->roomLock);
        if (space && space->size > 0) {
            room = space->available - std::max<int64_t>(0, plainLogRoom(volume) - plainLogBytes(log)) -
                   state_->setAside;
            kept = std::min(kept, static_cast<std::size_t>(std::max<int64_t>(0, room) / roomPerHeldItem));
        }
        std::size_t taken = 0;
        for (auto at = entries.begin(); at != entries.end() && taken < kept; ++at, ++taken)
            if (state_->firstTries.insert(*at).second) state_->setAside += roomPerHeldItem;
    }
    if (kept == entries.size()) return;
    const auto need = static_cast<int64_t>(entries.size()) * roomPerHeldItem;
    (void)appendLocked({words("start: the log's disk has room for the first put back of " + std::to_string(kept) +
                              " of the " + std::to_string(entries.size()) + " items held (" +
                              std::to_string(std::max<int64_t>(0, room)) + " of " + std::to_string(need) +
                              " bytes beside the helper's logs); the first tries of the other " +
                              std::to_string(entries.size() - kept) + " wait for room as tries again do")},
                       LineKind::other, false, logLimitFor(volume));
}

namespace {

constexpr double pauseForgottenAfter =
    static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(HelperService::logSharePeriod).count());

// A pause could have been tried again a day ago: it is remembered no longer.
bool forgotten(const auto& pause, Date now) {
    return now.secondsSinceReferenceDate - pause.retryAt.secondsSinceReferenceDate > pauseForgottenAfter;
}

// What is left of a pause, never more than its own length: a clock set back
// moves its end back with it. Called under the share lock.
double pauseLeft(auto& pause, Date now) {
    double left = pause.retryAt.secondsSinceReferenceDate - now.secondsSinceReferenceDate;
    if (left > pause.length) {
        pause.retryAt = now.addingSeconds(pause.length);
        left = pause.length;
    }
    return left;
}

} // namespace

std::optional<std::string> HelperService::putBackPaused(const std::string& key) const {
    const Date now = disk.now();
    std::lock_guard lock(state_->shareLock);
    const auto at = state_->pauses.find(key);
    if (at == state_->pauses.end()) return std::nullopt;
    State::Pause& pause = at->second;
    const double left = pauseLeft(pause, now);
    if (left <= 0) return std::nullopt;
    return MaintenanceTasks::putBackWaits(pause.reason, MaintenanceTasks::waitText(left));
}

Date HelperService::putBackFailed(const std::string& key, const std::string& reason) const {
    const Date now = disk.now();
    std::lock_guard lock(state_->shareLock);
    std::erase_if(state_->pauses, [&](const auto& each) { return forgotten(each.second, now); });
    State::Pause& pause = state_->pauses[key];
    ++pause.failures;
    pause.reason = reason;
    pause.length = static_cast<double>(putBackPause(pause.failures).count());
    pause.retryAt = now.addingSeconds(pause.length);
    return pause.retryAt;
}

void HelperService::putBackSettled(const std::string& key) const {
    std::lock_guard lock(state_->shareLock);
    state_->pauses.erase(key);
}

void HelperService::setAsideAtStart() const {
    {
        // Beside the logs the service writes its records whole under the
        // log's lock: what one cut short left there goes.
        std::lock_guard logLock(logMutex());
        (void)holding::sweepTemporaries((root / layout.helperLog).parent_path(),
                                        holding::TemporaryKind::Place::besideLog);
    }
    knowHeld();
    knowReserveTaken();
}

void HelperService::putBacksSettled(uint32_t user, const std::string& action) const {
    const std::string prefix = putBackKey(user, action, "");
    {
        std::lock_guard lock(state_->shareLock);
        auto at = state_->pauses.lower_bound(prefix);
        while (at != state_->pauses.end() && at->first.starts_with(prefix)) at = state_->pauses.erase(at);
    }
    knowHeld();
    std::lock_guard lock(state_->roomLock);
    auto at = state_->firstTries.lower_bound(prefix);
    while (at != state_->firstTries.end() && at->starts_with(prefix)) {
        at = state_->firstTries.erase(at);
        state_->setAside -= roomPerHeldItem;
    }
}

void HelperService::outcomesWritten(std::size_t count) const {
    std::lock_guard lock(state_->roomLock);
    state_->setAside -= static_cast<int64_t>(count) * static_cast<int64_t>(longestLine);
}

void HelperService::heldRoom(uint32_t user, const std::string& action, std::size_t announced,
                             const std::vector<std::string>& held) const {
    std::lock_guard lock(state_->roomLock);
    // Of the room each item took for its put back, what was not held gives it back.
    state_->setAside -= static_cast<int64_t>(announced) * roomPerHeldItem;
    for (const auto& place : held)
        if (state_->firstTries.insert(putBackKey(user, action, place)).second) state_->setAside += roomPerHeldItem;
}

namespace {

// The room on the log's disk as a change's lines meet it, weighed under the
// log's lock.
struct DiskRoom {
    bool known = false; // the disk told its room
    int64_t reserve = 0;
    // What is free beside the helper's own logs and what is set aside.
    int64_t free = std::numeric_limits<int64_t>::max();
    bool low = false; // below the reserve
    std::string reserveText;
    // What is free as `df` counts it is not below the reserve itself: the
    // words say what it is short beside.
    bool beside = false;
};

DiskRoom weighRoom(const std::optional<HelperService::LogDisk::Room>& space, int64_t plainYet, int64_t setAside) {
    DiskRoom room;
    room.known = space && space->size > 0;
    if (!room.known) return room;
    room.reserve = HelperService::reserveFor(space->size);
    // The helper's own logs count as used, and what the plain log may yet
    // grow to before it is moved aside as well.
    room.free = space->available - std::max<int64_t>(0, plainYet) - setAside;
    room.low = room.free < room.reserve;
    room.reserveText = platform::formatByteCount(room.reserve, "en_US");
    room.beside = space->available >= room.reserve;
    return room;
}

// Lines that add to the disk, and for a hold (`holds`) the room of each
// item's put back: the first within the room above the reserve and what is
// set aside go ahead, the rest are refused. Called under the room's lock.
void roomToAdd(auto& state, const DiskRoom& disk, bool holds, std::size_t allowed,
               std::vector<std::optional<std::string>>& answers, auto& taken) {
    const int64_t each = holds ? HelperService::holdRoomPerItem : HelperService::reserveTakenPerLine;
    const std::size_t within =
        disk.known ? static_cast<std::size_t>(std::max<int64_t>(0, (disk.free - disk.reserve) / each)) : allowed;
    for (std::size_t i = within; i < allowed; ++i) answers[i] = MaintenanceTasks::noRoom(disk.reserveText);
    if (!holds) return;
    taken.setAside = static_cast<int64_t>(std::min(within, allowed)) *
                     (HelperService::roomPerHeldItem + static_cast<int64_t>(HelperService::longestLine));
    state.setAside += taken.setAside;
}

// Lines of what gives back or frees room: a held item's first try goes on its
// own room and keeps its outcome's; below the reserve every other line takes
// of the user's part of it, and never of what is set aside, so that what is
// left stays for what the others undo. Called under the room's lock.
void roomToGiveBack(auto& state, DiskRoom disk, std::optional<uint32_t> user, std::size_t allowed,
                    const std::vector<std::string>& entries, Date now,
                    std::vector<std::optional<std::string>>& answers, auto& taken) {
    constexpr int64_t perLine = HelperService::reserveTakenPerLine;
    constexpr auto outcome = static_cast<int64_t>(HelperService::longestLine);
    // There is room again: what each user took of the reserve is theirs again.
    if (!disk.low && !state.reserveTaken.empty()) {
        state.reserveTaken.clear();
        taken.reserveChanged = true;
    }
    const int64_t part = HelperService::reservePart(disk.reserve);
    for (std::size_t i = 0; i < allowed; ++i) {
        const bool isEntry = i < entries.size() && !entries[i].empty();
        if (isEntry && state.firstTries.erase(entries[i]) > 0) {
            taken.firstTries.push_back(entries[i]);
            taken.tried.push_back(entries[i]);
            taken.setAside -= HelperService::roomPerHeldItem - outcome;
            continue;
        }
        if (disk.low) {
            auto* ofUser = user ? &state.reserveTaken[*user] : nullptr;
            // The words say what is short: the user's part, or the disk's room
            // whatever the user took.
            if (ofUser && ofUser->bytes + perLine > part) {
                answers[i] = isEntry ? MaintenanceTasks::putBackWaitsForRoom(disk.reserveText, disk.beside)
                                     : MaintenanceTasks::roomPartSpent(disk.reserveText, disk.beside);
                continue;
            }
            if (disk.free < perLine) {
                // Nothing set aside: the words say none is.
                const bool setAside = state.setAside > 0;
                answers[i] = isEntry ? MaintenanceTasks::putBackWaitsForDisk(disk.reserveText, setAside, disk.beside)
                                     : MaintenanceTasks::roomShort(disk.reserveText, setAside, disk.beside);
                continue;
            }
            if (ofUser) {
                ofUser->bytes += perLine;
                ofUser->last = now;
                taken.reserveChanged = true;
            }
            taken.ofPart += perLine;
            disk.free -= perLine;
        }
        // A try again keeps the room of its outcome too.
        if (isEntry) {
            taken.setAside += outcome;
            taken.tried.push_back(entries[i]);
        }
    }
    state.setAside += taken.setAside;
}

} // namespace

void HelperService::firstTryKept(const std::string& key) const {
    const std::string place = placeOfKey(key);
    if (place.empty()) return;
    // The record of tries is read and written under the log's lock, as
    // noteTried does.
    std::lock_guard logLock(logMutex());
    {
        std::lock_guard roomLock(state_->roomLock);
        // Looked at under the room's lock: an emptying or the expiry gives
        // an item's room back under it only once the item is gone, so an item
        // still there now keeps a room that no one takes back twice.
        struct stat facts {};
        if (::lstat(place.c_str(), &facts) != 0 || state_->firstTries.contains(key)) return;
        // No move of it was tried: its lines take nothing of the user's part
        // of the reserve, which only the user's own tries spend.
        state_->firstTries.insert(key);
        state_->setAside += roomPerHeldItem;
    }
    HoldingArea::untried(fs::path(place).parent_path().parent_path(), {place});
}

bool HelperService::untriedKeepToSay(const std::string& action) const {
    const Date now = disk.now();
    constexpr auto period = static_cast<double>(logSharePeriod.count());
    std::lock_guard lock(state_->shareLock);
    std::erase_if(state_->untriedKeepSaid, [&](const auto& each) {
        return now.secondsSinceReferenceDate - each.second.secondsSinceReferenceDate >= 2 * period;
    });
    const auto [at, isNew] = state_->untriedKeepSaid.try_emplace(action, now);
    const double since = now.secondsSinceReferenceDate - at->second.secondsSinceReferenceDate;
    if (!isNew && since < period && since >= 0) return false;
    at->second = now;
    return true;
}

bool HelperService::turnedAwayCounted(uint32_t user) const {
    const Date now = disk.now();
    constexpr auto period = static_cast<double>(logSharePeriod.count());
    std::lock_guard lock(state_->shareLock);
    auto& calls = state_->turnedAway[user];
    const double since = now.secondsSinceReferenceDate - calls.begun.secondsSinceReferenceDate;
    // A clock set back begins no new period, nor does one set forward by less than a day.
    if (calls.count == 0 || since >= period) calls = {now, 0};
    return ++calls.count <= turnedAwayLinesPerUserPerDay;
}

std::size_t HelperService::takeShare(std::optional<uint32_t> user, bool bounded, PastShare pastShare, Date now,
                                     std::vector<std::optional<std::string>>& answers) const {
    std::size_t allowed = answers.size();
    if (!user) return allowed;
    std::lock_guard lock(state_->shareLock);
    State::Changes& changes = changesOf(*state_, *user, now);
    if (bounded) {
        allowed = std::min<std::size_t>(allowed,
                                        static_cast<std::size_t>(std::max(0, changesPerUserPerDay - changes.made)));
        if (allowed < answers.size()) {
            const std::string spent = spentWords(changes, now);
            for (std::size_t i = allowed; i < answers.size(); ++i) answers[i] = spent;
        }
    }
    if (pastShare != PastShare::counted) {
        const auto withinShare = static_cast<std::size_t>(std::max(0, changeLinesPerUserPerDay - changes.lines));
        if (withinShare < allowed) {
            using namespace MaintenanceTasks;
            const std::string words = pastShare == PastShare::waits
                                          ? putBackWaitsForShare(waitText(periodLeft(changes, now)))
                                          : changeLinesSpent(hoursLeft(changes, now));
            for (std::size_t i = withinShare; i < allowed; ++i) answers[i] = words;
            allowed = withinShare;
        }
    }
    if (bounded) changes.made += static_cast<int>(allowed);
    changes.lines += static_cast<int>(allowed);
    return allowed;
}

void HelperService::giveBackShare(std::optional<uint32_t> user, bool bounded, std::size_t notWritten,
                                  Date now) const {
    if (!user || notWritten == 0) return;
    std::lock_guard lock(state_->shareLock);
    State::Changes& changes = changesOf(*state_, *user, now);
    if (bounded) changes.made = std::max(0, changes.made - static_cast<int>(notWritten));
    changes.lines = std::max(0, changes.lines - static_cast<int>(notWritten));
}

HelperService::RoomTaken HelperService::takeRoom(Room room, std::size_t allowed, std::optional<uint32_t> user,
                                                 const std::vector<std::string>& entries, int64_t volume,
                                                 std::vector<std::optional<std::string>>& answers) const {
    RoomTaken taken;
    if (room == Room::own) return taken;
    const fs::path log = root / layout.helperLog;
    const auto space = disk.room(log.parent_path());
    std::lock_guard roomLock(state_->roomLock);
    const DiskRoom weighed = weighRoom(space, plainLogRoom(volume) - plainLogBytes(log), state_->setAside);
    if (room == Room::givesBack) roomToGiveBack(*state_, weighed, user, allowed, entries, disk.now(), answers, taken);
    else roomToAdd(*state_, weighed, room == Room::holds, allowed, answers, taken);
    return taken;
}

void HelperService::giveBackRoom(const RoomTaken& taken, std::optional<uint32_t> user) const {
    std::lock_guard roomLock(state_->roomLock);
    state_->setAside -= taken.setAside;
    for (const auto& entry : taken.firstTries) state_->firstTries.insert(entry);
    if (user && taken.ofPart > 0)
        if (auto at = state_->reserveTaken.find(*user); at != state_->reserveTaken.end())
            at->second.bytes = std::max<int64_t>(0, at->second.bytes - taken.ofPart);
}

namespace {

// One line of the record of what the users took of the reserve: "<uid>
// <bytes> <seconds since 2001>"; absent when it doesn't read as one.
struct ReserveLine {
    uid_t uid;
    int64_t bytes;
    Date last;
};
std::optional<ReserveLine> reserveLine(std::string_view line) {
    std::istringstream in{std::string(line)};
    int64_t uid = -1, bytes = -1;
    double last = 0;
    std::string rest;
    if (!(in >> uid >> bytes >> last) || (in >> rest) || uid < 0 || uid > std::numeric_limits<uint32_t>::max() ||
        bytes < 0 || !std::isfinite(last))
        return std::nullopt;
    // No more than the largest reserve: a damaged count can't stand for more.
    bytes = std::min<int64_t>(bytes, HelperService::reserveFor(std::numeric_limits<int64_t>::max()));
    return ReserveLine{static_cast<uid_t>(uid), bytes, Date{last}};
}

// The record's text, a line a user who took something.
std::string reserveText(const auto& taken) {
    std::ostringstream text;
    text.precision(17);
    for (const auto& [uid, each] : taken)
        if (each.bytes > 0) text << uid << ' ' << each.bytes << ' ' << each.last.secondsSinceReferenceDate << '\n';
    return text.str();
}

} // namespace

fs::path HelperService::reserveRecordOf(const fs::path& log) {
    return log.parent_path() / (log.stem().string() + "-reserve-taken");
}

void HelperService::knowReserveTaken() const {
    std::call_once(state_->reserveRead, [&] {
        const fs::path record = reserveRecordOf(root / layout.helperLog);
        platform::Descriptor fd(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd.ok()) {
            if (errno != ENOENT)
                log("start: the record of what each user took of the log disk's reserve couldn't be read (" +
                    std::string(std::strerror(errno)) + "); each user's part is counted from now");
            return;
        }
        struct stat facts {};
        // Only the service's own file, which no one else may write, is believed.
        if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid() ||
            (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            log("start: the record of what each user took of the log disk's reserve is not a file of the helper's "
                "own that only it may write; it was not read, and each user's part is counted from now");
            return;
        }
        // A few users' lines: what is past a MiB is no record of ours.
        std::string text;
        char buffer[65536];
        for (ssize_t n; text.size() < (1u << 20) && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        const Date now = disk.now();
        constexpr auto day = static_cast<double>(logSharePeriod.count());
        std::size_t passedOver = 0;
        std::map<uid_t, State::ReserveTaken> taken;
        for (std::size_t from = 0; from < text.size();) {
            std::size_t end = text.find('\n', from);
            // A last line without its end was never written whole.
            if (end == std::string::npos) {
                ++passedOver;
                break;
            }
            const auto line = reserveLine(std::string_view(text).substr(from, end - from));
            from = end + 1;
            if (!line) {
                ++passedOver;
                continue;
            }
            // Taken in the day before this start (or later, by a clock set back since).
            if (now.secondsSinceReferenceDate - line->last.secondsSinceReferenceDate >= day) continue;
            auto& each = taken[line->uid];
            each.bytes = std::max(each.bytes, line->bytes);
            each.last = line->last;
        }
        {
            std::lock_guard roomLock(state_->roomLock);
            for (const auto& [uid, each] : taken) {
                auto& kept = state_->reserveTaken[uid];
                kept.bytes = std::max(kept.bytes, each.bytes);
                kept.last = each.last;
            }
        }
        if (passedOver > 0)
            log("start: " + std::to_string(passedOver) +
                " lines of the record of what each user took of the log disk's reserve didn't read as such and "
                "were passed over");
    });
}

void HelperService::writeReserveRecord() const {
    std::string text;
    {
        std::lock_guard roomLock(state_->roomLock);
        text = reserveText(state_->reserveTaken);
    }
    const fs::path record = reserveRecordOf(root / layout.helperLog);
    try {
        // Replaces whatever stands there, a link too, and never follows one.
        platform::writeFileAtomically(record, text, 0600);
    } catch (const UserError& e) {
        // This run still counts it; a start before it is written again gives
        // the user's part back early, as before there was a record.
        diagnostics::warning("helper.log", "what each user took of the reserve couldn't be recorded in " +
                                               record.string() + ": " + e.what());
    }
}

std::vector<std::optional<std::string>> HelperService::ahead(const std::vector<std::string>& what,
                                                             std::optional<uint32_t> user, bool bounded, Room room,
                                                             PastShare pastShare,
                                                             const std::vector<std::string>& entries,
                                                             std::vector<std::string>* firstTried,
                                                             const Marked* marked) const {
    std::vector<std::optional<std::string>> answers(what.size());
    if (what.empty()) return answers;
    knowHeld();
    knowReserveTaken();
    const Date now = disk.now();
    // The first changes within both bounds go ahead; their changes and lines
    // are taken now, so that calls at once share the bounds, and given back
    // below if nothing is written after all.
    const std::size_t allowed = takeShare(user, bounded, pastShare, now, answers);
    if (allowed == 0) return answers;

    std::error_code ignored;
    fs::create_directories((root / layout.helperLog).parent_path(), ignored);
    // Read before the log's lock: other calls wait for nothing slow there.
    const int64_t volume = logVolumeSize();
    const std::set<std::string> carried = marked ? linesWritten(marked->mark) : std::set<std::string>{};
    std::optional<std::string> failure;
    {
        // The room is weighed and the lines written with no other line
        // between, so that what one call sees free no other takes meanwhile.
        std::lock_guard logLock(logMutex());
        const RoomTaken taken = takeRoom(room, allowed, user, entries, volume, answers);
        // Before their lines: an item whose line is written has had its first
        // try, whenever the service starts again, and what a user took of the
        // reserve is known again at the next start.
        const TriedNoted noted = noteTried(taken.tried);
        if (taken.reserveChanged) writeReserveRecord();
        std::vector<std::string> lines, keys;
        const std::string start = words(forUser(user) + "about to ");
        for (std::size_t i = 0; i < allowed; ++i)
            if (!answers[i]) {
                lines.push_back(start + what[i]);
                if (marked && i < marked->keys.size()) keys.push_back(marked->keys[i]);
            }
        BeforeChanges markFirst;
        if (marked)
            markFirst = [&](const LogSpot& at, std::string_view bytes) {
                return writeMark(marked->mark, markText(at, bytes, carried, keys));
            };
        if (!lines.empty()) failure = appendLocked(lines, LineKind::change, true, logLimitFor(volume), markFirst);
        // Nothing written: what was taken is given back.
        if (failure) {
            giveBackRoom(taken, user);
            untried(noted);
            if (taken.ofPart > 0) writeReserveRecord();
        } else if (firstTried) {
            firstTried->insert(firstTried->end(), taken.firstTries.begin(), taken.firstTries.end());
        }
    }
    // Nothing written, nothing to count: what the bounds took is given back.
    std::size_t notWritten = 0;
    for (std::size_t i = 0; i < allowed; ++i) {
        if (failure && !answers[i]) answers[i] = MaintenanceTasks::notRecorded(*failure);
        else if (!answers[i]) continue;
        ++notWritten;
    }
    giveBackShare(user, bounded, notWritten, now);
    return answers;
}

std::optional<std::string> HelperService::aheadOne(const std::string& what, std::optional<uint32_t> user,
                                                   bool bounded, Room room) const {
    return ahead(std::vector<std::string>{what}, user, bounded, room).front();
}
// Our own words in a log line, escaped as the whole line is.
std::string HelperService::words(std::string_view text) { return diagnostics::escapedForLog(text); }

static_assert(HelperService::changeLogKeptDays == HoldingArea::keptDays,
              "the change log keeps its lines as long as the holding area keeps what they name");

fs::path HelperService::changeLogOf(const fs::path& log) {
    return log.parent_path() / (log.stem().string() + "-changes" + log.extension().string());
}

void HelperService::log(std::string_view message) const { logEscaped(words(message)); }

void HelperService::logEscaped(std::string line, LineKind kind) const {
    // Counted as it will be written.
    line = servicelog::withinBound(std::move(line), servicelog::roomBeside(0));
    if (kind == LineKind::change) {
        append(line, kind);
        return;
    }
    const uid_t user = caller();
    const Date now = disk.now();
    std::string notice; // about the user's share, written whatever is left of it
    {
        std::lock_guard lock(state_->shareLock);
        auto [at, isNew] = state_->shares.try_emplace(user, State::Share{now});
        State::Share& share = at->second;
        constexpr auto period = static_cast<double>(logSharePeriod.count());
        if (!isNew && now.secondsSinceReferenceDate - share.begun.secondsSinceReferenceDate >= period) {
            if (share.leftOut > 0)
                notice = "user " + std::to_string(user) + ": " + std::to_string(share.leftOut) +
                         " lines were left out of this log since " + share.begun.iso8601();
            share = {now};
        }
        // The whole line as written: its time, a space, the message and its end.
        const auto size = static_cast<int64_t>(now.iso8601().size() + 1 + line.size() + 1);
        if (share.written + size > logSharePerUser) {
            if (share.leftOut++ > 0) return;
            notice = "user " + std::to_string(user) + " has written its share of this log (" +
                     std::to_string(logSharePerUser) + " bytes in " + std::to_string(logSharePeriod.count()) +
                     " seconds); its lines are left out until " +
                     Date{share.begun.secondsSinceReferenceDate + period}.iso8601();
            append(notice);
            return;
        }
        share.written += size;
    }
    if (!notice.empty()) append(notice);
    append(line);
}

namespace {

// Opens a log file for appending: never through a link, never a pipe or device
// put in its place, made with the log's mode (and group) when missing.
platform::Descriptor openLog(const fs::path& file, mode_t mode) {
    bool made = false;
    platform::Descriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) { // a new file, never in place of one that turned up meanwhile (or of a link)
        fd.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        made = fd.ok();
    }
    if (!fd.ok() && errno == EEXIST) // another call made it first: append to that one
        fd.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return fd;
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return platform::Descriptor();
    if (made || (facts.st_mode & 07777) != mode) {
        // A log of an earlier version (0644) is closed to others too. Only the
        // file's owner may change these, so a failure here is left as it is.
        static const std::optional<gid_t> adm = [] {
            struct group* found = ::getgrnam("adm");
            return found ? std::optional<gid_t>(found->gr_gid) : std::nullopt;
        }();
        if (adm && facts.st_gid != *adm) (void)::fchown(fd.get(), static_cast<uid_t>(-1), *adm);
        (void)::fchmod(fd.get(), mode);
    }
    return fd;
}

// The time of a log's first line; absent when it has none that reads as one.
std::optional<Date> firstLineTime(const fs::path& file) {
    platform::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return std::nullopt;
    char stamp[20];
    if (::pread(fd.get(), stamp, sizeof stamp, 0) != static_cast<ssize_t>(sizeof stamp)) return std::nullopt;
    return Date::fromISO8601(std::string_view(stamp, sizeof stamp));
}

} // namespace

namespace {

// The time of a log's last line; absent when it has none that reads as one.
std::optional<Date> lastLineTime(const fs::path& file) {
    platform::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat facts {};
    if (!fd.ok() || ::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size < 21)
        return std::nullopt;
    // Lines are short (a caller's text is cut to a prefix): the last is within the file's last 64 KiB.
    const off_t from = std::max<off_t>(0, facts.st_size - 65536);
    std::string tail(static_cast<std::size_t>(facts.st_size - from), '\0');
    if (::pread(fd.get(), tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) return std::nullopt;
    tail.pop_back(); // its end
    const auto start = tail.rfind('\n');
    const std::size_t at = start == std::string::npos ? 0 : start + 1;
    if (tail.size() < at + 20 || (start == std::string::npos && from > 0)) return std::nullopt;
    return Date::fromISO8601(std::string_view(tail).substr(at, 20));
}

// A record of a line or two the service keeps beside its logs: no more than
// its first 256 bytes are read, whatever stands there.
std::string smallText(const fs::path& file) {
    platform::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    char text[256];
    const ssize_t n = fd.ok() ? ::pread(fd.get(), text, sizeof text, 0) : -1;
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// Beside a change log moved aside: when, on the machine's own count since it
// started, it was moved, so that its newest line's age is known whatever the
// clock says later.
fs::path movedAsideRecord(const fs::path& previous) { return fs::path(previous).concat(".moved"); }

} // namespace

std::optional<std::string> HelperService::append(const std::string& escaped, LineKind kind, bool flush) const {
    return append(std::vector<std::string>{escaped}, kind, flush);
}

std::optional<std::string> HelperService::append(const std::vector<std::string>& escaped, LineKind kind,
                                                 bool flush) const {
    std::error_code ignored;
    fs::create_directories((root / layout.helperLog).parent_path(), ignored);
    // How soon the log is moved aside, read before the lock below: other
    // calls wait for nothing slow there.
    const int64_t limit = logLimitFor(logVolumeSize());
    std::lock_guard lock(logMutex());
    return appendLocked(escaped, kind, flush, limit);
}

std::string HelperService::markText(const LogSpot& at, std::string_view bytes, const std::set<std::string>& carried,
                                    const std::vector<std::string>& keys) {
    std::string text = std::to_string(at.device) + " " + std::to_string(at.inode) + " " + std::to_string(at.offset) +
                       " " + std::to_string(bytes.size()) + " " + platform::hexString(platform::sha256Of(bytes)) + "\n";
    for (const auto& key : carried) text += "w " + key + "\n";
    for (const auto& key : keys) text += "p " + key + "\n";
    return text;
}

std::optional<std::string> HelperService::writeMark(const fs::path& mark, const std::string& text) {
    try {
        holding::writeWhole(mark, text);
        return std::nullopt;
    } catch (const UserError& e) {
        return std::string(e.what());
    }
}

std::set<std::string> HelperService::linesWritten(const fs::path& mark) const {
    std::set<std::string> written;
    platform::Descriptor fd(::open(mark.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat facts {};
    // A mark is a few lines a key: one past a few MB is no mark of ours.
    if (!fd.ok() || ::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > (16 << 20))
        return written;
    std::string text(static_cast<std::size_t>(facts.st_size), '\0');
    if (::pread(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return written;
    std::istringstream lines(text);
    std::string head;
    std::getline(lines, head);
    std::vector<std::string> pending;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("w ")) written.insert(line.substr(2));
        else if (line.starts_with("p ")) pending.push_back(line.substr(2));
    }
    if (pending.empty()) return written;
    // The pending keys are written when the change log holds their bytes where
    // the mark says: in the change log still, or in its older file once moved.
    std::istringstream spot(head);
    LogSpot at;
    std::string offsetText, lengthText, digest, rest;
    // A number as the mark writes one: decimal digits alone, within 64 bits.
    const auto number = [](const std::string& text) -> std::optional<uint64_t> {
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    std::optional<uint64_t> from, length;
    if (spot >> at.device >> at.inode >> offsetText >> lengthText >> digest && !(spot >> rest)) {
        from = number(offsetText);
        length = number(lengthText);
    }
    if (!from || !length) {
        notBelieved(mark, head, "its first line doesn't name a place in the change log");
        return written;
    }
    // Every number is checked before anything is kept of what it names: a
    // write notes a key for each line it writes, and no line is longer than
    // longestLine, so a length past that is no write of ours; nor is an
    // offset past what a file can be.
    const uint64_t most = static_cast<uint64_t>(pending.size()) * longestLine;
    if (*length > most || *from > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        notBelieved(mark, head,
                    "its lines can't be " + lengthText + " bytes at " + offsetText + ": " +
                        std::to_string(pending.size()) + (pending.size() == 1 ? " line is " : " lines are ") +
                        std::to_string(most) + " bytes at most");
        return written;
    }
    at.offset = static_cast<int64_t>(*from);
    const fs::path changes = changeLogOf(root / layout.helperLog);
    for (const fs::path& file : {changes, fs::path(changes).concat(".1")}) {
        platform::Descriptor log(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat logFacts {};
        if (!log.ok() || ::fstat(log.get(), &logFacts) != 0 || logFacts.st_dev != at.device ||
            logFacts.st_ino != at.inode)
            continue;
        // Past the end of the file it names: a write that didn't land (it is
        // taken back whole), so its lines are not there.
        const auto size = static_cast<uint64_t>(std::max<off_t>(0, logFacts.st_size));
        if (*from > size || *length > size - *from) break;
        std::string bytes(static_cast<std::size_t>(*length), '\0');
        if (::pread(log.get(), bytes.data(), bytes.size(), at.offset) == static_cast<ssize_t>(bytes.size()) &&
            platform::hexString(platform::sha256Of(bytes)) == digest)
            written.insert(pending.begin(), pending.end());
        break;
    }
    return written;
}

void HelperService::notBelieved(const fs::path& mark, const std::string& head, const std::string& why) const {
    {
        // Once for each mark as it is, by its file: one written anew is
        // another, and one whose folder an emptying renamed is the same.
        struct stat facts {};
        const std::string file = ::lstat(mark.c_str(), &facts) == 0
                                     ? std::to_string(facts.st_dev) + ":" + std::to_string(facts.st_ino)
                                     : mark.string();
        std::lock_guard lock(state_->saidLock);
        if (state_->marksNotBelieved.size() >= 4096) state_->marksNotBelieved.clear();
        if (!state_->marksNotBelieved.insert(file + '\n' + head).second) return;
    }
    logEscaped(servicelog::ownWordsWithin("the record of lines written " + mark.string() + " can't be believed (" +
                                              why + "); its lines are taken as not written",
                                          {mark.string()}, servicelog::roomBeside(0)));
}

bool HelperService::writtenOnce(const fs::path& mark, const std::vector<std::string>& keys,
                                std::vector<std::string> lines) const {
    if (lines.empty()) return true;
    for (auto& line : lines) line = servicelog::withinBound(std::move(line), servicelog::roomBeside(0));
    const std::set<std::string> carried = linesWritten(mark);
    std::error_code ignored;
    fs::create_directories((root / layout.helperLog).parent_path(), ignored);
    const int64_t limit = logLimitFor(logVolumeSize());
    std::lock_guard lock(logMutex());
    return !appendLocked(lines, LineKind::change, true, limit, [&](const LogSpot& at, std::string_view bytes) {
        return writeMark(mark, markText(at, bytes, carried, keys));
    });
}

std::optional<std::string> HelperService::appendLocked(const std::vector<std::string>& escaped, LineKind kind,
                                                       bool flush, int64_t limit, const BeforeChanges& before) const {
    const fs::path file = root / layout.helperLog;
    // One write of the whole of the lines, so that lines of overlapping calls do not mix.
    const Date now = disk.now();
    const std::string stamp = now.iso8601() + " ";
    std::string line;
    // No line passes the bound, whatever it was made of.
    const std::size_t most = longestLine - stamp.size() - 1;
    for (const auto& each : escaped) line += stamp + servicelog::withinBound(each, most) + "\n";
    std::optional<std::string> notRecorded;
    if (kind == LineKind::change) {
        // Moved aside by age alone: what the older file held is older still than
        // the first line of the one that replaces it, so older than the days
        // kept. The older file is replaced only once its own newest line is
        // that old too, by the clock and, when the machine has run since it
        // was moved aside, by the machine's own count: a clock set forward
        // makes no line old that was written days ago.
        constexpr double kept = changeLogKeptDays * 86400.0;
        const fs::path changes = changeLogOf(file);
        fs::path previous = changes;
        previous += ".1";
        auto oldEnough = [&] {
            struct stat facts {};
            if (::lstat(previous.c_str(), &facts) != 0) return errno == ENOENT;
            if (auto newest = lastLineTime(previous);
                newest && now.secondsSinceReferenceDate - newest->secondsSinceReferenceDate < kept)
                return false;
            const auto boot = disk.bootTime ? disk.bootTime() : std::nullopt;
            std::istringstream record(smallText(movedAsideRecord(previous)));
            LogDisk::BootTime moved;
            if (boot && record >> moved.boot >> moved.seconds && moved.boot == boot->boot)
                return boot->seconds - moved.seconds >= kept;
            return true;
        };
        if (auto begun = firstLineTime(changes);
            begun && now.secondsSinceReferenceDate - begun->secondsSinceReferenceDate >= kept && oldEnough()) {
            if (::rename(changes.c_str(), previous.c_str()) != 0) {
                // Never emptied in place: it goes on growing, and keeps what it holds.
                diagnostics::warning("helper.log", "the helper's change log couldn't be moved to " +
                                                       previous.string() + ": " + std::strerror(errno) +
                                                       "; it goes on growing");
            } else if (auto boot = disk.bootTime ? disk.bootTime() : std::nullopt) {
                try {
                    platform::writeFileAtomically(movedAsideRecord(previous),
                                                  boot->boot + " " + std::to_string(boot->seconds) + "\n", logMode);
                } catch (const UserError&) {
                    // Without it the clock alone tells the age, as for a file moved before this start.
                }
            }
        }
        auto fd = openLog(changes, logMode);
        int error = fd.ok() ? 0 : errno;
        if (error == 0 && before) {
            struct stat facts {};
            if (::fstat(fd.get(), &facts) != 0) error = errno;
            else if (auto why = before(LogSpot{facts.st_dev, facts.st_ino, facts.st_size}, line)) return why;
        }
        if (error == 0) error = writeWhole(disk, fd.get(), line, flush);
        if (error != 0) {
            notRecorded = std::strerror(error);
            diagnostics::warning("helper.log", "a change couldn't be written to " + changes.string() + ": " +
                                                   *notRecorded);
        }
    }
    // A change that the change log couldn't take is not made: it is not
    // written here either, as if it had been.
    if (notRecorded) return notRecorded;
    // Moved aside once it reaches the limit, also between the lines of one
    // call: it and its older file never pass it by more than a line each, the
    // room set aside for them (plainLogRoom).
    for (std::size_t from = 0; from < line.size();) {
        std::string note; // what the rotation had to do instead
        struct stat facts {};
        if (::lstat(file.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size >= limit) {
            fs::path previous = file;
            previous += ".1";
            // Replaces the older one; a link there is replaced, not followed.
            if (::rename(file.c_str(), previous.c_str()) != 0) {
                const int error = errno;
                platform::Descriptor full(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                struct stat openFacts {};
                if (full.ok() && ::fstat(full.get(), &openFacts) == 0 && S_ISREG(openFacts.st_mode) &&
                    ::ftruncate(full.get(), 0) == 0)
                    note = "the log was emptied: it couldn't be moved to " + previous.filename().string() + " (" +
                           std::strerror(error) + ")";
                diagnostics::warning("helper.log", "the helper's log couldn't be moved to " + previous.string() +
                                                       ": " + std::strerror(error) +
                                                       (note.empty() ? "; it goes on growing" : "; it was emptied"));
            }
        }
        platform::Descriptor fd = openLog(file, logMode);
        if (!fd.ok()) return std::nullopt;
        if (!note.empty()) writeWhole(disk, fd.get(), now.iso8601() + " " + note + "\n", false);
        // As many whole lines as keep it within the limit, one at least.
        struct stat open {};
        const int64_t size = ::fstat(fd.get(), &open) == 0 ? open.st_size : 0;
        std::size_t to = line.find('\n', from) + 1;
        for (std::size_t next; to < line.size(); to = next) {
            next = line.find('\n', to) + 1;
            if (size + static_cast<int64_t>(next - from) > limit) break;
        }
        writeWhole(disk, fd.get(), std::string_view(line).substr(from, to - from), false);
        from = to;
    }
    return std::nullopt;
}

} // namespace orvo

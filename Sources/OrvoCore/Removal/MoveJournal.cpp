#include "OrvoCore/Removal/MoveJournal.hpp"

#include "OrvoCore/Removal/Quarantine.hpp"
#include "OrvoCore/Removal/SideFiles.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/Json.hpp"
#include "Platform/SafeMove.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/Trash.hpp"
#include "Platform/UUID.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using json::Json;
using platform::Descriptor;
using platform::somethingAt;

constexpr std::string_view journalExtension = ".journal";
constexpr std::string_view newExtension = ".new"; // a journal file not yet named as one
constexpr std::string_view scratchExtension = ".scratch";
constexpr std::string_view newScratchExtension = ".scratch-new"; // a scratch record not yet named as one

constexpr std::string_view kindName(PendingMove::Kind kind) {
    switch (kind) {
    case PendingMove::Kind::trash: return "trash";
    case PendingMove::Kind::quarantine: return "quarantine";
    case PendingMove::Kind::putBack: return "putBack";
    }
    return "";
}

// Paths are bytes: they are kept in base64, whatever they hold.
void putBytes(Json& o, const char* key, const std::optional<std::string>& bytes) {
    if (bytes) o[key] = json::base64(*bytes);
}

bool readBytes(const Json& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end()) return true;
    if (!it->is_string()) return false;
    out = json::fromBase64(it->get_ref<const std::string&>());
    return out.has_value();
}

std::string encode(const PendingMove& move) {
    Json o = Json::object();
    o["kind"] = std::string(kindName(move.kind));
    o["entry"] = encodeLogLine(move.entry);
    putBytes(o, "from", move.from);
    if (move.identity) o["identity"] = *move.identity;
    if (move.print) o["print"] = *move.print;
    putBytes(o, "infoFile", move.infoFile);
    putBytes(o, "infoText", move.infoText);
    putBytes(o, "stampFolder", move.stampFolder);
    putBytes(o, "copyName", move.copyName);
    if (move.copyBegun) o["copyBegun"] = move.copyBegun->secondsSinceReferenceDate;
    if (move.copyPrint) o["copyPrint"] = *move.copyPrint;
    putBytes(o, "removalName", move.removalName);
    if (move.freshCopyPrint) o["freshCopyPrint"] = *move.freshCopyPrint;
    putBytes(o, "sidePrints", move.sidePrints);
    return json::toText(o);
}

// The move a journal file holds: its first line. A line cut short (a crash while
// it was written, so before its move began) holds none.
std::optional<PendingMove> decode(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    if (text.empty()) return std::nullopt;
    Json o = json::parse(text);
    if (!o.is_object()) return std::nullopt;
    PendingMove move;
    auto kind = o.find("kind");
    if (kind == o.end() || !kind->is_string()) return std::nullopt;
    const std::string& name = kind->get_ref<const std::string&>();
    if (name == kindName(PendingMove::Kind::trash)) move.kind = PendingMove::Kind::trash;
    else if (name == kindName(PendingMove::Kind::quarantine)) move.kind = PendingMove::Kind::quarantine;
    else if (name == kindName(PendingMove::Kind::putBack)) move.kind = PendingMove::Kind::putBack;
    else return std::nullopt;
    auto entry = o.find("entry");
    if (entry == o.end() || !entry->is_string()) return std::nullopt;
    auto decoded = decodeLogLine(entry->get_ref<const std::string&>());
    if (!decoded) return std::nullopt;
    move.entry = std::move(*decoded);
    std::optional<std::string> from;
    if (!readBytes(o, "from", from) || !from) return std::nullopt;
    move.from = std::move(*from);
    for (auto [key, field] : {std::pair{"identity", &move.identity}, std::pair{"print", &move.print},
                              std::pair{"copyPrint", &move.copyPrint}, std::pair{"freshCopyPrint", &move.freshCopyPrint}}) {
        auto found = o.find(key);
        if (found == o.end()) continue;
        if (!found->is_string()) return std::nullopt;
        *field = found->get<std::string>();
    }
    if (auto begun = o.find("copyBegun"); begun != o.end()) {
        if (!begun->is_number()) return std::nullopt;
        move.copyBegun = Date{begun->get<double>()};
    }
    if (!readBytes(o, "infoFile", move.infoFile) || !readBytes(o, "infoText", move.infoText) ||
        !readBytes(o, "stampFolder", move.stampFolder) || !readBytes(o, "copyName", move.copyName) ||
        !readBytes(o, "removalName", move.removalName) || !readBytes(o, "sidePrints", move.sidePrints))
        return std::nullopt;
    // The system reads a path cut at a NUL: another place than the one written
    // down, and no move of ours ever had one.
    auto cut = [](const std::optional<std::string>& path) { return path && path->find('\0') != std::string::npos; };
    for (const auto* path : {&move.entry.destination, &move.infoFile, &move.stampFolder, &move.copyName,
                             &move.removalName})
        if (cut(*path)) return std::nullopt;
    if (cut(move.from) || cut(move.entry.originalPath)) return std::nullopt;
    return move;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// What recovery knows of the log: the action, path and outcome of every line,
// read once. The outcome tells a Put Back's line from the line of the fresh copy
// it removed first, which shares its action and path.
class Logged {
public:
    explicit Logged(ActionLog& log) : log_(log) {}
    // Throws when the log can't be read.
    bool contains(const LogEntry& e) {
        if (!entries_) entries_ = log_.entries(Date::now());
        for (const auto& line : *entries_)
            if (line.actionID == e.actionID && line.originalPath == e.originalPath && line.outcome == e.outcome)
                return true;
        return false;
    }
    void add(const LogEntry& e) {
        if (entries_) entries_->push_back(e);
    }

private:
    ActionLog& log_;
    std::optional<std::vector<LogEntry>> entries_;
};

std::optional<platform::ItemPrint> recorded(const std::optional<std::string>& text) {
    return text ? platform::ItemPrint::fromText(*text) : std::nullopt;
}

// The prints of moves that may copy to another volume are taken deep.
bool deep(const PendingMove& move) { return move.kind != PendingMove::Kind::trash; }

// What stands at `path` is the object the print `text` recorded (ItemPrint::sameObject).
bool isObject(const std::string& path, const std::optional<std::string>& text, bool deep) {
    auto want = recorded(text);
    if (!want || !somethingAt(path)) return false;
    // With a birth time the object part alone decides: the tree, which may not
    // be readable whole, is not read.
    const bool born = !want->object.ends_with(":-");
    auto now = platform::itemPrint(path, deep && !born);
    return now && now->sameObject(*want);
}

// ... and it is unchanged in every fact the print holds.
bool isUnchanged(const std::string& path, const std::optional<std::string>& text, bool deep) {
    auto want = recorded(text);
    if (!want || !somethingAt(path)) return false;
    auto now = platform::itemPrint(path, deep);
    return now && *now == *want;
}

// A name written down for a step of a move: one name of ours, never a path.
bool isOwnName(const std::optional<std::string>& name, std::string_view prefix) {
    return name && name->starts_with(prefix) && name->find('/') == std::string::npos && *name != "." &&
           *name != "..";
}

// Removes the object at `path` (resolved, as the removal never goes through a link).
void removeAt(const fs::path& path, const platform::FileFacts& files) {
    try {
        platform::removeTree(realPath(URL(path.parent_path())) / path.filename(), files);
    } catch (const UserError&) {
        // What stays is seen at the next Put Back as taking the place.
    }
}

// Whether the move was made: what stands at its destination is provably what
// it moved, the item itself (a rename keeps the object) or the copy across
// volumes it wrote down once whole. Anything else there, whatever it is and
// whether the item is still at `from` or not, is someone else's: the move did
// not happen.
bool made(const PendingMove& move, const platform::FileFacts& files) {
    if (!move.entry.destination) return false;
    const std::string& at = *move.entry.destination;
    // A move into the Trash written down before prints were: only ever a
    // rename, to a name its info file reserved.
    if (move.kind == PendingMove::Kind::trash && !move.print)
        return move.identity && somethingAt(at) && FileWalker::identity(at, files) == move.identity;
    return isObject(at, move.print, deep(move)) || isObject(at, move.copyPrint, deep(move));
}

// The original of a move across volumes whose removal a crash cut short, while
// its copy stands whole at the destination: removed now, as the move would
// have, only while it is provably the original: under the name written down for
// its removal, the same object; or still under its own name, the same object
// unchanged in every entry. Anything else is left alone.
void finishRemovingOriginal(const PendingMove& move, const platform::FileFacts& files) {
    if (!move.copyPrint || !isObject(*move.entry.destination, move.copyPrint, true)) return; // renamed: nothing left
    const fs::path from(move.from);
    if (isOwnName(move.removalName, platform::removingPrefix)) {
        const fs::path aside = from.parent_path() / *move.removalName;
        auto want = recorded(move.print);
        auto now = somethingAt(aside.string()) ? platform::itemPrint(aside, false) : std::nullopt;
        // Half removed, its facts are not what they were; its object still is.
        if (want && now && now->object == want->object) removeAt(aside, files);
    }
    if (isUnchanged(move.from, move.print, true)) removeAt(from, files);
}

// A copy across volumes the move began and never named: removed under the one
// name written down for it, while it is provably the copy: the one written
// down whole, or a file, folder or link of this user made since the copy began.
void removeHalfCopy(const PendingMove& move, const platform::FileFacts& files) {
    if (!move.entry.destination || !isOwnName(move.copyName, platform::movingPrefix)) return;
    const fs::path copy = fs::path(*move.entry.destination).parent_path() / *move.copyName;
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0) return;
    bool ours = isObject(copy.string(), move.copyPrint, true);
    if (!ours && move.copyBegun && st.st_uid == ::geteuid() &&
        (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
        // The system's clock for file times runs a little behind the one read
        // when the copy was written down.
        const Date changed = Date::fromUnix(static_cast<double>(st.st_ctim.tv_sec) + st.st_ctim.tv_nsec / 1e9);
        ours = changed.secondsSinceReferenceDate >= move.copyBegun->secondsSinceReferenceDate - 1;
    }
    if (ours) removeAt(copy, files);
}

// The print written down for the side file `suffix` of a move into the Trash.
std::optional<std::string> sidePrint(const PendingMove& move, std::string_view suffix) {
    if (!move.sidePrints) return std::nullopt;
    const std::string key = std::string(suffix) + "=";
    for (std::size_t at = 0; at <= move.sidePrints->size();) {
        std::size_t end = move.sidePrints->find('|', at);
        if (end == std::string::npos) end = move.sidePrints->size();
        const std::string_view part = std::string_view(*move.sidePrints).substr(at, end - at);
        if (part.starts_with(key)) return std::string(part.substr(key.size()));
        at = end + 1;
    }
    return std::nullopt;
}

// The info file of an entry that has left the Trash (a Put Back cut short right
// after its rename): it describes nothing now.
void forgetInfoOfGone(const std::string& trashedItem) {
    if (!somethingAt(trashedItem)) platform::forgetTrashInfo(trashedItem);
}

// Settles one move; false when its line couldn't be appended (the log doesn't
// work now, so nothing more is done).
bool settle(const PendingMove& move, ActionLog& log, Logged& logged, const platform::FileFacts& files,
            std::vector<LogEntry>& appended) {
    const bool isLogged = logged.contains(move.entry);
    if (made(move, files)) {
        if (isLogged) return true; // a crash between the line and the clearing
        LogEntry entry = move.entry;
        const std::string& at = *entry.destination;
        switch (move.kind) {
        case PendingMove::Kind::trash: {
            entry.trashIdentity = FileWalker::identity(at, files);
            // Side files the crash left behind follow the item, as the run would have
            // moved them, while they are the ones that were beside it then; the
            // line names those that are beside it.
            const auto sides = SideFiles::suffixes(entry.sideFiles);
            for (const auto& suffix : sides) {
                if (somethingAt(at + suffix) || !isObject(move.from + suffix, sidePrint(move, suffix), false)) continue;
                try {
                    SideFiles::moveIntoTrashBeside(move.from, at, suffix, files);
                } catch (const UserError&) {
                    // Stays beside the original place; the line doesn't name it.
                }
            }
            entry.sideFiles = SideFiles::text(SideFiles::present(at, sides));
            // The fresh copy a tool was putting in the item's place, when that
            // copy stands there as it was written down: the line says so, as the
            // run would have, so that Put Back may remove it again.
            if (entry.freshCopy != true && isObject(move.from, move.freshCopyPrint, false)) {
                entry.freshCopy = true;
                entry.freshCopyIdentity = SideFiles::freshCopyIdentity(move.from, sides, files);
            }
            break;
        }
        case PendingMove::Kind::quarantine:
            finishRemovingOriginal(move, files);
            entry.trashIdentity = FileWalker::identity(at, files);
            Quarantine::finishMove(at);
            break;
        case PendingMove::Kind::putBack:
            if (entry.action == Destination::quarantine) {
                finishRemovingOriginal(move, files);
                Quarantine::finishRestore(move.from, at);
            } else {
                forgetInfoOfGone(move.from);
                for (const auto& suffix : SideFiles::suffixes(entry.sideFiles)) {
                    if (!somethingAt(move.from + suffix)) {
                        forgetInfoOfGone(move.from + suffix); // back, with only its info file left
                        continue;
                    }
                    // One that isn't the side file trashed with it (the Trash
                    // emptied and its name taken since) stays there with its info.
                    if (somethingAt(at + suffix) || !isObject(move.from + suffix, sidePrint(move, suffix), false))
                        continue;
                    try {
                        SideFiles::putBackBeside(move.from, at, suffix, files);
                    } catch (const UserError&) {
                        // Stays in the Trash with its info file.
                    }
                }
            }
            if (entry.wasLocked == true) files.setUserImmutable(platform::Place::at(at), true);
            break;
        }
        try {
            log.append({entry});
        } catch (const std::exception&) {
            return false;
        }
        logged.add(entry);
        appended.push_back(std::move(entry));
        return true;
    }
    // Not made: nothing of it stays behind, and the item stays where it is.
    removeHalfCopy(move, files);
    if (move.kind == PendingMove::Kind::trash && move.entry.destination && move.infoFile && move.infoText)
        platform::dropReservation(platform::TrashMove{*move.entry.destination, *move.infoFile}, *move.infoText);
    if (move.kind == PendingMove::Kind::quarantine && move.stampFolder) Quarantine::clearStampFolder(*move.stampFolder);
    if (move.kind != PendingMove::Kind::putBack && move.entry.wasLocked == true &&
        isObject(move.from, move.print, deep(move)))
        files.setUserImmutable(platform::Place::at(move.from), true);
    return true;
}


// A file of its own in `folder`, made under the name "<UUID><fresh>" and locked
// before it is named "<UUID><named>", so that recovery never takes the file of a
// living owner for a dead one. Invalid (errno set) when it can't be made.
Descriptor lockedFile(const fs::path& folder, std::string_view fresh, std::string_view named, fs::path& path) {
    platform::createFolders(folder, 0700);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = UUID::random().uuidString();
        const fs::path made = folder / (name + std::string(fresh));
        Descriptor fd(::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.ok()) {
            if (errno == EEXIST) continue;
            break;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue; // a recovery is removing it
        const fs::path final = folder / (name + std::string(named));
        if (::rename(made.c_str(), final.c_str()) != 0) continue;
        if (!platform::syncPath(folder)) break;
        path = final;
        return fd;
    }
    if (errno == 0) errno = EIO;
    return Descriptor();
}

bool writeAllAndFlush(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fdatasync(fd) == 0;
}

// A scratch folder whose owner is gone: removed when its record names one of
// ours, under a parent reached without following a link, and the folder there
// is the one written down (by its object: device, inode, kind, birth time) and
// this user's. A folder made but not yet written down can hold nothing: it goes
// only while it is empty. False when the folder written down is there still, so
// that the record stays for the next time.
bool removeScratch(std::string_view text, const platform::FileFacts& files) {
    const std::size_t end = text.find('\n');
    auto bytes = json::fromBase64(std::string(text.substr(0, end)));
    if (!bytes || bytes->empty()) return true; // cut short before the folder was made
    const std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::optional<platform::ItemPrint> written =
        platform::ItemPrint::fromText(std::string(rest.substr(0, rest.find('\n'))));
    const fs::path folder = fs::path(*bytes).lexically_normal();
    const std::string name = folder.filename().string();
    if (!folder.is_absolute() || !name.starts_with(MoveJournal::scratchPrefix) ||
        bytes->find('\0') != std::string::npos)
        return true;
    Descriptor parent(platform::openFolderWithoutLinks(folder.parent_path()));
    if (!parent.ok()) return true; // gone, or reached through a link: not the folder written down
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return true;
    if (!written) {
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR); // fails, and leaves it, unless empty
        return true;
    }
    auto now = platform::itemPrintAt(parent.get(), name.c_str(), false);
    if (!now || now->object != written->object) return true;
    try {
        platform::removeTree(folder, files);
    } catch (const UserError&) {
        return !somethingAt(folder);
    }
    return true;
}

} // namespace

void MoveJournal::ScratchRecord::folderMade() {
    auto print = platform::itemPrint(folder_, false);
    if (!file_.ok() || !print ||
        !writeAllAndFlush(file_.get(), json::base64(folder_.string()) + '\n' + print->text() + '\n'))
        throw UserError(folder_.string() + " can't be used: it couldn't be written down in " +
                        path_.parent_path().string() + ".");
}

void MoveJournal::ScratchRecord::drop() {
    if (!file_.ok()) return;
    ::unlink(path_.c_str());
    file_.reset();
}

MoveJournal::ScratchRecord MoveJournal::recordScratch(const fs::path& folder) {
    auto failure = [&](int error) {
        return UserError(folder.string() + " wasn't made: it couldn't be written down beforehand in " +
                         folder_.string() + " (" + std::strerror(error) + ").");
    };
    if (!folder.is_absolute() || !folder.filename().string().starts_with(scratchPrefix)) throw failure(EINVAL);
    fs::path path;
    Descriptor fd;
    try {
        fd = lockedFile(folder_, newScratchExtension, scratchExtension, path);
    } catch (const UserError&) {
        throw failure(errno ? errno : EIO);
    }
    if (!fd.ok()) throw failure(errno);
    ScratchRecord record(path, std::move(fd), folder);
    if (!writeAllAndFlush(record.file_.get(), json::base64(folder.string()) + '\n')) {
        const int error = errno;
        record.drop();
        throw failure(error);
    }
    return record;
}

fs::path MoveJournal::folder(const ActionLog& log) { return log.file.parent_path() / "Pending"; }

MoveJournal::MoveJournal(fs::path folder) : folder_(std::move(folder)) {}

MoveJournal::~MoveJournal() {
    if (file_.ok() && !holding_) ::unlink(path_.c_str());
}

void MoveJournal::open() {
    fs::path named;
    Descriptor fd = lockedFile(folder_, newExtension, journalExtension, named);
    if (!fd.ok())
        throw UserError("The journal of moves in " + folder_.string() + " couldn't be made (" + std::strerror(errno) +
                        ").");
    path_ = named;
    file_ = std::move(fd);
}

void MoveJournal::begin(const PendingMove& move) {
    std::lock_guard guard(lock_);
    const std::string name = fs::path(move.from).filename().string();
    auto failure = [&](int error) {
        return UserError(platform::inQuotes(name) + " wasn't moved: the move couldn't be written down beforehand in " +
                         folder_.string() + " (" + std::strerror(error) + ").");
    };
    if (!file_.ok()) {
        try {
            open();
        } catch (const UserError&) {
            throw failure(errno ? errno : EIO);
        }
    }
    std::string text;
    try {
        text = encode(move) + '\n';
    } catch (const std::exception&) {
        throw failure(EILSEQ);
    }
    // The move before this one is in the log already (or kept in a file of its own).
    holding_ = true;
    if (!writeAllAndFlush(file_.get(), text)) throw failure(errno);
}

void MoveJournal::placingFreshCopy(const std::string& original, const fs::path& copy) {
    std::lock_guard guard(lock_);
    if (!file_.ok() || !holding_) return;
    auto move = decode(readAll(file_.get()));
    if (!move || move->kind != PendingMove::Kind::trash || move->from != original) return;
    auto print = platform::itemPrint(copy, false);
    const std::string name = fs::path(original).filename().string();
    if (!print)
        throw UserError(platform::inQuotes(name) + ": the fresh copy can't be read (" + std::strerror(errno) + ").");
    move->freshCopyPrint = print->text();
    if (!writeAllAndFlush(file_.get(), encode(*move) + '\n'))
        throw UserError(platform::inQuotes(name) + ": the fresh copy couldn't be written down beforehand in " +
                        folder_.string() + " (" + std::strerror(errno) + ").");
}

void MoveJournal::clear() {
    std::lock_guard guard(lock_);
    if (!holding_) return;
    // No flush: a clearing lost in a crash leaves a move whose line recovery finds.
    if (::ftruncate(file_.get(), 0) == 0) holding_ = false;
}

void MoveJournal::keep() {
    std::lock_guard guard(lock_);
    if (!holding_) return;
    file_.reset(); // lets the lock go with the file
    holding_ = false;
}

std::optional<PendingMove> MoveJournal::pending() const {
    std::lock_guard guard(lock_);
    if (!file_.ok()) return std::nullopt;
    return decode(readAll(file_.get()));
}

std::vector<LogEntry> MoveJournal::recover(ActionLog& log, const platform::FileFacts& files) {
    std::vector<LogEntry> appended;
    const fs::path dir = folder(log);
    std::error_code ec;
    std::vector<fs::path> journals;
    std::vector<fs::path> scratches;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(journalExtension) || name.ends_with(newExtension)) journals.push_back(it->path());
        if (name.ends_with(scratchExtension) || name.ends_with(newScratchExtension)) scratches.push_back(it->path());
    }
    for (const fs::path& path : scratches) {
        Descriptor fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue; // its owner is still at work
        if (removeScratch(readAll(fd.get()), files)) ::unlink(path.c_str());
    }
    Logged logged(log);
    for (const fs::path& path : journals) {
        Descriptor fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue; // its owner is still at work
        try {
            if (auto move = decode(readAll(fd.get())))
                if (!settle(*move, log, logged, files, appended)) return appended;
        } catch (const std::exception&) {
            return appended; // the log can't be read now: try again next time
        }
        ::unlink(path.c_str());
    }
    return appended;
}

} // namespace orvo

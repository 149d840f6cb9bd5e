/*
 * Records each move in a journal file before it happens, so that a crash leaves a line that
 * recovery can read back with decode. begin opens a file lazily, writes the move as one flushed
 * JSON line and sets holding_. clear truncates the file once the move has finished, keep closes it
 * but leaves it on disk, and the destructor deletes it only when nothing is held. lockedFile makes
 * every file under a fresh name, locks it, then renames it, and ScratchRecord uses the same scheme
 * for scratch folders. One mutex serialises begin, placingFreshCopy, clear, keep and pending.
 */
#include "OrvoCore/Removal/MoveJournal.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/Json.hpp"
#include "Platform/TextServices.hpp"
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

// These strings go under "kind", and decode matches against the same function, so writing and
// reading cannot drift apart.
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
    // An absent value writes no key, and readBytes reads a missing key back as absent, so optional
    // paths survive the round trip.
    if (bytes) o[key] = json::base64(*bytes);
}

// A missing key leaves `out` untouched and succeeds. A non-string value or text that is not valid
// base64 fails.
bool readBytes(const Json& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end()) return true;
    if (!it->is_string()) return false;
    out = json::fromBase64(it->get_ref<const std::string&>());
    return out.has_value();
}

// The entry is stored as a whole log line inside a string, and decode reads it back with
// decodeLogLine. copyBegun is stored as seconds since the reference date.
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
    if (move.copyMade) o["copyMade"] = *move.copyMade;
    if (move.copyNamed) o["copyNamed"] = *move.copyNamed;
    putBytes(o, "removalName", move.removalName);
    if (move.freshCopyPrint) o["freshCopyPrint"] = *move.freshCopyPrint;
    putBytes(o, "sidePrints", move.sidePrints);
    return json::toText(o);
}

// A file of its own in `folder`, made under the name "<UUID><fresh>" and locked
// before it is named "<UUID><named>", so that recovery never takes the file of a
// living owner for a dead one. Invalid (errno set) when it can't be made.
Descriptor lockedFile(const fs::path& folder, std::string_view fresh, std::string_view named, fs::path& path) {
    // The folder is created owner-only before each attempt to open a file in it.
    platform::createFolders(folder, 0700);
    // A name collision (EEXIST) retries with a new UUID, and any other open error stops at once. A
    // held lock or a failed rename also retries under a new name. The loop gives up after 100
    // attempts.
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
        // The folder is synced so the rename is durable before the caller relies on the named
        // file.
        if (!platform::syncPath(folder)) break;
        path = final;
        return fd;
    }
    // Whatever path ends the loop, the caller always sees a nonzero errno.
    if (errno == 0) errno = EIO;
    return Descriptor();
}

bool writeAllAndFlush(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        // Writes start at offset 0, so every call replaces the whole record whatever the file
        // position is. ftruncate then cuts off the tail of a longer earlier record; for example,
        // 300 bytes written over 400 leave exactly 300. fdatasync makes the record durable before
        // the move goes ahead.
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

} // namespace

// The move a journal file holds: its first line. A line cut short (a crash while
// it was written, so before its move began) holds none.
std::optional<PendingMove> MoveJournal::decode(std::string_view text) {
    // Text with no newline is taken whole. A cut-short line fails to parse and yields nothing.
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
    // "from" is the only required path. A missing or undecodable value rejects the whole record.
    if (!readBytes(o, "from", from) || !from) return std::nullopt;
    move.from = std::move(*from);
    // These keys hold plain strings and are copied as they are. A present key of another type
    // rejects the record.
    for (auto [key, field] : {std::pair{"identity", &move.identity}, std::pair{"print", &move.print},
                              std::pair{"copyPrint", &move.copyPrint}, std::pair{"copyMade", &move.copyMade},
                              std::pair{"copyNamed", &move.copyNamed},
                              std::pair{"freshCopyPrint", &move.freshCopyPrint}}) {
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
    // The check covers every path the system would act on, including the entry's destination and
    // original path.
    for (const auto* path : {&move.entry.destination, &move.infoFile, &move.stampFolder, &move.copyName,
                             &move.removalName})
        if (cut(*path)) return std::nullopt;
    if (cut(move.from) || cut(move.entry.originalPath)) return std::nullopt;
    return move;
}

std::string MoveJournal::readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        // Reads with pread from offset 0 onward, independent of the file position. An error or end
        // of file returns whatever has been read so far.
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

void MoveJournal::ScratchRecord::folderMade() {
    auto print = platform::itemPrint(folder_, false);
    // Rewrites the record as the folder line plus the folder's print, replacing the folder-only
    // line that recordScratch wrote before the folder existed.
    if (!file_.ok() || !print ||
        !writeAllAndFlush(file_.get(), json::base64(folder_.string()) + '\n' + print->text() + '\n'))
        throw UserError(folder_.string() + " can't be used: it couldn't be written down in " +
                        path_.parent_path().string() + ".");
}

void MoveJournal::ScratchRecord::drop() {
    // Calling it a second time does nothing, because the first call already reset the descriptor.
    if (!file_.ok()) return;
    ::unlink(path_.c_str());
    file_.reset();
}

MoveJournal::ScratchRecord MoveJournal::recordScratch(const fs::path& folder) {
    auto failure = [&](int error) {
        return UserError(folder.string() + " wasn't made: it couldn't be written down beforehand in " +
                         folder_.string() + " (" + std::strerror(error) + ").");
    };
    // Only absolute paths whose last component starts with scratchPrefix are accepted. Anything
    // else is reported as EINVAL.
    if (!folder.is_absolute() || !folder.filename().string().starts_with(scratchPrefix)) throw failure(EINVAL);
    fs::path path;
    Descriptor fd;
    try {
        fd = lockedFile(folder_, newScratchExtension, scratchExtension, path);
    } catch (const UserError&) {
        // A UserError thrown while making the file is turned into this message, using errno when
        // it is set.
        throw failure(errno ? errno : EIO);
    }
    if (!fd.ok()) throw failure(errno);
    ScratchRecord record(path, std::move(fd), folder);
    // The folder's name is written down before the folder is made. If the write fails, the record
    // is removed.
    if (!writeAllAndFlush(record.file_.get(), json::base64(folder.string()) + '\n')) {
        const int error = errno;
        record.drop();
        throw failure(error);
    }
    return record;
}

// The Pending folder sits beside the action log file.
fs::path MoveJournal::folder(const ActionLog& log) { return log.file.parent_path() / "Pending"; }

MoveJournal::MoveJournal(fs::path folder) : folder_(std::move(folder)) {}

MoveJournal::~MoveJournal() {
    // A held move is kept on disk for recovery, and an idle journal file is removed.
    if (file_.ok() && !holding_) ::unlink(path_.c_str());
}

void MoveJournal::open() {
    fs::path named;
    // Opened lazily by begin. The file stays locked for as long as this journal keeps the
    // descriptor.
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
        // Any exception thrown while encoding is reported as EILSEQ.
        text = encode(move) + '\n';
    } catch (const std::exception&) {
        throw failure(EILSEQ);
    }
    // The move before this one is in the log already (or kept in a file of its own).
    holding_ = true;
    // holding_ is already true here, so even a failed or partial write leaves the file in place
    // when the journal is destroyed.
    if (!writeAllAndFlush(file_.get(), text)) throw failure(errno);
}

void MoveJournal::placingFreshCopy(const std::string& original, const fs::path& copy) {
    std::lock_guard guard(lock_);
    if (!file_.ok() || !holding_) return;
    // The move is read back from the file itself, and only a trash move of the same original path
    // gets the fresh copy's print. The whole record is then rewritten in place.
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
    // Closing the descriptor releases the lock but leaves the file and its line for recovery. The
    // next begin opens a new file.
    file_.reset(); // lets the lock go with the file
    holding_ = false;
}

std::optional<PendingMove> MoveJournal::pending() const {
    std::lock_guard guard(lock_);
    if (!file_.ok()) return std::nullopt;
    // This sees the flushed record, or nothing once clear has truncated it.
    return decode(readAll(file_.get()));
}

} // namespace orvo

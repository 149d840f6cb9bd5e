#include "OrvoCore/Removal/Recovery.hpp"

#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Removal/Quarantine.hpp"
#include "OrvoCore/Removal/SideFiles.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/ItemPrint.hpp"
#include "Platform/Json.hpp"
#include "Platform/SafeMove.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/Trash.hpp"

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using platform::Descriptor;
using platform::somethingAt;

// What recovery knows of the log: the action, path and outcome of the lines of
// the actions its journals name, read once in one pass over the log into a set,
// so that settling many journals over a long log costs one read of it. The
// outcome tells a Put Back's line from the line of the fresh copy it removed
// first, which shares its action and path.
class Logged {
public:
    Logged(ActionLog& log, std::unordered_set<std::string> actions) : log_(log), actions_(std::move(actions)) {}
    // Throws when the log can't be read.
    bool contains(const LogEntry& e) {
        const std::string action = e.actionID.uuidString();
        if (!read_ || !actions_.contains(action)) {
            // A journal that came after the set was read: its action too, once more.
            actions_.insert(action);
            read();
        }
        return lines_.contains(key(e));
    }
    void add(const LogEntry& e) { lines_.insert(key(e)); }

private:
    static std::string key(const LogEntry& e) {
        return e.actionID.uuidString() + '\n' + std::to_string(static_cast<int>(e.outcome)) + '\n' + e.originalPath;
    }
    void read() {
        log_.readEntries(Date::now(), [this](std::vector<LogEntry>& batch) {
            for (const auto& line : batch)
                if (actions_.contains(line.actionID.uuidString())) lines_.insert(key(line));
        });
        read_ = true;
    }

    ActionLog& log_;
    std::unordered_set<std::string> actions_;
    std::unordered_set<std::string> lines_;
    bool read_ = false;
};

std::optional<platform::ItemPrint> recorded(const std::optional<std::string>& text) {
    return text ? platform::ItemPrint::fromText(*text) : std::nullopt;
}

// The prints of moves that may copy to another volume are taken deep.
bool deep(const PendingMove& move) { return move.kind != PendingMove::Kind::trash; }

// What stands at `path` is the object the print `text` recorded (ItemPrint::sameObject).
bool isObject(const std::string& path, const std::optional<std::string>& text, bool deep,
              const platform::FileFacts& files) {
    auto want = recorded(text);
    if (!want || !somethingAt(path)) return false;
    // With a birth time the object part alone decides: the tree, which may not
    // be readable whole, is not read.
    auto now = platform::itemPrint(path, deep && !want->birthKnown(), files);
    return now && now->sameObject(*want);
}

// Whether the object at the move's own place is the one its print recorded
// (device, inode, kind and, where kept, birth time), whatever it holds now: an
// item a move never took from its place is still the item when edited.
bool inItsPlace(const PendingMove& move, const platform::FileFacts& files) {
    auto want = recorded(move.print);
    if (!want || !somethingAt(move.from)) return false;
    auto now = platform::itemPrint(move.from, false, files);
    return now && now->object == want->object;
}

// A name written down for a step of a move: one name of ours, never a path.
bool isOwnName(const std::optional<std::string>& name, std::string_view prefix) {
    return name && name->starts_with(prefix) && name->find('/') == std::string::npos && *name != "." &&
           *name != "..";
}

// Why recovery kept something it might have removed, for the diagnostic log:
// in doubt a file stays, and the reason is found there.
void kept(const fs::path& path, std::string_view why) {
    diagnostics::warning("recovery", "kept " + platform::inQuotes(path.string()) + ": " + std::string(why));
}

// The folder holding `path`, opened once without following a link anywhere on
// its way: each check of an entry and its removal go through that one
// descriptor, so a folder swapped for a link meanwhile sends nothing elsewhere.
// Invalid when it can't be opened so (a link on the way is logged).
Descriptor holdFolderOf(const fs::path& path) {
    Descriptor folder(platform::openFolderWithoutLinks(path.parent_path()));
    if (!folder.ok() && errno != ENOENT)
        kept(path, errno == ELOOP ? "its folder is reached through a link" : std::strerror(errno));
    return folder;
}

bool presentIn(int folder, const std::string& name, struct stat& st) {
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes the entry `name` of the held `folder` (`path` names it in the log).
void removeIn(int folder, const std::string& name, const fs::path& path, const platform::FileFacts& files) {
    try {
        platform::removeTreeAt(folder, name, path, files);
    } catch (const UserError& error) {
        kept(path, error.what()); // seen at the next Put Back as taking the place
    }
}

// What stands at a move's destination.
enum class Found {
    nothingOfIt, // neither the item nor its copy: someone else's, or nothing
    item,        // the item itself (a rename keeps the object), or its copy, known for it
    unproven,    // the copy's object and facts, but nothing tells it from a newcomer
};

// The copy across volumes at the destination of `move`. With a birth time its
// object tells it. Without one, a file made on its freed inode can share its
// object and facts (an app that replaces a file keeps its size and time), so
// the copy is known only by what no program sets: its change time still the
// one written down after our last step on it (its rename to the item's name),
// or, for a small file, a digest of its content (the same bytes: all a copy is
// for). Anything else with its object and facts is unproven.
Found copyAt(const PendingMove& move, const platform::FileFacts& files) {
    auto whole = recorded(move.copyPrint);
    const std::string& at = *move.entry.destination;
    if (!whole || !somethingAt(at)) return Found::nothingOfIt;
    auto now = platform::itemPrint(at, !whole->birthKnown(), files);
    if (!now || !now->sameObject(*whole)) return Found::nothingOfIt;
    if (whole->birthKnown()) return Found::item;
    auto named = recorded(move.copyNamed);
    if (named && *now == *named) return Found::item;
    if (now->content && whole->content) return Found::item; // and sameObject found them equal
    return Found::unproven;
}

// Whether the move was made: what stands at its destination is provably what
// it moved, the item itself (a rename keeps the object) or the copy across
// volumes it wrote down once whole. Anything else there, whatever it is and
// whether the item is still at `from` or not, is someone else's: the move did
// not happen.
Found found(const PendingMove& move, const platform::FileFacts& files) {
    if (!move.entry.destination) return Found::nothingOfIt;
    const std::string& at = *move.entry.destination;
    // A move into the Trash written down before prints were: only ever a
    // rename, to a name its info file reserved.
    if (move.kind == PendingMove::Kind::trash && !move.print)
        return move.identity && somethingAt(at) && FileWalker::identity(at, files) == move.identity ? Found::item
                                                                                                   : Found::nothingOfIt;
    if (isObject(at, move.print, deep(move), files)) return Found::item;
    return copyAt(move, files);
}

// Folders deeper than this inside an aside original are not compared entry by
// entry: in doubt it stays.
constexpr int comparedDepth = 256;

// Whether everything in the tree `name` of `folder` is in the tree `copyName`
// of `copyFolder` as it was copied: every file, link and folder there with its
// kind, and every file and link with its size, modification time and link text.
// True for an original its removal had begun on (entries gone); false once
// anything in it was added, grown or rewritten after it was copied.
bool withinCopy(int folder, const char* name, int copyFolder, const char* copyName, int depth = 0) {
    struct stat st {}, copy {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(copyFolder, copyName, &copy, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if ((st.st_mode & S_IFMT) != (copy.st_mode & S_IFMT)) return false;
    if (!S_ISDIR(st.st_mode)) {
        if (st.st_size != copy.st_size || st.st_mtim.tv_sec != copy.st_mtim.tv_sec ||
            st.st_mtim.tv_nsec != copy.st_mtim.tv_nsec)
            return false;
        if (!S_ISLNK(st.st_mode)) return true;
        std::string a(static_cast<std::size_t>(st.st_size) + 1, '\0'), b = a;
        const ssize_t n = ::readlinkat(folder, name, a.data(), a.size());
        const ssize_t m = ::readlinkat(copyFolder, copyName, b.data(), b.size());
        return n >= 0 && n == m && a == b;
    }
    if (depth >= comparedDepth) return false;
    platform::DirectoryListing listing = platform::DirectoryListing::open(platform::Place{"", folder, name});
    Descriptor inCopy(::openat(copyFolder, copyName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!listing.ok() || !inCopy.ok()) return false;
    for (std::size_t i = 0; i < listing.size(); ++i)
        if (!withinCopy(listing.descriptor(), listing.name(i), inCopy.get(), listing.name(i), depth + 1)) return false;
    return true;
}

// Why an item found the same object as its print `want` is not taken for
// unchanged since (ItemPrint ==).
std::string whyNotUnchanged(const platform::ItemPrint& want, const platform::ItemPrint& now) {
    if (want.birthKnown() || want.facts != now.facts || (want.changed && *want.changed == now.changed.value_or("")))
        return "it changed after it was copied";
    if (!want.changed) return "written down without its change time, it can't be told from a new file on the same inode";
    if (want.changed->ends_with('?'))
        return "its change time, in whole seconds, can't tell it from a new file made in that second";
    return "its change time is not the one written down: it may be a new file on the same inode";
}

// The original of a move across volumes, left where the crash found it.
struct KeptOriginal {
    fs::path at; // its own place, or beside it under its removal name when that is taken
    std::string why;
};

// The original of a move across volumes whose removal a crash cut short,
// while its copy stands at the destination. When the copy is known for the
// copy (`copyKnown`), the original is removed, as the move would have, only
// while it is provably the original: under the name written down for its
// removal, the same object holding nothing the copy lacks; or still under its
// own name, the same object unchanged in every entry (its change time
// included where the file system keeps no birth time). An original edited
// after it was copied goes back under its own name, beside its copy: the
// user's newer version is never lost. When the copy can't be told from a
// newcomer, the original is never removed: it goes back under its own name.
// Anything else is left alone. Every check and removal is made in the
// original's folder, held open. Returns where the original stays, if it does.
std::optional<KeptOriginal> finishRemovingOriginal(const PendingMove& move, bool copyKnown,
                                                   const platform::FileFacts& files) {
    auto want = recorded(move.print);
    auto copy = recorded(move.copyPrint);
    // A copy that is the original's own object is no copy: nothing to remove.
    if (!move.copyPrint || !want || !copy || copy->object == want->object) return std::nullopt;
    const fs::path from = fs::path(move.from).lexically_normal();
    const std::string name = from.filename().string();
    const fs::path destination = fs::path(*move.entry.destination).lexically_normal();
    const Descriptor folder = holdFolderOf(from);
    if (!folder.ok()) return std::nullopt;
    const std::string unproven = "its copy can't be told from a new file: the file system keeps no birth time";
    struct stat st {};
    if (isOwnName(move.removalName, platform::removingPrefix) && presentIn(folder.get(), *move.removalName, st)) {
        const std::string& aside = *move.removalName;
        const fs::path asidePath = from.parent_path() / aside;
        auto now = platform::itemPrintAt(platform::Place{asidePath.native(), folder.get(), aside.c_str()}, false, files);
        // Half removed, its facts are not what they were; its object still is.
        if (!now || now->object != want->object) {
            kept(asidePath, "it is not the original written down");
        } else {
            const Descriptor copyFolder = holdFolderOf(destination);
            const std::string copyName = destination.filename().string();
            const std::string why = copyKnown ? "it changed after it was copied" : unproven;
            if (copyKnown && copyFolder.ok() &&
                withinCopy(folder.get(), aside.c_str(), copyFolder.get(), copyName.c_str())) {
                removeIn(folder.get(), aside, asidePath, files);
            } else if (platform::renameNoReplace(folder.get(), aside.c_str(), folder.get(), name.c_str()) == 0) {
                kept(from, why + "; it stays, and so does its copy at " + platform::inQuotes(destination.string()));
                return KeptOriginal{from, why};
            } else {
                kept(asidePath, why + ", and its own name is taken");
                return KeptOriginal{asidePath, why};
            }
        }
    }
    if (!presentIn(folder.get(), name, st)) return std::nullopt;
    auto now = platform::itemPrintAt(platform::Place{from.native(), folder.get(), name.c_str()}, true, files);
    // Under its own name, never set aside, only the user's hand changed it:
    // its object there is the item, edited (its size or time changed) where no
    // birth time tells more. It stays, whatever it holds now.
    if (!now || now->object != want->object) return std::nullopt; // someone else's
    if (copyKnown && *now == *want) {
        removeIn(folder.get(), name, from, files);
        if (!presentIn(folder.get(), name, st)) return std::nullopt;
        return KeptOriginal{from, "it couldn't be removed completely"};
    }
    const std::string why = copyKnown ? whyNotUnchanged(*want, *now) : unproven;
    kept(from, why);
    return KeptOriginal{from, why};
}

// A copy across volumes the move began and never named: removed under the one
// name written down for it, while it is provably the copy: the one written
// down whole, or the object written down as the copy was made (its device and
// inode, kind and birth time; without a birth time, also this user's and
// changed since the copy began). Without either, only an empty folder or file
// of this user made since the copy began: the copy made before it was written
// down, which nothing was put in yet. Checked and removed in its folder, held open.
void removeHalfCopy(const PendingMove& move, const platform::FileFacts& files) {
    if (!move.entry.destination || !isOwnName(move.copyName, platform::movingPrefix)) return;
    const fs::path copy = fs::path(*move.entry.destination).lexically_normal().parent_path() / *move.copyName;
    const Descriptor folder = holdFolderOf(copy);
    struct stat st {};
    if (!folder.ok() || !presentIn(folder.get(), *move.copyName, st)) return;
    const std::string& name = *move.copyName;
    // The system's clock for file times runs a little behind the one read
    // when the copy was written down.
    const Date changed = Date::fromUnix(static_cast<double>(st.st_ctim.tv_sec) + st.st_ctim.tv_nsec / 1e9);
    const bool mineSinceBegun = move.copyBegun && st.st_uid == ::geteuid() &&
                                changed.secondsSinceReferenceDate >= move.copyBegun->secondsSinceReferenceDate - 1;
    auto whole = recorded(move.copyPrint);
    auto made = recorded(move.copyMade);
    auto now = platform::itemPrintAt(platform::Place{copy.native(), folder.get(), name.c_str()},
                                     whole && !whole->birthKnown(), files);
    if (whole && now && now->sameObject(*whole)) return removeIn(folder.get(), name, copy, files);
    if (made && now && now->object == made->object && (made->birthKnown() || mineSinceBegun))
        return removeIn(folder.get(), name, copy, files);
    if (!made && mineSinceBegun) {
        if (S_ISDIR(st.st_mode)) {
            ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR); // fails, and leaves it, unless empty
            return;
        }
        if (S_ISREG(st.st_mode) && st.st_size == 0) {
            struct stat again {};
            if (presentIn(folder.get(), name, again) && again.st_ino == st.st_ino && again.st_size == 0)
                ::unlinkat(folder.get(), name.c_str(), 0);
            return;
        }
    }
    kept(copy, "it is not the copy written down");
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

// What the line of a move across volumes says when its original stays: where
// it is, why, and what stands at the destination, so that the log window and
// Put Back agree with the disk.
std::string keptText(const PendingMove& move, const KeptOriginal& kept, bool copyKnown) {
    const std::string at = platform::inQuotes(*move.entry.destination);
    if (move.kind == PendingMove::Kind::putBack) {
        if (copyKnown) return "its quarantined original stays at " + platform::inQuotes(kept.at.string()) + " (" + kept.why + ")";
        return "it stays in quarantine at " + platform::inQuotes(kept.at.string()) + " (" + kept.why +
               "); what stands at its original location stays too";
    }
    const std::string where = kept.at == fs::path(move.from).lexically_normal()
                                  ? "in its place"
                                  : "beside its place as " + platform::inQuotes(kept.at.filename().string());
    return "it stays " + where + " (" + kept.why + "); " +
           (copyKnown ? "its copy stays at " + at : "what stands at " + at + " stays too");
}

// Settles one move; false when its line couldn't be appended (the log doesn't
// work now, so nothing more is done).
bool settle(const PendingMove& move, Date writtenDown, ActionLog& log, Logged& logged,
            const platform::FileFacts& files, std::vector<LogEntry>& appended) {
    const bool isLogged = logged.contains(move.entry);
    const Found what = found(move, files);
    if (what != Found::nothingOfIt) {
        if (isLogged) return true; // a crash between the line and the clearing
        LogEntry entry = move.entry;
        const std::string& at = *entry.destination;
        const bool copyKnown = what == Found::item;
        switch (move.kind) {
        case PendingMove::Kind::trash: {
            entry.trashIdentity = FileWalker::identity(at, files);
            // Side files the crash left behind follow the item, as the run would have
            // moved them, while they are the ones that were beside it then; the
            // line names those that are beside it.
            const auto sides = SideFiles::suffixes(entry.sideFiles);
            for (const auto& suffix : sides) {
                if (somethingAt(at + suffix) || !isObject(move.from + suffix, sidePrint(move, suffix), false, files))
                    continue;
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
            if (entry.freshCopy != true && isObject(move.from, move.freshCopyPrint, false, platform::FileFacts::live())) {
                entry.freshCopy = true;
                entry.freshCopyIdentity = SideFiles::freshCopyIdentity(move.from, sides, files);
            }
            break;
        }
        case PendingMove::Kind::quarantine:
            // An original that stays is the item, in its place or beside it,
            // with its lock as it had it; the line says so, and where its copy is.
            if (auto stays = finishRemovingOriginal(move, copyKnown, files)) {
                entry.outcome = Outcome::failed;
                entry.reason = keptText(move, *stays, copyKnown);
                if (copyKnown) Quarantine::finishMove(at, files);
                if (entry.wasLocked == true) files.setUserImmutable(platform::Place::at(stays->at.string()), true);
                break;
            }
            entry.trashIdentity = FileWalker::identity(at, files);
            Quarantine::finishMove(at, files);
            break;
        case PendingMove::Kind::putBack:
            if (entry.action == Destination::quarantine) {
                if (auto stays = finishRemovingOriginal(move, copyKnown, files)) {
                    entry.reason = keptText(move, *stays, copyKnown);
                    if (!copyKnown) {
                        // What stands at the place may be someone else's: no mode, no lock.
                        entry.outcome = Outcome::putBackFailed;
                        break;
                    }
                    // The quarantined original keeps its saved modes beside it.
                    Quarantine::finishRestore(move.from, at, Quarantine::Record::kept, files);
                } else {
                    Quarantine::finishRestore(move.from, at, Quarantine::Record::removed, files);
                }
            } else {
                forgetInfoOfGone(move.from);
                for (const auto& suffix : SideFiles::suffixes(entry.sideFiles)) {
                    if (!somethingAt(move.from + suffix)) {
                        forgetInfoOfGone(move.from + suffix); // back, with only its info file left
                        continue;
                    }
                    // One that isn't the side file trashed with it (the Trash
                    // emptied and its name taken since) stays there with its info.
                    if (somethingAt(at + suffix) || !isObject(move.from + suffix, sidePrint(move, suffix), false, files))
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
        // A line other than the one written down may be in the log already,
        // from a recovery cut short before it removed the journal.
        if (entry.outcome != move.entry.outcome && logged.contains(entry)) return true;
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
        platform::dropReservation(platform::TrashMove{*move.entry.destination, *move.infoFile}, *move.infoText,
                                  writtenDown);
    if (move.kind == PendingMove::Kind::quarantine && move.stampFolder) Quarantine::clearStampFolder(*move.stampFolder);
    if (move.kind != PendingMove::Kind::putBack && move.entry.wasLocked == true && inItsPlace(move, files))
        files.setUserImmutable(platform::Place::at(move.from), true);
    return true;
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
        platform::removeTreeAt(parent.get(), name, folder, files);
    } catch (const UserError&) {
        struct stat left {};
        return ::fstatat(parent.get(), name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0;
    }
    return true;
}

// A journal or record holds one move or one folder: a few kilobytes. Anything
// much larger is no file of ours, and is not read.
constexpr off_t recordLimit = off_t{1} << 20;

// The pending folder, opened, when it is this user's own with mode 0700: in a
// folder others may write in, a journal could be anyone's. Invalid otherwise,
// `refused` telling a folder that is there but not so from one that is missing.
Descriptor openPending(const fs::path& dir, bool& refused) {
    refused = false;
    Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.ok()) {
        refused = errno != ENOENT;
        return folder;
    }
    if (::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        refused = true;
        return Descriptor();
    }
    return folder;
}

// A journal or record file of `folder`, opened and locked, when it is one of
// ours: a regular file of this user that no one else may write, of a sane
// size, whose owner is gone (its lock is free), and still linked under its name
// once locked (a recovery running beside this one may have settled it and
// removed it between the listing and the lock). Invalid otherwise; anything
// that is not ours is logged and left where it is.
Descriptor claim(int folder, const std::string& name, const fs::path& dir, struct stat& st) {
    Descriptor fd(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.ok()) {
        if (errno != ENOENT) kept(dir / name, std::string("it can't be opened (") + std::strerror(errno) + ")");
        return Descriptor();
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Descriptor();
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        kept(dir / name, "it is not this user's own, or others may write in it: not obeyed");
        return Descriptor();
    }
    if (st.st_size > recordLimit) {
        kept(dir / name, "it is far larger than any record of ours: not read");
        return Descriptor();
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Descriptor(); // its owner is still at work
    struct stat named {};
    if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0 || ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != st.st_ino || named.st_dev != st.st_dev)
        return Descriptor(); // settled by another recovery meanwhile
    return fd;
}

Date modified(const struct stat& st) {
    return Date::fromUnix(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
}

std::once_flag refusalLogged;

} // namespace

std::optional<std::string> Recovery::refusedFolder(const ActionLog& log) {
    bool refused = false;
    const fs::path dir = MoveJournal::folder(log);
    openPending(dir, refused);
    if (!refused) return std::nullopt;
    return dir.string();
}

std::vector<LogEntry> Recovery::recover(ActionLog& log, const platform::FileFacts& files) {
    std::vector<LogEntry> appended;
    // The new files of expiry rewrites that died before their rename, and the late
    // lines of those that died after it.
    log.removeLeftovers();
    const fs::path dir = MoveJournal::folder(log);
    bool refused = false;
    const Descriptor pending = openPending(dir, refused);
    if (!pending.ok()) {
        if (refused)
            std::call_once(refusalLogged, [&] {
                kept(dir, "the folder of pending moves is not this user's own with mode 0700: nothing in it is read");
            });
        return appended;
    }
    std::vector<std::string> journals;
    std::vector<std::string> scratches;
    {
        platform::DirectoryListing listing = platform::DirectoryListing::open(platform::Place{dir.string(), pending.get(), "."});
        for (std::size_t i = 0; listing.ok() && i < listing.size(); ++i) {
            const std::string name = listing.name(i);
            if (name.ends_with(MoveJournal::journalExtension) || name.ends_with(MoveJournal::newExtension))
                journals.push_back(name);
            if (name.ends_with(MoveJournal::scratchExtension) || name.ends_with(MoveJournal::newScratchExtension))
                scratches.push_back(name);
        }
    }
    for (const std::string& name : scratches) {
        struct stat st {};
        Descriptor fd = claim(pending.get(), name, dir, st);
        if (!fd.ok()) continue;
        if (removeScratch(MoveJournal::readAll(fd.get()), files)) ::unlinkat(pending.get(), name.c_str(), 0);
    }
    // The actions the journals name, so that one pass over the log finds their lines.
    std::unordered_set<std::string> actions;
    for (const std::string& name : journals) {
        Descriptor fd(::openat(pending.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat st {};
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > recordLimit) continue;
        try {
            if (auto move = MoveJournal::decode(MoveJournal::readAll(fd.get())))
                actions.insert(move->entry.actionID.uuidString());
        } catch (const std::exception&) {
            // Read again, and told apart, when it is claimed.
        }
    }
    Logged logged(log, std::move(actions));
    for (const std::string& name : journals) {
        struct stat st {};
        Descriptor fd = claim(pending.get(), name, dir, st);
        if (!fd.ok()) continue;
        try {
            if (auto move = MoveJournal::decode(MoveJournal::readAll(fd.get())))
                if (!settle(*move, modified(st), log, logged, files, appended)) return appended;
        } catch (const std::exception&) {
            return appended; // the log can't be read now: try again next time
        }
        ::unlinkat(pending.get(), name.c_str(), 0);
    }
    return appended;
}

} // namespace orvo

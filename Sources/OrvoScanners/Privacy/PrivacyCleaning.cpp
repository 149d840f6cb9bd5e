// The removal hooks of the privacy tool. The executor still moves the database
// itself to the Trash, so Put Back restores it exactly; around that move these
// hooks make a cleaned copy and put it in the database's place.
//
// The copy is read through SQLite's backup from a read-only connection, never
// by copying the file's bytes: a browser in write-ahead-log mode keeps its
// newest committed changes in the "-wal" file, which a byte copy of the main
// file would lose, and a byte copy taken while a transaction is written is torn.
// It is cleaned in a private folder beside the database, on the same file
// system, so that putting it in place is one rename that never replaces
// anything. A database no cleaned copy can be made of is not removed at all.

#include "OrvoScanners/Privacy/PrivacyScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Services/SQLiteReader.hpp"
#include "OrvoCore/Text/Fixed/Privacy.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/UUID.hpp"

#include <cerrno>
#include <exception>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace orvo {

namespace {

// The files SQLite keeps beside a database, in the order they are handled.
constexpr std::string_view sideSuffixes[] = {"-journal", "-wal", "-shm"};

std::string systemMessage(int error) { return std::system_category().message(error); }

// Removes a scratch folder and the copy inside it; what cannot go stays, and
// so does its record, for recovery to remove once this process is gone.
void discard(const URL& folder, std::optional<MoveJournal::ScratchRecord>& record) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (record && !platform::somethingAt(folder.native())) record->drop();
}

std::optional<std::string> tag(const ScanItem& item, const char* name) {
    auto found = item.tags.find(name);
    if (found == item.tags.end()) return std::nullopt;
    return found->second;
}

} // namespace

PrivacyScanner::Scratch& PrivacyScanner::scratch() {
    static Scratch shared;
    return shared;
}

std::optional<PrivacyTarget> PrivacyScanner::target(const ScanItem& item) const {
    auto browserTag = tag(item, "browser");
    auto category = tag(item, "cat");
    if (!browserTag || !category) return std::nullopt;
    auto browser = fromRawValue<BrowserKind>(*browserTag);
    if (!browser) return std::nullopt;

    // The home the scan found the item below; for an item that does not name
    // it, the folder holding the innermost of the layout's top folders on the
    // item's way.
    URL home;
    if (auto named = tag(item, std::string(homeTag).c_str())) {
        home = URL(*named);
    } else {
        const auto anchors = layout.anchors();
        home = URL(standardizedPath(item.url));
        auto isAnchor = [&](const URL& url) {
            return std::find(anchors.begin(), anchors.end(), url.filename().native()) != anchors.end();
        };
        while (home.has_relative_path() && !isAnchor(home)) home = home.parent_path();
        home = home.parent_path();
    }

    const std::string path = standardizedPath(item.url);
    for (const auto& profile : profiles(*browser, home))
        for (const auto& candidate : profile.targets)
            if (standardizedPath(candidate.url) == path && rawValue(candidate.category) == *category) return candidate;
    return std::nullopt;
}

std::optional<std::string> PrivacyScanner::recheck(const ScanItem& item) const {
    // A database is cleaned inside or not at all: one whose browser's folders
    // lead elsewhere now (a link pointed at another disk) has no statements to
    // clean it by, and moved whole it would take the bookmarks with it.
    if (tag(item, "sqlite") != "1") return std::nullopt;
    auto found = target(item);
    if (!found || found->clearSQL.empty()) return S::privacyNotCleaned(S::privacyProfileMoved);
    return std::nullopt;
}

std::optional<std::string> PrivacyScanner::prepareRemoval(const ScanItem& item) const {
    return clean(item, nullptr);
}

std::optional<std::string> PrivacyScanner::prepareRecordedRemoval(const ScanItem& item, MoveJournal& journal) const {
    return clean(item, &journal);
}

std::optional<std::string> PrivacyScanner::clean(const ScanItem& item, MoveJournal* journal) const {
    if (tag(item, "sqlite") != "1") return std::nullopt;
    auto found = target(item);
    // As recheck says, for a run that didn't ask it first: never moved whole.
    if (!found || found->clearSQL.empty()) throw UserError(S::privacyNotCleaned(S::privacyProfileMoved));

    const URL original(standardizedPath(item.url));
    const URL folder = original.parent_path() / (std::string(scratchPrefix) + UUID::random().uuidString());
    // Written down before it is made: a kill from here on leaves a full copy of
    // the user's data beside the browser's files, which recovery must find.
    std::optional<MoveJournal::ScratchRecord> record;
    try {
        if (journal) record = journal->recordScratch(folder.native());
        if (::mkdir(folder.c_str(), 0700) != 0) throw UserError(folder.native() + ": " + systemMessage(errno));
        if (record) record->folderMade();
        const URL copy = folder / original.filename();
        SQLiteReader::backup(original, copy);
        // The copy is to stand where the original stood, as private as it was.
        auto values = FileWalker::values(original, *files);
        const mode_t mode = values ? static_cast<mode_t>(values->mode & 0777) : 0600;
        if (::chmod(copy.c_str(), mode) != 0) throw UserError(copy.native() + ": " + systemMessage(errno));
        int64_t removed = 0;
        {
            // Closing the last connection writes the log back into the copy.
            SQLiteReader cleaned(SQLiteReader::WritablePath{copy});
            // The entries the scan counted, as this copy holds them: what the
            // note names is what the row named, not every row of every table
            // the statements emptied (a page's visits, its annotations).
            auto entries = [&]() -> std::optional<int64_t> {
                if (!found->countSQL) return std::nullopt;
                try {
                    return entryCount(cleaned.rows(*found->countSQL));
                } catch (const SQLiteReader::Failure&) {
                    return std::nullopt;
                }
            };
            const auto before = entries();
            removed = cleaned.exec(found->clearSQL);
            const auto after = entries();
            if (before && after) removed = *before - *after;
        }
        std::optional<Copy> earlier;
        {
            auto& shared = scratch();
            std::lock_guard guard(shared.lock);
            Copy made{copy, std::move(record)};
            auto [entry, fresh] = shared.copies.try_emplace(original.native(), std::move(made));
            if (!fresh) earlier = std::exchange(entry->second, std::move(made));
        }
        // An earlier copy whose database stayed put: nothing reads it any more.
        if (earlier) discard(earlier->url.parent_path(), earlier->record);
        return S::privacyRowsRemoved(removed);
    } catch (const std::exception& error) {
        // Beside the browser's own files, a half-made copy is no one's to keep.
        discard(folder, record);
        // Without a cleaned copy the database stays where it is: the executor
        // fails the item before touching it. Moved away whole, a database whose
        // owner still holds it, or whose crashed transaction waits in its
        // journal, would come back from the Trash without its side files.
        throw UserError(S::privacyNotCleaned(error.what()));
    }
}

std::vector<std::string> PrivacyScanner::sideFiles(const ScanItem& item) const {
    if (tag(item, "sqlite") != "1") return {};
    return {std::begin(sideSuffixes), std::end(sideSuffixes)};
}

std::optional<std::string> PrivacyScanner::afterRemoval(const ScanItem& item) const { return place(item, nullptr); }

std::optional<std::string> PrivacyScanner::afterRecordedRemoval(const ScanItem& item, MoveJournal& journal) const {
    return place(item, &journal);
}

void PrivacyScanner::abandonRemoval(const ScanItem& item) const {
    std::optional<Copy> copy;
    {
        auto& shared = scratch();
        std::lock_guard guard(shared.lock);
        if (auto entry = shared.copies.find(standardizedPath(item.url)); entry != shared.copies.end()) {
            copy = std::move(entry->second);
            shared.copies.erase(entry);
        }
    }
    // A full copy of the user's data beside the browser's files: gone at once.
    if (copy) discard(copy->url.parent_path(), copy->record);
}

std::optional<std::string> PrivacyScanner::place(const ScanItem& item, MoveJournal* journal) const {
    if (tag(item, "sqlite") != "1") return std::nullopt;
    const std::string original = standardizedPath(item.url);

    // The executor moved the side files with the database. One found here now
    // would be read into the fresh copy as its own journal or log, and would
    // corrupt it.
    std::optional<std::string> leftBehind;
    for (auto suffix : sideSuffixes) {
        const std::string side = original + std::string(suffix);
        if (platform::somethingAt(side) && !leftBehind) leftBehind = side + ": " + systemMessage(EEXIST);
    }

    std::optional<Copy> copy;
    {
        auto& shared = scratch();
        std::lock_guard guard(shared.lock);
        if (auto entry = shared.copies.find(original); entry != shared.copies.end()) {
            copy = std::move(entry->second);
            shared.copies.erase(entry);
        }
    }
    if (!copy) return std::nullopt;

    std::string note;
    std::optional<std::string> unrecorded;
    if (!leftBehind && journal) {
        // Written down before it is in place: killed right after, the item's
        // line must still say that the copy is a fresh one Put Back may remove.
        try {
            journal->placingFreshCopy(original, copy->url.native());
        } catch (const UserError& error) {
            unrecorded = error.what();
        }
    }
    if (leftBehind) {
        note = S::privacyNoFreshCopy(*leftBehind);
    } else if (unrecorded) {
        note = S::privacyNoFreshCopy(*unrecorded);
    } else if (int error = files->renameNoReplace(platform::Place::at(copy->url.native()), platform::Place::at(original)); error != 0) {
        note = S::privacyNoFreshCopy(systemMessage(error));
    } else {
        note = std::string(S::privacyFreshCopy);
    }
    discard(copy->url.parent_path(), copy->record);
    return note;
}

} // namespace orvo

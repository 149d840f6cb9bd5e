#pragma once
// A move into the Trash that a crash cut short: the item is in the Trash and
// its journal is written, but the process ended before the log line.

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Trash.hpp"

#include <cmath>
#include <filesystem>

namespace orvo::test {

// Moves `item` into the user's Trash as a run would and leaves its journal
// behind; returns the folder of pending moves that holds it.
inline std::filesystem::path cutShortTrashMove(const platform::Paths& paths, const URL& item) {
    ActionLog log(ActionLog::defaultDirectory(paths), std::nullopt);
    const std::filesystem::path pending = MoveJournal::folder(log);
    MoveJournal journal(pending);
    PendingMove move;
    move.kind = PendingMove::Kind::trash;
    move.entry = LogEntry(UUID::random(), Date(std::floor(Date::now().secondsSinceReferenceDate)), "User junk",
                          Destination::trash, item.string(), 3, std::nullopt, Outcome::movedToTrash, std::nullopt,
                          std::nullopt);
    move.from = item.string();
    move.identity = FileWalker::identity(item);
    platform::moveToTrash(item, paths, [&](const platform::TrashMove& planned, const std::string& infoText) {
        move.entry.destination = planned.trashedItem.string();
        move.infoFile = planned.infoFile.string();
        move.infoText = infoText;
        journal.begin(move);
    });
    journal.keep(); // the process ends here, before the line is written
    return pending;
}

} // namespace orvo::test

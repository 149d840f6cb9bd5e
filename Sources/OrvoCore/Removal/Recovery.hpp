#pragma once
// Crash recovery: what a crash, a kill or a log that couldn't be written left
// half done, settled before anything new is done. The executor writes each move
// down in a journal (MoveJournal.hpp, which owns the format) before making it;
// this reads the journals whose owner is gone, decides from what stands on disk
// whether each move was made, and then either gives it its missing log line and
// the steps it had left or removes what it left behind. It also removes the
// scratch folders whose owner is gone.
//
// Threads: it keeps no state between calls; recoveries at once (threads of one
// process, or two processes) each settle a journal only while they hold its
// lock, so no journal is settled twice. Failures: it never throws; whatever
// it can't settle or won't trust stays for the next time, and the diagnostic
// log says why.

#include "OrvoCore/Removal/ActionLog.hpp"
#include "Platform/FileFacts.hpp"

#include <optional>
#include <string>
#include <vector>

namespace orvo {

class Recovery {
public:
    // Settles the moves of every journal of `log` whose owner is gone (a crash, a
    // kill, a log that couldn't be written). A move is made only when what stands
    // at its destination is provably what it moved: the item itself (the same
    // object by its print) or the copy across volumes it wrote down once whole.
    // Where the file system keeps no birth time, a copy is known for its own only
    // by its change time, still the one written down once it had the item's name,
    // or by the digest of a small file's content. A made move gets its missing
    // line (once: never when the log already has a line of its action for its
    // path with its outcome) and the steps it had left (the rest of an original
    // removed, execute bits cleared in quarantine, the saved modes given back, the
    // Trash info of an item put back removed, the lock set again). An original
    // that stays (changed since it was copied, not provably unchanged, or beside
    // a copy that can't be told from a newcomer) keeps its place and its lock, and
    // the line says so and where the copy stands: `failed` for a move into
    // quarantine, `putBackFailed` for a Put Back whose copy is unproven, a
    // `putBack` naming the quarantined original that stays otherwise. A move not made has its reserved Trash info file, the copy
    // it began under the name it wrote down, and its stamp folder removed, when
    // each is provably its own, and the item's lock set again if it had been
    // lifted. Each settled journal file is removed; a journal whose line can't be
    // appended stays for the next time. The scratch folders whose owner is gone
    // are removed (the recorded folder only, under its real parent, never through
    // a link), and their records with them, and so are the new files of the
    // log's expiry rewrites that died before their rename; the lines that came
    // late into the file such a rewrite replaced, which one that died after its
    // rename had yet to carry over, are appended to the log (ActionLog::
    // removeLeftovers). Never fails. Returns the lines appended for moves. Call
    // it at start-up, before any action; every run and Put Back of the executor
    // calls it too.
    //
    // Recovery obeys only what this user wrote: the journal folder must be the
    // user's own with mode 0700 (else nothing in it is read, and the diagnostic
    // log says so once), and each journal or record in it a regular file of the
    // user that no one else may write, of a sane size, still linked under its
    // name once locked. Whatever it removes it checks and removes through the
    // folder holding it, opened once without following a link; in doubt it
    // keeps a file and the diagnostic log says why.
    static std::vector<LogEntry> recover(ActionLog& log,
                                         const platform::FileFacts& files = platform::FileFacts::live());
    // The journal folder of `log` when it is there but not the user's own with
    // mode 0700, so that recovery reads nothing in it: the user is told.
    static std::optional<std::string> refusedFolder(const ActionLog& log);

};

} // namespace orvo

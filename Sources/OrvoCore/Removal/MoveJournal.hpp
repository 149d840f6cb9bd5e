#pragma once
// Moves written down before they are made. The executor moves an item first and
// logs it after, so a crash between the two would leave the item in the Trash or
// in quarantine with no log line, and for a quarantined item the log is the only
// record of where it went. So each move is first written, and flushed, to a small
// journal beside the action log, and cleared once its line is in the log. At the
// next start a move found made gets its missing line, and one found not made
// leaves nothing of itself behind (a reserved Trash name, a stamp folder).
//
// The journal folder is "Pending" beside actions.jsonl. Each journal object owns
// one file in it, "<UUID>.journal", holding one line: the JSON object of the move
// in progress, or nothing. The owner holds an exclusive lock (flock) on the file
// for as long as it lives, so recovery passes over the moves of a process that is
// still running.
//
// Reading the folder after a crash and settling what it holds is Recovery's
// (Removal/Recovery.hpp); this file is the journal's format and its writing.
//
// A scratch folder that a scanner makes beside the user's files for the length of
// a removal (the privacy tool's cleaned copy of a database) is written down the
// same way, in a file of its own ("<UUID>.scratch") that its owner holds locked
// until the folder is gone, so that a kill can't leave it there for good.

#include "OrvoCore/Removal/ActionLog.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/FileFacts.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace orvo {

// One move about to be made.
struct PendingMove {
    enum class Kind {
        trash,      // into the Trash
        quarantine, // into a quarantine stamp folder
        putBack,    // back to the original place (from the Trash or quarantine, by entry.action)
    };
    Kind kind = Kind::trash;
    // The line the move gets once it is made, with its outcome; `destination` is
    // where the item will be (absent while that is not known yet).
    LogEntry entry;
    // Where the item is until the move, and its device-and-inode text there.
    std::string from;
    std::optional<std::string> identity;
    // The item's print there (Platform/ItemPrint.hpp), taken deep for a move
    // that may copy it to another volume (into quarantine, Put Back): how
    // recovery knows the item, at its destination or still at `from`.
    std::optional<std::string> print;
    // Into the Trash: the info file that reserves the name, and the text it gets.
    std::optional<std::string> infoFile;
    std::optional<std::string> infoText;
    // Into quarantine: the item's stamp folder.
    std::optional<std::string> stampFolder;
    // A copy across volumes: the name it is made under beside the destination and
    // when it was begun; its print once whole, before it takes the item's name;
    // the name the original then takes beside `from` while it is removed.
    std::optional<std::string> copyName;
    std::optional<Date> copyBegun;
    std::optional<std::string> copyPrint;
    std::optional<std::string> removalName;
    // The print of the copy's own object as it was made, before anything was put
    // in it: how recovery knows a copy cut short under its name for its own.
    std::optional<std::string> copyMade;
    // The print of the copy taken again once it had the item's name, written
    // down with `removalName`: without a birth time, only a copy whose change
    // time is still this one is known for the copy.
    std::optional<std::string> copyNamed;
    // Into the Trash: the print of the fresh copy a tool is about to put at `from`.
    std::optional<std::string> freshCopyPrint;
    // Into the Trash: the prints of the side files beside the item, each as
    // "<suffix>=<print>", joined by "|", so that recovery moves after the item
    // only the side files that were its own; out of the Trash, those of the side
    // files trashed with it, so that recovery brings back only those.
    std::optional<std::string> sidePrints;

    friend bool operator==(const PendingMove&, const PendingMove&) = default;
};

class MoveJournal {
public:
    // The folder of the journals of the action log `log`: "Pending" beside it.
    static std::filesystem::path folder(const ActionLog& log);

    // A journal in `folder`; its file is made at the first move.
    explicit MoveJournal(std::filesystem::path folder);
    // Removes the file when no move is left in it; a move not cleared stays there
    // for recovery.
    ~MoveJournal();
    MoveJournal(const MoveJournal&) = delete;
    MoveJournal& operator=(const MoveJournal&) = delete;

    // Writes the move (replacing the one before) and flushes it to stable storage.
    // Throws UserError when it can't, and the move must then not be made.
    void begin(const PendingMove& move);
    // The fresh copy at `copy` is about to be put in the place of the item whose
    // move to the Trash is in the file (`original`): its print is written down
    // first, so that the line a recovery writes still says what it is. Nothing
    // when no such move is in the file. Throws UserError when it can't be
    // written, and the copy must then not be put in place.
    void placingFreshCopy(const std::string& original, const std::filesystem::path& copy);
    // The move's line is in the log.
    void clear();
    // The move's line couldn't be written to the log: the move stays in its file,
    // which is let go for the next recovery, and the next move gets a new file.
    void keep();

    // Folders made for a while beside the user's files begin so; recovery removes
    // no other.
    static constexpr std::string_view scratchPrefix = ".orvo-privacy-";

    // A scratch folder written down, held by its owner for as long as the folder
    // may be there. Destroyed without drop() it lets its lock go and stays for
    // recovery, which then removes the folder.
    class ScratchRecord {
    public:
        ScratchRecord(ScratchRecord&&) noexcept = default;
        ScratchRecord& operator=(ScratchRecord&&) noexcept = default;
        ~ScratchRecord() = default;
        // The folder is made, and nothing is in it yet: its identity is written
        // down, so that recovery removes that folder and no other of its name.
        // Throws UserError when it can't, and nothing must then be put in it.
        void folderMade();
        // The folder is gone (or was never made): so is its record.
        void drop();

    private:
        friend class MoveJournal;
        ScratchRecord(std::filesystem::path path, platform::Descriptor file, std::filesystem::path folder)
            : path_(std::move(path)), file_(std::move(file)), folder_(std::move(folder)) {}
        std::filesystem::path path_;
        platform::Descriptor file_;
        std::filesystem::path folder_;
    };
    // Writes down the scratch folder `folder` (absolute, its name beginning with
    // scratchPrefix) and flushes it, before the folder is made. Throws UserError
    // when it can't, and the folder must then not be made.
    ScratchRecord recordScratch(const std::filesystem::path& folder);

    // What the file holds now (for tests): absent when no move is in it.
    std::optional<PendingMove> pending() const;

    // The names its files take in the folder: a journal, a journal not yet
    // named as one, a scratch record, a scratch record not yet named as one.
    static constexpr std::string_view journalExtension = ".journal";
    static constexpr std::string_view newExtension = ".new";
    static constexpr std::string_view scratchExtension = ".scratch";
    static constexpr std::string_view newScratchExtension = ".scratch-new";

    // The move a journal file's text holds: its first line. A line cut short (a
    // crash while it was written, so before its move began) holds none, nor does
    // a line that is not a move of ours. May throw on a line it can't take apart.
    static std::optional<PendingMove> decode(std::string_view text);
    // All of the open file `fd`, read from its start (empty when it can't be).
    static std::string readAll(int fd);

private:
    void open();

    mutable std::mutex lock_;
    std::filesystem::path folder_;
    std::filesystem::path path_;
    platform::Descriptor file_;
    bool holding_ = false; // a move is in the file
};

} // namespace orvo

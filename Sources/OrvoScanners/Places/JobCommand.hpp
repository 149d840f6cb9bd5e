#pragma once
// What a startup job's file runs, for every tool that judges it (startup
// items, the security check): the command line it writes, and what that
// starts, read past its runners (Platform/CommandLine). A launchd property
// list runs "Program" or its "ProgramArguments", an autostart entry its Exec
// line (from its Path= folder), a service its first ExecStart (else its first
// Exec line: a oneshot may have none) and a timer the service it starts. A
// service runs more than that: every other Exec line of it (ExecStartPre=,
// ExecStop= …), in its WorkingDirectory=, with the settings its Environment=
// and EnvironmentFile= give, its drop-ins' among them; those are read beside
// it, in the same reading, and judged as its command is.

#include "Platform/CommandLine.hpp"
#include "Platform/UnitFolders.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvo {

struct JobCommand {
    // The command for a person to read: its words as the program gets them
    // (shownCommand).
    std::string written;
    // Its words, as the file splits them.
    std::vector<std::string> words;
    // What they start; absent where they start nothing (a runner given nothing).
    std::optional<platform::CommandStart> start;
    // The drop-in that holds its line; absent where the job's own file does.
    std::optional<std::filesystem::path> dropIn;

    // The job's other lines: a service's other Exec lines, and its settings
    // as a line that starts no program, each with the drop-in that holds it.
    struct Line {
        std::string written;
        std::optional<platform::CommandStart> start;
        std::optional<std::filesystem::path> dropIn = std::nullopt;
    };
    std::vector<Line> also;

    // Its lines by the file that holds them, each file's as a job of its
    // own: the job's own file's first (where it holds any), then each
    // drop-in's in the order they are read. A file's job has the command
    // where that file holds it, else a command that starts nothing, beside
    // its lines. The lines are moved, never copied.
    std::vector<JobCommand> byFile() &&;

    // The program it starts, where the line tells it; else the first word as written.
    std::optional<std::string> program() const;
    // Every program its command may run, each as written: the one it starts
    // (and the script an interpreter runs), or every one the line names where
    // it doesn't tell, then the scripts read on the way.
    std::vector<std::string> mainPrograms() const;
    // The same for every line of the job, its command's first, each once.
    std::vector<std::string> programs() const;
    // Every word of the job's lines and of the scripts they read that names a
    // file by its full path: what they may hand to a runner no list knows;
    // each once.
    std::vector<std::string> paths() const;
    // Of those, the ones its lines only give as data.
    std::vector<std::string> dataPaths() const;
    // Whether the command tells which program it starts.
    bool mainTold() const { return !start || start->told; }
    // Whether every line of the job tells what it starts.
    bool told() const;
    // The first line that doesn't tell, for a person to read; its command where all tell.
    const std::string& untoldWritten() const;
    // A line doesn't tell because the reading ran past its bounds.
    bool pastBounds() const;
};

// The command of the job file at `url`, known by its extension (".desktop",
// ".service", ".timer", else a property list); absent where it names none.
// `home` is the home of the user whose job it is: "~" names it, and a user
// unit's specifiers stand for that user's places (a system unit's for root's
// and the system's). A scan passes its stop: once asked, the reading ends and
// doesn't tell. A unit is read whole, its drop-ins from the folders `units`
// has for its manager (UnitFile::read).
std::optional<JobCommand> jobCommand(const std::filesystem::path& url, const std::filesystem::path& home,
                                     std::stop_token stop = {},
                                     const platform::UnitFolders& units = platform::UnitFolders::current());

// A folder a job names for its lines to start in (a unit's WorkingDirectory=,
// a desktop entry's Path=): a full path, or one from the home ("~", "~/…").
// Absent for any other, which only the program's manager could place.
std::optional<std::filesystem::path> startFolder(std::string_view folder, const std::filesystem::path& home);

// A command's words shown on one line as a shell would read them back: a word
// that holds only letters, digits and a few marks as it is, any other in
// double quotes, with a backslash before each of its ", \, $ and `.
std::string shownCommand(const std::vector<std::string>& words);

} // namespace orvo

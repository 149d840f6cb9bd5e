#pragma once
// What a startup job's file runs, for every tool that judges it (startup
// items, the security check): the command line it writes, and what that
// starts, read past its runners (Platform/CommandLine). A launchd property
// list runs "Program" or its "ProgramArguments", an autostart entry its Exec
// line, a service its first ExecStart and a timer the service it starts.

#include "Platform/CommandLine.hpp"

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

    // The program it starts, where the line tells it; else the first word as written.
    std::optional<std::string> program() const;
    // Every program it may run, each as written: the one it starts (and the
    // script an interpreter runs), or every one the line names where it
    // doesn't tell, then the scripts read on the way.
    std::vector<std::string> programs() const;
    // Every word of the line and of the scripts it reads that names a file by
    // its full path: what it may hand to a runner no list knows.
    std::vector<std::string> paths() const;
    // Whether the line tells which program it starts.
    bool told() const { return !start || start->told; }
};

// The command of the job file at `url`, known by its extension (".desktop",
// ".service", ".timer", else a property list); absent where it names none.
// `home` is the home of the user whose job it is: "~" names it, and a user
// unit's specifiers stand for that user's places (a system unit's for root's
// and the system's). A scan passes its stop: once asked, the reading ends and
// doesn't tell.
std::optional<JobCommand> jobCommand(const std::filesystem::path& url, const std::filesystem::path& home,
                                     std::stop_token stop = {});

// A command's words shown on one line as a shell would read them back: a word
// that holds only letters, digits and a few marks as it is, any other in
// double quotes, with a backslash before each of its ", \, $ and `.
std::string shownCommand(const std::vector<std::string>& words);

} // namespace orvo

#pragma once
// One fixed command line run to its end and reported as a CommandResult: how
// the helper runs a maintenance task's lines as root, and how the application
// runs the rebuilds it does as the user (Open With, the search index). Only
// the runner is shared; which lines run is each side's own.
//
// Callable from any thread; blocks until the program ends, or as long as its
// time limit when one is given.

#include "OrvoCore/System/CommandResult.hpp"
#include "Platform/ProcessRunner.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace orvo {

// Runs one command line (executable path first); callable from any thread.
using CommandRunner = std::function<CommandResult(const std::vector<std::string>& commandLine)>;

// The most of a command's output a result keeps, in bytes.
inline constexpr std::size_t commandOutputLimit = 2048;

// Starts the program with standard output and standard error on one pipe,
// reads it to its end (keeping the first commandOutputLimit bytes), waits for
// the exit and times it. A program that cannot start, or is named by a bare
// name rather than an absolute path, gives status -1, 0 seconds and "the
// command couldn't start" with the program's name and why
// (S::commandCouldntStart); one ended by a signal gives the signal's number
// as its status. With a time limit, a program still running when it passes is
// killed with its process group (it leads one of its own): its status is then
// SIGKILL's number and its output begins with S::commandTimedOut. With a time
// limit, a stop of the calling task (currentStopToken) kills it and its group too.
CommandResult runCommand(const std::vector<std::string>& commandLine);
CommandResult runCommand(const std::vector<std::string>& commandLine, const platform::ProcessRunner& runner,
                         std::optional<std::chrono::seconds> timeLimit = std::nullopt);

} // namespace orvo

#include "OrvoCore/System/CommandRun.hpp"

#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <cerrno>
#include <filesystem>

namespace orvo {

namespace {

std::string joined(const std::vector<std::string>& commandLine) {
    std::string text;
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        if (i > 0) text += ' ';
        text += commandLine[i];
    }
    return text;
}

} // namespace

CommandResult runCommand(const std::vector<std::string>& commandLine) {
    return runCommand(commandLine, platform::ProcessRunner::live());
}

CommandResult runCommand(const std::vector<std::string>& commandLine, const platform::ProcessRunner& runner,
                         std::optional<std::chrono::seconds> timeLimit) {
    if (commandLine.empty()) return {"", -1, 0, std::string(S::rHelperCouldntStart)};
    const auto couldntStart = [&commandLine](int error) {
        return CommandResult{joined(commandLine), -1, 0,
                             S::commandCouldntStart(std::filesystem::path(commandLine.front()).filename().string(),
                                                    error)};
    };
    // A program named by a bare name was not found where it was looked for;
    // started as it is, it would be whatever file of that name the working
    // folder holds.
    if (!commandLine.front().starts_with('/')) return couldntStart(ENOENT);
    platform::ProcessOptions options{.mergeOutput = true, .outputLimit = commandOutputLimit};
    if (timeLimit) {
        options.timeLimit = *timeLimit;
        options.ownProcessGroup = true;
        // The task that runs it may be stopped (the application quitting): the group goes then too.
        options.stop = currentStopToken();
    }
    auto process = runner(commandLine, options);
    if (!process.started) return couldntStart(process.startError);
    CommandResult result;
    result.command = joined(commandLine);
    // As the platform reports a termination status: the exit code, or the
    // number of the signal that ended the process.
    result.status = process.exitStatus ? *process.exitStatus : process.signal ? *process.signal : -1;
    result.seconds = process.seconds;
    result.output = platform::replacingInvalidUTF8(std::string_view(process.output).substr(0, commandOutputLimit));
    if (process.timedOut) {
        // First, where a short view of the output shows it.
        std::string note = S::commandTimedOut(std::filesystem::path(commandLine.front()).filename().string(),
                                              timeLimit ? timeLimit->count() : 0);
        result.output = result.output.empty() ? note : note + "\n" + result.output;
    }
    return result;
}

} // namespace orvo

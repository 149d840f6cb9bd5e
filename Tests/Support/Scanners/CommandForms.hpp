#pragma once
// One program started directly and through the runners a command line may
// put before it (a shell's command line, env and its settings, env -S), as an
// autostart entry's Exec value and a unit's ExecStart value write them: the
// tools that judge what a job runs judge each form as the direct one.

#include "Support/EscapedPaths.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace orvo::test {

struct CommandForm {
    std::string name;
    std::string exec;      // an Exec value
    std::string execStart; // an ExecStart value
};

// A word of a unit's ExecStart: in double quotes, with \ and " escaped.
inline std::string unitArgument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The first form is the direct one.
inline std::vector<CommandForm> commandForms(const std::filesystem::path& program, const std::string& arguments) {
    const std::string path = program.native();
    const std::string line = shellWord(path) + " " + arguments;
    return {
        {"directly", execArgument(path) + " " + arguments, unitArgument(path) + " " + arguments},
        {"sh -c", "sh -c " + execArgument(line), "/bin/sh -c " + unitArgument(line)},
        {"bash -c with exec", "/bin/bash -c " + execArgument("exec " + line), "/bin/bash -c " + unitArgument("exec " + line)},
        {"env with a setting", "env LANG=C " + execArgument(path) + " " + arguments,
         "/usr/bin/env LANG=C " + unitArgument(path) + " " + arguments},
        {"env -S", "env -S " + execArgument(line), "/usr/bin/env -S " + unitArgument(line)},
    };
}

} // namespace orvo::test

#pragma once
// What the command reader's files share (CommandLine.cpp, CommandLineShell.cpp,
// CommandLineRunners.cpp), and nothing else includes: how the programs a line
// may start its program through read their words.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform::command_line {

using Words = std::vector<std::string>;

// A program's name without its folder, lowercased; and without a version ("bash5.2" is bash).
std::string baseName(std::string_view program);
std::string unversioned(std::string_view program);

// Where a shell's command line (-c) or script stands past the shell's
// options (-c among them, alone or in a cluster: "-lc"); past the end of the
// words when it is given neither.
struct ShellArguments {
    bool commandLine = false;
    std::size_t at = 0;
};
ShellArguments shellArguments(const Words& words, std::size_t at);

// The words of `env -S`'s one word, split as env splits them; absent where env would need more.
std::optional<Words> splitEnvString(std::string_view text, const std::filesystem::path& home);

bool isUnder(const std::filesystem::path& path, const std::filesystem::path& folder);
// The file a word names by its path: full, from the home ("~/…"), or from
// the folder the line changed to.
std::optional<std::filesystem::path> pathOf(const std::string& word, const std::filesystem::path& home,
                                            const std::optional<std::filesystem::path>& folder);
// A script's "#!" line names a POSIX shell (past "env" and its options).
bool runByShell(std::string_view text);

// What a runner at `at` is given.
struct Runner {
    enum class Gives {
        command, // the command at `at`
        line,    // a shell's command line, `line`
        itself,  // no command: the runner is the program
        nothing  // it starts no program (command -v)
    };
    Gives gives = Gives::command;
    std::size_t at = 0;
    std::string line;
    std::vector<std::string> quiet; // words it names that it doesn't run
};
// Absent for a word that is no runner.
std::optional<Runner> runnerAt(const Words& words, std::size_t at);

// What an interpreter at `at` runs: the word of its script, or inline code
// (or a module) in place of one; neither for one given only options or the
// files the desktop hands it ("%f").
struct Interpreted {
    std::optional<std::size_t> script;
    bool code = false;
};
Interpreted interpreterRuns(const Words& words, std::size_t at);

// A path a line's text names, and whether it only hands it over as data (an
// option's value, a setting no loader reads) rather than as something that may run.
struct NamedPath {
    std::string path;
    bool data = false;
};
// Every path a command's words name, as the program gets them, wherever it
// stands in a word: at its start, after the "=" of NAME=value and
// --opt=value, after ":" in a list, after "~/"; inside any word that a
// runner, a terminal or a shell may split as a line of its own (quotes and
// backslashes taken out); and the names after a `cd` or `-C` into a folder,
// taken there.
void pathsInWords(const Words& words, const std::filesystem::path& home, std::vector<NamedPath>& found);
// The same for one word given alone (a lock file flock takes).
void pathsInWord(std::string_view word, const std::filesystem::path& home, std::vector<NamedPath>& found);
// The same for a shell's text: a script's whole text.
void pathsInText(std::string_view text, const std::filesystem::path& home, std::vector<NamedPath>& found);

} // namespace orvo::platform::command_line

#pragma once
// What a POSIX shell given a command line (`sh -c "…"`, `bash -lc "…"`) starts,
// as far as the line alone tells it: its one program with the program's
// arguments, past the `cd`s before it (joined by "&&" or ";"), variable
// settings and `exec` with its options. A line that runs more than one
// program (a pipe, a test before the program, a list), or one the shell
// works out as it runs (a command substitution, a group, a here-document),
// tells nothing; nor does a program or a folder of a `cd` that only the
// shell can name (through a variable, a pattern, "~user").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

struct ShellStart {
    // The program as written (a name, a full path, or one relative to
    // `folder`) and its arguments, quotes removed, "~" and $HOME worked out
    // as the shell does. A word whose text only the shell knows (another
    // variable, a pattern, "~user") stands as an empty word, which names no file.
    std::vector<std::string> words;
    // The folder it starts in, where a `cd` named it: absent where the line
    // leaves it as it was when the shell started.
    std::optional<std::filesystem::path> folder;
    friend bool operator==(const ShellStart&, const ShellStart&) = default;
};

// `folder` is where the shell starts, where that is known.
std::optional<ShellStart> readShellCommand(std::string_view line, const std::filesystem::path& home,
                                           std::optional<std::filesystem::path> folder = std::nullopt);

} // namespace orvo

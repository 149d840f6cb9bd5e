#pragma once
// What a command line starts (a desktop or autostart entry's Exec line, a
// unit's ExecStart), read past the runners that only start what they are
// given: `env` with its settings and options (`-S` splits its one word into a
// command line of its own; `--` ends its options, not its settings), `pkexec`,
// a terminal given a command (`-e`, `-x`, `--`), the runners that start the
// command after their options and the values those take (nohup, setsid,
// nice, ionice, timeout, stdbuf, chrt, taskset, dbus-launch, dbus-run-session,
// systemd-run, systemd-cat, flock, xvfb-run), the shell's words that run a
// command (exec, command, builtin, time, eval's words as a line, `.` and
// `source` with a script the shell reads), a POSIX shell given a command line
// (`sh -c "…"`) or a script, and a script of the user's run directly. An
// interpreter (python3, perl, java …) is read with its options and their
// values: a script it is given is what runs; code on its line or a module is
// no file's, and no word after it is the script. Every tool that judges what
// a launcher, an autostart entry or a unit runs reads it here, so that they
// all name the same program, or all say the line doesn't tell which one it is.
//
// A shell's text tells its one program as far as the text alone tells it: its
// one command past the `cd`s before it (joined by "&&" or ";"), variable
// settings, `export`, `set` and `exec` with its options; a script's one
// top-level `exec` line where only settings and `cd`s come before it. Text
// that runs more than one program (a pipe, a test before the program, a list,
// a program run before a script's `exec`), or that the shell works out as it
// runs (a command substitution, a subshell or a group, a here-document, a compound command),
// tells nothing; nor does a program or a folder of a `cd` that only the shell
// can name (through a variable, a pattern, "~user"), nor a line that sets the
// search path its program's name is found along (PATH=…). Nor does its one
// command where a word of it holds what only the shell can spell out (a
// variable, a pattern, "~user"): the command's program may run its words, or
// hand them to one that does, and such a word may be any path at all. The
// shell's own arguments ("$@", "$1") are the words the line gives it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

struct ShellStart {
    // The program as written (a name, a full path, or one relative to
    // `folder`) and its arguments, quotes removed, "~" and $HOME worked out
    // as the shell does. A word that holds the shell's own arguments ("$@",
    // "$1") stands as an empty word, which names no file.
    std::vector<std::string> words;
    // The folder it starts in, where a `cd` named it: absent where the text
    // leaves it as it was when the shell started.
    std::optional<std::filesystem::path> folder;
    // The search path the text sets for it (PATH=…, `export PATH=…`), as
    // far as the text tells it, an empty entry standing for a folder only the
    // shell knows: the program's name may then find another file.
    std::optional<std::string> searchPath;
    friend bool operator==(const ShellStart&, const ShellStart&) = default;
};

// A shell's text: a line given with -c, or a script's whole text.
enum class ShellText { line, script };

// How a shell spells its words: bash (and zsh, ksh, mksh) read $'…' as a
// string with C's escapes ("\x2f" is "/") and $"…" as "…"; a POSIX sh (dash)
// reads the "$" before a quote as itself.
enum class ShellDialect { posix, ansiQuoting };
// The dialect of a shell by its program's name.
ShellDialect shellDialect(std::string_view program);

struct ShellReading {
    // Its one program, where the text tells it.
    std::optional<ShellStart> start;
    // Where the text doesn't tell its one program: the words of every
    // command of the text that names a program (past its settings, `exec`
    // and the shell's own words), in order, what it may run. One command past
    // those a reading looks at (commandsLookedAtLimit) is the last given.
    std::vector<std::vector<std::string>> commands;
    // Its words would have made more than the room it was given ("$HOME"
    // again and again), or it was asked to stop: it was not read.
    bool pastRoom = false;
};

// `folder` is where the shell starts, where that is known; `room` the bytes
// its words may make.
ShellReading readShellText(std::string_view text, const std::filesystem::path& home,
                           std::optional<std::filesystem::path> folder, ShellText kind,
                           std::size_t room = SIZE_MAX, std::stop_token stop = {},
                           ShellDialect dialect = ShellDialect::posix);
std::optional<ShellStart> readShellCommand(std::string_view line, const std::filesystem::path& home,
                                           std::optional<std::filesystem::path> folder = std::nullopt,
                                           ShellDialect dialect = ShellDialect::posix);

// What a command line starts.
struct CommandStart {
    // The program: a full path, a name for the search path to find, or one
    // relative to the folder the line changed to (as written); "~/…" is worked
    // out. Empty where the line doesn't tell which program it starts.
    std::string program;
    std::vector<std::string> arguments;
    // The folder it starts in, where the line changed to one (`cd`, `env -C`).
    std::optional<std::filesystem::path> folder;
    // `flatpak run <id>`: the Flatpak app it starts, in place of a program.
    std::optional<std::string> flatpakApp;
    // A shell's text started it: the shell's own commands, functions and
    // search path (a profile's) may know a name that this one doesn't find.
    bool throughShell = false;
    // The scripts read on the way to the program (handed to a shell, or a
    // script of the user's run directly), outermost first.
    std::vector<std::filesystem::path> scripts;
    // False where the line doesn't tell which program it starts.
    bool told = true;
    // It doesn't tell because the reading ran past its bounds: the line
    // makes more text, or asks more looks at the disk, than any line that
    // starts one program plainly does.
    bool pastBounds = false;
    // Where it doesn't tell: every program the line names, each as far as
    // its own words tell it (past its runners), in order, without repeats.
    std::vector<std::string> named;
    // The program is an interpreter (python3, perl, java …) given a script
    // to run: that script, as written ("~/…" and a folder the line changed
    // to worked out). What runs is the script, wherever it sits.
    std::optional<std::string> script;
    // The interpreter runs code given on its line or a module it finds
    // itself (python3 -c, -m; perl -e): no file of the line is its script.
    bool inlineCode = false;
    // Every path the text of the line, and of the scripts read on the way,
    // names by its full path ("~/…" worked out, normalised), wherever it
    // stands: a word, a setting's or an option's value, an entry of a list,
    // inside a word a runner or a terminal splits as a line, or a name after
    // a `cd` into a folder. A variable the text never sets may be empty: the
    // path after it ("$NOPE/var/tmp/x") is one the line names. In order,
    // without repeats: what the line may hand to a runner that no list here
    // knows, or a loader may read. A lock file flock takes is none, unless
    // the line names it again elsewhere.
    std::vector<std::string> paths;
    // Of those, the ones the line only gives as data (an option's value, a
    // setting no loader reads): a file a program writes or reads, as far as
    // the text tells.
    std::vector<std::string> dataPaths;
    // Of those, the ones the line names only where a variable it never sets
    // stands empty: a path it may name, whose names it doesn't spell out
    // (the variable may as well hold a folder).
    std::vector<std::string> guessedPaths;
    friend bool operator==(const CommandStart&, const CommandStart&) = default;
};

// A script is read for its command up to this size; a larger one doesn't tell.
inline constexpr std::size_t scriptReadLimit = 64 * 1024;
// One reading of a line reads each script once at most, and no more scripts
// and commands than these, whatever starts them (a script whose commands run
// scripts, which run more): past them the line doesn't tell.
inline constexpr std::size_t scriptsReadLimit = 16;
inline constexpr std::size_t commandsLookedAtLimit = 256;

// The text a reading makes (words split again, paths joined and kept,
// values substituted) stays within this many times the text it is given,
// and this much more; it looks at the disk no more than this often.
inline constexpr std::size_t textMadeFactor = 16;
inline constexpr std::size_t textMadeBase = 256 * 1024;
inline constexpr std::size_t diskLooksLimit = 4096;

// The work a reading did.
struct ReadingWork {
    std::size_t scriptsRead = 0;
    std::size_t commandsLookedAt = 0;
    std::size_t textGiven = 0; // bytes of the lines, scripts and files read
    std::size_t textMade = 0;  // bytes it made of them
    std::size_t pathsKept = 0;
    std::size_t diskLooks = 0;
};

// A path as the kernel finds it, worked out as text: "//", "." and ".." taken
// out, no "/" at its end (links are not followed); as a reading gives its paths.
std::string normalPath(std::string_view path);

// What the words of a command line (an Exec line's arguments, a unit's
// ExecStart words) start. Absent where they start nothing: no words, or a
// runner given nothing to run. A terminal given no command is the program
// itself ("xterm" alone), and so is a shell given no command line or script.
// Once `stop` is asked the reading ends and the line doesn't tell; `work`,
// where given, gets the work it did.
std::optional<CommandStart> readCommand(std::vector<std::string> words, const std::filesystem::path& home,
                                        std::stop_token stop = {}, ReadingWork* work = nullptr);

// A file a job reads settings from, as a unit's EnvironmentFile= names it:
// a full path, or a pattern ("*", "?", "[…]") of such paths; one that may
// be missing ("-").
struct EnvironmentFile {
    std::string pattern;
    bool optional = false;
};

// One reading of what a job runs that may have more than one line (a unit's
// every Exec line, the settings it gives them), all within one budget: the
// scripts read, commands looked at, text made and looks at the disk of every
// line add up, and once it is spent or asked to stop each line read after
// doesn't tell.
class CommandReading {
public:
    // `onStep` hears every step the reading takes, with the work done so far.
    explicit CommandReading(const std::filesystem::path& home, std::stop_token stop = {},
                            std::function<void(const ReadingWork&)> onStep = {});
    ~CommandReading();
    CommandReading(const CommandReading&) = delete;
    CommandReading& operator=(const CommandReading&) = delete;

    // The text of the file the lines come from: what the reading may make
    // grows with it. Without it, each line's own words count as given.
    void given(std::size_t bytes);
    // Text made on the way to a line (its variables substituted): false,
    // and the reading spent, where that takes it past its bound.
    bool made(std::size_t bytes);
    // What may still be made.
    std::size_t room() const;

    // What a line starts, as readCommand reads it; `folder` is where it
    // starts (a unit's WorkingDirectory=, an entry's Path=).
    std::optional<CommandStart> read(std::vector<std::string> words,
                                     const std::optional<std::filesystem::path>& folder = std::nullopt);
    // The paths the settings a job gives its lines name (NAME=value words,
    // as a unit's Environment= has them), and those of the files it reads
    // settings from, as the service manager reads an environment file
    // (UnitFile::environmentFileSettings), each within the limits a script
    // has: as a line that starts no program. A pattern is expanded as the
    // manager does, within the reading's bounds; a file or folder on the way
    // that is there and can't be read makes the line one that doesn't tell.
    CommandStart settings(const std::vector<std::string>& settings, const std::vector<EnvironmentFile>& files);

    ReadingWork work() const;
    bool spent() const;
    bool pastBounds() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The POSIX shells, which run a command line given with -c or a script.
// Others (csh, fish) speak another language.
bool isPosixShell(std::string_view program);
// The interpreters whose options are read here for the script they run
// (python, perl, ruby, node, php, lua, java …; not the POSIX shells).
bool isInterpreter(std::string_view program);
// Terminal emulators, which run the command after -e (or -x, "--") in a window of theirs.
bool isTerminal(std::string_view program);

} // namespace orvo::platform

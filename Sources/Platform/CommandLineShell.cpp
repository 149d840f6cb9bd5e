// A shell's text as the shell reads it: its words and commands, and the one
// program it starts where the text alone tells that (CommandLine.hpp).

#include "Platform/CommandLine.hpp"
#include "Platform/CommandLineInternals.hpp"

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stop_token>
#include <utility>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// What stands between two of the text's commands (a line break is a ";"),
// and `none` before its first command and after its last.
enum class Separator : std::uint8_t { none, semicolon, andThen, orElse, pipe, pipeBoth, background, open, close };

// A word of the text, or a separator between its commands. A hostile text
// of megabytes splits into hundreds of thousands of words, so a word is a
// place in the text its reading keeps of them all, not a string of its own.
struct Word {
    // Where its text begins among the words'; a separator has no text, and
    // here says which separator it is.
    std::uint32_t begin = 0;
    std::uint32_t size : 28 = 0;
    bool known : 1 = true; // false: only the shell knows its text
    // Of that, more than the shell's own arguments, which the line gives it:
    // a variable, a pattern, "~user". It may be any path at all.
    bool unspelled : 1 = false;
    bool separator : 1 = false;
    // A pattern or "~user" where a path stands: which file it names only the shell finds.
    bool unclearPath : 1 = false;
};
static_assert(sizeof(Word) == 8);

// The text's words in order, their texts one after another in `arena`. A
// deque grows without copying what it holds, so the words' peak is the words.
struct Words {
    std::string arena;
    std::deque<Word> list;

    std::size_t size() const { return list.size(); }
    const Word& operator[](std::size_t at) const { return list[at]; }
    std::string_view text(std::size_t at) const {
        const Word& word = list[at];
        return word.separator ? std::string_view() : std::string_view(arena.data() + word.begin, word.size);
    }
    Separator separatorAt(std::size_t at) const {
        return at < list.size() && list[at].separator ? static_cast<Separator>(list[at].begin) : Separator::none;
    }
};

// What a word is charged against the room beside its text: its own place,
// and the string it becomes where it is handed on (a start's word, a named
// command's). A separator is charged as a word: the command it ends is kept too.
constexpr std::size_t wordCost = sizeof(Word) + sizeof(std::string);

// The most text a reading splits and its words' room: the places and sizes
// of words stay far within their fields, whatever a quote or "$HOME" adds at once.
constexpr std::size_t splitBound = std::size_t{1} << 27;

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where a word ends without a blank: at a separator or a redirection.
bool endsWord(char c) { return c == '\0' || std::strchr(" \t\n;&|<>()", c) != nullptr; }

// A variable setting before a command, or after `export`: NAME=value.
bool isAssignment(const Words& words, std::size_t at) {
    const std::string_view text = words.text(at);
    const std::size_t equals = text.find('=');
    if (words[at].separator || equals == std::string_view::npos || equals == 0 || !isNameStart(text.front())) return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(equals), isNameChar);
}

// The line's words and separators as the shell splits them, quotes removed;
// absent where the shell would run something to work the line out (a command
// substitution, arithmetic, a here-document) or the line is unfinished. A
// redirection and its file are left out: they start nothing.
// Past `room` bytes of words made, or once `stop` is asked, `past` is set and it splits nothing.
std::optional<Words> splitLine(std::string_view line, const std::string& home, std::size_t room,
                               const std::stop_token& stop, ShellDialect dialect, bool& past) {
    if (line.size() > splitBound) {
        past = true;
        return std::nullopt;
    }
    room = std::min(room, splitBound);
    Words words;
    std::string& arena = words.arena;
    // Quotes and blanks taken out, a text's words are rarely longer than it.
    arena.reserve(std::min(line.size(), room));
    Word word;
    std::size_t wordBegin = 0; // where the word at hand begins in the arena
    bool inWord = false;
    std::size_t made = 0;
    bool redirected = false; // the next word is a redirection's file
    bool pattern = false; // the word at hand holds one
    auto wordText = [&] { return std::string_view(arena).substr(wordBegin); };
    auto finish = [&] {
        if (inWord) made += arena.size() - wordBegin + wordCost;
        if (std::exchange(pattern, false) && (wordText().find('/') != std::string_view::npos || wordText().starts_with("~")))
            word.unclearPath = true;
        if (inWord) {
            if (std::exchange(redirected, false)) {
                arena.resize(wordBegin); // the file of a redirection: dropped
            } else {
                word.begin = static_cast<std::uint32_t>(wordBegin);
                word.size = static_cast<std::uint32_t>(arena.size() - wordBegin);
                words.list.push_back(word);
            }
        }
        word = {};
        wordBegin = arena.size();
        inWord = false;
    };
    auto separator = [&](Separator which) {
        finish();
        if (redirected) return false;
        made += wordCost;
        Word mark;
        mark.begin = static_cast<std::uint32_t>(which);
        mark.separator = true;
        words.list.push_back(mark);
        return true;
    };
    // The home where the text names it, within the room: within one quote,
    // "$HOME" again and again would make more before the next character's check.
    auto addHome = [&] {
        if (made + arena.size() - wordBegin + home.size() > room) {
            past = true;
            return false;
        }
        arena += home;
        return true;
    };
    // A variable only the shell knows: the shell's own arguments ("$1",
    // "${@}") are the line's words, any other may hold any path.
    auto unknown = [&](std::string_view name) {
        word.known = false;
        const bool own = !name.empty() && (std::all_of(name.begin(), name.end(), [](char c) {
                                               return std::isdigit(static_cast<unsigned char>(c));
                                           }) || (name.size() == 1 && std::strchr("@*#?-$!", name.front())));
        word.unspelled = word.unspelled || !own;
    };
    // "$…" whose "$" is at `at`, left on its last character. Only HOME is
    // known here; a command substitution fails the line.
    auto expand = [&](std::size_t& at) {
        inWord = true;
        const char next = at + 1 < line.size() ? line[at + 1] : '\0';
        if (next == '(') return false;
        if (next == '{') {
            const std::size_t close = line.find('}', at + 2);
            if (close == std::string_view::npos) return false;
            const std::string_view name = line.substr(at + 2, close - at - 2);
            if (name.find_first_of("$`") != std::string_view::npos) return false;
            if (name != "HOME") unknown(name);
            else if (!addHome()) return false;
            at = close;
        } else if (isNameStart(next)) {
            std::size_t end = at + 1;
            while (end < line.size() && isNameChar(line[end])) ++end;
            if (line.substr(at + 1, end - at - 1) != "HOME") unknown(line.substr(at + 1, end - at - 1));
            else if (!addHome()) return false;
            at = end - 1;
        } else if (next != '\0' && (std::isdigit(static_cast<unsigned char>(next)) || std::strchr("@*#?-$!", next))) {
            unknown(line.substr(at + 1, 1));
            ++at;
        } else {
            arena += '$';
        }
        return true;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (made + arena.size() - wordBegin > room || (i % 4096 == 0 && stop.stop_requested())) {
            past = true;
            return std::nullopt;
        }
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        switch (c) {
        case ' ':
        case '\t':
            finish();
            break;
        case '\n':
        case ';':
            if (!separator(Separator::semicolon)) return std::nullopt;
            break;
        case '|':
            if (!separator(next == '|' ? Separator::orElse : next == '&' ? Separator::pipeBoth : Separator::pipe))
                return std::nullopt;
            if (next == '|' || next == '&') ++i;
            break;
        case '&':
            if (next != '>') {
                if (!separator(next == '&' ? Separator::andThen : Separator::background)) return std::nullopt;
                if (next == '&') ++i;
                break;
            }
            [[fallthrough]]; // "&>": both streams to a file
        case '<':
        case '>':
            if ((c == '<' && next == '<') || next == '(') return std::nullopt;
            // A number just before names the stream ("2>").
            if (inWord && word.known && arena.size() > wordBegin &&
                std::all_of(wordText().begin(), wordText().end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); })) {
                arena.resize(wordBegin);
                word = {};
                inWord = false;
            }
            finish();
            if (redirected) return std::nullopt;
            while (i + 1 < line.size() && std::strchr("<>&|", line[i + 1])) ++i;
            redirected = true;
            break;
        case '(':
            // An arithmetic command is the shell's to work out.
            if (next == '(') return std::nullopt;
            [[fallthrough]];
        case ')':
            // A subshell's commands are commands of the text, as a group's are.
            if (!separator(c == '(' ? Separator::open : Separator::close)) return std::nullopt;
            break;
        case '`':
            return std::nullopt;
        case '\'': {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            // A quoted "~" is no home: a folder of that name the shell looks for.
            if (!inWord && next == '~') {
                word.known = false;
                word.unspelled = true;
            }
            arena.append(line.substr(i + 1, close - i - 1));
            inWord = true;
            i = close;
            break;
        }
        case '"': {
            if (!inWord && next == '~') {
                word.known = false;
                word.unspelled = true;
            }
            inWord = true;
            std::size_t at = i + 1;
            for (; at < line.size() && line[at] != '"'; ++at) {
                const char q = line[at];
                if (q == '\\' && at + 1 < line.size() && std::strchr("$`\"\\\n", line[at + 1])) {
                    if (line[at + 1] != '\n') arena += line[at + 1];
                    ++at;
                } else if (q == '$') {
                    if (!expand(at)) return std::nullopt;
                } else if (q == '`') {
                    return std::nullopt;
                } else {
                    arena += q;
                }
            }
            if (at >= line.size()) return std::nullopt;
            i = at;
            break;
        }
        case '\\':
            if (next == '\0') return std::nullopt;
            if (next != '\n') {
                arena += next;
                inWord = true;
            }
            ++i;
            break;
        case '$':
            if (dialect == ShellDialect::ansiQuoting && next == '\'') {
                // $'…': a string with C's escapes.
                const std::size_t close = command_line::ansiQuoted(line, i + 1, arena);
                if (close == std::string_view::npos) return std::nullopt;
                inWord = true;
                i = close;
                break;
            }
            // $"…" is "…" (translated, where a catalog has it).
            if (dialect == ShellDialect::ansiQuoting && next == '"') break;
            if (!expand(i)) return std::nullopt;
            break;
        case '~':
            // "~" and "~/…" are the home; "~user" is only the shell's to know.
            if (inWord) {
                arena += c;
            } else if (!endsWord(next) && next != '/') {
                word.known = false;
                word.unspelled = true;
                word.unclearPath = true;
            } else if (!addHome()) {
                return std::nullopt;
            }
            inWord = true;
            break;
        case '#':
            if (inWord) {
                arena += c;
                break;
            }
            // A comment, to the end of its line.
            if (const std::size_t end = line.find('\n', i); end == std::string_view::npos) i = line.size();
            else i = end - 1;
            break;
        case '*':
        case '?':
        case '[':
            // A pattern: the names it matches are the shell's to find.
            word.known = false;
            word.unspelled = true;
            pattern = true;
            arena += c;
            inWord = true;
            break;
        default:
            arena += c;
            inWord = true;
        }
    }
    finish();
    if (redirected) return std::nullopt;
    return words;
}

// One command of a shell's text: its words, and the separators before and after it.
struct Command {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    Separator before = Separator::none;
    Separator after = Separator::none;
};

std::vector<Command> commandsOf(const Words& words) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < words.size(); ++i) count += words[i].separator ? 1 : 0;
    if (words.size() > 0 && !words[words.size() - 1].separator) ++count;
    std::vector<Command> commands;
    commands.reserve(count);
    Separator before = Separator::none;
    for (std::size_t i = 0; i < words.size();) {
        Command command{static_cast<std::uint32_t>(i), 0, before, Separator::none};
        while (i < words.size() && !words[i].separator) ++i;
        command.end = static_cast<std::uint32_t>(i);
        if (i < words.size()) command.after = words.separatorAt(i++);
        before = command.after;
        commands.push_back(command);
    }
    return commands;
}

bool isWord(const Words& words, std::size_t at, std::string_view text) {
    return words[at].known && words.text(at) == text;
}

// The next command runs once this one has (or when it succeeded).
bool runsOn(const Command& command) {
    return command.after == Separator::semicolon || command.after == Separator::andThen;
}

// It runs whatever ran before it, and before whatever runs after it.
bool startsAlone(const Command& command) {
    return command.before == Separator::none || command.before == Separator::semicolon ||
           command.before == Separator::background;
}

// The shell's own words that open or close a compound command: what runs
// inside one is the shell's to choose.
bool isReserved(const Words& words, std::size_t at) {
    static constexpr std::string_view reserved[]{"if",  "then", "else", "elif",  "fi", "case", "esac",     "for",
                                                 "select", "while", "until", "do", "done", "{", "}", "!", "function"};
    return words[at].known && std::find(std::begin(reserved), std::end(reserved), words.text(at)) != std::end(reserved);
}

// Where the program word of a command's words from `begin` to `end` stands,
// past its variable settings; `end` where it starts none (settings alone, or
// the shell's own settings).
std::size_t programAt(const Words& words, std::size_t begin, std::size_t end) {
    std::size_t at = begin;
    while (at < end && isAssignment(words, at)) ++at;
    if (at < end && words[at].known) {
        static constexpr std::string_view settings[]{"export", "readonly", "set", "unset", "umask", ":"};
        if (std::find(std::begin(settings), std::end(settings), words.text(at)) != std::end(settings)) return end;
    }
    return at;
}

std::size_t programAt(const Words& words, const Command& command) { return programAt(words, command.begin, command.end); }

// Past `exec` and its options at `at`: the program's word, `end` for an
// `exec` with redirections alone; `at` itself for another command.
std::size_t pastExec(const Words& words, std::size_t at, std::size_t end) {
    if (at >= end || !isWord(words, at, "exec")) return at;
    std::size_t program = at + 1;
    while (program < end && words.text(program).starts_with("-")) {
        const std::string_view option = words.text(program);
        program += option == "-a" ? 2 : 1; // the name it gives the program
        if (option == "--") break;
    }
    return std::min(program, end);
}

// A `cd` at `at` moves `folder`; false where the text doesn't tell where to.
bool changeFolder(const Words& words, std::size_t at, std::size_t end, const fs::path& home,
                  std::optional<fs::path>& folder) {
    std::size_t to = at + 1;
    while (to < end && (words.text(to) == "-L" || words.text(to) == "-P")) ++to;
    if (to < end && words.text(to) == "--") ++to;
    if (to == end) {
        folder = home;
        return true;
    }
    const std::string_view target = words.text(to);
    if (to + 1 < end || !words[to].known || target.empty() || target == "-") return false;
    if (target.front() == '/') folder = fs::path(normalPath(target));
    else if (folder) folder = fs::path(normalPath((*folder / target).native()));
    else return false; // below a folder the text doesn't name
    // "cd a" again and again: past the longest path the system opens, only the shell knows where it is.
    return folder->native().size() <= PATH_MAX;
}

// The words from `at` to `end`, as a start or a named command has them.
std::vector<std::string> wordsFrom(const Words& words, std::size_t at, std::size_t end) {
    std::vector<std::string> made;
    made.reserve(end - at);
    for (std::size_t w = at; w < end; ++w) made.emplace_back(words[w].known ? words.text(w) : std::string_view());
    return made;
}

// The start of the command from `program` to `end`; absent where a word of
// it holds what only the shell can spell out: its program may run it, or
// hand it to one that does, and it may be any path at all.
std::optional<ShellStart> startOf(const Words& words, std::size_t program, std::size_t end,
                                  std::optional<fs::path> folder, std::optional<std::string> searchPath) {
    for (std::size_t w = program; w < end; ++w)
        if (words[w].unspelled) return std::nullopt;
    ShellStart start;
    start.words = wordsFrom(words, program, end);
    start.folder = std::move(folder);
    start.searchPath = std::move(searchPath);
    return start;
}

// A PATH setting among a command's settings, or `export`'s: the program a
// name starts is then found along another search path.
void notePath(const Words& words, const Command& command, std::optional<std::string>& path) {
    auto note = [&](std::size_t at) {
        // A part only the shell knows stands as an empty entry, a folder the text doesn't name.
        if (isAssignment(words, at) && words.text(at).starts_with("PATH="))
            path = std::string(words.text(at).substr(5)) + (words[at].known ? "" : ":");
    };
    std::size_t at = command.begin;
    for (; at < command.end && isAssignment(words, at); ++at) note(at);
    if (at < command.end && (isWord(words, at, "export") || isWord(words, at, "readonly")))
        for (++at; at < command.end; ++at) note(at);
}

// The text's one command, past the `cd`s and settings before it.
std::optional<ShellStart> oneCommand(const Words& words, const std::vector<Command>& commands, const fs::path& home,
                                     std::optional<fs::path> folder) {
    std::optional<std::string> searchPath;
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const Command& command = commands[k];
        notePath(words, command, searchPath);
        const std::size_t at = programAt(words, command);
        if (at == command.end) {
            // Settings alone (or nothing) start no program: the next command may.
            if (!runsOn(command)) return std::nullopt;
            continue;
        }
        if (isWord(words, at, "cd")) {
            if (!runsOn(command) || !changeFolder(words, at, command.end, home, folder)) return std::nullopt;
            continue;
        }
        const std::size_t program = pastExec(words, at, command.end);
        if (program >= command.end) return std::nullopt; // redirections of the shell's own
        if (!words[program].known) return std::nullopt;
        // The program's command is the text's last: another after it, or
        // beside it in a pipe, is a program too, and which one is the app the
        // text doesn't say.
        if (k + 1 < commands.size() || !(command.after == Separator::none || command.after == Separator::semicolon ||
                                         command.after == Separator::background))
            return std::nullopt;
        return startOf(words, program, command.end, std::move(folder), std::move(searchPath));
    }
    return std::nullopt;
}

// A script's one top-level `exec` line, which ends the script, where nothing
// but settings and `cd`s comes before it: a program run before it (a folder
// made, a helper started in the background) is one more the script runs, and
// which one is its own the text doesn't say.
std::optional<ShellStart> execLine(const Words& words, const std::vector<Command>& commands, const fs::path& home,
                                   std::optional<fs::path> folder) {
    std::optional<ShellStart> found;
    bool folderKnown = true;
    std::optional<std::string> searchPath;
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const Command& command = commands[k];
        if (!found) notePath(words, command, searchPath);
        const std::size_t at = programAt(words, command);
        if (at == command.end || (found && !isWord(words, at, "exec"))) continue;
        if (!words[at].known) return std::nullopt;
        if (isWord(words, at, "cd")) {
            // "cd /opt/x || exit 1" leaves the script in the folder, or ends it.
            const bool orExit = command.after == Separator::orElse && k + 1 < commands.size() &&
                                commands[k + 1].begin < commands[k + 1].end &&
                                isWord(words, commands[k + 1].begin, "exit");
            if (!startsAlone(command) || !(runsOn(command) || command.after == Separator::none || orExit) ||
                !changeFolder(words, at, command.end, home, folder))
                folderKnown = false;
            continue;
        }
        if (isWord(words, at, "exit")) continue;
        if (!isWord(words, at, "exec")) return std::nullopt;
        const std::size_t program = pastExec(words, at, command.end);
        if (program >= command.end) continue;
        const bool alone =
            startsAlone(command) && (command.after == Separator::none || command.after == Separator::semicolon);
        if (found || !alone || !words[program].known) return std::nullopt;
        const std::string_view name = words.text(program);
        if (!folderKnown && !name.starts_with("/") && name.find('/') != std::string_view::npos) return std::nullopt;
        found = startOf(words, program, command.end, folderKnown ? folder : std::nullopt, searchPath);
        if (!found) return std::nullopt;
    }
    return found;
}

// The functions a text defines, by name: a command of that name, from where
// one is defined, runs the text's own commands. Looked up by their sorted
// names, as a text of megabytes may define and call them by the hundred thousand.
class Functions {
public:
    explicit Functions(const Words& words) : words_(words) {}

    // The name at `word` is a function's for the commands from `from` on.
    void define(std::size_t word, std::size_t from) {
        defined_.push_back({static_cast<std::uint32_t>(word), static_cast<std::uint32_t>(from)});
    }
    // Once every one is defined: each name once, from its first definition.
    void settle() {
        std::sort(defined_.begin(), defined_.end(), [&](const Function& a, const Function& b) {
            const int order = nameOf(a).compare(nameOf(b));
            return order != 0 ? order < 0 : a.from < b.from;
        });
        auto same = [&](const Function& a, const Function& b) { return nameOf(a) == nameOf(b); };
        defined_.erase(std::unique(defined_.begin(), defined_.end(), same), defined_.end());
    }
    // A command at `command` named `name` calls one.
    bool calledBy(std::string_view name, std::size_t command) const {
        auto before = [&](const Function& f, std::string_view n) { return nameOf(f) < n; };
        const auto found = std::lower_bound(defined_.begin(), defined_.end(), name, before);
        return found != defined_.end() && nameOf(*found) == name && found->from <= command;
    }

private:
    struct Function {
        std::uint32_t word;
        std::uint32_t from;
    };
    std::string_view nameOf(const Function& function) const { return words_.text(function.word); }

    const Words& words_;
    std::vector<Function> defined_;
};

} // namespace

ShellReading readShellText(std::string_view text, const fs::path& home, std::optional<fs::path> folder, ShellText kind,
                           std::size_t room, std::stop_token stop, ShellDialect dialect) {
    ShellReading reading;
    const auto split = splitLine(text, home.native(), room, stop, dialect, reading.pastRoom);
    if (!split) return reading;
    const Words& words = *split;
    const std::vector<Command> commands = commandsOf(words);
    bool compound = false;
    // The functions the text defines ("name() …" anywhere, "function name …"
    // from where it stands): a command of that name runs the text's own
    // commands, named where they stand.
    Functions functions(words);
    // What runs nothing: a function's header ("name ("), and a case's
    // patterns, ended by a ")" that closes no subshell ("a|b)").
    std::vector<bool> runsNothing(commands.size(), false);
    int subshells = 0; // open ones
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const Command& command = commands[k];
        if (command.before == Separator::open) {
            compound = true;
            ++subshells;
        }
        if (command.after == Separator::open) {
            if (command.begin < command.end) functions.define(command.end - 1, 0);
            runsNothing[k] = true;
        } else if (command.after == Separator::close && subshells-- == 0) {
            subshells = 0;
            for (std::size_t j = k + 1; j-- > 0 && (j == k || commands[j].after == Separator::pipe);) runsNothing[j] = true;
        }
    }
    // Text the shell works out as it runs (a compound command, a file only
    // it finds) tells no one program: that is settled before what it names is made.
    for (std::size_t k = 0; k < commands.size() && !compound; ++k) {
        const Command& command = commands[k];
        if (runsNothing[k]) continue;
        // A file only the shell finds may be any program, or what one loads.
        for (std::size_t w = command.begin; w < command.end; ++w) compound = compound || words[w].unclearPath;
        const std::size_t at = programAt(words, command);
        compound = compound || (at < command.end && isReserved(words, at));
    }
    if (!compound) {
        if (kind == ShellText::script) reading.start = execLine(words, commands, home, folder);
        if (!reading.start) reading.start = oneCommand(words, commands, home, std::move(folder));
        if (reading.start) return reading;
    }
    // A `function name` header defines its name for the commands from there on.
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const std::size_t at = runsNothing[k] ? commands[k].end : programAt(words, commands[k]);
        if (at + 1 < commands[k].end && isWord(words, at, "function")) functions.define(at + 1, k);
    }
    functions.settle();
    // What it may run, where it doesn't tell its one program: one command
    // past those a reading looks at is enough to show it ran past them.
    for (std::size_t k = 0; k < commands.size() && reading.commands.size() <= commandsLookedAtLimit; ++k) {
        const Command& command = commands[k];
        if (runsNothing[k]) continue;
        std::size_t at = programAt(words, command);
        if (at < command.end && isReserved(words, at)) {
            // A loop's or a case's own words name no program; a condition's or a branch's command does.
            static constexpr std::string_view headers[]{"for", "select", "case", "function"};
            if (std::find(std::begin(headers), std::end(headers), words.text(at)) != std::end(headers)) continue;
            while (at < command.end && isReserved(words, at)) ++at;
            at = programAt(words, at, command.end);
        }
        at = pastExec(words, at, command.end);
        if (at >= command.end || isWord(words, at, "cd") || isWord(words, at, "exit")) continue;
        if (!words[at].known) continue;
        if (functions.calledBy(words.text(at), k)) continue;
        reading.commands.push_back(wordsFrom(words, at, command.end));
    }
    return reading;
}

std::optional<ShellStart> readShellCommand(std::string_view line, const fs::path& home, std::optional<fs::path> folder,
                                           ShellDialect dialect) {
    return readShellText(line, home, std::move(folder), ShellText::line, SIZE_MAX, {}, dialect).start;
}

} // namespace orvo::platform

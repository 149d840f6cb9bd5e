#include "Platform/CommandLine.hpp"

#include "Platform/DesktopEntry.hpp"
#include "Platform/FileIO.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// A word of the line, or a separator between its commands (";", "&&", "||",
// "|", "|&", "&"; a line break is a ";").
struct Word {
    std::string text;
    bool known = true; // false: only the shell knows its text
    bool separator = false;
};

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where a word ends without a blank: at a separator or a redirection.
bool endsWord(char c) { return c == '\0' || std::strchr(" \t\n;&|<>()", c) != nullptr; }

// A variable setting before a command, or after `export`: NAME=value.
bool isAssignment(const Word& word) {
    const std::size_t equals = word.text.find('=');
    if (word.separator || equals == std::string::npos || equals == 0 || !isNameStart(word.text.front())) return false;
    return std::all_of(word.text.begin(), word.text.begin() + static_cast<std::ptrdiff_t>(equals), isNameChar);
}

// The line's words and separators as the shell splits them, quotes removed;
// absent where the shell would run something to work the line out (a command
// substitution, a subshell, a here-document) or the line is unfinished. A
// redirection and its file are left out: they start nothing.
std::optional<std::vector<Word>> splitLine(std::string_view line, const std::string& home) {
    std::vector<Word> words;
    Word word;
    bool inWord = false;
    bool redirected = false; // the next word is a redirection's file
    auto finish = [&] {
        if (inWord && !std::exchange(redirected, false)) words.push_back(std::move(word));
        word = {};
        inWord = false;
    };
    auto separator = [&](std::string text) {
        finish();
        if (redirected) return false;
        words.push_back({std::move(text), true, true});
        return true;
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
            if (name == "HOME") word.text += home;
            else word.known = false;
            at = close;
        } else if (isNameStart(next)) {
            std::size_t end = at + 1;
            while (end < line.size() && isNameChar(line[end])) ++end;
            if (line.substr(at + 1, end - at - 1) == "HOME") word.text += home;
            else word.known = false;
            at = end - 1;
        } else if (next != '\0' && (std::isdigit(static_cast<unsigned char>(next)) || std::strchr("@*#?-$!", next))) {
            word.known = false;
            ++at;
        } else {
            word.text += '$';
        }
        return true;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        switch (c) {
        case ' ':
        case '\t':
            finish();
            break;
        case '\n':
        case ';':
            if (!separator(";")) return std::nullopt;
            break;
        case '|':
            if (!separator(next == '|' ? "||" : next == '&' ? "|&" : "|")) return std::nullopt;
            if (next == '|' || next == '&') ++i;
            break;
        case '&':
            if (next != '>') {
                if (!separator(next == '&' ? "&&" : "&")) return std::nullopt;
                if (next == '&') ++i;
                break;
            }
            [[fallthrough]]; // "&>": both streams to a file
        case '<':
        case '>':
            if ((c == '<' && next == '<') || next == '(') return std::nullopt;
            // A number just before names the stream ("2>").
            if (inWord && word.known && !word.text.empty() &&
                std::all_of(word.text.begin(), word.text.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); })) {
                word = {};
                inWord = false;
            }
            finish();
            if (redirected) return std::nullopt;
            while (i + 1 < line.size() && std::strchr("<>&|", line[i + 1])) ++i;
            redirected = true;
            break;
        case '(':
        case ')':
        case '`':
            return std::nullopt;
        case '\'': {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            // A quoted "~" is no home: a folder of that name the shell looks for.
            if (!inWord && next == '~') word.known = false;
            word.text.append(line.substr(i + 1, close - i - 1));
            inWord = true;
            i = close;
            break;
        }
        case '"': {
            if (!inWord && next == '~') word.known = false;
            inWord = true;
            std::size_t at = i + 1;
            for (; at < line.size() && line[at] != '"'; ++at) {
                const char q = line[at];
                if (q == '\\' && at + 1 < line.size() && std::strchr("$`\"\\\n", line[at + 1])) {
                    if (line[at + 1] != '\n') word.text += line[at + 1];
                    ++at;
                } else if (q == '$') {
                    if (!expand(at)) return std::nullopt;
                } else if (q == '`') {
                    return std::nullopt;
                } else {
                    word.text += q;
                }
            }
            if (at >= line.size()) return std::nullopt;
            i = at;
            break;
        }
        case '\\':
            if (next == '\0') return std::nullopt;
            if (next != '\n') {
                word.text += next;
                inWord = true;
            }
            ++i;
            break;
        case '$':
            if (!expand(i)) return std::nullopt;
            break;
        case '~':
            // "~" and "~/…" are the home; "~user" is only the shell's to know.
            if (!inWord && !endsWord(next) && next != '/') word.known = false;
            else if (!inWord) word.text += home;
            else word.text += c;
            inWord = true;
            break;
        case '#':
            if (inWord) {
                word.text += c;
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
            word.text += c;
            inWord = true;
            break;
        default:
            word.text += c;
            inWord = true;
        }
    }
    finish();
    if (redirected) return std::nullopt;
    return words;
}

// One command of a shell's text: its words, and the separators before and after it.
struct Command {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string before;
    std::string after;
};

std::vector<Command> commandsOf(const std::vector<Word>& words) {
    std::vector<Command> commands;
    std::string before;
    for (std::size_t i = 0; i < words.size();) {
        Command command{i, i, before, {}};
        while (i < words.size() && !words[i].separator) ++i;
        command.end = i;
        if (i < words.size()) command.after = words[i++].text;
        before = command.after;
        commands.push_back(std::move(command));
    }
    return commands;
}

bool isWord(const Word& word, std::string_view text) { return word.known && word.text == text; }

// The next command runs once this one has (or when it succeeded).
bool runsOn(const Command& command) { return command.after == ";" || command.after == "&&"; }

// The shell's own words that open or close a compound command: what runs
// inside one is the shell's to choose.
bool isReserved(const Word& word) {
    static constexpr std::string_view reserved[]{"if",  "then", "else", "elif",  "fi", "case", "esac",     "for",
                                                 "select", "while", "until", "do", "done", "{", "}", "!", "function"};
    return word.known && std::find(std::begin(reserved), std::end(reserved), word.text) != std::end(reserved);
}

// Where a command's program word stands, past its variable settings; `end`
// where it starts none (settings alone, or the shell's own settings).
std::size_t programAt(const std::vector<Word>& words, const Command& command) {
    std::size_t at = command.begin;
    while (at < command.end && isAssignment(words[at])) ++at;
    if (at < command.end && words[at].known) {
        static constexpr std::string_view settings[]{"export", "readonly", "set", "unset", "umask", ":"};
        if (std::find(std::begin(settings), std::end(settings), words[at].text) != std::end(settings)) return command.end;
    }
    return at;
}

// Past `exec` and its options at `at`: the program's word, `end` for an
// `exec` with redirections alone; `at` itself for another command.
std::size_t pastExec(const std::vector<Word>& words, std::size_t at, std::size_t end) {
    if (at >= end || !isWord(words[at], "exec")) return at;
    std::size_t program = at + 1;
    while (program < end && words[program].text.starts_with("-")) {
        const std::string& option = words[program].text;
        program += option == "-a" ? 2 : 1; // the name it gives the program
        if (option == "--") break;
    }
    return std::min(program, end);
}

// A `cd` at `at` moves `folder`; false where the text doesn't tell where to.
bool changeFolder(const std::vector<Word>& words, std::size_t at, std::size_t end, const fs::path& home,
                  std::optional<fs::path>& folder) {
    std::size_t to = at + 1;
    while (to < end && (words[to].text == "-L" || words[to].text == "-P")) ++to;
    if (to < end && words[to].text == "--") ++to;
    if (to == end) {
        folder = home;
        return true;
    }
    const Word& target = words[to];
    if (to + 1 < end || !target.known || target.text.empty() || target.text == "-") return false;
    if (target.text.front() == '/') folder = fs::path(target.text).lexically_normal();
    else if (folder) folder = (*folder / target.text).lexically_normal();
    else return false; // below a folder the text doesn't name
    return true;
}

ShellStart startOf(const std::vector<Word>& words, std::size_t program, std::size_t end, std::optional<fs::path> folder,
                   std::optional<std::string> searchPath) {
    ShellStart start;
    for (std::size_t w = program; w < end; ++w) start.words.push_back(words[w].known ? words[w].text : std::string());
    start.folder = std::move(folder);
    start.searchPath = std::move(searchPath);
    return start;
}

// A PATH setting among a command's settings, or `export`'s: the program a
// name starts is then found along another search path.
void notePath(const std::vector<Word>& words, const Command& command, std::optional<std::string>& path) {
    auto note = [&](const Word& word) {
        // A part only the shell knows stands as an empty entry, a folder the text doesn't name.
        if (isAssignment(word) && word.text.starts_with("PATH=")) path = word.text.substr(5) + (word.known ? "" : ":");
    };
    std::size_t at = command.begin;
    for (; at < command.end && isAssignment(words[at]); ++at) note(words[at]);
    if (at < command.end && (isWord(words[at], "export") || isWord(words[at], "readonly")))
        for (++at; at < command.end; ++at) note(words[at]);
}

// The text's one command, past the `cd`s and settings before it.
std::optional<ShellStart> oneCommand(const std::vector<Word>& words, const std::vector<Command>& commands,
                                     const fs::path& home, std::optional<fs::path> folder) {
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
        if (isWord(words[at], "cd")) {
            if (!runsOn(command) || !changeFolder(words, at, command.end, home, folder)) return std::nullopt;
            continue;
        }
        const std::size_t program = pastExec(words, at, command.end);
        if (program >= command.end) return std::nullopt; // redirections of the shell's own
        if (!words[program].known) return std::nullopt;
        // The program's command is the text's last: another after it, or
        // beside it in a pipe, is a program too, and which one is the app the
        // text doesn't say.
        if (k + 1 < commands.size() || !(command.after.empty() || command.after == ";" || command.after == "&"))
            return std::nullopt;
        return startOf(words, program, command.end, std::move(folder), std::move(searchPath));
    }
    return std::nullopt;
}

// A script's one top-level `exec` line, which ends the script, where nothing
// but settings and `cd`s comes before it: a program run before it (a folder
// made, a helper started in the background) is one more the script runs, and
// which one is its own the text doesn't say.
std::optional<ShellStart> execLine(const std::vector<Word>& words, const std::vector<Command>& commands,
                                   const fs::path& home, std::optional<fs::path> folder) {
    std::optional<ShellStart> found;
    bool folderKnown = true;
    std::optional<std::string> searchPath;
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const Command& command = commands[k];
        if (!found) notePath(words, command, searchPath);
        const std::size_t at = programAt(words, command);
        if (at == command.end || (found && !isWord(words[at], "exec"))) continue;
        if (!words[at].known) return std::nullopt;
        if (isWord(words[at], "cd")) {
            // "cd /opt/x || exit 1" leaves the script in the folder, or ends it.
            const bool orExit = command.after == "||" && k + 1 < commands.size() &&
                                commands[k + 1].begin < commands[k + 1].end &&
                                isWord(words[commands[k + 1].begin], "exit");
            const bool always = command.before.empty() || command.before == ";" || command.before == "&";
            if (!always || !(runsOn(command) || command.after.empty() || orExit) ||
                !changeFolder(words, at, command.end, home, folder))
                folderKnown = false;
            continue;
        }
        if (isWord(words[at], "exit")) continue;
        if (!isWord(words[at], "exec")) return std::nullopt;
        const std::size_t program = pastExec(words, at, command.end);
        if (program >= command.end) continue;
        const bool alone = (command.before.empty() || command.before == ";" || command.before == "&") &&
                           (command.after.empty() || command.after == ";");
        if (found || !alone || !words[program].known) return std::nullopt;
        const std::string& name = words[program].text;
        if (!folderKnown && !name.starts_with("/") && name.find('/') != std::string::npos) return std::nullopt;
        found = startOf(words, program, command.end, folderKnown ? folder : std::nullopt, searchPath);
    }
    return found;
}

} // namespace

ShellReading readShellText(std::string_view text, const fs::path& home, std::optional<fs::path> folder, ShellText kind) {
    ShellReading reading;
    const auto split = splitLine(text, home.native());
    if (!split) return reading;
    const std::vector<Word>& words = *split;
    const std::vector<Command> commands = commandsOf(words);
    bool compound = false;
    for (const auto& command : commands) {
        std::size_t at = programAt(words, command);
        if (at < command.end && isReserved(words[at])) {
            compound = true;
            // A loop's or a case's own words name no program; a condition's or a branch's command does.
            static constexpr std::string_view headers[]{"for", "select", "case", "function"};
            if (std::find(std::begin(headers), std::end(headers), words[at].text) != std::end(headers)) continue;
            while (at < command.end && isReserved(words[at])) ++at;
            Command rest = command;
            rest.begin = at;
            at = programAt(words, rest);
        }
        at = pastExec(words, at, command.end);
        if (at >= command.end || isWord(words[at], "cd") || isWord(words[at], "exit")) continue;
        if (!words[at].known) continue;
        std::vector<std::string> named;
        for (std::size_t w = at; w < command.end; ++w) named.push_back(words[w].known ? words[w].text : std::string());
        reading.commands.push_back(std::move(named));
    }
    if (compound) return reading;
    if (kind == ShellText::script) reading.start = execLine(words, commands, home, folder);
    if (!reading.start) reading.start = oneCommand(words, commands, home, std::move(folder));
    return reading;
}

std::optional<ShellStart> readShellCommand(std::string_view line, const fs::path& home, std::optional<fs::path> folder) {
    return readShellText(line, home, std::move(folder), ShellText::line).start;
}

namespace {

using Words = std::vector<std::string>;

std::string lowered(std::string_view text) {
    std::string result(text);
    for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string baseName(std::string_view program) {
    const std::size_t slash = program.rfind('/');
    return lowered(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

// A program's name without a version ("bash5.2" is bash).
std::string unversioned(std::string_view program) {
    std::string name = baseName(program);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
        name.pop_back();
    return name;
}

// Where a shell's command line (-c) or script stands past the shell's
// options (-c among them, alone or in a cluster: "-lc"); past the end of the
// words when it is given neither.
struct ShellArguments {
    bool commandLine = false;
    std::size_t at = 0;
};
ShellArguments shellArguments(const Words& words, std::size_t at) {
    ShellArguments found;
    std::size_t i = at + 1;
    while (i < words.size()) {
        const std::string& word = words[i];
        if (word == "--" || word == "-") {
            ++i;
            break;
        }
        if (word.size() < 2 || (word.front() != '-' && word.front() != '+')) break;
        ++i;
        if (word.starts_with("--")) {
            if (word == "--rcfile" || word == "--init-file") ++i;
            continue;
        }
        for (const char option : std::string_view(word).substr(1)) {
            if (option == 'c' && word.front() == '-') found.commandLine = true;
            if (option == 'o' || option == 'O') ++i; // the option's name follows
        }
    }
    found.at = i;
    return found;
}

// The words of `env -S`'s one word, split as env splits them: blanks part
// them, quotes and backslashes keep them whole, "#" begins a comment, and
// only ${HOME} is known of the variables. Absent where env would need more.
std::optional<Words> splitEnvString(std::string_view text, const fs::path& home) {
    Words words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        auto variable = [&]() {
            if (text.substr(i).starts_with("${HOME}")) {
                word += home.native();
                i += 6;
                inWord = true;
                return true;
            }
            return false;
        };
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else if (c == '#' && !inWord) {
            break;
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, close - i - 1));
            inWord = true;
            i = close;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    const char next = text[++i];
                    if (next == 'c') return std::nullopt;
                    word += next == '_' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next;
                } else if (text[i] == '$') {
                    if (!variable()) return std::nullopt;
                } else {
                    word += text[i];
                }
            }
            if (i >= text.size()) return std::nullopt;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            const char next = text[++i];
            if (next == 'c') break; // the rest is left out
            if (next == '_') {
                if (inWord) words.push_back(std::exchange(word, {}));
                inWord = false;
                continue;
            }
            word += next == 't' ? '\t' : next == 'n' ? '\n' : next;
            inWord = true;
        } else if (c == '$') {
            if (!variable()) return std::nullopt;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

bool isUnder(const fs::path& path, const fs::path& folder) {
    const std::string inner = path.lexically_normal().native();
    std::string outer = folder.lexically_normal().native();
    if (!outer.ends_with('/')) outer += '/';
    return inner.starts_with(outer);
}

// The file a word names by its path: full, from the home ("~/…"), or from
// the folder the line changed to.
std::optional<fs::path> pathOf(const std::string& word, const fs::path& home, const std::optional<fs::path>& folder) {
    if (word.starts_with("/")) return fs::path(word).lexically_normal();
    if (word.starts_with("~/")) return (home / word.substr(2)).lexically_normal();
    if (folder && !word.empty()) return (*folder / word).lexically_normal();
    return std::nullopt;
}

// A script's "#!" line names a POSIX shell (past "env" and its options).
bool runByShell(std::string_view text) {
    if (!text.starts_with("#!")) return false;
    std::string_view line = text.substr(2, text.find('\n') - 2);
    Words words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.emplace_back(line.substr(start, end - start));
        at = end;
    }
    std::size_t program = 0;
    if (!words.empty() && baseName(words[0]) == "env")
        for (program = 1; program < words.size() && (words[program].starts_with("-") ||
                                                     words[program].find('=') != std::string::npos);)
            ++program;
    return program < words.size() && isPosixShell(words[program]);
}

// A word's options, as a program of the usual kind reads them: "-abc" is a
// cluster, whose option that takes a value takes the rest of the word or the
// next one; "--name=value" or "--name value"; "--" ends them. Lists of
// option letters are plain text, of long options " --a --b " with blanks
// around each.
bool listed(std::string_view list, std::string_view option) {
    if (option.size() == 1) return list.find(option) != std::string_view::npos && !list.starts_with(" ");
    for (std::size_t at = list.find(option); at != std::string_view::npos; at = list.find(option, at + 1))
        if (at > 0 && list[at - 1] == ' ' && at + option.size() < list.size() && list[at + option.size()] == ' ')
            return true;
    return false;
}

// A program that starts the command it is given and is no part of it: the
// options that take a value, those that leave it no command to start, those
// whose value is a command line for a shell, and the words of its own that
// stand between its options and the command (a duration, a lock file, a CPU mask).
struct RunnerOptions {
    std::string_view valued = {};
    std::string_view longValued = {};
    std::string_view alone = {};
    std::string_view longAlone = {};
    std::string_view line = {};
    std::string_view longLine = {};
    int ownWords = 0;
    bool priority = false;  // a priority before the command, where one is given (chrt)
    bool lineAfter = false; // "-c line" after its own words (flock file -c line)
    bool quietOwn = false;  // its own words name a file it doesn't run (flock's lock)
};

const RunnerOptions* runnerOptions(std::string_view name) {
    static const std::map<std::string_view, RunnerOptions, std::less<>> runners{
        {"nohup", {}},
        {"setsid", {}},
        {"nice", {.valued = "n", .longValued = " --adjustment "}},
        {"ionice",
         {.valued = "cnpPu", .longValued = " --class --classdata --pid --pgid --uid ", .alone = "pPu",
          .longAlone = " --pid --pgid --uid "}},
        {"timeout", {.valued = "sk", .longValued = " --signal --kill-after ", .ownWords = 1}},
        {"stdbuf", {.valued = "ioe", .longValued = " --input --output --error "}},
        {"chrt",
         {.valued = "TPD", .longValued = " --sched-runtime --sched-period --sched-deadline ", .alone = "pm",
          .longAlone = " --pid --max ", .priority = true}},
        {"taskset", {.alone = "p", .longAlone = " --pid ", .ownWords = 1}},
        {"dbus-launch", {}},
        {"dbus-run-session", {}},
        {"systemd-run",
         {.valued = "puEHM",
          .longValued = " --unit --property --description --slice --uid --gid --nice --setenv --working-directory "
                        "--host --machine --on-active --on-boot --on-startup --on-unit-active --on-unit-inactive "
                        "--on-calendar --timer-property --path-property --socket-property --service-type "}},
        {"systemd-cat",
         {.valued = "tp", .longValued = " --identifier --priority --stderr-priority --level-prefix --namespace "}},
        {"flock",
         {.valued = "Ew", .longValued = " --conflict-exit-code --timeout ", .line = "c", .longLine = " --command ",
          .ownWords = 1, .lineAfter = true, .quietOwn = true}},
        {"xvfb-run",
         {.valued = "efnpsw",
          .longValued = " --error-file --auth-file --server-num --xauth-protocol --server-args --wait "}},
        // The shell's words that run the command after them, as /usr/bin/time does.
        {"time", {.valued = "fo", .longValued = " --format --output "}},
        {"command", {.alone = "vV"}},
        {"builtin", {}},
        {"exec", {.valued = "a"}},
    };
    const auto found = runners.find(name);
    return found == runners.end() ? nullptr : &found->second;
}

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

std::optional<Runner> runnerAt(const std::vector<std::string>& words, std::size_t at) {
    const std::string name = baseName(words[at]);
    const RunnerOptions* options = runnerOptions(name);
    if (!options) return std::nullopt;
    Runner runner;
    auto alone = [&] {
        runner.gives = name == "command" ? Runner::Gives::nothing : Runner::Gives::itself;
        return runner;
    };
    std::optional<std::string> line;
    std::size_t i = at + 1;
    while (i < words.size()) {
        const std::string& word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word.front() != '-') break;
        ++i;
        if (word.starts_with("--")) {
            const std::size_t equals = word.find('=');
            const std::string option = word.substr(0, equals);
            if (listed(options->longAlone, option)) return alone();
            const bool takes = listed(options->longValued, option) || listed(options->longLine, option);
            std::string value;
            if (equals != std::string::npos) value = word.substr(equals + 1);
            else if (takes && i < words.size()) value = words[i++];
            if (listed(options->longLine, option)) line = value;
            continue;
        }
        for (std::size_t c = 1; c < word.size(); ++c) {
            const std::string_view option(word.data() + c, 1);
            if (std::isdigit(static_cast<unsigned char>(word[c]))) continue; // nice -10
            if (listed(options->alone, option)) return alone();
            if (!listed(options->valued, option) && !listed(options->line, option)) continue;
            std::string value = word.substr(c + 1);
            if (value.empty() && i < words.size()) value = words[i++];
            if (listed(options->line, option)) line = value;
            break;
        }
    }
    if (options->priority && i < words.size() && !words[i].empty() &&
        std::all_of(words[i].begin(), words[i].end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        ++i;
    for (int own = 0; own < options->ownWords && i < words.size() && !line; ++own, ++i)
        if (options->quietOwn) runner.quiet.push_back(words[i]);
    if (options->lineAfter && !line && i + 1 < words.size() && (words[i] == "-c" || words[i] == "--command")) line = words[i + 1];
    if (line) {
        runner.gives = Runner::Gives::line;
        runner.line = std::move(*line);
        return runner;
    }
    if (i >= words.size()) return alone();
    runner.at = i;
    return runner;
}

// An interpreter's options: those given a value, those whose value is code
// to run (or that run code from elsewhere: a module, the standard input),
// and whether the script is still read after inline code (lua -e … script).
struct InterpreterOptions {
    std::string_view valued = {};
    std::string_view longValued = {};
    std::string_view code = {};
    std::string_view longCode = {};
    std::string_view module = {}; // a module it finds itself: the rest are its arguments
    std::string_view script = {}; // an option whose value is the script (php -f)
    bool scriptAfterCode = false;
};

const InterpreterOptions* interpreterOptions(std::string_view name) {
    static const InterpreterOptions python{.valued = "WXQ", .longValued = " --check-hash-based-pycs ", .code = "c",
                                           .module = "m"};
    static const InterpreterOptions shell{.valued = "C", .longValued = " --init-command ", .code = "c", .longCode = " --command "};
    static const std::map<std::string_view, InterpreterOptions, std::less<>> interpreters{
        {"python", python},
        {"pypy", python},
        {"perl", {.valued = "IMm", .code = "eE"}},
        {"ruby", {.valued = "IrCE", .code = "e"}},
        {"node",
         {.valued = "rC", .longValued = " --require --import --loader --experimental-loader --conditions --title ",
          .code = "ep", .longCode = " --eval --print "}},
        {"nodejs",
         {.valued = "rC", .longValued = " --require --import --loader --experimental-loader --conditions --title ",
          .code = "ep", .longCode = " --eval --print "}},
        {"php", {.valued = "dcz", .code = "rBRE", .script = "fF"}},
        {"lua", {.valued = "l", .code = "e", .scriptAfterCode = true}},
        {"luajit", {.valued = "lj", .code = "e", .module = "b", .scriptAfterCode = true}},
        {"rscript", {.code = "e"}},
        {"gjs", {.valued = "I", .code = "c", .longCode = " --command "}},
        {"tclsh", {}},
        {"wish", {}},
        {"mono", {}},
        {"wine", {}},
        {"csh", shell},
        {"tcsh", shell},
        {"fish", shell},
    };
    const auto found = interpreters.find(name);
    return found == interpreters.end() ? nullptr : &found->second;
}

// What an interpreter at `at` runs: the word of its script, or inline code
// (or a module) in place of one; neither for one given only options or the
// files the desktop hands it ("%f").
struct Interpreted {
    std::optional<std::size_t> script;
    bool code = false;
};

// java names its options with one "-": -jar is its script, -m a module, a
// class name no file.
Interpreted javaRuns(const std::vector<std::string>& words, std::size_t at) {
    static constexpr std::string_view valued =
        " -cp -classpath --class-path -p --module-path --add-modules --add-opens --add-exports --add-reads "
        "--upgrade-module-path --limit-modules --patch-module ";
    Interpreted runs;
    for (std::size_t i = at + 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-jar") {
            if (i + 1 < words.size()) runs.script = i + 1;
            return runs;
        }
        if (word == "-m" || word == "--module" || word.starts_with("--module=")) {
            runs.code = true;
            return runs;
        }
        if (listed(valued, word)) {
            ++i;
            continue;
        }
        if (!word.starts_with("-")) { // a class it finds on its class path: no file
            runs.code = true;
            return runs;
        }
    }
    return runs;
}

Interpreted interpreterRuns(const std::vector<std::string>& words, std::size_t at) {
    Interpreted runs;
    const std::string name = unversioned(words[at]);
    if (name == "java") return javaRuns(words, at);
    const InterpreterOptions* options = interpreterOptions(name);
    if (!options) return runs;
    std::size_t i = at + 1;
    while (i < words.size()) {
        const std::string& word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word == "-") { // the code comes on its standard input
            runs.code = true;
            return runs;
        }
        if (word.size() < 2 || word.front() != '-') break;
        ++i;
        if (word.starts_with("--")) {
            const std::size_t equals = word.find('=');
            const std::string option = word.substr(0, equals);
            const bool code = listed(options->longCode, option);
            if (equals == std::string::npos && (code || listed(options->longValued, option))) ++i;
            if (code) {
                runs.code = true;
                if (!options->scriptAfterCode) return runs;
            }
            continue;
        }
        for (std::size_t c = 1; c < word.size(); ++c) {
            const std::string_view option(word.data() + c, 1);
            const bool code = listed(options->code, option), module = listed(options->module, option),
                       script = listed(options->script, option);
            if (!code && !module && !script && !listed(options->valued, option)) continue;
            const bool attached = c + 1 < word.size();
            if (script) {
                if (attached) return runs; // a script named in the same word: left as it is
                if (i < words.size()) runs.script = i;
                return runs;
            }
            if (!attached) ++i;
            if (module || (code && !options->scriptAfterCode)) {
                runs.code = true;
                return runs;
            }
            if (code) runs.code = true;
            break;
        }
    }
    const bool fieldCode = i < words.size() && words[i].size() == 2 && words[i].front() == '%';
    if (i < words.size() && !fieldCode) runs.script = i;
    return runs;
}

// What one reading of a line may still do, shared by every reader it starts
// (one for each command of a script that doesn't tell, and so on): it reads
// each script once, and no more scripts and commands than the limits. Past
// them, or once it is asked to stop, the line doesn't tell.
struct Budget {
    std::stop_token stop;
    ReadingWork work;
    std::set<fs::path> read;
    bool spent = false;

    bool lookAt() {
        if (spent || stop.stop_requested() || work.commandsLookedAt >= commandsLookedAtLimit) {
            spent = true;
            return false;
        }
        ++work.commandsLookedAt;
        return true;
    }
    // False for a script read before in this reading (scripts handing on in
    // a loop, or one calling itself), and past the limit.
    bool readScript(const fs::path& script) {
        if (read.contains(script)) return false;
        if (spent || stop.stop_requested() || work.scriptsRead >= scriptsReadLimit) {
            spent = true;
            return false;
        }
        read.insert(script);
        ++work.scriptsRead;
        return true;
    }
};

class Reader {
public:
    Reader(const fs::path& home, Budget& budget) : home_(home), budget_(budget) {}

    std::optional<CommandStart> read(Words words) {
        if (!budget_.lookAt()) return untold();
        for (const auto& word : words) notePath(word);
        std::optional<CommandStart> start = steps(std::move(words));
        if (start) {
            std::erase_if(start->paths, [&](const std::string& path) {
                return std::find(quiet_.begin(), quiet_.end(), path) != quiet_.end();
            });
        }
        return start;
    }

private:
    std::optional<CommandStart> steps(Words words) {
        std::size_t at = 0;
        // Scripts may hand on to each other, even in a loop: a bounded number of steps tells or doesn't.
        bool settled = false;
        for (int step = 0; step < 24 && !settled; ++step) {
            if (at >= words.size()) return std::nullopt;
            const std::string name = baseName(words[at]);
            std::optional<std::size_t> next;
            if (name == "env") {
                next = pastEnv(words, at);
            } else if (name == "pkexec") {
                next = pastOptions(words, at + 1, {"--user", "-u"});
            } else if (name == "flatpak") {
                if (at + 1 < words.size() && words[at + 1] == "run") return flatpak(words, at);
            } else if (name == "eval") {
                // Its words, joined, are a command line of the shell's.
                std::string line;
                for (std::size_t w = at + 1; w < words.size(); ++w) line += (w > at + 1 ? " " : "") + words[w];
                if (!shellText(line, ShellText::line, words)) return untold();
                next = 0;
            } else if (name == "." || name == "source") {
                // A script the shell reads itself, whatever its "#!" line; one
                // that isn't there is what the line runs.
                if (at + 1 >= words.size()) return std::nullopt;
                auto script = pathOf(words[at + 1], home_, start_.folder);
                if (script && fs::exists(*script)) {
                    start_.scripts.push_back(*script);
                    if (!scriptText(*script, words)) return untold();
                    next = 0;
                } else {
                    next = at + 1;
                }
            } else if (auto runner = runnerAt(words, at)) {
                quiet_.insert(quiet_.end(), runner->quiet.begin(), runner->quiet.end());
                switch (runner->gives) {
                case Runner::Gives::command: next = runner->at; break;
                case Runner::Gives::line:
                    if (!shellText(runner->line, ShellText::line, words)) return untold();
                    next = 0;
                    break;
                case Runner::Gives::itself: break;
                case Runner::Gives::nothing: return std::nullopt;
                }
            } else if (isTerminal(name)) {
                next = terminalCommand(words, at);
            } else if (isPosixShell(name)) {
                const ShellArguments given = shellArguments(words, at);
                if (given.commandLine) {
                    if (given.at >= words.size()) return std::nullopt;
                    start_.throughShell = true;
                    if (!shellText(words[given.at], ShellText::line, words)) return untold();
                    next = 0;
                } else if (given.at < words.size()) {
                    auto script = pathOf(words[given.at], home_, start_.folder);
                    // A script that isn't there, or named as only the shell
                    // finds it, is what the shell is given: the program stays the shell.
                    if (script && fs::exists(*script)) {
                        start_.scripts.push_back(*script);
                        if (!scriptText(*script, words)) return untold();
                        next = 0;
                    } else if (script) {
                        start_.scripts.push_back(*script);
                    }
                }
            } else if (auto script = directScript(words[at])) {
                // A script run by itself whose text doesn't tell its one
                // program is the program it runs: the line tells that much.
                ShellReading reading = readShellText(script->second, home_, start_.folder, ShellText::script);
                if (reading.start) {
                    for (const auto& command : reading.commands)
                        for (const auto& word : command) notePath(word);
                    start_.scripts.push_back(script->first);
                    start_.throughShell = true;
                    if (reading.start->searchPath) searchPath_ = std::move(reading.start->searchPath);
                    start_.folder = std::move(reading.start->folder);
                    words = std::move(reading.start->words);
                    next = 0;
                }
            }
            settled = !next;
            if (settled) break;
            if (!told_) return untold();
            at = *next;
        }
        if (!settled) return untold();
        if (at >= words.size()) return std::nullopt;
        start_.program = words[at];
        start_.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
        std::string& program = start_.program;
        if (program.starts_with("~/"))
            program = (home_ / program.substr(2)).native();
        else if (start_.folder && !program.starts_with("/") && program.find('/') != std::string::npos)
            program = (*start_.folder / program).lexically_normal().native();
        const Interpreted runs = interpreterRuns(words, at);
        start_.inlineCode = runs.code;
        if (runs.script) start_.script = scriptPath(words[*runs.script]);
        if (searchPath_) return searched();
        return std::move(start_);
    }

    // A script's word as a path: "~/…", or from the folder the line changed to.
    std::string scriptPath(const std::string& word) const {
        if (word.starts_with("~/")) return (home_ / word.substr(2)).native();
        if (start_.folder && !word.empty() && !word.starts_with("/")) return (*start_.folder / word).lexically_normal().native();
        return word;
    }

    void notePath(std::string word) {
        if (word.starts_with("~/")) word = (home_ / word.substr(2)).native();
        if (word.starts_with("/") && seenPaths_.insert(word).second) start_.paths.push_back(std::move(word));
    }

    // The line set the search path its program's name is found along: which
    // file that is, the line doesn't tell. It names the first file of that
    // name along the folders it sets, else every one it may be; where a
    // folder is only the shell's to know, that may hold it, the name alone.
    std::optional<CommandStart> searched() {
        const std::string program = std::move(start_.program);
        std::vector<std::string> candidates;
        std::optional<std::string> found;
        bool unknownFolder = false;
        if (program.find('/') != std::string::npos) {
            found = program;
        } else {
            std::string_view rest = *searchPath_;
            while (!found) {
                const std::size_t colon = rest.find(':');
                const std::string_view folder = rest.substr(0, colon);
                if (!folder.starts_with("/")) {
                    unknownFolder = true;
                } else {
                    const std::string candidate = (fs::path(folder) / program).native();
                    std::error_code error;
                    if (fs::is_regular_file(candidate, error)) found = candidate;
                    candidates.push_back(candidate);
                }
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
        if (found) candidates = {*found};
        else if (unknownFolder) candidates = {program};
        for (auto& candidate : candidates)
            if (std::find(start_.named.begin(), start_.named.end(), candidate) == start_.named.end())
                start_.named.push_back(std::move(candidate));
        return untold();
    }

    // Past a runner's options at `from`; `taking` are those given a value in the next word.
    static std::size_t pastOptions(const Words& words, std::size_t from, std::initializer_list<std::string_view> taking) {
        while (from < words.size()) {
            const std::string& word = words[from];
            if (word == "--") return from + 1;
            if (std::find(taking.begin(), taking.end(), word) != taking.end())
                from += 2;
            else if (word.starts_with("-"))
                ++from;
            else
                break;
        }
        return from;
    }

    // Past env's options and settings; -S's word is split in place, as env does.
    std::optional<std::size_t> pastEnv(Words& words, std::size_t at) {
        std::size_t i = at + 1;
        while (i < words.size()) {
            const std::string word = words[i];
            if (word == "--") {
                // The end of its options, not of its settings.
                for (++i; i < words.size() && isSetting(words[i]); ++i)
                    if (words[i].starts_with("PATH=")) searchPath_ = words[i].substr(5);
                return i;
            }
            if (word == "-") { // the same as -i
                ++i;
                continue;
            }
            std::optional<std::string> split; // -S's word
            std::size_t taken = 1;            // the words the option takes
            if (word.starts_with("--")) {
                const std::size_t equals = word.find('=');
                const std::string option = word.substr(0, equals);
                const bool attached = equals != std::string::npos;
                const bool takesValue = option == "--unset" || option == "--chdir" || option == "--split-string";
                if (takesValue && !attached) {
                    if (i + 1 >= words.size()) return std::nullopt;
                    taken = 2;
                }
                const std::string value = attached ? word.substr(equals + 1) : takesValue ? words[i + 1] : std::string();
                if (option == "--split-string") split = value;
                if (option == "--chdir") changeFolder(value);
            } else if (word.starts_with("-") && word.size() > 1) {
                for (std::size_t c = 1; c < word.size(); ++c) {
                    const char option = word[c];
                    if (option != 'u' && option != 'C' && option != 'S') continue;
                    std::string value = word.substr(c + 1);
                    if (value.empty()) {
                        if (i + 1 >= words.size()) return std::nullopt;
                        value = words[i + 1];
                        taken = 2;
                    }
                    if (option == 'S') split = value;
                    if (option == 'C') changeFolder(value);
                    break;
                }
            } else if (word.find('=') == std::string::npos) {
                return i;
            } else if (word.starts_with("PATH=")) {
                searchPath_ = word.substr(5);
            }
            if (split) {
                auto parts = splitEnvString(*split, home_);
                if (!parts) {
                    told_ = false;
                    return i;
                }
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                            words.begin() + static_cast<std::ptrdiff_t>(i + taken));
                words.insert(words.begin() + static_cast<std::ptrdiff_t>(i), parts->begin(), parts->end());
                continue;
            }
            i += taken;
        }
        return i;
    }

    // NAME=value, as env reads it: any name that holds no "=".
    static bool isSetting(const std::string& word) {
        const std::size_t equals = word.find('=');
        return equals != std::string::npos && equals > 0;
    }

    void changeFolder(const std::string& folder) {
        if (folder.starts_with("/")) start_.folder = fs::path(folder).lexically_normal();
        else if (start_.folder) start_.folder = (*start_.folder / folder).lexically_normal();
    }

    std::optional<CommandStart> flatpak(const Words& words, std::size_t at) {
        const std::size_t ref = pastOptions(
            words, at + 2,
            {"--arch", "--branch", "--command", "--cwd", "--runtime", "--runtime-version", "--commit", "--runtime-commit",
             "--app-path", "--usr-path", "--env", "--filesystem", "--socket", "--device", "--share", "--unshare",
             "--talk-name", "--own-name", "--system-talk-name", "--system-own-name", "--persist", "--add-policy",
             "--remove-policy", "--parent-pid", "--instance-id-fd"});
        if (ref >= words.size()) return std::nullopt;
        // A ref names the app first: "org.example.App//stable", "org.example.App/x86_64/stable".
        start_.flatpakApp = words[ref].substr(0, words[ref].find('/'));
        return std::move(start_);
    }

    // Where a terminal's command begins; absent for a terminal given none,
    // which is the program itself.
    static std::optional<std::size_t> terminalCommand(Words& words, std::size_t at) {
        std::optional<std::size_t> command;
        for (std::size_t i = at + 1; i < words.size() && !command; ++i) {
            const std::string& word = words[i];
            if (word == "-e" || word == "-x" || word == "--" || word == "--command" || word == "--execute") {
                command = i + 1;
            } else if (word.starts_with("--command=") || word.starts_with("--execute=")) {
                words[i] = word.substr(word.find('=') + 1);
                command = i;
            }
        }
        if (!command) return std::nullopt;
        // A command given as one line (-e "htop -d 5"), as a shell splits it.
        std::error_code error;
        if (*command + 1 == words.size() && words[*command].find(' ') != std::string::npos &&
            !fs::is_regular_file(words[*command], error))
            if (auto split = DesktopEntry::execArguments(words[*command]); split && !split->empty()) {
                words.resize(*command);
                words.insert(words.end(), split->begin(), split->end());
            }
        return command;
    }

    // Reads a shell's text; what it starts takes the words' place. False
    // where it doesn't tell, with what it names noted.
    bool shellText(const std::string& text, ShellText kind, Words& words) {
        start_.throughShell = true;
        ShellReading reading = readShellText(text, home_, start_.folder, kind);
        for (const auto& command : reading.commands)
            for (const auto& word : command) notePath(word);
        if (!reading.start) {
            for (auto& command : reading.commands) name(std::move(command));
            return false;
        }
        start_.folder = std::move(reading.start->folder);
        if (reading.start->searchPath) searchPath_ = std::move(reading.start->searchPath);
        words = std::move(reading.start->words);
        return true;
    }

    bool scriptText(const fs::path& script, Words& words) {
        if (!budget_.readScript(script)) return false;
        int error = 0;
        const auto text = readRegularFile(script, true, error, scriptReadLimit);
        if (!text) return false;
        return shellText(*text, ShellText::script, words);
    }

    // A script of the user's run by itself, through a shell its "#!" line
    // names, and its text. Programs elsewhere are what they are, whatever
    // they are written in: a package's wrapper script is the package's program.
    std::optional<std::pair<fs::path, std::string>> directScript(const std::string& word) {
        auto path = pathOf(word, home_, start_.folder);
        if (!path || !isUnder(*path, home_)) return std::nullopt;
        // Read before in this reading: scripts that hand on in a loop tell nothing.
        if (budget_.read.contains(*path)) return std::pair{*path, std::string("(")};
        int error = 0;
        auto text = readRegularFile(*path, true, error, scriptReadLimit);
        if (!text) {
            // Too large to read for its command: it doesn't tell, if a shell runs it.
            if (error != EFBIG) return std::nullopt;
            auto head = readRegularFile(*path, true, error, 256);
            if (!head || !runByShell(*head)) return std::nullopt;
            return std::pair{*path, std::string("(")}; // tells nothing
        }
        if (!runByShell(*text)) return std::nullopt;
        if (!budget_.readScript(*path)) return std::pair{*path, std::string("(")};
        return std::pair{*path, std::move(*text)};
    }

    void name(Words command) {
        if (budget_.spent || command.empty()) return;
        Reader reader(home_, budget_);
        auto start = reader.read(std::move(command));
        quiet_.insert(quiet_.end(), reader.quiet_.begin(), reader.quiet_.end());
        if (!start) return;
        for (auto& path : start->paths) notePath(std::move(path));
        std::vector<std::string> found;
        if (start->told && !start->program.empty())
            found.push_back(start->program);
        else
            found = std::move(start->named);
        for (const auto& script : start->scripts) found.push_back(script.native());
        for (auto& program : found)
            if (!program.empty() && std::find(start_.named.begin(), start_.named.end(), program) == start_.named.end())
                start_.named.push_back(std::move(program));
    }

    std::optional<CommandStart> untold() {
        start_.told = false;
        start_.program.clear();
        start_.arguments.clear();
        return std::move(start_);
    }

    const fs::path& home_;
    Budget& budget_;
    CommandStart start_;
    bool told_ = true;
    std::optional<std::string> searchPath_;
    std::vector<std::string> quiet_; // words named that no runner runs (a lock file)
    std::unordered_set<std::string> seenPaths_;
};

} // namespace

std::optional<CommandStart> readCommand(std::vector<std::string> words, const fs::path& home, std::stop_token stop,
                                        ReadingWork* work) {
    Budget budget{.stop = std::move(stop)};
    auto start = Reader(home, budget).read(std::move(words));
    if (start && budget.spent) {
        start->told = false;
        start->program.clear();
        start->arguments.clear();
    }
    if (work) *work = budget.work;
    return start;
}

bool isPosixShell(std::string_view program) {
    static constexpr std::string_view names[]{"bash", "dash", "ksh", "mksh", "sh", "zsh"};
    const std::string name = unversioned(program);
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool isInterpreter(std::string_view program) {
    const std::string name = unversioned(program);
    return name == "java" || interpreterOptions(name) != nullptr;
}

bool isTerminal(std::string_view program) {
    static constexpr std::string_view names[]{
        "alacritty",     "cool-retro-term", "deepin-terminal", "eterm",          "foot",
        "footclient",    "gnome-terminal",  "guake",           "kgx",            "kitty",
        "konsole",       "lxterm",          "lxterminal",      "mate-terminal",  "qterminal",
        "roxterm",       "rxvt",            "rxvt-unicode",    "sakura",         "st",
        "stterm",        "terminator",      "terminology",     "tilix",          "urxvt",
        "uxterm",        "wezterm",         "x-terminal-emulator", "xfce4-terminal", "xterm"};
    std::string name = baseName(program);
    if (name.ends_with(".wrapper")) name.resize(name.size() - std::string_view(".wrapper").size());
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

} // namespace orvo::platform

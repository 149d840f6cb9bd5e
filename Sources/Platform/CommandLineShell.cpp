// A shell's text as the shell reads it: its words and commands, and the one
// program it starts where the text alone tells that (CommandLine.hpp).

#include "Platform/CommandLine.hpp"

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstring>
#include <stop_token>
#include <utility>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// A word of the line, or a separator between its commands (";", "&&", "||",
// "|", "|&", "&", and a subshell's "(" and ")"; a line break is a ";").
struct Word {
    std::string text;
    bool known = true; // false: only the shell knows its text
    bool separator = false;
    // A pattern or "~user" where a path stands: which file it names only the shell finds.
    bool unclearPath = false;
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
// substitution, arithmetic, a here-document) or the line is unfinished. A
// redirection and its file are left out: they start nothing.
// Past `room` bytes of words made, or once `stop` is asked, `past` is set and it splits nothing.
std::optional<std::vector<Word>> splitLine(std::string_view line, const std::string& home, std::size_t room,
                                           const std::stop_token& stop, bool& past) {
    std::vector<Word> words;
    Word word;
    bool inWord = false;
    std::size_t made = 0;
    bool redirected = false; // the next word is a redirection's file
    bool pattern = false; // the word at hand holds one
    auto finish = [&] {
        if (inWord) made += word.text.size() + sizeof(Word);
        if (std::exchange(pattern, false) && (word.text.find('/') != std::string::npos || word.text.starts_with("~")))
            word.unclearPath = true;
        if (inWord && !std::exchange(redirected, false)) words.push_back(std::move(word));
        word = {};
        inWord = false;
    };
    auto separator = [&](std::string text) {
        finish();
        if (redirected) return false;
        made += sizeof(Word);
        words.push_back({std::move(text), true, true});
        return true;
    };
    // The home where the text names it, within the room: within one quote,
    // "$HOME" again and again would make more before the next character's check.
    auto addHome = [&] {
        if (made + word.text.size() + home.size() > room) {
            past = true;
            return false;
        }
        word.text += home;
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
            if (name != "HOME") word.known = false;
            else if (!addHome()) return false;
            at = close;
        } else if (isNameStart(next)) {
            std::size_t end = at + 1;
            while (end < line.size() && isNameChar(line[end])) ++end;
            if (line.substr(at + 1, end - at - 1) != "HOME") word.known = false;
            else if (!addHome()) return false;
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
        if (made + word.text.size() > room || (i % 4096 == 0 && stop.stop_requested())) {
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
            // An arithmetic command is the shell's to work out.
            if (next == '(') return std::nullopt;
            [[fallthrough]];
        case ')':
            // A subshell's commands are commands of the text, as a group's are.
            if (!separator(std::string(1, c))) return std::nullopt;
            break;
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
            if (inWord) {
                word.text += c;
            } else if (!endsWord(next) && next != '/') {
                word.known = false;
                word.unclearPath = true;
            } else if (!addHome()) {
                return std::nullopt;
            }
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
            pattern = true;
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
    if (target.text.front() == '/') folder = fs::path(normalPath(target.text));
    else if (folder) folder = fs::path(normalPath((*folder / target.text).native()));
    else return false; // below a folder the text doesn't name
    // "cd a" again and again: past the longest path the system opens, only the shell knows where it is.
    return folder->native().size() <= PATH_MAX;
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

ShellReading readShellText(std::string_view text, const fs::path& home, std::optional<fs::path> folder, ShellText kind,
                           std::size_t room, std::stop_token stop) {
    ShellReading reading;
    const auto split = splitLine(text, home.native(), room, stop, reading.pastRoom);
    if (!split) return reading;
    const std::vector<Word>& words = *split;
    const std::vector<Command> commands = commandsOf(words);
    bool compound = false;
    // The functions the text defines ("name() …", "function name …"): a
    // command of that name runs the text's own commands, named where they stand.
    std::vector<std::string> functions;
    // What runs nothing: a function's header ("name ("), and a case's
    // patterns, ended by a ")" that closes no subshell ("a|b)").
    std::vector<bool> runsNothing(commands.size(), false);
    int subshells = 0; // open ones
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const Command& command = commands[k];
        if (command.before == "(") {
            compound = true;
            ++subshells;
        }
        if (command.after == "(") {
            if (command.begin < command.end) functions.push_back(words[command.end - 1].text);
            runsNothing[k] = true;
        } else if (command.after == ")" && subshells-- == 0) {
            subshells = 0;
            for (std::size_t j = k + 1; j-- > 0 && (j == k || commands[j].after == "|");) runsNothing[j] = true;
        }
    }
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const Command& command = commands[k];
        if (runsNothing[k]) continue;
        // A file only the shell finds may be any program, or what one loads.
        for (std::size_t w = command.begin; w < command.end; ++w) compound = compound || words[w].unclearPath;
        std::size_t at = programAt(words, command);
        if (at + 1 < command.end && isWord(words[at], "function")) functions.push_back(words[at + 1].text);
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
        if (std::find(functions.begin(), functions.end(), words[at].text) != functions.end()) continue;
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

} // namespace orvo::platform

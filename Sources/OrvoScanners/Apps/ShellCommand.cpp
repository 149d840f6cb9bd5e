#include "OrvoScanners/Apps/ShellCommand.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace fs = std::filesystem;

namespace orvo {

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

} // namespace

std::optional<ShellStart> readShellCommand(std::string_view line, const fs::path& home, std::optional<fs::path> folder) {
    const auto split = splitLine(line, home.native());
    if (!split) return std::nullopt;
    const std::vector<Word>& words = *split;
    for (std::size_t i = 0; i < words.size();) {
        // One command: its words, then the separator after it.
        const std::size_t begin = i;
        while (i < words.size() && !words[i].separator) ++i;
        const std::size_t end = i;
        const std::string separator = i < words.size() ? words[i++].text : std::string();
        // The next command runs once this one has (or when it succeeded).
        const bool then = separator == ";" || separator == "&&";

        std::size_t at = begin;
        while (at < end && isAssignment(words[at])) ++at;
        if (at < end && words[at].known && words[at].text == "export" &&
            std::all_of(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.begin() + static_cast<std::ptrdiff_t>(end),
                        isAssignment))
            at = end;
        if (at == end) {
            // Settings alone (or nothing) start no program: the next command may.
            if (!then) return std::nullopt;
            continue;
        }
        if (words[at].known && words[at].text == "cd") {
            if (!then) return std::nullopt;
            std::size_t to = at + 1;
            while (to < end && (words[to].text == "-L" || words[to].text == "-P")) ++to;
            if (to < end && words[to].text == "--") ++to;
            if (to == end) {
                folder = home;
                continue;
            }
            const Word& target = words[to];
            if (to + 1 < end || !target.known || target.text.empty() || target.text == "-") return std::nullopt;
            if (target.text.front() == '/') folder = fs::path(target.text).lexically_normal();
            else if (folder) folder = (*folder / target.text).lexically_normal();
            else return std::nullopt; // below a folder the line doesn't name
            continue;
        }
        std::size_t program = at;
        if (words[at].known && words[at].text == "exec") {
            ++program;
            while (program < end && words[program].text.starts_with("-")) {
                const std::string& option = words[program].text;
                program += option == "-a" ? 2 : 1; // the name it gives the program
                if (option == "--") break;
            }
            if (program >= end) return std::nullopt; // redirections of the shell's own
        }
        if (!words[program].known) return std::nullopt;
        // The program's command is the line's last: another after it, or
        // beside it in a pipe, is a program too, and which one is the app the
        // line doesn't say.
        if (i < words.size() || !(separator.empty() || separator == ";" || separator == "&")) return std::nullopt;
        ShellStart start;
        for (std::size_t w = program; w < end; ++w) start.words.push_back(words[w].known ? words[w].text : std::string());
        start.folder = std::move(folder);
        return start;
    }
    return std::nullopt;
}

} // namespace orvo

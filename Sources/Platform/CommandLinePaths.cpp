// The paths a line's text names wherever they stand in it, for the reader's
// backstop (CommandLine.cpp): a runner no list knows may run any of them, a
// setting may have a loader read one, a terminal or a runner may split a word
// into a line of its own. Words are read as text here, not as the reader's
// structure reads them, so that no form of writing a path hides it.

#include "Platform/CommandLine.hpp"
#include "Platform/CommandLineInternals.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace fs = std::filesystem;

namespace orvo::platform::command_line {

namespace {

// Words inside words: a line in a word in a line, and so on; past this the
// text is read as it is, unsplit.
constexpr int depthLimit = 6;
// A name after a `cd` that holds no "/" is looked for in the folder, a few times per text.
constexpr int lookupsPerText = 64;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A word a shell, env -S or a terminal would split further: it holds blanks,
// quotes, escapes or the marks that part commands.
bool splittable(std::string_view word) { return word.find_first_of(" \t\n\r'\"\\;&|()<>{}`$") != std::string_view::npos; }

bool isSettingName(std::string_view name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name.front())) || name.front() == '_')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The settings whose value a loader, a shell or a service manager reads as
// code to run or load, or as the folders that code is found in.
bool loads(std::string_view name) {
    static constexpr std::array<std::string_view, 22> names{
        "BASH_ENV",   "ENV",        "PATH",        "PYTHONPATH", "PYTHONSTARTUP", "PYTHONHOME", "PERL5LIB",  "PERLLIB",
        "PERL5OPT",   "RUBYLIB",    "RUBYOPT",     "NODE_PATH",  "NODE_OPTIONS",  "GCONV_PATH", "CLASSPATH", "LUA_PATH",
        "LUA_CPATH",  "GTK_PATH",   "GIO_MODULE_DIR", "QT_PLUGIN_PATH", "JAVA_TOOL_OPTIONS", "PROMPT_COMMAND"};
    return name.starts_with("LD_") || name.starts_with("Exec") ||
           std::find(names.begin(), names.end(), name) != names.end();
}

// An option word that may take the next word as its value.
bool isOption(std::string_view word) {
    return word.size() > 1 && word.front() == '-' && word != "--" && word.find('=') == std::string_view::npos;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A shell-like split of a text: blanks part words; quotes and backslashes
// keep them whole and are taken out; the marks that part commands
// (";", "&", "|", "(", ")", "{", "}", "<", ">", "`", "$(") part words too and
// stand as separators. An open quote runs to the end.
struct Token {
    std::string text;
    bool separator = false;
};

std::vector<Token> tokens(std::string_view text) {
    std::vector<Token> out;
    std::string word;
    bool inWord = false;
    auto finish = [&] {
        if (inWord) out.push_back({std::exchange(word, {}), false});
        inWord = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isBlank(c)) {
            finish();
        } else if (std::strchr(";&|(){}<>`", c) != nullptr) {
            finish();
            out.push_back({std::string(1, c), true});
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
            finish();
            out.push_back({"$(", true});
            ++i;
        } else if (c == '#' && !inWord) {
            const std::size_t end = text.find('\n', i);
            if (end == std::string_view::npos) break;
            i = end - 1;
        } else if (c == '\'') {
            inWord = true;
            const std::size_t close = text.find('\'', i + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            word.append(text.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size() && std::strchr("$`\"\\\n", text[i + 1])) ++i;
                word += text[i];
            }
        } else if (c == '\\') {
            inWord = true;
            if (i + 1 < text.size()) word += text[++i];
        } else {
            word += c;
            inWord = true;
        }
    }
    finish();
    return out;
}

class Finder {
public:
    Finder(const fs::path& home, std::vector<NamedPath>& found) : home_(home), found_(found) {}

    // One word as a program gets it.
    void word(std::string_view word, bool afterOption, int depth) {
        std::vector<NamedPath> own;
        inWord(word, afterOption, own);
        if (depth < depthLimit && splittable(word)) {
            std::vector<NamedPath> inner;
            Finder(home_, inner).text(word, depth + 1);
            settle(own, inner);
            own.insert(own.end(), inner.begin(), inner.end());
        }
        for (auto& path : own) add(std::move(path));
    }

    // A text a shell, env -S or a terminal splits into words.
    void text(std::string_view text, int depth) {
        std::vector<std::string> words;
        std::vector<bool> parts; // the word begins a command
        bool first = true;
        for (auto& token : tokens(text)) {
            if (token.separator) {
                first = true;
                continue;
            }
            words.push_back(std::move(token.text));
            parts.push_back(std::exchange(first, false));
        }
        sequence(words, parts, depth);
    }

    // Words in order, as one command (or several) gives them.
    void sequence(const std::vector<std::string>& words, const std::vector<bool>& starts, int depth) {
        bool changing = false; // the word before names a folder to change to
        bool afterOption = false;
        for (std::size_t w = 0; w < words.size(); ++w) {
            const std::string& current = words[w];
            if (!starts.empty() && starts[w]) afterOption = changing = false;
            // The folder a `cd` changes to is no file it hands over.
            if (changing) {
                changeTo(current);
            } else {
                relative(current, afterOption);
                word(current, afterOption, depth);
            }
            changing = current == "cd" || current == "pushd" || current == "-C" || current == "--chdir";
            if (current.starts_with("--chdir=")) changeTo(current.substr(8));
            afterOption = isOption(current);
        }
    }

private:
    // Where a path may begin inside one word: at its start, after each "="
    // (NAME=value, --opt=value, --setenv=NAME=value), after a ":" that parts
    // a list; "~/" is the home.
    void inWord(std::string_view word, bool afterOption, std::vector<NamedPath>& own) const {
        bool data = afterOption; // how the stretch of the word at hand is given
        std::size_t nameStart = 0;
        // Where the list item at hand ends: the next ":" that a path follows.
        // Found once and moved on only past it, so a list of a megabyte is
        // read once, not once an item.
        std::size_t boundary = 0;
        bool boundaryFound = false;
        auto nextBoundary = [&](std::size_t from) {
            for (std::size_t p = word.find(':', from); p != std::string_view::npos; p = word.find(':', p + 1)) {
                const std::string_view after = word.substr(p + 1);
                if (after.starts_with("/") || after.starts_with("~/")) return p;
            }
            return word.size();
        };
        for (std::size_t at = 0; at < word.size(); ++at) {
            const char before = at > 0 ? word[at - 1] : '\0';
            if (before == '=') {
                const std::string_view name = word.substr(nameStart, at - 1 - nameStart);
                data = !(isSettingName(name) && loads(name));
                nameStart = at;
            }
            if (at > 0 && before != '=' && before != ':') continue;
            if (word[at] != '/' && !word.substr(at).starts_with("~/")) continue;
            if (!boundaryFound || boundary < at) {
                boundary = nextBoundary(at);
                boundaryFound = true;
            }
            // In a list, a path ends where the next one begins; and no path
            // is longer than the system opens, so paths that overlap (one
            // after each "=" of "/=/=/=…") cost no more than that each.
            const std::string_view rest = word.substr(at, std::min<std::size_t>(boundary - at, PATH_MAX));
            if (rest.starts_with("/")) own.push_back({normalPath(rest), data});
            else if (rest.starts_with("~/")) own.push_back({normalPath((home_ / rest.substr(2)).native()), data});
        }
    }

    // A name after a `cd` into a folder the text names: the file there.
    void relative(const std::string& word, bool afterOption) {
        if (!folder_ || word.empty() || word.front() == '/' || word.front() == '-' || word.starts_with("~/") ||
            word.find('=') != std::string::npos)
            return;
        const std::string path = (*folder_ / word).native();
        if (word.find('/') == std::string::npos) {
            if (lookups_ >= lookupsPerText) return;
            ++lookups_;
            if (!exists(path)) return;
        }
        add({normalPath(path), afterOption});
    }

    void changeTo(std::string_view target) {
        if (target.starts_with("/")) folder_ = fs::path(target);
        else if (target.starts_with("~/")) folder_ = home_ / target.substr(2);
        else if (folder_ && !target.empty() && target != "-") folder_ = *folder_ / target;
        else folder_.reset();
    }

    // A word split again may part a path that holds blanks: at one place
    // the word names one path, the longer where that is there, else the
    // shorter where that is; where neither is, the longer where a folder
    // on its way past the blank is (a file gone from a folder whose name
    // holds blanks), else the shorter (a line).
    static void settle(std::vector<NamedPath>& own, std::vector<NamedPath>& inner) {
        std::erase_if(inner, [&](const NamedPath& shorter) {
            for (auto& longer : own) {
                if (longer.path == shorter.path) return true;
                if (!longer.path.starts_with(shorter.path) || !isBlank(longer.path[shorter.path.size()])) continue;
                if (exists(longer.path)) return true;
                if (exists(shorter.path) || !existsPast(longer.path, shorter.path.size())) {
                    longer.path.clear();
                    return false;
                }
                return true;
            }
            return false;
        });
        std::erase_if(own, [](const NamedPath& path) { return path.path.empty(); });
    }

    // Whether a folder on the way to `path` that is longer than `length` is there.
    static bool existsPast(const std::string& path, std::size_t length) {
        for (fs::path folder = fs::path(path).parent_path(); folder.native().size() > length; folder = folder.parent_path())
            if (exists(folder.native())) return true;
        return false;
    }

    void add(NamedPath named) { found_.push_back(std::move(named)); }

    const fs::path& home_;
    std::vector<NamedPath>& found_;
    std::optional<fs::path> folder_;
    int lookups_ = 0;
};

} // namespace

} // namespace orvo::platform::command_line

namespace orvo::platform {

std::string normalPath(std::string_view path) {
    if (path.starts_with("/")) {
        // Worked out in place, a name at a time: a line may name paths by
        // the hundred thousand, and a path object a path costs more than the rest of the reading.
        std::string text;
        text.reserve(path.size());
        for (std::size_t at = 0; at < path.size();) {
            std::size_t end = path.find('/', at);
            if (end == std::string_view::npos) end = path.size();
            const std::string_view name = path.substr(at, end - at);
            at = end + 1;
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                text.resize(text.empty() ? 0 : text.rfind('/'));
                continue;
            }
            text += '/';
            text += name;
        }
        if (text.empty()) text.push_back('/');
        return text;
    }
    std::string text = fs::path(path).lexically_normal().native();
    // "//tmp" is "/tmp" here, and a folder is the same with or without a "/" at its end.
    while (text.starts_with("//")) text.erase(0, 1);
    if (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

} // namespace orvo::platform

namespace orvo::platform::command_line {

void pathsInWords(const std::vector<std::string>& words, const fs::path& home, std::vector<NamedPath>& found) {
    Finder(home, found).sequence(words, {}, 0);
}

void pathsInWord(std::string_view word, const fs::path& home, std::vector<NamedPath>& found) {
    Finder(home, found).word(word, false, 0);
}

void pathsInText(std::string_view text, const fs::path& home, std::vector<NamedPath>& found) {
    Finder(home, found).text(text, 0);
}

} // namespace orvo::platform::command_line

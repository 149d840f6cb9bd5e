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
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace fs = std::filesystem;

namespace orvo::platform::command_line {

namespace {

// Words inside words: a line in a word in a line, and so on; a word that
// would split further past this is more than any line plainly holds.
constexpr int depthLimit = 6;
// The depth a word is read at whose text's split left it as written.
constexpr int asWritten = -1;
// A word whose split parts a path at a blank is looked at on disk at so many
// such places at most: a word with more is more than any line plainly holds.
constexpr int blanksLooked = 16;

// A path's hash (FNV-1a) goes on from its beginning's, so every beginning of
// a path is hashed in one pass over it, never each from the start again.
constexpr std::uint32_t hashStart = 2166136261u;
std::uint32_t hashOn(std::uint32_t hash, std::string_view more) {
    for (const char c : more) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}
std::uint32_t hashOf(std::string_view path) { return hashOn(hashStart, path); }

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

// Where a path written in a word ends at the latest: a shell's marks that part
// commands, a line break. A file's name may hold them, but a path running past
// them into the next command is no file a line names.
bool endsPath(char c) { return std::strchr(";&|<>()`\n", c) != nullptr; }

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A shell-like split of a text: blanks part words; quotes and backslashes
// keep them whole and are taken out; the marks that part commands
// (";", "&", "|", "(", ")", "{", "}", "<", ">", "`", "$(", a line break) part
// words too and stand as separators. An open quote runs to the end. "$HOME"
// is the home, and "${NAME:-word}" (and its kin "-", ":=", "=", ":+", "+") is its word:
// the file it may name where the name is unset. The text is read once, from
// its start to its end: a search ahead (the "}" of a "${") is made once and
// stands for every place before what it found, and every few thousand
// characters read are a step of the reading, which a stop ends.
struct Token {
    std::string text;
    bool separator = false;
    // It is its text as written: split again, it would be itself again.
    bool verbatim = false;
    // Every part of it is spelled out: no "$" left standing for what the
    // shell alone knows, no command's output run into it.
    bool spelled = true;
    // A variable the text never set stands empty in it: what it names is a
    // path the line may name, not one it spells out.
    bool guessed = false;
};

// What a text's commands so far tell of its variables: the values of those
// it set plainly (NAME=value; a later "$NAME" is that value, so that a path
// parted between a setting and a word is found whole), and which others it
// may have set.
struct Variables {
    std::map<std::string, std::string, std::less<>> values;
    // Names set more than once, or to what the shell alone knows: the
    // value the shell's own run gives them (a branch may set one, or not).
    std::set<std::string, std::less<>> unsure;
    // A command ran that may set any name (`.`, `read`, `for`, `eval`, a
    // function …): none has a value known here, but one set after it.
    bool anySet = false;

    // Whether the text may have given `name` a value by now: one it never
    // did may be empty where it is read.
    bool maySet(std::string_view name) const { return anySet || unsure.contains(name) || values.contains(name); }
    void forget() {
        values.clear();
        anySet = true;
    }
};

class Tokens {
public:
    Tokens(std::string_view text, const fs::path& home, Allowance& allowance, const Variables* variables = nullptr)
        : text_(text), home_(home.native()), allowance_(allowance), variables_(variables) {}

    // Each token to `each` as it is split; none once the reading is spent.
    void split(const std::function<void(Token&&)>& each) {
        each_ = &each;
        if (!allowance_.made(text_.size())) return;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            if (!read(1)) return;
            const char c = text_[i];
            if (isBlank(c) && c != '\n') {
                finish();
            } else if (std::strchr(";&|(){}<>`\n", c) != nullptr) {
                // A word run on into a command's output or a brace is more than its text says.
                if (std::strchr("(){}`", c) != nullptr) unspelled_ = true;
                finish();
                (*each_)({std::string(1, c), true});
            } else if (c == '$' && i + 1 < text_.size() && text_[i + 1] == '(') {
                unspelled_ = true;
                finish();
                (*each_)({"$(", true});
                ++i;
            } else if (c == '$' && i + 1 < text_.size() && text_[i + 1] == '\'') {
                // $'…', as the shells that spell it do (its text is no longer than
                // the quote's); one never closed runs to the end.
                inWord_ = true;
                changed_ = true;
                const std::size_t close = ansiQuoted(text_, i + 1, word_);
                const std::size_t end = close == std::string_view::npos ? text_.size() : close;
                if (!read(end - i)) return;
                i = end;
            } else if (c == '$' && i + 1 < text_.size() && text_[i + 1] == '"') {
                continue; // $"…" is "…"
            } else if (c == '$') {
                i = dollar(i);
            } else if (c == '#' && !inWord_) {
                const std::size_t end = text_.find('\n', i);
                if (end == std::string_view::npos) break;
                if (!read(end - i)) return;
                i = end - 1;
            } else if (c == '\'') {
                inWord_ = true;
                changed_ = true;
                const std::size_t close = text_.find('\'', i + 1);
                const std::size_t end = close == std::string_view::npos ? text_.size() : close;
                if (!read(end - i)) return;
                word_.append(text_.substr(i + 1, end - i - 1));
                i = end;
            } else if (c == '"') {
                inWord_ = true;
                changed_ = true;
                for (++i; i < text_.size() && text_[i] != '"'; ++i) {
                    if (!read(1)) return;
                    if (text_[i] == '\\' && i + 1 < text_.size() && std::strchr("$`\"\\\n", text_[i + 1])) ++i;
                    else if (text_[i] == '$') {
                        i = dollar(i);
                        continue;
                    }
                    word_ += text_[i];
                }
            } else if (c == '\\') {
                inWord_ = true;
                changed_ = true;
                if (i + 1 < text_.size()) word_ += text_[++i];
            } else {
                word_ += c;
                inWord_ = true;
            }
            if (spent_) return;
        }
        finish();
    }

private:
    void finish() {
        if (inWord_ && !spent_) {
            spent_ = !allowance_.made(word_.size());
            if (!spent_) (*each_)({std::exchange(word_, {}), false, !changed_, !unspelled_, guessed_});
            word_.clear();
        }
        inWord_ = false;
        changed_ = false;
        unspelled_ = false;
        guessed_ = false;
    }
    void home() {
        changed_ = true;
        spent_ = spent_ || !allowance_.made(home_.size());
        if (!spent_) word_ += home_;
    }
    // The value a setting earlier in the text gave `variable`, put where it
    // is read; the text it makes counts as any other. False where none did.
    bool setValue(std::string_view variable) {
        if (variables_ == nullptr || variable.empty()) return false;
        const auto value = variables_->values.find(variable);
        if (value == variables_->values.end()) return false;
        changed_ = true;
        spent_ = spent_ || !allowance_.made(value->second.size());
        if (!spent_) word_ += value->second;
        return true;
    }
    // A variable the text never sets may be empty where it is read: true,
    // and nothing put in its place, for one such.
    bool empty(std::string_view variable) {
        if (variables_ == nullptr || variable.empty() || std::isdigit(static_cast<unsigned char>(variable.front())) ||
            variables_->maySet(variable))
            return false;
        changed_ = unspelled_ = guessed_ = true;
        return true;
    }
    // `count` more characters read, a step each stretch of them: false once
    // the reading is spent.
    bool read(std::size_t count) {
        looked_ += count;
        for (; looked_ >= nextStep_ && !spent_; nextStep_ += stretch) spent_ = !allowance_.step();
        return !spent_;
    }
    // Where the first "}" at or past `from` stands (npos for none): found
    // once for every "${" before it.
    std::size_t closeFrom(std::size_t from) {
        if (!closeFound_ || (close_ != std::string_view::npos && close_ < from)) {
            close_ = text_.find('}', from);
            closeFound_ = true;
            read((close_ == std::string_view::npos ? text_.size() : close_) - from);
        }
        return close_;
    }

    // "$…" at `at`; where the text it stands for ends.
    std::size_t dollar(std::size_t at) {
        inWord_ = true;
        const std::string_view rest = text_.substr(at + 1);
        std::size_t name = 0;
        const bool braced = rest.starts_with('{');
        const std::string_view body = braced ? rest.substr(1) : rest;
        while (name < body.size() && isNameChar(body[name])) ++name;
        const std::string_view variable = body.substr(0, name);
        if (!braced) {
            if (setValue(variable)) return at + name;
            if (variable == "HOME") {
                home();
                return at + name;
            }
            if (empty(variable)) return at + name;
            word_ += '$';
            unspelled_ = true;
            return at;
        }
        const std::size_t closeAt = closeFrom(at + 2);
        const std::size_t close = closeAt == std::string_view::npos ? closeAt : closeAt - (at + 2);
        if (close == std::string_view::npos || name == 0) {
            word_ += '$';
            unspelled_ = true;
            return at;
        }
        std::string_view operation = body.substr(name, close - name);
        if (operation.empty() && (setValue(variable) || empty(variable))) return at + 1 + 1 + close;
        if (operation.empty() && variable == "HOME") {
            home();
        } else {
            if (operation.starts_with(':')) operation.remove_prefix(1);
            if (operation.empty() || std::strchr("-=+", operation.front()) == nullptr) {
                word_ += '$';
                unspelled_ = true;
                return at;
            }
            // The file it may name, not what the shell surely puts there.
            changed_ = true;
            unspelled_ = true;
            // Its word, its quotes taken out.
            for (const char c : operation.substr(1))
                if (c != '"' && c != '\'') word_ += c;
        }
        return at + 1 + 1 + close; // "$", "{", the body to its "}"
    }

    std::string_view text_;
    const std::string& home_;
    Allowance& allowance_;
    const Variables* variables_;
    const std::function<void(Token&&)>* each_ = nullptr;
    static constexpr std::size_t stretch = 4096;

    std::string word_;
    bool inWord_ = false;
    bool changed_ = false; // the word at hand is no longer its text as written
    bool unspelled_ = false; // the word at hand holds what only the shell can spell out
    bool guessed_ = false;   // a variable never set stands empty in it
    bool spent_ = false;
    std::size_t looked_ = 0, nextStep_ = stretch;
    std::size_t close_ = 0;
    bool closeFound_ = false;
};

// What a sequence of words names, fed a word at a time: the words of a
// line, or those a text splits into as they are split.
class Finder {
public:
    // `guessed`: the words fed to it are a guess, a variable never set standing empty in them.
    Finder(const fs::path& home, Allowance& allowance, NamedPaths& found, std::optional<fs::path> folder = std::nullopt,
           bool guessed = false)
        : home_(home), allowance_(allowance), found_(found), folder_(std::move(folder)), guessed_(guessed),
          guessing_(guessed) {}

    // One word as a program gets it; `depth` asWritten where its text's split left it as written.
    void word(std::string_view word, bool afterOption, int depth) {
        if (!allowance_.step()) return;
        // A word its split gives back whole ("$D/upd"), or left as written, would split into itself
        // again and again: it is read as it is.
        if (!splittable(word) || word == splitting_ || depth == asWritten) {
            inWord(word, afterOption, found_);
            return;
        }
        // What a word split deeper still names only that split would find:
        // the reading ends there, past its bounds, rather than pass it by.
        if (depth >= depthLimit) {
            allowance_.spend(true);
            return;
        }
        // A word that names no path of its own (none without a "/") has
        // nothing to settle its split's against: they are found as they are.
        if (word.find('/') == std::string_view::npos) {
            Finder(home_, allowance_, found_, folder_, guessing_).text(word, depth + 1);
            return;
        }
        // The word's own paths and those of its split are settled against each other first.
        NamedPaths own;
        inWord(word, afterOption, own);
        NamedPaths inner;
        Finder(home_, allowance_, inner, folder_, guessing_).text(word, depth + 1);
        settle(own, inner);
        found_.take(std::move(own));
        found_.take(std::move(inner));
    }

    // A text a shell, env -S or a terminal splits into words, read as it is split.
    void text(std::string_view text, int depth) {
        splitting_ = text;
        // Two pointers, which the callback holds without a block of its
        // own: a line of "$a" words splits a text a word.
        struct {
            bool first = true;
            bool settings = false;  // the words so far of this command are its settings
            bool exporting = false; // they are an export's
            bool command = false;   // the command's own word is still to come
            bool lone = false;      // the command so far is its first word alone: a function's name, before "()"
            bool header = false;    // that word and "(": a ")" now defines the function
            bool naming = false;    // the word before is `function`: this one is the function's name
            int depth;
        } at{.depth = depth};
        Tokens(text, home_, allowance_, &variables_).split([this, &at](Token&& token) {
            if (token.separator) {
                if (token.text == ")" && at.header) functions_.insert(std::move(lastFirst_));
                at.header = token.text == "(" && at.lone;
                at.lone = false;
                at.first = true;
                return;
            }
            const bool starts = std::exchange(at.first, false);
            if (starts) {
                at.settings = at.command = true;
                at.exporting = false;
                if (allowance_.made(token.text.size())) lastFirst_ = token.text;
            }
            at.lone = starts;
            at.header = false;
            if (std::exchange(at.naming, false) && allowance_.made(token.text.size())) functions_.insert(token.text);
            const std::size_t equals = token.text.find('=');
            const bool setting = equals != std::string::npos && isSettingName(std::string_view(token.text).substr(0, equals));
            if ((at.settings || at.exporting) && setting) remember(token.text, equals, token.spelled);
            // A name an export (or its kin) gives another's value, or one only the shell spells out: any may be set.
            if (at.exporting && !setting && !token.text.starts_with('-') && (!token.spelled || !isSettingName(token.text)))
                variables_.forget();
            if (at.command && !setting) {
                at.command = beforeCommand(token.text);
                if (token.text == "function") at.naming = true;
                if (setsNames(token.text) || functions_.contains(token.text)) variables_.forget();
                at.exporting = at.exporting || declares(token.text);
            }
            at.settings = at.settings && setting;
            guessing_ = guessed_ || token.guessed;
            next(token.text, starts, token.verbatim ? asWritten : at.depth);
        });
        guessing_ = guessed_;
    }

    // The next word of a command (or of several); `starts`: it begins one.
    void next(const std::string& current, bool starts, int depth) {
        if (allowance_.spent()) return;
        if (starts) afterOption_ = changing_ = false;
        // The folder a `cd` changes to is no file it hands over; its options come first.
        if (changing_ && (current == "-L" || current == "-P" || current == "-e" || current == "-@" || current == "--"))
            return;
        if (changing_) {
            changeTo(current);
        } else {
            relative(current, afterOption_);
            word(current, afterOption_, depth);
        }
        changing_ = current == "cd" || current == "pushd" || current == "-C" || current == "--chdir";
        if (current.starts_with("--chdir=")) changeTo(current.substr(8));
        afterOption_ = isOption(current);
    }

private:
    // A setting the text makes, for its later words that read it: its name
    // and value count as text made.
    // A name set again, or to what only the shell can spell out, has the
    // value the shell's own run gives it (a branch may set it, or not): none
    // is put in for it from then on.
    void remember(const std::string& setting, std::size_t equals, bool spelled) {
        std::string name = setting.substr(0, equals);
        if (!spelled || variables_.unsure.contains(name) || variables_.values.contains(name)) {
            variables_.values.erase(name);
            variables_.unsure.insert(std::move(name));
            return;
        }
        if (!allowance_.made(setting.size())) return;
        variables_.values.emplace(std::move(name), setting.substr(equals + 1));
    }

    // The shell's words before a command, which the command's own word follows.
    static bool beforeCommand(std::string_view word) {
        static constexpr std::string_view before[]{"if", "then", "else", "elif", "while", "until", "do", "!", "time"};
        return std::find(std::begin(before), std::end(before), word) != std::end(before);
    }
    // The shell's commands that may set any name: a script it reads, a line
    // it reads, the names a loop or a read takes, the shell's own arguments.
    static bool setsNames(std::string_view word) {
        static constexpr std::string_view setting[]{".",       "source",  "eval",     "read",      "for", "select",
                                                    "getopts", "mapfile", "readarray", "set",      "unset", "let"};
        return std::find(std::begin(setting), std::end(setting), word) != std::end(setting);
    }
    // Those whose words are settings, as an export's.
    static bool declares(std::string_view word) {
        return word == "export" || word == "readonly" || word == "declare" || word == "typeset" || word == "local";
    }

    // Where a path may begin inside one word: at its start, after each "="
    // (NAME=value, --opt=value, --setenv=NAME=value), after a ":" that parts
    // a list, after a short option it is attached to ("-I/usr/lib/x"); "~/"
    // is the home. A path runs to where the next one begins, so that paths
    // never overlap and a word's paths are no longer than the word.
    void inWord(std::string_view word, bool afterOption, NamedPaths& own) {
        bool data = afterOption; // how the stretch of the word at hand is given
        std::size_t nameStart = 0;
        auto beginsPath = [&](std::size_t at) { return word[at] == '/' || word.substr(at).starts_with("~/"); };
        auto attached = [&](std::size_t at) {
            return at == 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1]));
        };
        // Where the path at hand ends: where the next one begins, at a mark
        // that parts commands, or no longer than the system opens. Found once
        // and moved on only past it, so a word of a megabyte is read once.
        auto nextStart = [&](std::size_t from) {
            for (std::size_t p = from; p < word.size(); ++p)
                if ((word[p - 1] == '=' || word[p - 1] == ':') && beginsPath(p)) return p - 1;
            return word.size();
        };
        std::size_t boundary = 0;
        for (std::size_t at = 0; at < word.size(); ++at) {
            const char before = at > 0 ? word[at - 1] : '\0';
            if (before == '=') {
                const std::string_view name = word.substr(nameStart, at - 1 - nameStart);
                data = !(isSettingName(name) && (loads(name) || allowance_.reads(name)));
                nameStart = at;
            }
            const bool onto = attached(at);
            if (!(at == 0 || before == '=' || before == ':' || onto) || !beginsPath(at)) continue;
            if (onto) data = true; // an option's value, as in the next word
            if (boundary <= at) boundary = nextStart(at + 1);
            std::size_t end = std::min<std::size_t>(boundary, at + PATH_MAX);
            for (std::size_t p = at; p < end; ++p)
                if (endsPath(word[p])) {
                    end = p;
                    break;
                }
            const std::string_view rest = word.substr(at, end - at);
            std::string path = rest.starts_with("/") ? normalPath(rest) : normalPath((home_ / rest.substr(2)).native());
            if (!allowance_.kept(path.size())) return;
            own.add(std::move(path), data, 1, guessing_);
        }
    }

    // A name after a `cd` into a folder the text names: the file there.
    void relative(const std::string& word, bool afterOption) {
        if (!folder_ || word.empty() || word.front() == '/' || word.front() == '-' || word.starts_with("~/") ||
            word.find('=') != std::string::npos)
            return;
        const std::string path = (*folder_ / word).native();
        // A bare name, or words a shell may split again ("prlimit ./upd"): a
        // file there only where there is one. Each look counts in the
        // reading's allowance, which ends the reading past its bound.
        if (word.find('/') == std::string::npos || word.find_first_of(" \t\n") != std::string::npos)
            if (!allowance_.there(path)) return;
        std::string normal = normalPath(path);
        if (!allowance_.kept(normal.size())) return;
        found_.add(std::move(normal), afterOption, 1, guessing_);
    }

    void changeTo(std::string_view target) {
        if (target.starts_with("/")) folder_ = fs::path(normalPath(target));
        else if (target.starts_with("~/")) folder_ = fs::path(normalPath((home_ / target.substr(2)).native()));
        else if (folder_ && !target.empty() && target != "-") folder_ = fs::path(normalPath((*folder_ / target).native()));
        else folder_.reset();
        if (folder_ && !allowance_.made(folder_->native().size())) folder_.reset();
        // No folder is longer than the system opens: where "cd a" again and
        // again leads, the names after it are no longer found. The reading
        // ends there, past its bounds.
        if (folder_ && folder_->native().size() > PATH_MAX) {
            folder_.reset();
            allowance_.spend(true);
        }
    }

    // A word split again may part a path that holds blanks: at one place
    // the word names one path, the longer where that is there, else the
    // shorter where that is; where neither is, the longer where a folder
    // on its way past the blank is (a file gone from a folder whose name
    // holds blanks), else the shorter (a line). Each shorter path is
    // matched by a hash of the longer ones' beginnings, never against each.
    // Past a few such places in one word the reading is past its bounds;
    // then, or once it is spent, the rest is taken as a line without a look.
    void settle(NamedPaths& own, NamedPaths& inner) {
        // Each beginning of a longer path up to a blank, with the path it
        // begins, sorted by its hash, which a shorter path is looked up by;
        // a whole path is found by the longer ones' own index.
        struct Beginning {
            std::uint32_t hash;
            std::uint32_t size;
            std::uint32_t longer; // the entry of `own` it begins
            auto operator<=>(const Beginning&) const = default;
        };
        std::vector<Beginning> beginnings;
        auto& longers = own.entries();
        for (std::size_t number = 0; number < longers.size(); ++number) {
            const std::string_view path = own.path(longers[number]);
            std::uint32_t hash = hashStart;
            std::size_t hashed = 0;
            for (std::size_t blank = path.find_first_of(" \t\n\r"); blank != std::string_view::npos;
                 blank = path.find_first_of(" \t\n\r", blank + 1)) {
                if (!allowance_.step()) return;
                hash = hashOn(hash, path.substr(hashed, blank - hashed));
                hashed = blank;
                beginnings.push_back({hash, static_cast<std::uint32_t>(blank), static_cast<std::uint32_t>(number)});
            }
        }
        // In the order named where hashes are the same.
        std::sort(beginnings.begin(), beginnings.end());
        int looked = 0;
        for (auto& shorter : inner.entries()) {
            // Once the reading is spent (asked to stop, or past a bound), the
            // rest is settled as a line without a look, as no path passed by.
            const bool cut = !allowance_.step();
            const std::string_view shorterPath = inner.path(shorter);
            const NamedPaths::Entry* same = own.find(shorterPath);
            bool keepShorter = !same || NamedPaths::dropped(*same);
            auto match = std::lower_bound(beginnings.begin(), beginnings.end(), Beginning{shorter.hash, 0, 0});
            for (; match != beginnings.end() && match->hash == shorter.hash; ++match) {
                NamedPaths::Entry& longer = longers[match->longer];
                const std::string_view longerPath = own.path(longer);
                if (match->size != shorterPath.size() || !longerPath.starts_with(shorterPath) ||
                    NamedPaths::dropped(longer))
                    continue;
                if (cut || allowance_.spent()) {
                    NamedPaths::drop(longer);
                } else if (++looked > blanksLooked) {
                    // More such places than a path plainly parts at: past the reading's bounds.
                    allowance_.spend(true);
                    NamedPaths::drop(longer);
                } else if ((!lookedAt(std::string(shorterPath)) &&
                            existsPast(std::string(longerPath), shorterPath.size())) ||
                           lookedAt(std::string(longerPath))) {
                    // The folders first: words of one line share them, and a look at each is remembered.
                    keepShorter = false;
                } else {
                    NamedPaths::drop(longer);
                }
            }
            if (!keepShorter) NamedPaths::drop(shorter);
        }
    }

    bool lookedAt(const std::string& path) { return allowance_.there(path); }

    // Whether a folder on the way to `path` that is longer than `length` is there.
    bool existsPast(const std::string& path, std::size_t length) {
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > length && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            if (lookedAt(path.substr(0, slash))) return true;
            if (allowance_.spent()) return false;
        }
        return false;
    }

    const fs::path& home_;
    Allowance& allowance_;
    NamedPaths& found_;
    std::optional<fs::path> folder_;
    std::string_view splitting_; // the text this finder splits, where it splits one
    Variables variables_;        // what its text's commands so far tell of them
    // The functions its text defined so far, and the first word of its command at hand.
    std::set<std::string, std::less<>> functions_;
    std::string lastFirst_;
    const bool guessed_;  // every word fed to it is a guess
    bool guessing_;       // the word at hand is
    bool changing_ = false; // the word before names a folder to change to
    bool afterOption_ = false;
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

namespace {

// Counts stay within their type however often a reading names a path.
void countIn(std::uint32_t& count, std::size_t more) {
    count = static_cast<std::uint32_t>(std::min<std::size_t>(std::size_t{count} + more, UINT32_MAX));
}

} // namespace

void NamedPaths::grow() {
    std::vector<std::uint32_t> slots(std::max<std::size_t>(16, 2 * slots_.size()), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t number = 0; number < entries_.size(); ++number) {
        std::size_t slot = entries_[number].hash & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = static_cast<std::uint32_t>(number + 1);
    }
    slots_ = std::move(slots);
}

NamedPaths::Entry& NamedPaths::entry(std::string_view path, std::uint32_t hash) {
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        Entry& known = entries_[slots_[slot] - 1];
        if (known.hash == hash && this->path(known) == path) return known;
    }
    // The block is read by 32-bit offsets: a reading that would make more is one no line plainly is.
    if (text_.size() + path.size() > UINT32_MAX || entries_.size() >= UINT32_MAX - 1)
        throw std::length_error("a reading's paths past what it can hold");
    slots_[slot] = static_cast<std::uint32_t>(entries_.size() + 1);
    Entry& added = entries_.emplace_back(
        Entry{.at = static_cast<std::uint32_t>(text_.size()), .size = static_cast<std::uint32_t>(path.size()), .hash = hash});
    text_.append(path);
    return added;
}

NamedPaths::Entry& NamedPaths::add(std::string_view path, bool data, std::size_t places, bool guessed) {
    Entry& named = entry(path, hashOf(path));
    countIn(named.places, places);
    named.run = named.run || !data;
    named.sure = named.sure || !guessed;
    return named;
}

NamedPaths::Entry& NamedPaths::addLock(std::string_view path) {
    Entry& named = entry(path, hashOf(path));
    countIn(named.locks, 1);
    return named;
}

void NamedPaths::take(NamedPaths&& other) {
    if (other.entries_.empty()) return;
    const bool whole = std::none_of(other.entries_.begin(), other.entries_.end(), dropped);
    if (entries_.empty() && whole) {
        // The usual case (paths found a word at a time, handed on): they move as they are.
        std::swap(*this, other);
        other.clear();
        return;
    }
    for (const Entry& from : other.entries_) {
        if (dropped(from)) continue;
        Entry& into = entry(other.path(from), from.hash);
        countIn(into.places, from.places);
        countIn(into.locks, from.locks);
        into.run = into.run || from.run;
        into.sure = into.sure || from.sure;
    }
    other.clear();
}

NamedPaths::Entry* NamedPaths::find(std::string_view path) {
    if (slots_.empty()) return nullptr;
    const std::uint32_t hash = hashOf(path);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
        Entry& known = entries_[slots_[slot] - 1];
        if (known.hash == hash && this->path(known) == path) return &known;
    }
    return nullptr;
}

void Allowance::noteReads(std::string_view text) {
    for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at)) {
        ++at;
        if (at < text.size() && text[at] == '{') ++at;
        const std::size_t begin = at;
        if (at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at])))
            while (at < text.size() && isNameChar(text[at])) ++at;
        const std::string_view name = text.substr(begin, at - begin);
        if (name.empty() || read_.contains(name)) continue;
        if (!made(name.size() + sizeof(std::string))) return;
        read_.emplace(name);
    }
}

void pathsInWords(const std::vector<std::string>& words, const fs::path& home, const std::optional<fs::path>& folder,
                  Allowance& allowance, NamedPaths& found) {
    for (const auto& word : words) allowance.noteReads(word);
    Finder finder(home, allowance, found, folder);
    for (const auto& word : words) finder.next(word, false, 0);
}

void pathsInWord(std::string_view word, const fs::path& home, Allowance& allowance, NamedPaths& found) {
    allowance.noteReads(word);
    Finder(home, allowance, found).word(word, false, 0);
}

void pathsInText(std::string_view text, const fs::path& home, const std::optional<fs::path>& folder, Allowance& allowance,
                 NamedPaths& found) {
    allowance.noteReads(text);
    Finder(home, allowance, found, folder).text(text, 0);
}

} // namespace orvo::platform::command_line

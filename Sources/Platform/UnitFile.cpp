#include "Platform/UnitFile.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <iterator>
#include <pwd.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace orvo::platform {

namespace {

// A unit file's white space: blanks, and the carriage return of a CRLF line end
// wherever it stands.
constexpr std::string_view unitBlanks = " \t\r";

bool isBlank(char c) { return unitBlanks.find(c) != std::string_view::npos; }

// A user's name and home, and a group's name, from the system's databases.
struct Account {
    std::optional<std::string> name, home;
};
Account accountOf(uid_t uid) {
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return {std::string(found->pw_name), std::string(found->pw_dir)};
}
std::optional<std::string> groupName(gid_t gid) {
    std::vector<char> buffer(16 * 1024);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return std::string(found->gr_name);
}

// An absolute folder an XDG variable of this process names, else `fallback`.
std::string xdgFolder(const char* variable, const std::filesystem::path& fallback) {
    const char* value = std::getenv(variable);
    return value && value[0] == '/' ? std::string(value) : fallback.native();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class Escapes { none, c };

// A part of a unit's name with its escapes undone, as systemd-escape wrote
// them: "-" for "/", "\xNN" for any other byte.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') {
            out += '/';
        } else if (text[i] == '\\') {
            if (i + 3 >= text.size()) return std::nullopt;
            if (text[i + 1] != 'x' || hexDigit(text[i + 2]) < 0 || hexDigit(text[i + 3]) < 0) return std::nullopt;
            out += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The path an escaped path names ("home-user" is /home/user, "-" the root);
// absent for one that names none ("a//b", "..").
std::optional<std::string> unescapedPath(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text == "-") return "/";
    auto path = unescaped(text);
    if (!path || path->empty() || path->front() == '/' || path->back() == '/') return std::nullopt;
    for (std::size_t start = 0; start <= path->size();) {
        const std::size_t end = std::min(path->find('/', start), path->size());
        const std::string_view part = std::string_view(*path).substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        start = end + 1;
    }
    return "/" + *path;
}

// A code point as UTF-8; false for one that is none (a surrogate, past U+10FFFF) or NUL.
bool appendUTF8(std::string& out, unsigned long point) {
    if (point == 0 || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
    return true;
}

// The C escape after a backslash at `text[at]` (the letter or digits past
// it), as the manager undoes it: appended to `out`, with the characters it
// took; 0 where it is none the manager knows, or one that makes a NUL.
std::size_t cEscape(std::string_view text, std::size_t at, std::string& out) {
    const char c = text[at];
    constexpr std::string_view letters = "abfnrtv\\\"'s";
    constexpr std::string_view values = "\a\b\f\n\r\t\v\\\"' ";
    if (const std::size_t simple = letters.find(c); simple != std::string_view::npos) {
        out += values[simple];
        return 1;
    }
    // The digits begin past the letter, or at the first of an octal number's.
    auto number = [&](std::size_t digits, int base) -> std::optional<unsigned long> {
        const std::size_t first = base == 8 ? at : at + 1;
        if (first + digits > text.size()) return std::nullopt;
        unsigned long value = 0;
        for (std::size_t i = first; i < first + digits; ++i) {
            const int digit = base == 16 ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '7' ? text[i] - '0' : -1);
            if (digit < 0) return std::nullopt;
            value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
        }
        return value;
    };
    if (c == 'x') {
        auto byte = number(2, 16);
        if (!byte || *byte == 0) return 0;
        out += static_cast<char>(*byte);
        return 3;
    }
    if (c == 'u' || c == 'U') {
        const std::size_t digits = c == 'u' ? 4 : 8;
        auto point = number(digits, 16);
        if (!point || !appendUTF8(out, *point)) return 0;
        return digits + 1;
    }
    if (c >= '0' && c <= '7') {
        auto byte = number(3, 8);
        if (!byte || *byte == 0 || *byte > 0xFF) return 0;
        out += static_cast<char>(*byte);
        return 3;
    }
    return 0;
}

// A setting's words as the manager splits them: at blanks, quotes ("..."
// or '...') removed; a backslash takes the next character as it is, or
// with `Escapes::c` undoes a C escape ("\x2f", "\057", "\n", "\s", …)
// first. Absent for an open quote, unless `openQuoteEnds`.
std::optional<std::vector<std::string>> splitWords(std::string_view text, Escapes escapes, bool openQuoteEnds = false) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const std::size_t taken = escapes == Escapes::c ? cEscape(text, i + 1, word) : 0;
            if (taken == 0) word += text[i + 1]; // one the manager doesn't know: the character itself
            i += taken == 0 ? 1 : taken;
            inWord = true;
        } else if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (isBlank(c) || (escapes == Escapes::none && c == '\n')) {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote && !openQuoteEnds) return std::nullopt;
    if (inWord) words.push_back(std::move(word));
    return words;
}

// A name the manager takes for a variable: letters, digits and "_", not
// beginning with a digit.
bool isVariableName(std::string_view name) {
    return !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
           });
}

} // namespace

UnitSpecifiers UnitSpecifiers::systemManager() {
    UnitSpecifiers manager;
    const Account root = accountOf(0);
    manager.home = root.home;
    manager.user = root.name.value_or("root");
    manager.uid = "0";
    manager.group = groupName(0).value_or("root");
    manager.gid = "0";
    manager.runtime = "/run";
    manager.state = "/var/lib";
    manager.cache = "/var/cache";
    manager.logs = "/var/log";
    manager.config = "/etc";
    return manager;
}

UnitSpecifiers UnitSpecifiers::userManager(const std::filesystem::path& home) {
    UnitSpecifiers manager;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    manager.home = home.native();
    manager.user = accountOf(uid).name;
    manager.uid = std::to_string(uid);
    manager.group = groupName(gid);
    manager.gid = std::to_string(gid);
    // The user's manager has its runtime folder from the login, as this
    // process does; its own environment names the others where the user
    // moved them, which this process's shares where it runs for that user.
    const bool ownHome = home == Paths::current().home;
    manager.runtime = ownHome ? xdgFolder("XDG_RUNTIME_DIR", "/run/user/" + std::to_string(uid))
                              : "/run/user/" + std::to_string(uid);
    const Paths below = Paths::forHome(home);
    manager.state = ownHome ? xdgFolder("XDG_STATE_HOME", home / ".local/state") : (home / ".local/state").native();
    manager.cache = ownHome ? xdgFolder("XDG_CACHE_HOME", below.cacheHome) : below.cacheHome.native();
    manager.config = ownHome ? xdgFolder("XDG_CONFIG_HOME", below.configHome) : below.configHome.native();
    manager.logs = manager.state + "/log";
    return manager;
}

UnitFile UnitFile::parse(std::string_view text) {
    UnitFile unit;
    std::optional<std::string> section;
    std::string pending; // a line continued with a backslash
    bool continuing = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = trimmed(text.substr(start, end - start), unitBlanks);
        const bool last = end == text.size();
        start = end + 1;
        // Comments inside a continued line are passed over, as systemd does.
        if (!line.empty() && (line.front() == '#' || line.front() == ';')) {
            if (last) break;
            continue;
        }
        if (!line.empty() && line.back() == '\\' && !last) {
            pending += line.substr(0, line.size() - 1);
            pending += ' ';
            continuing = true;
            continue;
        }
        std::string whole = continuing ? pending + std::string(line) : std::string(line);
        pending.clear();
        continuing = false;
        std::string_view content = trimmed(whole, unitBlanks);
        if (content.empty()) {
            // nothing
        } else if (content.front() == '[' && content.back() == ']') {
            section = std::string(content.substr(1, content.size() - 2));
            unit.sections_.push_back(*section);
        } else if (auto equals = content.find('='); section && equals != std::string_view::npos) {
            std::string_view key = trimmed(content.substr(0, equals), unitBlanks);
            if (!key.empty())
                unit.assignments_.push_back(
                    {*section, std::string(key), std::string(trimmed(content.substr(equals + 1), unitBlanks))});
        }
        if (last) break;
    }
    return unit;
}

namespace {

namespace fs = std::filesystem;

// The names of the folders below each unit folder whose drop-ins apply to
// the unit named `name`, in the manager's order: its own, its template's
// (with that one's prefixes), then each shorter prefix of its name cut
// after a dash ("foo-bar-baz.service": "foo-bar-.service", "foo-.service"),
// an instance's keeping its instance. The manager comes to one name by many
// ways (an instance's prefix's template is its template's prefix), and
// every name below it follows from the name alone: each is made once, where
// the manager first comes to it, so a name of many dashes makes a few names
// a dash, never one for every way to each.
void dropInFolderNames(const std::string& name, std::vector<std::string>& out, std::unordered_set<std::string>& made) {
    if (!made.insert(name).second) return;
    out.push_back(name + ".d");
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return;
    const std::string type = name.substr(dot);
    const std::string stem = name.substr(0, dot);
    const std::size_t at = stem.find('@');
    const bool instance = at != std::string::npos && at + 1 < stem.size();
    if (instance) dropInFolderNames(stem.substr(0, at + 1) + type, out, made);
    std::string prefix = stem.substr(0, at == std::string::npos ? stem.size() : at);
    bool chopped = false;
    for (;;) {
        const std::size_t dash = prefix.rfind('-');
        if (dash == std::string::npos || dash == 0) return;
        if (dash + 1 < prefix.size() || chopped) {
            prefix.resize(dash + 1);
            break;
        }
        // A prefix ending in a dash is cut once more.
        prefix.resize(dash);
        chopped = true;
    }
    dropInFolderNames(prefix + (instance ? "@" + stem.substr(at + 1) : std::string()) + type, out, made);
}

} // namespace

std::optional<UnitFile> UnitFile::read(const std::filesystem::path& file, std::size_t limit, const UnitFolders& folders,
                                       std::stop_token stop, const std::function<void()>& onStep) {
    // Each folder tried and each drop-in read is a step, and a stop is heard at each.
    auto step = [&] {
        if (onStep) onStep();
        return !stop.stop_requested();
    };
    int error = 0;
    auto text = readRegularFile(file, true, error, limit);
    if (!text) return std::nullopt;
    UnitFile unit = parse(*text);
    unit.files_.push_back(file);
    unit.size_ = text->size();

    // The unit's names: the one it is known by (a link's target's) and the link's own.
    const std::string own = file.filename().native();
    std::vector<std::string> names;
    std::error_code failed;
    if (fs::is_symlink(file, failed)) {
        const fs::path target = fs::canonical(file, failed);
        if (!failed && target.filename() != own && target.extension() == file.extension())
            names.push_back(target.filename().native());
    }
    names.push_back(own);
    const std::vector<fs::path> searched = folders.of(file);
    // The names below each folder, each of the unit's names' own together;
    // the type's own ("service.d") last, which any more particular one overrides.
    std::vector<std::string> below;
    std::vector<std::pair<std::size_t, std::size_t>> ofEachName;
    std::unordered_set<std::string> made;
    for (const auto& name : names) {
        const std::size_t first = below.size();
        dropInFolderNames(name, below, made);
        ofEachName.emplace_back(first, below.size());
    }
    if (const std::string type = file.extension().native(); type.size() > 1) {
        ofEachName.emplace_back(below.size(), below.size() + 1);
        below.push_back(type.substr(1) + ".d");
    }

    // Each name once, from the first folder that has it. The folders are
    // tried in the manager's order (for each name, each folder with each
    // name below it), each made as it is tried.
    std::map<std::string, fs::path> dropIns;
    std::size_t entries = 0;
    for (const auto& [first, last] : ofEachName)
        for (const auto& base : searched)
            for (std::size_t each = first; each < last && entries <= dropInEntriesLimit; ++each) {
                if (!step()) return std::nullopt;
                const fs::path folder = base / below[each];
                std::error_code listing;
                fs::directory_iterator it(folder, listing);
                if (listing) {
                    // Most units have none; one the manager may read and this process can't is unknown.
                    if (listing != std::errc::no_such_file_or_directory && listing != std::errc::not_a_directory)
                        unit.unread_.push_back(folder);
                    continue;
                }
                for (; !listing && it != fs::directory_iterator(); it.increment(listing)) {
                    if (++entries > dropInEntriesLimit) break;
                    const std::string name = it->path().filename().native();
                    if (name.starts_with('.') || !name.ends_with(".conf") || dropIns.contains(name)) continue;
                    dropIns.emplace(name, it->path());
                }
                if (listing || entries > dropInEntriesLimit) unit.unread_.push_back(folder);
            }
    std::size_t taken = 0;
    for (const auto& [name, path] : dropIns) {
        if (!step()) return std::nullopt;
        if (++taken > dropInsLimit) {
            unit.unread_.push_back(path);
            continue;
        }
        auto part = readRegularFile(path, true, error, limit - std::min(limit, unit.size_));
        if (!part) {
            // A link to /dev/null (a mask), a folder or a dangling link sets nothing; any other is unknown.
            if (error != EINVAL && error != ENOENT) unit.unread_.push_back(path);
            continue;
        }
        UnitFile dropIn = parse(*part);
        for (auto& assignment : dropIn.assignments_) assignment.file = unit.files_.size();
        unit.sections_.insert(unit.sections_.end(), dropIn.sections_.begin(), dropIn.sections_.end());
        unit.assignments_.insert(unit.assignments_.end(), std::make_move_iterator(dropIn.assignments_.begin()),
                                 std::make_move_iterator(dropIn.assignments_.end()));
        unit.files_.push_back(path);
        unit.size_ += part->size();
    }
    return unit;
}

bool UnitFile::hasSection(std::string_view section) const {
    return std::find(sections_.begin(), sections_.end(), section) != sections_.end();
}

std::vector<std::string> UnitFile::values(std::string_view section, std::string_view key) const {
    std::vector<std::string> found;
    for (const auto& assignment : assignments_)
        if (assignment.section == section && assignment.key == key) found.push_back(assignment.value);
    return found;
}

std::vector<std::string> UnitFile::list(std::string_view section, std::string_view key) const {
    std::vector<std::string> found;
    for (auto& value : values(section, key)) {
        if (value.empty())
            found.clear();
        else
            found.push_back(std::move(value));
    }
    return found;
}

std::vector<UnitFile::Sourced> UnitFile::sourcedList(std::string_view section, std::string_view key) const {
    std::vector<Sourced> found;
    for (const auto& assignment : assignments_) {
        if (assignment.section != section || assignment.key != key) continue;
        if (assignment.value.empty())
            found.clear();
        else
            found.push_back({assignment.value, assignment.file});
    }
    return found;
}

std::optional<std::string> UnitFile::value(std::string_view section, std::string_view key) const {
    for (auto it = assignments_.rbegin(); it != assignments_.rend(); ++it)
        if (it->section == section && it->key == key) return it->value;
    return std::nullopt;
}

std::optional<std::vector<std::string>> UnitFile::execArguments(std::string_view command) {
    command = trimmed(command, unitBlanks);
    bool named = false; // "@": the second word is the name the program is given, no argument
    while (!command.empty() && std::string_view("@-:+!").find(command.front()) != std::string_view::npos) {
        named = named || command.front() == '@';
        command.remove_prefix(1);
    }
    auto words = splitWords(command, Escapes::c);
    if (!words || words->empty() || words->front().empty()) return std::nullopt;
    if (named && words->size() > 1) words->erase(words->begin() + 1);
    return words;
}

std::vector<std::string> UnitFile::environmentFileSettings(std::string_view text) {
    enum class State { preKey, key, preValue, value, valueEscape, single, doubled, doubledEscape, comment };
    std::vector<std::string> settings;
    State state = State::preKey;
    std::string key, value;
    constexpr std::size_t none = std::string::npos;
    std::size_t keyBlank = none, valueBlank = none; // where trailing blanks begin
    auto push = [&](bool chomp) {
        if (chomp && valueBlank != none) value.resize(valueBlank);
        if (keyBlank != none) key.resize(keyBlank);
        settings.push_back(std::exchange(key, {}) + "=" + std::exchange(value, {}));
    };
    for (const char c : text) {
        const bool newline = c == '\n' || c == '\r';
        const bool blank = newline || c == ' ' || c == '\t';
        switch (state) {
        case State::preKey:
            if (c == '#' || c == ';') {
                state = State::comment;
            } else if (!blank) {
                state = State::key;
                keyBlank = none;
                key += c;
            }
            break;
        case State::key:
            if (newline) {
                state = State::preKey;
                key.clear();
            } else if (c == '=') {
                state = State::preValue;
                valueBlank = none;
            } else {
                if (!blank)
                    keyBlank = none;
                else if (keyBlank == none)
                    keyBlank = key.size();
                key += c;
            }
            break;
        case State::preValue:
            if (newline) {
                state = State::preKey;
                push(false);
            } else if (c == '\'') {
                state = State::single;
            } else if (c == '"') {
                state = State::doubled;
            } else if (c == '\\') {
                state = State::valueEscape;
            } else if (!blank) {
                state = State::value;
                value += c;
            }
            break;
        case State::value:
            if (newline) {
                state = State::preKey;
                push(true);
            } else if (c == '\\') {
                state = State::valueEscape;
                valueBlank = none;
            } else {
                if (!blank)
                    valueBlank = none;
                else if (valueBlank == none)
                    valueBlank = value.size();
                value += c;
            }
            break;
        case State::valueEscape:
            state = State::value;
            if (!newline) value += c; // a continued line: the newline is dropped
            break;
        case State::single:
            if (c == '\'')
                state = State::preValue;
            else
                value += c;
            break;
        case State::doubled:
            if (c == '"')
                state = State::preValue;
            else if (c == '\\')
                state = State::doubledEscape;
            else
                value += c;
            break;
        case State::doubledEscape:
            state = State::doubled;
            if (std::string_view("\"\\`$").find(c) != std::string_view::npos) {
                value += c;
            } else if (c != '\n') {
                value += '\\';
                value += c;
            }
            break;
        case State::comment:
            // Managers before version 254 went on with a comment past a
            // backslash and a newline, later ones don't: the line after it
            // is read, as the manager that sets it does.
            if (newline) state = State::preKey;
            break;
        }
    }
    if (state != State::preKey && state != State::key && state != State::comment) push(state == State::value);
    return settings;
}

bool UnitFile::substitutesVariables(std::string_view command) {
    command = trimmed(command, unitBlanks);
    for (const char c : command) {
        if (c == ':') return false;
        if (std::string_view("@-+!").find(c) == std::string_view::npos) break;
    }
    return true;
}

std::optional<std::string> UnitFile::execProgram(std::string_view command) {
    auto words = execArguments(command);
    if (!words) return std::nullopt;
    return std::move(words->front());
}

std::optional<std::string> UnitFile::expandSpecifiers(std::string_view word, std::string_view unit,
                                                      const UnitSpecifiers& manager) {
    if (word.find('%') == std::string_view::npos) return std::string(word);
    // "name@instance.type": the prefix before the first "@", the instance
    // between it and the type; a unit that is no template's instance has a
    // prefix alone.
    const std::size_t dot = unit.rfind('.');
    const std::string_view name = unit.substr(0, dot == std::string_view::npos ? unit.size() : dot);
    const std::size_t at = name.find('@');
    const std::string_view prefix = name.substr(0, at == std::string_view::npos ? name.size() : at);
    const std::string_view instance = at == std::string_view::npos ? std::string_view() : name.substr(at + 1);
    const std::size_t dash = prefix.rfind('-');
    const std::string_view last = dash == std::string_view::npos ? prefix : prefix.substr(dash + 1);

    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        if (++i == word.size()) return std::nullopt;
        std::optional<std::string> value;
        switch (word[i]) {
        case '%': value = "%"; break;
        case 'n': value = std::string(unit); break;
        case 'N': value = std::string(name); break;
        case 'p': value = std::string(prefix); break;
        case 'P': value = unescaped(prefix); break;
        case 'i': value = std::string(instance); break;
        case 'I': value = unescaped(instance); break;
        case 'j': value = std::string(last); break;
        case 'J': value = unescaped(last); break;
        case 'f': value = unescapedPath(instance.empty() ? prefix : instance); break;
        case 'h': value = manager.home; break;
        case 'u': value = manager.user; break;
        case 'U': value = manager.uid; break;
        case 'g': value = manager.group; break;
        case 'G': value = manager.gid; break;
        case 't': value = manager.runtime; break;
        case 'S': value = manager.state; break;
        case 'C': value = manager.cache; break;
        case 'L': value = manager.logs; break;
        case 'E': value = manager.config; break;
        case 'T': value = manager.temporary; break;
        case 'V': value = manager.largeTemporary; break;
        default: break; // one this reading doesn't know
        }
        if (!value) return std::nullopt;
        out += *value;
    }
    return out;
}

std::map<std::string, std::optional<std::string>> UnitFile::environment(std::string_view section,
                                                                       const SpecifierExpansion& expand,
                                                                       std::map<std::string, std::size_t>* setIn) const {
    std::map<std::string, std::optional<std::string>> variables;
    for (const auto& assignment : assignments_) {
        if (assignment.section != section || assignment.key != "Environment") continue;
        const std::string& value = assignment.value;
        if (value.empty()) {
            variables.clear();
            if (setIn) setIn->clear();
            continue;
        }
        // A setting the manager can't split it passes over whole.
        auto words = splitWords(value, Escapes::c);
        if (!words) continue;
        for (const auto& word : *words) {
            const std::size_t equals = word.find('=');
            if (equals == std::string::npos || !isVariableName(std::string_view(word).substr(0, equals))) continue;
            // A value whose specifiers can't be worked out here is one only the manager knows.
            variables[word.substr(0, equals)] = expand(std::string_view(word).substr(equals + 1));
            if (setIn) (*setIn)[word.substr(0, equals)] = assignment.file;
        }
    }
    return variables;
}

std::optional<std::vector<std::string>>
UnitFile::substituteVariables(const std::vector<std::string>& words,
                              const std::map<std::string, std::optional<std::string>>& variables, std::size_t limit,
                              std::stop_token stop, bool* bounded, const std::function<void()>& onStep,
                              const std::string* unknown) {
    // Each word, and each stretch of a long one, is a step: a stop is heard
    // inside a word of a megabyte as soon as between two short ones.
    auto step = [&] {
        if (onStep) onStep();
        if (!stop.stop_requested()) return true;
        if (bounded) *bounded = true;
        return false;
    };
    // A value may be mentioned again and again: what the words grow to,
    // each word's own cost in memory with its text, is counted first without
    // making any of it, and past the limit the line is no one's to read. Only
    // a line within it is made, to its size.
    std::size_t made = 0;
    std::size_t count = 0;
    auto grows = [&](std::size_t bytes, std::size_t words) {
        made += bytes + words * sizeof(std::string);
        count += words;
        if (!step()) return false;
        if (made <= limit) return true;
        if (bounded) *bounded = true;
        return false;
    };
    auto valueOf = [&](std::string_view name) -> const std::string* {
        const auto found = variables.find(std::string(name));
        return found != variables.end() && found->second ? &*found->second : unknown;
    };
    // The words of a value mentioned as a word of its own, split once a name.
    std::map<std::string_view, std::optional<std::vector<std::string>>> splits;
    auto wordsOf = [&](std::string_view name, const std::string& value) -> const std::optional<std::vector<std::string>>& {
        auto [at, added] = splits.try_emplace(name);
        if (added) at->second = splitWords(value, Escapes::none, true);
        return at->second;
    };
    // "${NAME}" within a word: the value as it is; "$$" a "$". Anything else
    // with a "$" (a "$NAME" within a word, "${NAME:-x}", a "${" never closed)
    // the manager leaves as written. The word's size, its text put `into`
    // where given; absent where a variable has no value here, or on a stop.
    // Read once from its start to its end: the ":" or "}" that ends a "${"
    // is looked for once and stands for every "${" before it, so a "${"
    // never closed is known to be so to the end of the word.
    constexpr std::size_t stretch = 4096;
    auto withinWord = [&](const std::string& word, std::string* into) -> std::optional<std::size_t> {
        std::size_t size = 0;
        auto add = [&](std::string_view part) {
            size += part.size();
            if (into) into->append(part);
        };
        std::size_t looked = 0, nextStep = stretch;
        std::size_t close = 0;
        bool closeFound = false; // `close` is where the next ":" or "}" stands, or npos for none to the end
        for (std::size_t i = 0; i < word.size(); ++i) {
            for (++looked; looked >= nextStep; nextStep += stretch)
                if (!step()) return std::nullopt;
            if (word[i] != '$' || i + 1 == word.size()) {
                add(std::string_view(word).substr(i, 1));
            } else if (word[i + 1] == '$') {
                add("$");
                ++i;
            } else if (word[i + 1] == '{') {
                if (!closeFound || (close != std::string::npos && close < i + 2)) {
                    close = word.find_first_of(":}", i + 2);
                    closeFound = true;
                    looked += (close == std::string::npos ? word.size() : close) - i;
                }
                if (close == std::string::npos || word[close] == ':') {
                    add(std::string_view(word).substr(i, 1));
                    continue;
                }
                const std::string* value = valueOf(std::string_view(word).substr(i + 2, close - i - 2));
                if (!value) return std::nullopt;
                add(*value);
                i = close;
            } else {
                add(std::string_view(word).substr(i, 1));
            }
        }
        return size;
    };
    std::vector<std::string> out;
    // How often each value mentioned as words of its own is.
    std::map<std::string_view, std::size_t> mentioned;
    // Once to count, then, within the limit, once to make.
    for (const bool making : {false, true}) {
        if (making) {
            for (const auto& [name, times] : mentioned) {
                const auto& split = wordsOf(name, *valueOf(name));
                if (!split) return std::nullopt;
                if (!grows(0, split->size() * times)) return std::nullopt;
            }
            out.reserve(count);
        }
        for (std::size_t w = 0; w < words.size(); ++w) {
            const std::string& word = words[w];
            // The program is run as written: it is never a variable's.
            if (w == 0) {
                if (!making && !grows(word.size(), 1)) return std::nullopt;
                if (making) out.push_back(word);
                continue;
            }
            // "$NAME" as a word of its own: the value's words, split only
            // once its text is known to fit.
            if (word.starts_with('$') && !word.starts_with("${") && !word.starts_with("$$")) {
                const std::string_view name = std::string_view(word).substr(1);
                const std::string* value = valueOf(name);
                if (!value) return std::nullopt;
                if (!making) {
                    if (!grows(value->size(), 0)) return std::nullopt;
                    ++mentioned[name];
                    continue;
                }
                if (!step()) return std::nullopt;
                const auto& split = wordsOf(name, *value);
                out.insert(out.end(), split->begin(), split->end());
                continue;
            }
            if (!making) {
                const auto size = withinWord(word, nullptr);
                if (!size || !grows(*size, 1)) return std::nullopt;
                continue;
            }
            const auto size = withinWord(word, nullptr);
            if (!size) return std::nullopt;
            std::string text;
            text.reserve(*size);
            if (!withinWord(word, &text)) return std::nullopt;
            out.push_back(std::move(text));
        }
    }
    return out;
}

std::optional<CommandStart> UnitFile::execStart(std::string_view command, const std::filesystem::path& home) {
    auto words = execArguments(command);
    if (!words) return std::nullopt;
    return readCommand(std::move(*words), home);
}

} // namespace orvo::platform


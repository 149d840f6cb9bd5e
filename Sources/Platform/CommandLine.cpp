// The reader of a command line: past env, pkexec, a terminal, the runners,
// a shell's line and the scripts on the way, to the one program it starts,
// within one budget for the whole reading (CommandLine.hpp).

#include "Platform/CommandLine.hpp"

#include "Platform/CommandLineInternals.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/UnitFile.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <deque>
#include <filesystem>
#include <fnmatch.h>
#include <sys/stat.h>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

using namespace command_line;

// Runners, shells and scripts handing on to each other, in a loop or not: a
// reading follows no more of them than this.
constexpr int stepsLimit = 24;

// Room in `table` for `more` entries at once, made at least twice as large
// as it is: room made a few entries at a time would rehash it at every call.
template <class Table>
void makeRoom(Table& table, std::size_t more) {
    const std::size_t wanted = table.size() + more;
    if (static_cast<float>(wanted) > static_cast<float>(table.bucket_count()) * table.max_load_factor())
        table.reserve(std::max(wanted, 2 * table.size()));
}

// What one reading may still do, shared by every reader it starts (one for
// each command of a script that doesn't tell, and so on) and every line of a
// job: it reads each script once, and no more scripts and commands than the
// limits, no more text made and looks at the disk than its allowance. Past
// them, or once it is asked to stop, the line doesn't tell.
struct Budget {
    Allowance allowance;
    std::set<fs::path> read;
    // Every path the text of a line names, each once, in the order first
    // named, with how often and how it is named: a path named only as a lock
    // file (flock's own word) is none the line hands over, one named again
    // anywhere else is.
    NamedPaths paths;

    ReadingWork& work() { return allowance.work(); }
    bool spent() const { return allowance.spent(); }

    // Once asked to stop, the reading is spent: the line doesn't tell.
    bool stopped() { return !allowance.step(); }
    bool lookAt() {
        if (!allowance.step()) return false;
        if (work().commandsLookedAt >= commandsLookedAtLimit) return allowance.spend(true);
        ++work().commandsLookedAt;
        return true;
    }
    // False for a script read before in this reading (scripts handing on in
    // a loop, or one calling itself), and past the limit.
    bool readScript(const fs::path& script) {
        if (read.contains(script)) return false;
        if (!allowance.step()) return false;
        if (work().scriptsRead >= scriptsReadLimit) return allowance.spend(true);
        read.insert(script);
        ++work().scriptsRead;
        return true;
    }
};

// Whether a script a line names is there. A user's line may name one this
// process can't look at (in a folder it can't enter, behind a link to itself,
// a name too long): what that holds, and so what the line runs, is unknown.
enum class Presence { there, absent, unknown };

Presence presenceOf(const fs::path& path, Allowance& allowance) {
    if (!allowance.look()) return Presence::unknown;
    std::error_code error;
    if (fs::exists(path, error)) return Presence::there;
    return error ? Presence::unknown : Presence::absent;
}
// The first `size` bytes of a regular file, however large it is.
std::optional<std::string> headOf(const fs::path& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::optional<std::string> head;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        head.emplace(size, '\0');
        ssize_t got = -1;
        do got = ::read(fd, head->data(), size);
        while (got < 0 && errno == EINTR);
        if (got < 0) head.reset();
        else head->resize(static_cast<std::size_t>(got));
    }
    ::close(fd);
    return head;
}

// The programs a reading names where it doesn't tell, each once, in the
// order first named: one list for the whole reading, which every reader it
// starts adds to, so a name is kept once however deep the scripts naming it.
struct Names {
    std::deque<std::string> list; // stays where it is as it grows: `seen` points into it
    std::unordered_set<std::string_view> seen;

    void add(std::string name) {
        if (name.empty() || seen.contains(name)) return;
        seen.insert(list.emplace_back(std::move(name)));
    }
    std::vector<std::string> taken() {
        seen.clear();
        std::vector<std::string> out(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
        list.clear();
        return out;
    }
};

class Reader {
public:
    // `names`: those of the reading this reader is part of; none for the
    // first reader. `dialect`: that of the shell whose text its words come from.
    Reader(const fs::path& home, Budget& budget, Names* names = nullptr, ShellDialect dialect = ShellDialect::posix)
        : home_(home), budget_(budget), names_(names ? *names : ownNames_), dialect_(dialect) {}

    // `noted`: the words come from text whose paths are noted already.
    // `folder`: where the line starts, where that is known.
    std::optional<CommandStart> read(Words words, bool noted = false, std::optional<fs::path> folder = std::nullopt) {
        start_.folder = std::move(folder);
        if (!budget_.lookAt()) return untold();
        if (!noted) pathsInWords(words, home_, start_.folder, budget_.allowance, budget_.paths);
        std::optional<CommandStart> start = steps(std::move(words));
        if (start && &names_ == &ownNames_) start->named = ownNames_.taken();
        return start;
    }

private:
    std::optional<CommandStart> steps(Words words) {
        std::size_t at = 0;
        // Scripts may hand on to each other, even in a loop: a bounded number of steps tells or doesn't.
        bool settled = false;
        for (int step = 0; step < stepsLimit && !settled; ++step) {
            if (at >= words.size()) return std::nullopt;
            // A word only the shell can spell out ("$D", a pattern) stands
            // empty: where a program stands (first, after a runner, after
            // exec) it names none, and which one runs the line doesn't tell.
            if (words[at].empty()) return untold();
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
                const Presence presence = script ? presenceOf(*script, budget_.allowance) : Presence::absent;
                if (presence != Presence::absent) {
                    start_.scripts.push_back(*script);
                    if (presence == Presence::unknown || !scriptText(*script, words)) return untold();
                    next = 0;
                } else {
                    next = at + 1;
                }
            } else if (auto runner = runnerAt(words, at)) {
                for (const auto& lock : runner->quiet) noteLock(lock);
                switch (runner->gives) {
                case Runner::Gives::command: next = runner->at; break;
                case Runner::Gives::line:
                    dialect_ = ShellDialect::posix;
                    if (!shellText(runner->line, ShellText::line, words)) return untold();
                    next = 0;
                    break;
                case Runner::Gives::itself: break;
                case Runner::Gives::nothing: return std::nullopt;
                }
            } else if (isTerminal(name)) {
                next = terminalCommand(words, at, budget_.allowance);
            } else if (isPosixShell(name)) {
                dialect_ = shellDialect(name);
                const ShellArguments given = shellArguments(words, at);
                if (given.commandLine) {
                    if (given.at >= words.size()) return std::nullopt;
                    start_.throughShell = true;
                    if (!shellText(words[given.at], ShellText::line, words)) return untold();
                    next = 0;
                } else if (given.at < words.size()) {
                    // The script it runs, where only the shell can spell it out, is unknown.
                    if (words[given.at].empty()) return untold();
                    auto script = pathOf(words[given.at], home_, start_.folder);
                    // A script that isn't there, or named as only the shell
                    // finds it, is what the shell is given: the program stays the shell.
                    const Presence presence = script ? presenceOf(*script, budget_.allowance) : Presence::absent;
                    if (presence != Presence::absent) {
                        start_.scripts.push_back(*script);
                        if (presence == Presence::unknown || !scriptText(*script, words)) return untold();
                        next = 0;
                    } else if (script) {
                        start_.scripts.push_back(*script);
                    }
                }
            } else if (auto script = directScript(words[at])) {
                // A script run by itself whose text doesn't tell its one
                // program is the program it runs: the line tells that much.
                if (auto shell = scriptShell(script->second)) dialect_ = shellDialect(*shell);
                ShellReading reading = shellReading(script->second, ShellText::script);
                if (budget_.spent()) return untold();
                if (reading.start) {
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
        if (!settled) {
            // More steps than any line plainly takes: past the reading's bounds.
            budget_.allowance.spend(true);
            return untold();
        }
        if (at >= words.size()) return std::nullopt;
        const Interpreted runs = interpreterRuns(words, at);
        start_.inlineCode = runs.code;
        // The script an interpreter runs is what runs: one only the shell can spell out names none.
        if (runs.script && words[*runs.script].empty()) return untold();
        if (runs.script) start_.script = scriptPath(words[*runs.script]);
        // Moved, not copied: a line may hand its program a hundred thousand words.
        start_.program = std::move(words[at]);
        words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        // What runners and settings took before the program is given back.
        if (words.capacity() > 2 * words.size()) words.shrink_to_fit();
        start_.arguments = std::move(words);
        std::string& program = start_.program;
        if (program.starts_with("~/"))
            program = (home_ / program.substr(2)).native();
        else if (start_.folder && !program.starts_with("/") && program.find('/') != std::string::npos)
            program = (*start_.folder / program).lexically_normal().native();
        if (searchPath_) return searched();
        return std::move(start_);
    }

    // A script's word as a path: "~/…", or from the folder the line changed to.
    std::string scriptPath(const std::string& word) const {
        if (word.starts_with("~/")) return (home_ / word.substr(2)).native();
        if (start_.folder && !word.empty() && !word.starts_with("/")) return (*start_.folder / word).lexically_normal().native();
        return word;
    }

    void noteText(std::string_view text) { pathsInText(text, home_, start_.folder, budget_.allowance, budget_.paths); }

    // A runner's word that names a file it doesn't run: the places it names are a lock's.
    void noteLock(const std::string& word) {
        NamedPaths found;
        pathsInWord(word, home_, budget_.allowance, found);
        for (const auto& path : found.entries())
            if (!NamedPaths::dropped(path)) budget_.paths.addLock(found.path(path));
    }

    // The line set the search path its program's name is found along: which
    // file that is, the line doesn't tell. It names the first file of that
    // name along the folders it sets, else every one it may be; where a
    // folder is only the shell's to know, that may hold it, the name alone.
    std::optional<CommandStart> searched() {
        const std::string program = std::move(start_.program);
        std::optional<std::string> found;
        bool unknownFolder = false;
        // The file of that name in each folder of the search path that names one, in order.
        auto eachCandidate = [&](const auto& take) {
            for (std::string_view rest = *searchPath_;;) {
                const std::size_t colon = rest.find(':');
                const std::string_view folder = rest.substr(0, colon);
                if (!folder.starts_with("/")) {
                    unknownFolder = true;
                } else {
                    std::string candidate(folder);
                    if (!candidate.ends_with('/')) candidate += '/';
                    candidate += program;
                    if (!take(folder, std::move(candidate))) return;
                }
                if (colon == std::string_view::npos) return;
                rest.remove_prefix(colon + 1);
            }
        };
        std::size_t candidates = 0;
        if (program.find('/') != std::string::npos) {
            found = program;
        } else {
            // A search path may name folders by the hundred thousand, each
            // looked at on disk; those of a folder that isn't there are
            // none, which one look tells for all of them.
            std::unordered_map<std::string_view, bool> parentThere;
            eachCandidate([&](std::string_view folder, std::string&& candidate) {
                if (budget_.stopped()) return false;
                if (thereIn(parentThere, folder, budget_.allowance) && isRegularFile(candidate, budget_.allowance))
                    found = std::move(candidate);
                ++candidates;
                return !found && !budget_.spent();
            });
            if (budget_.spent()) return untold();
        }
        if (found || unknownFolder) {
            names_.add(found ? std::move(*found) : program);
            return untold();
        }
        // Every one it may be, made a name at a time: the list may be long.
        makeRoom(names_.seen, candidates);
        eachCandidate([&](std::string_view, std::string&& candidate) {
            names_.add(std::move(candidate));
            return true;
        });
        return untold();
    }

    // Whether the folder holding `folder` is there, looked at once each.
    static bool thereIn(std::unordered_map<std::string_view, bool>& parentThere, std::string_view folder,
                        Allowance& allowance) {
        while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
        const std::string_view parent = folder.substr(0, std::max<std::size_t>(folder.rfind('/'), 1));
        const auto [at, added] = parentThere.try_emplace(parent, true);
        if (added) {
            if (!allowance.look()) return false;
            struct stat status {};
            at->second = ::stat(std::string(parent).c_str(), &status) == 0 || errno != ENOENT;
        }
        return at->second;
    }
    static bool isRegularFile(const std::string& path, Allowance& allowance) {
        if (!allowance.look()) return false;
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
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
        // Each -C is taken from the folder env starts in, the last one winning, as env takes them.
        const std::optional<fs::path> startedIn = start_.folder;
        auto changeFolder = [&](const std::string& folder) { start_.folder = folderFrom(startedIn, folder); };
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
                // A line only the shell can spell out: what env runs is unknown.
                auto parts = split->empty() ? std::nullopt : splitEnvString(*split, home_, budget_.allowance);
                if (!parts) {
                    told_ = false;
                    return i;
                }
                i = spliced(words, i, taken, std::move(*parts));
                continue;
            }
            i += taken;
        }
        return i;
    }

    // The `taken` words at `at` replaced by `parts`; where the parts now
    // begin. The words before `at` are read and done with, so the parts go
    // over them where they fit: "env -S -S -S … tool" would otherwise move
    // the whole rest of the line once for every -S.
    static std::size_t spliced(Words& words, std::size_t at, std::size_t taken, Words parts) {
        const std::size_t end = at + taken;
        if (parts.size() > end) {
            // The rest of the line goes after the parts, in the parts' own list: no third list is made.
            parts.reserve(parts.size() + words.size() - end);
            parts.insert(parts.end(), std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(end)),
                         std::make_move_iterator(words.end()));
            words = std::move(parts);
            return 0;
        }
        const std::size_t begin = end - parts.size();
        std::move(parts.begin(), parts.end(), words.begin() + static_cast<std::ptrdiff_t>(begin));
        return begin;
    }

    // NAME=value, as env reads it: any name that holds no "=".
    static bool isSetting(const std::string& word) {
        const std::size_t equals = word.find('=');
        return equals != std::string::npos && equals > 0;
    }

    // `folder` as a folder to change to from `from`; unknown where `from` is.
    static std::optional<fs::path> folderFrom(const std::optional<fs::path>& from, const std::string& folder) {
        if (folder.starts_with("/")) return fs::path(normalPath(folder));
        if (from) return fs::path(normalPath((*from / folder).native()));
        return std::nullopt;
    }

    std::optional<CommandStart> flatpak(const Words& words, std::size_t at) {
        const std::size_t ref = pastOptions(
            words, at + 2,
            {"--arch", "--branch", "--command", "--cwd", "--runtime", "--runtime-version", "--commit", "--runtime-commit",
             "--app-path", "--usr-path", "--env", "--filesystem", "--socket", "--device", "--share", "--unshare",
             "--talk-name", "--own-name", "--system-talk-name", "--system-own-name", "--persist", "--add-policy",
             "--remove-policy", "--parent-pid", "--instance-id-fd"});
        if (ref >= words.size()) return std::nullopt;
        if (words[ref].empty()) return untold();
        // A ref names the app first: "org.example.App//stable", "org.example.App/x86_64/stable".
        start_.flatpakApp = words[ref].substr(0, words[ref].find('/'));
        return std::move(start_);
    }

    // Where a terminal's command begins; absent for a terminal given none,
    // which is the program itself.
    static std::optional<std::size_t> terminalCommand(Words& words, std::size_t at, Allowance& allowance) {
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
        if (*command + 1 == words.size() && words[*command].find(' ') != std::string::npos && allowance.look() &&
            !fs::is_regular_file(words[*command], error))
            if (auto split = DesktopEntry::execArguments(words[*command]); split && !split->empty()) {
                words.resize(*command);
                words.insert(words.end(), split->begin(), split->end());
            }
        return command;
    }

    // Reads a shell's text; what it starts takes the words' place. False
    // where it doesn't tell, with what it names noted. A line's text is a
    // word of the line, whose paths are noted already; a script's is noted
    // where it is read.
    bool shellText(const std::string& text, ShellText kind, Words& words) {
        start_.throughShell = true;
        ShellReading reading = shellReading(text, kind);
        if (!reading.start) {
            for (auto& command : reading.commands) name(std::move(command));
            return false;
        }
        start_.folder = std::move(reading.start->folder);
        if (reading.start->searchPath) searchPath_ = std::move(reading.start->searchPath);
        words = std::move(reading.start->words);
        return true;
    }

    // A shell's text as the shell reads it, its words within what the reading may still make.
    ShellReading shellReading(std::string_view text, ShellText kind) {
        Allowance& allowance = budget_.allowance;
        if (!allowance.step()) return {};
        ShellReading reading = readShellText(text, home_, start_.folder, kind, allowance.room(), allowance.stop(), dialect_);
        if (reading.pastRoom) allowance.spend(!allowance.stop().stop_requested());
        else allowance.made(text.size());
        return reading;
    }

    bool scriptText(const fs::path& script, Words& words) {
        if (!budget_.readScript(script)) return false;
        int error = 0;
        const auto text = readRegularFile(script, true, error, scriptReadLimit);
        if (!text) {
            // Larger than any script that plainly starts one program is read: past the reading's bounds.
            if (error == EFBIG) budget_.allowance.spend(true);
            return false;
        }
        budget_.allowance.given(text->size());
        noteText(*text);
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
        if (!budget_.allowance.look()) return std::pair{*path, std::string("(")};
        int error = 0;
        auto text = readRegularFile(*path, true, error, scriptReadLimit);
        if (!text) {
            // Too large to read for its command: it doesn't tell, if a shell runs it.
            if (error != EFBIG) return std::nullopt;
            auto head = headOf(*path, 256);
            if (!head || !runByShell(*head)) return std::nullopt;
            budget_.allowance.spend(true);
            return std::pair{*path, std::string("(")}; // tells nothing
        }
        if (!runByShell(*text)) return std::nullopt;
        if (!budget_.readScript(*path)) return std::pair{*path, std::string("(")};
        budget_.allowance.given(text->size());
        noteText(*text);
        return std::pair{*path, std::move(*text)};
    }

    void name(Words command) {
        if (budget_.spent() || command.empty()) return;
        // What the command names where it doesn't tell goes to this reading's names as it is found.
        Reader reader(home_, budget_, &names_, dialect_);
        auto start = reader.read(std::move(command), true);
        if (!start) return;
        if (start->told) names_.add(std::move(start->program));
        for (const auto& script : start->scripts) names_.add(script.native());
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
    Names ownNames_;
    Names& names_;
    // How the shell at hand spells its words: `.`, `source` and `eval` read on in it.
    ShellDialect dialect_;
};

// Of the paths the reading noted, those named only as a lock file are left
// out; those named only as data, and those only guessed, are told apart.
void settlePaths(CommandStart& start, Budget& budget) {
    start.paths.clear();
    start.dataPaths.clear();
    start.guessedPaths.clear();
    NamedPaths& named = budget.paths;
    named.settled();
    auto handed = [&](const NamedPaths::Entry& tally) {
        return named.path(tally).starts_with("/") && tally.locks < tally.places;
    };
    // Made to size: a line may name a hundred thousand.
    const auto& entries = named.entries();
    start.paths.reserve(static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), handed)));
    start.dataPaths.reserve(static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const auto& tally) { return handed(tally) && !tally.run; })));
    for (const auto& tally : entries) {
        if (!handed(tally)) continue;
        if (!tally.run) start.dataPaths.emplace_back(named.path(tally));
        if (!tally.sure) start.guessedPaths.emplace_back(named.path(tally));
        start.paths.emplace_back(named.path(tally));
    }
    named.clear();
}

// A reading that ran past its bounds, or was stopped, doesn't tell.
void spentOut(CommandStart& start, const Budget& budget) {
    if (!budget.spent()) return;
    start.told = false;
    start.pastBounds = budget.allowance.pastBounds();
    start.program.clear();
    start.arguments.clear();
}

} // namespace

struct CommandReading::State {
    fs::path home;
    Budget budget;
    bool given = false;
};

CommandReading::CommandReading(const fs::path& home, std::stop_token stop, std::function<void(const ReadingWork&)> onStep)
    : state_(std::make_unique<State>(State{home, Budget{Allowance(std::move(stop), std::move(onStep))}})) {}

CommandReading::~CommandReading() = default;

void CommandReading::given(std::size_t bytes) {
    state_->given = true;
    state_->budget.allowance.given(bytes);
}

bool CommandReading::made(std::size_t bytes) { return state_->budget.allowance.made(bytes); }

std::size_t CommandReading::room() const { return state_->budget.allowance.room(); }

std::optional<CommandStart> CommandReading::read(std::vector<std::string> words, const std::optional<fs::path>& folder) {
    Budget& budget = state_->budget;
    if (!state_->given)
        for (const auto& word : words) budget.allowance.given(word.size() + 1);
    std::optional<CommandStart> start;
    try {
        start = Reader(state_->home, budget).read(std::move(words), false, folder);
        if (start) settlePaths(*start, budget);
    } catch (const std::length_error&) {
        // More paths than a reading can hold: past its bounds.
        budget.allowance.spend(true);
        budget.paths.clear();
        start.emplace().told = false;
    } catch (const std::exception&) {
        // The files a line reads are anyone's: whatever one does to the
        // reading, the line is one that doesn't tell, never a failed scan.
        budget.paths.clear();
        start.emplace().told = false;
    }
    if (start) spentOut(*start, budget);
    return start;
}

namespace {

// How many entries of folders a reading lists to expand the patterns of
// the files a job reads settings from.
constexpr std::size_t patternEntriesLimit = 4096;

bool isPattern(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// The files a pattern names, as glob(3) finds them for the manager (a name
// beginning with "." matched only by a pattern that begins so; in the
// order of their paths): false where a folder on the way is there and can't
// be listed, which leaves the reading not knowing them all. Each folder
// listed is a look, each entry listed a step within patternEntriesLimit,
// each path reached so far that is carried on a step, and its text made.
// The names between two patterns ("a/b/c" of "/*/a/b/c/*") are carried on
// as one, once for each path reached: a pattern of thousands of them after
// a "*" costs each folder that "*" matched their text once, not again for
// each of them. A path the kernel would refuse as too long names no file.
bool expandPattern(std::string_view pattern, Allowance& allowance, std::size_t& listed, std::vector<std::string>& found) {
    std::vector<std::string> reached{"/"};
    std::string names; // the names since the last pattern, joined
    auto carry = [&]() {
        if (names.empty()) return true;
        std::vector<std::string> next;
        next.reserve(reached.size());
        for (const auto& folder : reached) {
            const std::size_t size = (folder == "/" ? 0 : folder.size()) + 1 + names.size();
            if (size >= PATH_MAX) {
                if (!allowance.step()) return false;
                continue;
            }
            if (!allowance.made(size)) return false;
            std::string path = folder == "/" ? std::string() : folder;
            path += '/';
            path += names;
            next.push_back(std::move(path));
        }
        reached = std::move(next);
        names.clear();
        return true;
    };
    for (std::size_t start = 0; start < pattern.size();) {
        const std::size_t end = std::min(pattern.find('/', start), pattern.size());
        const std::string_view part = pattern.substr(start, end - start);
        const bool last = pattern.find_first_not_of('/', end) == std::string_view::npos;
        start = end + 1;
        if (part.empty()) continue;
        if (!isPattern(part) && part.find('\\') == std::string_view::npos) {
            if (!names.empty()) names += '/';
            names += part;
            continue;
        }
        if (!carry()) return true; // the reading is spent: it says so itself
        const std::string matched(part);
        std::vector<std::string> next;
        for (const auto& folder : reached) {
            if (!allowance.look()) return true;
            std::error_code error;
            std::filesystem::directory_iterator it(folder, error);
            if (error) {
                if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
                    error == std::errc::filename_too_long)
                    continue;
                return false;
            }
            const std::string base = folder == "/" ? folder : folder + "/";
            for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
                if (error) return false;
                if (!allowance.step()) return true;
                if (++listed > patternEntriesLimit) {
                    allowance.spend(true);
                    return true;
                }
                const std::string name = it->path().filename().native();
                if (::fnmatch(matched.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
                // A folder on the way is one the pattern goes on in.
                std::error_code kind;
                if (!last && !std::filesystem::is_directory(it->path(), kind)) continue;
                if (!allowance.made(base.size() + name.size())) return true;
                next.push_back(base + name);
            }
        }
        reached = std::move(next);
    }
    if (!carry()) return true;
    std::sort(reached.begin(), reached.end());
    found.insert(found.end(), reached.begin(), reached.end());
    return true;
}

} // namespace

CommandStart CommandReading::settings(const std::vector<std::string>& settings, const std::vector<EnvironmentFile>& files) {
    Budget& budget = state_->budget;
    CommandStart start;
    bool known = true;
    try {
        if (!state_->given)
            for (const auto& setting : settings) budget.allowance.given(setting.size() + 1);
        for (const auto& setting : settings) pathsInWord(setting, state_->home, budget.allowance, budget.paths);
        std::size_t listed = 0;
        for (const auto& file : files) {
            std::vector<std::string> paths;
            if (!isPattern(file.pattern))
                paths.push_back(file.pattern);
            else if (!expandPattern(file.pattern, budget.allowance, listed, paths))
                known = false;
            for (const auto& path : paths) {
                if (!budget.allowance.step()) break;
                // The file itself is data the manager reads; its settings may load code.
                budget.paths.add(normalPath(path), true);
                // A path the kernel refuses as too long names no file (and is never made into one).
                if (path.size() >= PATH_MAX || !budget.readScript(path)) continue;
                int error = 0;
                const auto text = readRegularFile(path, true, error, scriptReadLimit);
                if (!text) {
                    // One too large to read whole may set anything, and so may one there that can't be read;
                    // a path the kernel refuses as too long names none, for the manager too.
                    if (error == EFBIG) budget.allowance.spend(true);
                    else if (error != ENOENT && error != ENOTDIR && error != EINVAL && error != ENAMETOOLONG) known = false;
                    continue;
                }
                budget.allowance.given(text->size());
                for (auto& setting : UnitFile::environmentFileSettings(*text)) {
                    if (!budget.allowance.step()) break;
                    std::string_view word = setting;
                    if (word.starts_with("export ")) word.remove_prefix(7);
                    pathsInWord(word, state_->home, budget.allowance, budget.paths);
                }
            }
        }
        settlePaths(start, budget);
    } catch (const std::length_error&) {
        budget.allowance.spend(true);
        budget.paths.clear();
        start.told = false;
    } catch (const std::exception&) {
        budget.paths.clear();
        start.told = false;
    }
    if (!known) start.told = false;
    spentOut(start, budget);
    return start;
}

ReadingWork CommandReading::work() const { return state_->budget.allowance.work(); }

bool CommandReading::spent() const { return state_->budget.spent(); }

bool CommandReading::pastBounds() const { return state_->budget.allowance.pastBounds(); }

std::optional<CommandStart> readCommand(std::vector<std::string> words, const fs::path& home, std::stop_token stop,
                                        ReadingWork* work) {
    CommandReading reading(home, std::move(stop));
    auto start = reading.read(std::move(words));
    if (work) *work = reading.work();
    return start;
}

} // namespace orvo::platform

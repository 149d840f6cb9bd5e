#pragma once
// What the command reader's files share (CommandLine.cpp, CommandLineShell.cpp,
// CommandLineRunners.cpp), and nothing else includes: how the programs a line
// may start its program through read their words.

#include "Platform/CommandLine.hpp"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform::command_line {

using Words = std::vector<std::string>;

// What one reading may still do, asked by every step of it: the reader, the
// finder of paths and a unit's substitutions alike. The text a reading makes
// (words split again, paths joined and kept, values substituted) may grow to
// a small multiple of the text it was given, its looks at the disk to a
// bound; past either, or once asked to stop, it is spent for good and the
// line doesn't tell.
class Allowance {
public:
    explicit Allowance(std::stop_token stop = {}, std::function<void(const ReadingWork&)> onStep = {})
        : stop_(std::move(stop)), onStep_(std::move(onStep)) {}

    // Text the reading was given: the room to make text grows with it.
    void given(std::size_t bytes) { work_.textGiven += bytes; }
    // Each returns false once the reading is spent.
    bool step() {
        if (spent_) return false;
        if (onStep_) onStep_(work_);
        if (stop_.stop_requested()) return spend(false);
        return true;
    }
    bool made(std::size_t bytes) {
        if (!step()) return false;
        work_.textMade += bytes;
        return work_.textMade <= madeRoom() || spend(true);
    }
    bool kept(std::size_t bytes) {
        if (!made(bytes)) return false;
        ++work_.pathsKept;
        return true;
    }
    bool look() {
        if (!step()) return false;
        if (work_.diskLooks >= diskLooksLimit) return spend(true);
        ++work_.diskLooks;
        return true;
    }
    // Whether a file or folder is at `path`, looked at once a reading: a
    // line's paths often share their folders. False once the looks are spent;
    // what it keeps of each counts as text made.
    bool there(const std::string& path) {
        if (const auto known = looked_.find(path); known != looked_.end()) return step() && known->second;
        if (!look() || !made(path.size() + sizeof(std::string))) return false;
        struct stat status {};
        const bool found = ::stat(path.c_str(), &status) == 0;
        looked_.emplace(path, found);
        return found;
    }
    // The variables a text of the reading reads ("$NAME", "${NAME…}"), noted
    // before its paths are found: a setting of one of them is no data kept for
    // a program, but text a shell puts where the variable stands, which may be
    // where a program does. Each name is counted as text made.
    void noteReads(std::string_view text);
    bool reads(std::string_view name) const { return read_.contains(name); }
    // What may still be made.
    std::size_t room() const { return work_.textMade >= madeRoom() ? 0 : madeRoom() - work_.textMade; }
    bool spent() const { return spent_; }
    bool pastBounds() const { return pastBounds_; }
    ReadingWork& work() { return work_; }
    const ReadingWork& work() const { return work_; }
    const std::stop_token& stop() const { return stop_; }
    // The reading ends: past a bound, or asked to stop.
    bool spend(bool bound) {
        spent_ = true;
        pastBounds_ = pastBounds_ || bound;
        return false;
    }

private:
    std::size_t madeRoom() const { return textMadeFactor * work_.textGiven + textMadeBase; }

    std::stop_token stop_;
    std::function<void(const ReadingWork&)> onStep_;
    ReadingWork work_;
    std::unordered_map<std::string, bool> looked_;
    // Found by the name's text, with no string made to look one up.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_set<std::string, NameHash, std::equal_to<>> read_;
    bool spent_ = false;
    bool pastBounds_ = false;
};

// A program's name without its folder, lowercased; and without a version ("bash5.2" is bash).
std::string baseName(std::string_view program);
std::string unversioned(std::string_view program);

// Where a shell's command line (-c) or script stands past the shell's
// options (-c among them, alone or in a cluster: "-lc"); past the end of the
// words when it is given neither.
struct ShellArguments {
    bool commandLine = false;
    std::size_t at = 0;
};
ShellArguments shellArguments(const Words& words, std::size_t at);

// The words of `env -S`'s one word, split as env splits them; absent where
// env would need more, or where the words take the reading past what it may make.
std::optional<Words> splitEnvString(std::string_view text, const std::filesystem::path& home, Allowance& allowance);

bool isUnder(const std::filesystem::path& path, const std::filesystem::path& folder);
// The file a word names by its path: full, from the home ("~/…"), or from
// the folder the line changed to.
std::optional<std::filesystem::path> pathOf(const std::string& word, const std::filesystem::path& home,
                                            const std::optional<std::filesystem::path>& folder);
// The POSIX shell a script's "#!" line names (past "env" and its options),
// as written; absent for any other.
std::optional<std::string> scriptShell(std::string_view text);
bool runByShell(std::string_view text);

// The text of a $'…' whose opening quote is at `open`, as bash spells it:
// C's escapes worked out ("\x2f" is "/"; a NUL ends the text, as bash
// drops the rest), added to `into`. Where its closing quote stands; npos
// where none does.
std::size_t ansiQuoted(std::string_view text, std::size_t open, std::string& into);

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
// Absent for a word that is no runner.
std::optional<Runner> runnerAt(const Words& words, std::size_t at);

// What an interpreter at `at` runs: the word of its script, or inline code
// (or a module) in place of one; neither for one given only options or the
// files the desktop hands it ("%f").
struct Interpreted {
    std::optional<std::size_t> script;
    bool code = false;
};
Interpreted interpreterRuns(const Words& words, std::size_t at);

// The paths a line's text names, each once, in the order first named, with
// how often and how it is named: only as data (an option's value, a setting
// no loader reads), as something that may run, as a lock file flock takes.
// One record a path: a line may name the same one by the hundred thousand,
// or a hundred thousand each once. So their text is kept back to back in one
// block and found through a table of small numbers, a few bytes a path more
// than its text, where a string and a node of a map each would cost a hundred.
class NamedPaths {
public:
    struct Entry {
        std::uint32_t at = 0; // of its text, in the block
        std::uint32_t size = 0;
        std::uint32_t hash = 0;
        std::uint32_t places = 0;
        std::uint32_t locks = 0;
        bool run = false;
        // Named once at least where no variable stood empty in its place.
        bool sure = false;
    };
    // `data`: it only hands it over as data. `guessed`: it is named only
    // where a variable the text never sets stands empty.
    Entry& add(std::string_view path, bool data, std::size_t places = 1, bool guessed = false);
    Entry& addLock(std::string_view path);
    // Every entry of `other`, counted in.
    void take(NamedPaths&& other);
    Entry* find(std::string_view path);
    std::string_view path(const Entry& entry) const { return {text_.data() + entry.at, entry.size}; }
    // An entry left out: it stands for nothing any more.
    static void drop(Entry& entry) { entry.places = entry.locks = 0; }
    static bool dropped(const Entry& entry) { return entry.places == 0 && entry.locks == 0; }
    // In the order first named; adding one leaves the others where they are.
    std::deque<Entry>& entries() { return entries_; }
    std::size_t size() const { return entries_.size(); }
    // No more are added or found: only their text and tallies are kept.
    void settled() { slots_ = {}; }
    void clear() {
        text_.clear();
        text_.shrink_to_fit();
        entries_ = {};
        slots_ = {};
    }

private:
    Entry& entry(std::string_view path, std::uint32_t hash);
    void grow();

    std::string text_;
    std::deque<Entry> entries_; // grows a block at a time, never copied whole as it grows
    // Open addressing, a power of two long and at most half full: an
    // entry's number plus one, 0 where none is.
    std::vector<std::uint32_t> slots_;
};

// Every path a command's words name, as the program gets them, wherever it
// stands in a word: at its start, after the "=" of NAME=value and
// --opt=value, after ":" in a list, after "~/"; inside any word that a
// runner, a terminal or a shell may split as a line of its own (quotes and
// backslashes taken out); and the names after a `cd` or `-C` into a folder,
// taken there.
// `folder` is where the words start, where that is known. Each counts its
// work in `allowance`, and ends where that is spent.
void pathsInWords(const Words& words, const std::filesystem::path& home, const std::optional<std::filesystem::path>& folder,
                  Allowance& allowance, NamedPaths& found);
// The same for one word given alone (a lock file flock takes).
void pathsInWord(std::string_view word, const std::filesystem::path& home, Allowance& allowance,
                 NamedPaths& found);
// The same for a shell's text: a script's whole text.
void pathsInText(std::string_view text, const std::filesystem::path& home, const std::optional<std::filesystem::path>& folder,
                 Allowance& allowance, NamedPaths& found);

} // namespace orvo::platform::command_line

#include "OrvoScanners/Places/JobCommand.hpp"

#include "Platform/DesktopEntry.hpp"
#include "Platform/PlistReader.hpp"
#include "Platform/UnitFile.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using platform::DesktopEntry;
using platform::PlistValue;
using platform::UnitFile;

std::optional<JobCommand> ofWords(std::vector<std::string> words, platform::CommandReading& reading,
                                  const std::optional<fs::path>& folder = std::nullopt) {
    if (words.empty()) return std::nullopt;
    JobCommand command;
    command.written = shownCommand(words);
    command.words = std::move(words);
    command.start = reading.read(command.words, folder);
    return command;
}



// A word a shell reads as itself, with no quotes: nothing in it splits it,
// quotes, substitutes, redirects or matches names.
bool plainWord(std::string_view word) {
    constexpr std::string_view plain = "%+,-./:=@^_~";
    return !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || std::isalnum(byte) || plain.find(c) != std::string_view::npos;
    });
}

// A unit in a folder named "user" (~/.config/systemd/user, /etc/systemd/user,
// /usr/lib/systemd/user) runs under the user's manager, any other under the system's.
bool userUnit(const fs::path& url) { return url.parent_path().filename() == "user"; }

std::optional<JobCommand> ofPropertyList(const fs::path& url, const fs::path& home, std::stop_token stop) {
    auto dictionary = platform::PlistReader::read(url);
    if (!dictionary || !dictionary->get<PlistValue::Dictionary>()) return std::nullopt;
    std::vector<std::string> words;
    if (const PlistValue* arguments = dictionary->find("ProgramArguments"))
        if (const auto* list = arguments->get<PlistValue::Array>();
            list && std::all_of(list->begin(), list->end(),
                                [](const auto& element) { return element.template get<std::string>() != nullptr; }))
            for (const auto& element : *list) words.push_back(*element.template get<std::string>());
    // "Program" names the program; the arguments are then what it is given, from its own name on.
    if (auto program = dictionary->text("Program")) {
        if (words.empty()) words.push_back(*program);
        else words.front() = *program;
    }
    platform::CommandReading reading(home, std::move(stop));
    return ofWords(words, reading);
}

std::optional<JobCommand> ofDesktopEntry(const fs::path& url, const fs::path& home, std::stop_token stop) {
    auto entry = DesktopEntry::read(url);
    if (!entry || !entry->hasGroup(DesktopEntry::mainGroup)) return std::nullopt;
    auto exec = entry->string(DesktopEntry::mainGroup, "Exec");
    if (!exec) return std::nullopt;
    auto words = DesktopEntry::execArguments(*exec);
    if (!words) return std::nullopt;
    platform::CommandReading reading(home, std::move(stop));
    // The launcher starts its program in the entry's Path=, where its relative names start from.
    std::optional<fs::path> folder;
    if (auto path = entry->string(DesktopEntry::mainGroup, "Path")) folder = startFolder(*path, home);
    return ofWords(std::move(*words), reading, folder);
}

// A line the reading can't follow as the manager would: it doesn't tell.
JobCommand untoldLine(std::vector<std::string> words) {
    JobCommand command;
    command.written = shownCommand(words);
    command.words = std::move(words);
    command.start.emplace().told = false;
    return command;
}

// The unit a timer starts, by the manager's rules: its first "Unit=" that
// names a unit other than itself, else the service of its own name. Absent
// where a name's specifiers can't be worked out here.
std::optional<std::string> startedUnit(const UnitFile& timer, const fs::path& url,
                                       const std::function<std::optional<std::string>(std::string_view)>& expand) {
    const std::string own = url.filename().native();
    for (const auto& value : timer.values("Timer", "Unit")) {
        auto name = expand(value);
        if (!name) return std::nullopt;
        // The manager passes over a name of no unit type, and a timer
        // starting itself; a second name once one is taken.
        if (fs::path(*name).extension().native().size() < 2 || name->find('/') != std::string::npos || *name == own)
            continue;
        return name;
    }
    return url.stem().native() + ".service";
}

// Every Exec line of a service, in the order the manager runs them.
constexpr std::string_view execLines[]{"ExecCondition", "ExecStartPre", "ExecStart",   "ExecStartPost",
                                       "ExecReload",    "ExecStop",     "ExecStopPost"};

std::optional<JobCommand> ofUnit(const fs::path& url, const fs::path& home, std::stop_token stop,
                                 const platform::UnitFolders& folders) {
    // A timer may start another timer, and that one a third: each is read
    // once, no more of them than the scripts of one reading, and a chain that
    // comes back round, or runs past that, doesn't tell what it starts.
    fs::path path = url;
    std::optional<UnitFile> unit = UnitFile::read(path, UnitFile::defaultLimit, folders, stop);
    std::set<std::string> timers;
    std::optional<platform::UnitSpecifiers> manager;
    auto expand = [&](std::string_view text) -> std::optional<std::string> {
        if (text.find('%') == std::string_view::npos) return std::string(text);
        if (!manager)
            manager = userUnit(path) ? platform::UnitSpecifiers::userManager(home)
                                     : platform::UnitSpecifiers::systemManager();
        return UnitFile::expandSpecifiers(text, path.filename().native(), *manager);
    };
    std::size_t given = unit ? unit->size() : 0;
    while (unit && path.extension() == ".timer") {
        if (!timers.insert(path.filename().native()).second) return untoldLine({path.filename().native()});
        if (timers.size() > platform::scriptsReadLimit) {
            // Longer than any chain a reading follows: past its bounds.
            JobCommand untold = untoldLine({path.filename().native()});
            untold.start->pastBounds = true;
            return untold;
        }
        auto started = startedUnit(*unit, path, expand);
        if (!started) return untoldLine({path.filename().native()});
        // The unit of that name its manager reads first.
        const auto searched = folders.of(path);
        const auto found = std::find_if(searched.begin(), searched.end(), [&](const fs::path& folder) {
            std::error_code error;
            return fs::exists(folder / *started, error);
        });
        path = (found == searched.end() ? path.parent_path() : *found) / *started;
        unit = UnitFile::read(path, UnitFile::defaultLimit, folders, stop);
        if (unit) given += unit->size();
    }
    if (!unit) return std::nullopt;
    // Every Exec line runs, with or without an ExecStart (a oneshot needs
    // none), whichever file of the unit sets it.
    struct Line {
        std::string_view key;
        std::string text;
        std::size_t file = 0; // its place in the unit's files
    };
    std::vector<Line> lines;
    for (const std::string_view key : execLines)
        for (auto& [text, file] : unit->sourcedList("Service", key)) lines.push_back({key, std::move(text), file});
    // The drop-in that holds a line of the unit's file `file`; none for the unit's own.
    auto dropInOf = [&](std::size_t file) -> std::optional<fs::path> {
        if (file == 0 || file >= unit->files().size()) return std::nullopt;
        return unit->files()[file];
    };
    if (lines.empty() && unit->unread().empty()) return std::nullopt;
    // The manager passes over a line it can't split and runs the others:
    // the command is its first ExecStart that splits, else its first line
    // that does; a line that doesn't is one this reading can't follow.
    auto splits = [](const Line& line) { return UnitFile::execArguments(line.text).has_value(); };
    auto first = std::find_if(lines.begin(), lines.end(),
                              [&](const Line& line) { return line.key == "ExecStart" && splits(line); });
    if (first == lines.end()) first = std::find_if(lines.begin(), lines.end(), splits);
    if (first == lines.end()) first = lines.begin();

    // Every line of the unit is read in one reading, whose text is the unit's.
    platform::CommandReading reading(home, stop);
    reading.given(given);
    // Environment files, and variables taken away again, may change any
    // value the unit's own settings give: no line's variables are known then.
    std::map<std::string, std::size_t> setIn;
    const auto environment = unit->environment("Service", expand, &setIn);
    const bool ownVariables =
        unit->list("Service", "EnvironmentFile").empty() && unit->list("Service", "UnsetEnvironment").empty();
    const auto variables = ownVariables ? environment : std::map<std::string, std::optional<std::string>>{};
    std::optional<fs::path> folder;
    if (auto directory = unit->value("Service", "WorkingDirectory")) {
        std::string_view written = *directory;
        if (written.starts_with('-')) written.remove_prefix(1); // a folder that may be missing
        if (auto worked = expand(written)) folder = startFolder(*worked, home);
    }
    // A line whose variables aren't all known here: the manager puts an
    // empty text for a name nothing set, so what the line names with each
    // unknown name empty (its own settings kept) is a path it may name and
    // is judged, while the line itself doesn't tell. Absent past the reading's bounds.
    auto guessedLine = [&](const std::vector<std::string>& words,
                           const std::map<std::string, std::optional<std::string>>& known) -> std::optional<JobCommand> {
        static const std::string empty;
        bool bounded = false;
        auto guessed = UnitFile::substituteVariables(words, known, reading.room(), stop, &bounded, {}, &empty);
        if (!guessed) return std::nullopt;
        std::size_t made = 0;
        for (const auto& word : *guessed) made += word.size() + 1;
        if (!reading.made(made)) return std::nullopt;
        auto command = ofWords(std::move(*guessed), reading, folder);
        if (!command) return std::nullopt;
        command->written = shownCommand(words);
        command->words = words;
        if (!command->start) command->start.emplace();
        platform::CommandStart& start = *command->start;
        if (start.told) {
            if (!start.program.empty()) start.named.push_back(start.program);
            if (start.script) start.named.push_back(*start.script);
            start.told = false;
        }
        return command;
    };
    // One line as the manager reads it: its specifiers worked out as it
    // reads the unit, its variables as it runs the line; where one can't be
    // worked out here, or the line grows past the reading's bounds, it
    // doesn't tell what it runs.
    auto lineOf = [&](const std::string& line) -> std::optional<JobCommand> {
        auto words = UnitFile::execArguments(line);
        if (!words) return untoldLine({line});
        std::vector<std::string> expanded;
        expanded.reserve(words->size());
        for (const auto& word : *words) {
            auto worked = expand(word);
            if (!worked) return untoldLine(std::move(*words));
            expanded.push_back(std::move(*worked));
        }
        if (UnitFile::substitutesVariables(line)) {
            bool bounded = false;
            auto substituted = UnitFile::substituteVariables(expanded, variables, reading.room(), stop, &bounded);
            if (!substituted && !bounded)
                if (auto guessed = guessedLine(expanded, environment)) return guessed;
            if (!substituted) {
                JobCommand untold = untoldLine(std::move(expanded));
                if (bounded) {
                    reading.made(reading.room() + 1);
                    untold.start->pastBounds = reading.pastBounds();
                }
                return untold;
            }
            std::size_t made = 0;
            for (const auto& word : *substituted) made += word.size() + 1;
            if (!reading.made(made)) {
                JobCommand untold = untoldLine(std::move(expanded));
                untold.start->pastBounds = reading.pastBounds();
                return untold;
            }
            expanded = std::move(*substituted);
        }
        return ofWords(std::move(expanded), reading, folder);
    };
    // A unit whose only lines lie in a drop-in this reading couldn't read doesn't tell what it runs.
    std::optional<JobCommand> command = lines.empty() ? untoldLine({unit->unread().front().native()})
                                                      : lineOf(first->text);
    if (!command) return std::nullopt;
    if (!lines.empty()) command->dropIn = dropInOf(first->file);
    for (auto line = lines.begin(); line != lines.end(); ++line)
        if (line != first)
            if (auto other = lineOf(line->text))
                command->also.push_back({std::move(other->written), std::move(other->start), dropInOf(line->file)});
    // What a drop-in the manager reads and this reading couldn't sets is unknown.
    for (const auto& unread : unit->unread()) {
        JobCommand untold = untoldLine({unread.native()});
        command->also.push_back({std::move(untold.written), std::move(untold.start)});
    }
    // The settings its lines run with: a loader reads some of them. Those
    // of each file of the unit are a line of that file's.
    std::map<std::size_t, std::vector<std::string>> settings;
    for (const auto& [name, value] : environment)
        if (value) settings[setIn[name]].push_back(name + "=" + *value);
    std::map<std::size_t, std::vector<platform::EnvironmentFile>> files;
    for (const auto& [file, source] : unit->sourcedList("Service", "EnvironmentFile")) {
        std::string_view written = file;
        const bool optional = written.starts_with('-'); // one that may be missing
        if (optional) written.remove_prefix(1);
        if (auto worked = expand(written); worked && worked->starts_with("/"))
            files[source].push_back({*worked, optional});
    }
    for (std::size_t source = 0; source < unit->files().size(); ++source) {
        const auto& some = settings[source];
        const auto& patterns = files[source];
        if (some.empty() && patterns.empty()) continue;
        platform::CommandStart set = reading.settings(some, patterns);
        std::string written;
        for (const auto& setting : some) written += (written.empty() ? "" : " ") + setting;
        for (const auto& file : patterns) written += (written.empty() ? "" : " ") + file.pattern;
        command->also.push_back({std::move(written), std::move(set), dropInOf(source)});
    }
    return command;
}

} // namespace

std::optional<fs::path> startFolder(std::string_view folder, const fs::path& home) {
    if (folder.starts_with("/")) return fs::path(platform::normalPath(folder));
    if (folder == "~") return home;
    if (folder.starts_with("~/")) return fs::path(platform::normalPath((home / folder.substr(2)).native()));
    return std::nullopt;
}

std::string shownCommand(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        if (plainWord(word)) {
            text += word;
            continue;
        }
        text += '"';
        for (const char c : word) {
            if (c == '"' || c == '\\' || c == '$' || c == '`') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text;
}

std::optional<std::string> JobCommand::program() const {
    if (start && start->told && !start->program.empty()) return start->program;
    if (start && start->flatpakApp) return words.front();
    if (!start) return words.front();
    return std::nullopt;
}

namespace {

// Every program a line may run, each as written, added to `programs` where `seen` hasn't it.
void programsOf(const std::optional<platform::CommandStart>& start, std::vector<std::string>& programs,
                std::unordered_set<std::string>& seen) {
    auto add = [&](const std::string& program) {
        if (seen.insert(program).second) programs.push_back(program);
    };
    if (start->told && !start->program.empty())
        add(start->program);
    else if (!start->told)
        for (const auto& named : start->named) add(named);
    if (start->told && start->script && !start->script->empty()) add(*start->script);
    for (const auto& script : start->scripts) add(script.native());
}

} // namespace

std::vector<std::string> JobCommand::mainPrograms() const {
    std::vector<std::string> programs;
    if (!start) {
        programs.push_back(words.front());
        return programs;
    }
    // A line may name programs by the hundred thousand: each is looked up once.
    std::unordered_set<std::string> seen;
    programsOf(start, programs, seen);
    return programs;
}

std::vector<std::string> JobCommand::programs() const {
    std::vector<std::string> programs = mainPrograms();
    std::unordered_set<std::string> seen(programs.begin(), programs.end());
    for (const auto& line : also)
        if (line.start) programsOf(line.start, programs, seen);
    return programs;
}

std::vector<std::string> JobCommand::paths() const {
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    auto add = [&](const std::vector<std::string>& some) {
        for (const auto& path : some)
            if (seen.insert(path).second) paths.push_back(path);
    };
    if (start) {
        add(start->paths);
    } else {
        for (const auto& word : words)
            if (word.starts_with("/") && seen.insert(word).second) paths.push_back(word);
    }
    for (const auto& line : also)
        if (line.start) add(line.start->paths);
    return paths;
}

std::vector<std::string> JobCommand::dataPaths() const {
    // A path one line only gives as data and another runs is run.
    std::unordered_set<std::string> run;
    std::vector<std::string> data;
    auto note = [&](const std::optional<platform::CommandStart>& line) {
        if (!line) return;
        std::unordered_set<std::string_view> given(line->dataPaths.begin(), line->dataPaths.end());
        for (const auto& path : line->paths)
            if (!given.contains(path)) run.insert(path);
    };
    note(start);
    for (const auto& line : also) note(line.start);
    std::unordered_set<std::string> seen;
    auto add = [&](const std::optional<platform::CommandStart>& line) {
        if (!line) return;
        for (const auto& path : line->dataPaths)
            if (!run.contains(path) && seen.insert(path).second) data.push_back(path);
    };
    add(start);
    for (const auto& line : also) add(line.start);
    return data;
}

std::vector<JobCommand> JobCommand::byFile() && {
    std::vector<JobCommand> parts;
    auto partOf = [&](const std::optional<fs::path>& file) -> JobCommand& {
        for (auto& part : parts)
            if (part.dropIn == file) return part;
        JobCommand& part = parts.emplace_back();
        // A command that starts nothing and tells so: only the lines beside it count.
        part.start.emplace();
        part.dropIn = file;
        return part;
    };
    // The own file's lines come first, also where a drop-in holds the command.
    const bool ownFirst = dropIn.has_value();
    if (ownFirst) partOf(std::nullopt);
    JobCommand& first = partOf(dropIn);
    first.written = std::move(written);
    first.words = std::move(words);
    first.start = std::move(start);
    for (auto& line : also) partOf(line.dropIn).also.push_back(std::move(line));
    also.clear();
    // An own file that holds no line has no part.
    if (ownFirst && parts.front().also.empty()) parts.erase(parts.begin());
    return parts;
}

bool JobCommand::told() const {
    return mainTold() &&
           std::all_of(also.begin(), also.end(), [](const Line& line) { return !line.start || line.start->told; });
}

const std::string& JobCommand::untoldWritten() const {
    if (!mainTold()) return written;
    for (const auto& line : also)
        if (line.start && !line.start->told) return line.written;
    return written;
}

bool JobCommand::pastBounds() const {
    if (start && start->pastBounds) return true;
    return std::any_of(also.begin(), also.end(), [](const Line& line) { return line.start && line.start->pastBounds; });
}

std::optional<JobCommand> jobCommand(const fs::path& url, const fs::path& home, std::stop_token stop,
                                     const platform::UnitFolders& units) {
    const std::string extension = url.extension().native();
    if (extension == ".desktop") return ofDesktopEntry(url, home, std::move(stop));
    if (extension == ".service" || extension == ".timer") return ofUnit(url, home, std::move(stop), units);
    return ofPropertyList(url, home, std::move(stop));
}

} // namespace orvo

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

std::optional<JobCommand> ofWords(std::vector<std::string> words, const fs::path& home, std::stop_token stop) {
    if (words.empty()) return std::nullopt;
    JobCommand command;
    command.written = shownCommand(words);
    command.words = std::move(words);
    command.start = platform::readCommand(command.words, home, std::move(stop));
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
    return ofWords(words, home, std::move(stop));
}

std::optional<JobCommand> ofDesktopEntry(const fs::path& url, const fs::path& home, std::stop_token stop) {
    auto entry = DesktopEntry::read(url);
    if (!entry || !entry->hasGroup(DesktopEntry::mainGroup)) return std::nullopt;
    auto exec = entry->string(DesktopEntry::mainGroup, "Exec");
    if (!exec) return std::nullopt;
    auto words = DesktopEntry::execArguments(*exec);
    if (!words) return std::nullopt;
    return ofWords(std::move(*words), home, std::move(stop));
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

std::optional<JobCommand> ofUnit(const fs::path& url, const fs::path& home, std::stop_token stop) {
    // A timer may start another timer, and that one a third: each is read
    // once, no more of them than the scripts of one reading, and a chain that
    // comes back round, or runs past that, doesn't tell what it starts.
    fs::path path = url;
    std::optional<UnitFile> unit = UnitFile::read(path);
    std::set<std::string> timers;
    std::optional<platform::UnitSpecifiers> manager;
    auto expand = [&](std::string_view text) -> std::optional<std::string> {
        if (text.find('%') == std::string_view::npos) return std::string(text);
        if (!manager)
            manager = userUnit(path) ? platform::UnitSpecifiers::userManager(home)
                                     : platform::UnitSpecifiers::systemManager();
        return UnitFile::expandSpecifiers(text, path.filename().native(), *manager);
    };
    while (unit && path.extension() == ".timer") {
        if (!timers.insert(path.filename().native()).second || timers.size() > platform::scriptsReadLimit)
            return untoldLine({path.filename().native()});
        auto started = startedUnit(*unit, path, expand);
        if (!started) return untoldLine({path.filename().native()});
        path = path.parent_path() / *started;
        unit = UnitFile::read(path);
    }
    if (!unit) return std::nullopt;
    auto starts = unit->list("Service", "ExecStart");
    if (starts.empty()) return std::nullopt;
    auto words = UnitFile::execArguments(starts.front());
    if (!words) return std::nullopt;
    // The manager works out the line's specifiers as it reads the unit, and
    // its variables as it runs the line; where one can't be worked out here,
    // the line doesn't tell what it runs.
    std::vector<std::string> expanded;
    for (const auto& word : *words) {
        auto worked = expand(word);
        if (!worked) return untoldLine(std::move(*words));
        expanded.push_back(std::move(*worked));
    }
    if (UnitFile::substitutesVariables(starts.front())) {
        // Environment files, and variables taken away again, may change
        // any value the unit's own settings give.
        std::map<std::string, std::optional<std::string>> variables;
        if (unit->list("Service", "EnvironmentFile").empty() && unit->list("Service", "UnsetEnvironment").empty())
            variables = unit->environment("Service", expand);
        auto substituted = UnitFile::substituteVariables(expanded, variables);
        if (!substituted) return untoldLine(std::move(expanded));
        expanded = std::move(*substituted);
    }
    return ofWords(std::move(expanded), home, std::move(stop));
}

} // namespace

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

std::vector<std::string> JobCommand::programs() const {
    std::vector<std::string> programs;
    if (!start) {
        programs.push_back(words.front());
        return programs;
    }
    if (start->told && !start->program.empty())
        programs.push_back(start->program);
    else if (!start->told)
        programs = start->named;
    // A line may name programs by the hundred thousand: each is looked up once.
    std::unordered_set<std::string> seen(programs.begin(), programs.end());
    if (start->told && start->script && !start->script->empty() && seen.insert(*start->script).second)
        programs.push_back(*start->script);
    for (const auto& script : start->scripts)
        if (seen.insert(script.native()).second) programs.push_back(script.native());
    return programs;
}

std::vector<std::string> JobCommand::paths() const {
    if (start) return start->paths;
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    for (const auto& word : words)
        if (word.starts_with("/") && seen.insert(word).second) paths.push_back(word);
    return paths;
}

std::optional<JobCommand> jobCommand(const fs::path& url, const fs::path& home, std::stop_token stop) {
    const std::string extension = url.extension().native();
    if (extension == ".desktop") return ofDesktopEntry(url, home, std::move(stop));
    if (extension == ".service" || extension == ".timer") return ofUnit(url, home, std::move(stop));
    return ofPropertyList(url, home, std::move(stop));
}

} // namespace orvo

#include "Platform/UnitFile.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <utility>

namespace orvo::platform {

namespace {

// A unit file's white space: blanks, and the carriage return of a CRLF line end
// wherever it stands.
constexpr std::string_view unitBlanks = " \t\r";

bool isBlank(char c) { return unitBlanks.find(c) != std::string_view::npos; }

} // namespace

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

std::optional<UnitFile> UnitFile::read(const std::filesystem::path& file, std::size_t limit) {
    int error = 0;
    auto text = readRegularFile(file, true, error, limit);
    if (!text) return std::nullopt;
    return parse(*text);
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
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == '\\' && i + 1 < command.size()) {
            const char next = command[++i];
            word += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            inWord = true;
        } else if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (isBlank(c)) {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote) return std::nullopt;
    if (inWord) words.push_back(std::move(word));
    if (words.empty() || words.front().empty()) return std::nullopt;
    if (named && words.size() > 1) words.erase(words.begin() + 1);
    return words;
}

std::optional<std::string> UnitFile::execProgram(std::string_view command) {
    auto words = execArguments(command);
    if (!words) return std::nullopt;
    return std::move(words->front());
}

std::optional<CommandStart> UnitFile::execStart(std::string_view command, const std::filesystem::path& home) {
    auto words = execArguments(command);
    if (!words) return std::nullopt;
    return readCommand(std::move(*words), home);
}

} // namespace orvo::platform

/*
 * Reads, queries and edits desktop-entry key files while keeping every original line, so unedited
 * text is written back unchanged. parse() turns each line into a Line that keeps its raw text and,
 * for headers and for key=value lines inside a group, the group, key, locale and trimmed value.
 * Every lookup goes through find(), which scans from the end, so the last duplicate wins.
 * Accessors unescape values on reading, set() escapes them and edits the line list in place, and
 * text() joins the lines again. execArguments() stands apart and splits an Exec value into
 * arguments.
 */
#include "Platform/DesktopEntry.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/TextServices.hpp"

namespace orvo::platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Undoes \s \n \t \r \\; with `keepSemicolons` also "\;" stays as it is, for a
// list to split on afterwards. Any other backslash stays as written.
std::string unescaped(std::string_view value, bool keepSemicolons = false) {
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end is kept as written, so "a\" stays "a\".
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\':
            // In a list the pair must survive until the split, or "\\;" would
            // read as an escaped separator.
            text += keepSemicolons ? "\\\\" : "\\";
            break;
        // Unknown escapes keep both characters, which is also how "\;" reaches strings() intact.
        default: text += '\\'; text += next;
        }
    }
    return text;
}

// Only the five escapes unescaped() knows are written; semicolons pass through, so set() stores
// one string, not a list.
std::string escaped(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        switch (value[i]) {
        case '\\': text += "\\\\"; break;
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '\r': text += "\\r"; break;
        // A leading blank would be dropped on reading.
        case ' ': text += i == 0 ? "\\s" : " "; break;
        default: text += value[i];
        }
    }
    return text;
}

} // namespace

DesktopEntry DesktopEntry::parse(std::string_view text) {
    DesktopEntry entry;
    // Remembered so that text() gives back a final line end only if there was one: "a\nb" gives
    // false.
    entry.endsWithLineEnd_ = text.empty() || text.back() == '\n';
    std::string group;
    bool inGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        Line line;
        line.text = std::string(text.substr(start, end - start));
        // A final "\n" adds no empty line: for "a\n" start becomes 2, the size, and the loop ends.
        start = end + 1;
        std::string_view content = trimmedLine(line.text);
        if (content.empty() || content.front() == '#') {
            // blank or comment
        } else if (content.front() == '[') {
            // A header that does not close leaves the lines after it in no group.
            inGroup = content.size() >= 2 && content.back() == ']';
            group = inGroup ? std::string(content.substr(1, content.size() - 2)) : std::string();
            line.isGroup = inGroup;
            line.group = group;
        } else if (auto equals = content.find('='); inGroup && equals != std::string_view::npos) {
            std::string_view key = trimmedLine(content.substr(0, equals));
            std::string_view locale;
            // "Name[de_DE]" becomes key "Name" with locale "de_DE"; "Name[de" keeps its whole text
            // as the key.
            if (auto open = key.find('['); open != std::string_view::npos && key.back() == ']') {
                locale = key.substr(open + 1, key.size() - open - 2);
                key = key.substr(0, open);
            }
            // A line such as "=x" has no key and stays plain text.
            if (!key.empty()) {
                line.isEntry = true;
                line.group = group;
                line.key = std::string(key);
                line.locale = std::string(locale);
                // Escapes stay in the stored value until an accessor reads it.
                line.value = std::string(trimmedLine(content.substr(equals + 1)));
            }
        }
        entry.lines_.push_back(std::move(line));
    }
    return entry;
}

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& file, std::size_t limit) {
    int error = 0;
    auto text = readRegularFile(file, true, error, limit);
    if (!text) return std::nullopt;
    return parse(*text);
}

bool DesktopEntry::hasGroup(std::string_view group) const {
    for (const auto& line : lines_)
        if (line.isGroup && line.group == group) return true;
    return false;
}

const DesktopEntry::Line* DesktopEntry::find(std::string_view group, std::string_view key,
                                             std::string_view locale) const {
    // Searching backwards makes the last of several equal keys win; the locale must match exactly.
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->isEntry && it->group == group && it->key == key && it->locale == locale) return &*it;
    return nullptr;
}

std::optional<std::string> DesktopEntry::rawValue(std::string_view group, std::string_view key) const {
    const Line* line = find(group, key, "");
    if (!line) return std::nullopt;
    return line->value;
}

std::optional<std::string> DesktopEntry::string(std::string_view group, std::string_view key) const {
    const Line* line = find(group, key, "");
    if (!line) return std::nullopt;
    return unescaped(line->value);
}

std::optional<std::string> DesktopEntry::localeString(std::string_view group, std::string_view key,
                                                      std::string_view locale) const {
    // lang_COUNTRY.ENCODING@MODIFIER: the encoding never takes part in matching.
    std::string_view modifier, country;
    if (auto at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at + 1);
        locale = locale.substr(0, at);
    }
    if (auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
    if (auto underscore = locale.find('_'); underscore != std::string_view::npos) {
        country = locale.substr(underscore + 1);
        locale = locale.substr(0, underscore);
    }
    const std::string lang(locale);
    std::vector<std::string> candidates;
    if (!lang.empty()) {
        if (!country.empty() && !modifier.empty())
            candidates.push_back(lang + "_" + std::string(country) + "@" + std::string(modifier));
        if (!country.empty()) candidates.push_back(lang + "_" + std::string(country));
        if (!modifier.empty()) candidates.push_back(lang + "@" + std::string(modifier));
        candidates.push_back(lang);
    }
    // The empty candidate is always tried last, so a key without a locale still answers for any
    // locale.
    candidates.emplace_back();
    for (const auto& candidate : candidates)
        if (const Line* line = find(group, key, candidate)) return unescaped(line->value);
    return std::nullopt;
}

std::optional<bool> DesktopEntry::boolean(std::string_view group, std::string_view key) const {
    // Compared before unescaping and case-sensitive: "True" or "1" gives no value, as does a
    // missing key.
    auto value = rawValue(group, key);
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

std::optional<std::vector<std::string>> DesktopEntry::strings(std::string_view group, std::string_view key) const {
    const Line* line = find(group, key, "");
    if (!line) return std::nullopt;
    // Escaped backslashes stay paired here so "\\;" is not mistaken for an escaped separator.
    const std::string value = unescaped(line->value, true);
    std::vector<std::string> elements;
    std::string element;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == ';' || value[i + 1] == '\\')) {
            // The backslash is dropped and the next character kept, so "a\;b;c\\;d" splits into
            // "a;b", "c\" and "d".
            element += value[++i];
        } else if (value[i] == ';') {
            elements.push_back(std::move(element));
            element.clear();
        } else {
            element += value[i];
        }
    }
    // A trailing separator adds no empty element ("a;b;" gives two), but "a;;b" keeps an empty one
    // in the middle.
    if (!element.empty()) elements.push_back(std::move(element));
    return elements;
}

void DesktopEntry::set(std::string_view group, std::string_view key, std::string_view value) {
    Line line;
    line.isEntry = true;
    line.group = std::string(group);
    line.key = std::string(key);
    line.value = escaped(value);
    line.text = line.key + "=" + line.value;

    // Only the last unlocalized line for the key is replaced; earlier duplicates and localized
    // variants stay, and the replaced line is rewritten as plain key=value.
    if (const Line* existing = find(group, key, "")) {
        lines_[static_cast<std::size_t>(existing - lines_.data())] = std::move(line);
        return;
    }
    // After the group's last key, so that comments and blank lines between
    // groups stay where they are.
    std::optional<std::size_t> after;
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if ((lines_[i].isEntry || lines_[i].isGroup) && lines_[i].group == group) after = i;
    if (after) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*after + 1), std::move(line));
        return;
    }
    // A blank line sets the new group apart unless the file is empty or already ends in a blank
    // line.
    if (!lines_.empty() && !trimmedLine(lines_.back().text).empty()) lines_.push_back(Line{});
    Line header;
    header.isGroup = true;
    header.group = std::string(group);
    header.text = "[" + header.group + "]";
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(line));
    // The appended key line must end with a line break.
    endsWithLineEnd_ = true;
}

std::string DesktopEntry::text() const {
    std::string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        text += lines_[i].text;
        // Line breaks go only between lines and, if the input had one, after the last, so
        // parse("a\n\nb").text() gives back "a\n\nb".
        if (i + 1 < lines_.size() || endsWithLineEnd_) text += '\n';
    }
    return text;
}

// Outside quotes, blanks split arguments and a backslash is an ordinary character; inside quotes,
// a backslash escapes only '"', '`', '$' and itself. Field codes such as %f are left in the
// arguments as written.
std::optional<std::vector<std::string>> DesktopEntry::execArguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string argument;
    bool inArgument = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() &&
                       (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\')) {
                argument += exec[++i];
            } else {
                argument += c;
            }
        } else if (isBlank(c)) {
            if (inArgument) arguments.push_back(std::move(argument));
            argument.clear();
            inArgument = false;
        } else if (c == '"') {
            // Starting an argument at the quote keeps "" as one empty argument, and ab"c d" joins
            // into the single argument "abc d".
            quoted = inArgument = true;
        } else {
            argument += c;
            inArgument = true;
        }
    }
    // A quote that never closes makes the whole line invalid rather than guessing where it ends.
    if (quoted) return std::nullopt;
    if (inArgument) arguments.push_back(std::move(argument));
    return arguments;
}

} // namespace orvo::platform

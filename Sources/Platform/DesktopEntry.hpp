#pragma once
// Files in the freedesktop key-file format: desktop entries of programs and of
// the session's autostart. Groups ("[Desktop Entry]") hold "Key=Value" lines;
// a key may carry a locale ("Name[de]"); texts escape blanks, line ends and
// backslashes. Every line is kept as read, so a change rewrites only the line it
// changes and the rest of the file (comments, other groups) stays as it was.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

class DesktopEntry {
public:
    static constexpr std::string_view mainGroup = "Desktop Entry";
    // Desktop entries are a few kilobytes; a file far larger is none.
    static constexpr std::size_t defaultLimit = 1024 * 1024;

    // Reads any text; lines that are neither blank, comment, group header nor
    // "Key=Value" are kept but mean nothing, as are keys before the first group.
    static DesktopEntry parse(std::string_view text);
    // The entry in the regular file at `file` (a link is followed); absent when it
    // cannot be read or holds more than `limit` bytes.
    static std::optional<DesktopEntry> read(const std::filesystem::path& file, std::size_t limit = defaultLimit);

    bool hasGroup(std::string_view group) const;

    // The value of `key` (without locale) in `group` as written: blanks around it
    // dropped, escapes kept. When a key is written twice, the later line counts.
    std::optional<std::string> rawValue(std::string_view group, std::string_view key) const;
    // The same with its escapes undone: \s \n \t \r and \\.
    std::optional<std::string> string(std::string_view group, std::string_view key) const;
    // The value for `locale` ("lang_COUNTRY.ENCODING@MODIFIER", any part but the
    // language may be missing): the best of lang_COUNTRY@MODIFIER, lang_COUNTRY,
    // lang@MODIFIER, lang, then the key without locale; escapes undone.
    std::optional<std::string> localeString(std::string_view group, std::string_view key,
                                            std::string_view locale) const;
    // "true" or "false"; absent for anything else.
    std::optional<bool> boolean(std::string_view group, std::string_view key) const;
    // A list of texts separated by ";" (the last one may end in ";"), where "\;"
    // stands for a ";" inside an element; escapes undone.
    std::optional<std::vector<std::string>> strings(std::string_view group, std::string_view key) const;

    // Sets `key` (without locale) in `group` to `value`, escaped: the line that
    // holds it now is rewritten; otherwise a line is added after the group's last
    // key, and the group is added at the end when the file has none.
    void set(std::string_view group, std::string_view key, std::string_view value);

    // The whole file, every line as read except those `set` wrote.
    std::string text() const;

    // The arguments of an Exec value (escapes already undone, as `string` gives
    // it): separated by blanks; an argument may be quoted in double quotes, inside
    // which \" \` \$ and \\ stand for the character. Field codes ("%f") are left
    // as they are. Absent when a quote is left open.
    static std::optional<std::vector<std::string>> execArguments(std::string_view exec);

private:
    struct Line {
        std::string text;
        bool isGroup = false;
        bool isEntry = false;
        std::string group; // the group it belongs to (its own name for a header)
        std::string key;
        std::string locale;
        std::string value;
    };
    const Line* find(std::string_view group, std::string_view key, std::string_view locale) const;

    std::vector<Line> lines_;
    bool endsWithLineEnd_ = true;
};

} // namespace orvo::platform

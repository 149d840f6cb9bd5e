#pragma once
// The names of another system's facilities that no text shown on this desktop
// may carry, and a finder for them. Shared by the tests that walk what the
// application shows.

#include <string>
#include <string_view>
#include <vector>

namespace orvo::test {

struct ForeignName {
    std::string_view name;
    bool anyCase; // "Launch agents" as well as "launch agent"
};

inline constexpr ForeignName foreignNames[] = {
    {"Finder", false},          {"System Settings", false}, {"macOS", false},           {"Mac", false},
    {"Time Machine", false},    {"iCloud", false},          {"App Store", false},       {"Safari", false},
    {"Activity Monitor", false}, {"Apple", false},          {"Dock", false},            {"launch agent", true},
    {"launchd", true},          {"login item", true},       {"Spotlight", false},       {"\u2318", false},
    {"Full Disk Access", false}, {"Mission Control", false}, {"Touch ID", false},       {"Quick Look", false},
    // Places and programs of that system's layout.
    {"Library/", false},        {"Xcode", false},           {"iOS", false},             {"iTunes", false},
    {"DerivedData", false},     {"Photos app", false},      {"Recently Deleted", false}, {"Live Photo", false},
    // That system's mail program, by its name (a mail program here has its own).
    {"Mail's", false},          {"Mail\u2019s", false},     {"by Mail", false},       {"to Mail", false},
    {"Mail downloads", false},  {"Mail keeps", false},      {"Mail made", false},
    // This desktop has a panel with a tray, not a menu bar.
    {"menu bar", true},
};

namespace foreign_detail {
inline bool wordCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}
} // namespace foreign_detail

// The foreign names `text` carries, each standing as a word of its own at its
// start ("Apple’s" and "launch agents" count; "Machine" holds no "Mac").
inline std::vector<std::string> foreignNamesIn(std::string_view text) {
    using namespace foreign_detail;
    std::vector<std::string> found;
    const std::string folded = lowered(text);
    for (const auto& foreign : foreignNames) {
        const std::string name = foreign.anyCase ? lowered(foreign.name) : std::string(foreign.name);
        const std::string_view haystack = foreign.anyCase ? std::string_view(folded) : text;
        for (std::size_t at = haystack.find(name); at != std::string_view::npos; at = haystack.find(name, at + 1)) {
            const bool startsWord = at == 0 || !wordCharacter(haystack[at - 1]) || !wordCharacter(name.front());
            const std::size_t end = at + name.size();
            // A plural "s" still names the thing; any other letter makes another word.
            const bool endsWord = end == haystack.size() || !wordCharacter(haystack[end]) ||
                                  !wordCharacter(name.back()) ||
                                  (haystack[end] == 's' && (end + 1 == haystack.size() || !wordCharacter(haystack[end + 1])));
            if (startsWord && endsWord) {
                found.emplace_back(foreign.name);
                break;
            }
        }
    }
    return found;
}

} // namespace orvo::test

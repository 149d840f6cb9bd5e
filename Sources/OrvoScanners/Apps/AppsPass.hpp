#pragma once
// What one scan of the apps tool knows across its passes: the installed
// identifiers indexed for the dotted-prefix questions the rules ask, the files
// already claimed, and the answers of the system about identifiers installed
// elsewhere, each asked once. Every question is a few hash look-ups, so the
// passes stay linear in the entries they look at.

#include "OrvoScanners/Apps/AppsScanner.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvo {

// The names in a folder, sorted, so that every pass runs in the same order on
// every file system. Empty when the folder cannot be listed.
std::vector<std::string> sortedNames(const URL& folder);
// Whether the entry at `url` itself (a link not followed) is a link, a folder,
// a regular file.
bool isLink(const URL& url);
bool isFolder(const URL& url);
bool isRegular(const URL& url);
// A program named without a folder, found as the search path finds it
// (AppsDesktopEntries.cpp).
std::optional<URL> onSearchPath(const std::string& program);

// Lowercased identifiers and the dotted prefixes of each ("com.vendor" of
// "com.vendor.app"), for "equals, extends or is extended by" questions.
class IdentifierIndex {
public:
    void insert(std::string_view identifier);
    bool contains(std::string_view lowered) const { return ids_.contains(std::string(lowered)); }
    // Some identifier equals `lowered` or is a dotted prefix of it.
    bool coversOrEquals(std::string_view lowered) const;
    // Some identifier continues `lowered` after a dot.
    bool extends(std::string_view lowered) const { return prefixes_.contains(std::string(lowered)); }

    // The dotted prefixes of `text` (each part before a "."), shortest first.
    template <class Visit>
    static void forEachDottedPrefix(std::string_view text, Visit&& visit) {
        for (std::size_t at = text.find('.'); at != std::string_view::npos; at = text.find('.', at + 1))
            visit(text.substr(0, at));
    }

private:
    std::unordered_set<std::string> ids_;
    std::unordered_set<std::string> prefixes_;
};

// The programs that stay on this system whatever the user removes here, by
// name: those the apps found start (a package's, a Flatpak's, one installed
// by hand), those on the search path, those installed by hand for all users
// (in /opt or /usr/local: a program's folder, or a file in one of theirs or
// in their bin folders) and those in the user's own bin folders, which a
// desktop session's search path often lacks. Names compare without case; the
// search path is asked for the name as written.
class StayingPrograms {
public:
    explicit StayingPrograms(std::vector<URL> folders = {}, std::vector<URL> binFolders = {})
        : folders_(std::move(folders)), binFolders_(std::move(binFolders)) {}
    // A program of this name, at `file` where it is one (a Flatpak app is none).
    void add(std::string_view name, const std::optional<URL>& file = std::nullopt);
    // Whether a program of this name stays: one other than the files at
    // `leaving` (real paths), which go with what the user removes.
    bool contains(std::string_view name, const std::set<std::string>& leaving = {}) const;
    // The words of a command that doesn't tell which programs it runs (its
    // text, the scripts it reads): a program of any name it mentions may
    // stay, but for the words the reading spelled out as the paths and
    // programs it looked at. `spelled` counts those (lowercased) by how often
    // they stand in them; each time the text holds one takes one of them.
    void addMentioned(std::string_view text, std::unordered_map<std::string, std::size_t>& spelled);
    // Whether such a command mentions the name, as a word of its own or one
    // with an extension ("zedgerly.py" mentions zedgerly).
    bool mentioned(std::string_view name) const;
    // Each word of a text as a file's name may hold it, lowercased: what
    // lies between blanks, quotes, "/", "$", "=", ";" and the like.
    static void forEachWord(std::string_view text, const std::function<void(std::string)>& visit);

private:
    // Lowercased name -> the real paths of its files; an empty path for one without.
    std::unordered_map<std::string, std::vector<std::string>> names_;
    // The lowercased words of the commands that don't tell, each also without its extension.
    std::unordered_set<std::string> mentioned_;
    std::vector<URL> folders_;
    std::vector<URL> binFolders_;
    // What the folders hold, listed when first asked.
    mutable std::optional<std::unordered_set<std::string>> installed_;
    mutable std::optional<std::unordered_map<std::string, std::vector<std::string>>> inBins_;
};

struct AppsScanner::Pass {
    explicit Pass(const AppsScanner& scanner)
        : scanner(scanner),
          programs(scanner.layout.desktop ? scanner.layout.desktop->programFolders : std::vector<URL>{},
                   scanner.layout.desktop ? std::vector<URL>{scanner.options.home / ".local/bin", scanner.options.home / "bin"}
                                          : std::vector<URL>{}) {}

    const AppsScanner& scanner;
    LastOpened opened;
    std::unordered_set<std::string> installed; // case kept
    IdentifierIndex installedLower;
    StayingPrograms programs; // this system's; the apps found add theirs
    std::unordered_set<std::string> claimed; // path texts

    void setInstalled(std::unordered_set<std::string> ids);
    // isInstalledElsewhere, asked once per identifier.
    bool installedElsewhere(const std::string& id);
    // Whether a file of this name belongs to another app than the one of `family`.
    bool anothersData(std::string_view name, const std::set<std::string>& family);

private:
    std::unordered_map<std::string, bool> elsewhere_;
};

} // namespace orvo

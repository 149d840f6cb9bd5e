#pragma once
// The user's ignore rules: kept in memory and in IgnoreList.json, and the
// read-only matcher a scan asks about each place.

#include "OrvoCore/Scan/IgnoreEntry.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Volumes.hpp"

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// A snapshot of the rules that apply to one tool. Immutable once made, so any
// number of scanning threads may ask it at the same time.
struct IgnoreMatcher {
    struct Rule {
        std::string key;  // resolved path, lower-cased when caseInsensitive
        bool caseInsensitive = false;
        bool tree = false; // folder rules cover everything inside
        friend bool operator==(const Rule&, const Rule&) = default;
    };

    std::vector<Rule> rules;
    std::set<std::string> bundleIDs;

    IgnoreMatcher() = default;
    // Whether each rule's place compares names with letter case is asked of its
    // volume through `probe` (tests stand in for volumes there). A rule whose
    // place resolves to the root, or whose path holds a NUL byte, is left out.
    explicit IgnoreMatcher(const std::vector<IgnoreEntry>& entries,
                           const platform::CaseSensitivityProbe& probe = platform::volumeSupportsCaseSensitiveNames);

    IgnoreMatch match(const URL& url) const;
    bool isEmpty() const { return rules.empty() && bundleIDs.empty(); }
    bool ignores(std::string_view bundleID) const { return bundleIDs.count(std::string(bundleID)) > 0; }

    friend bool operator==(const IgnoreMatcher&, const IgnoreMatcher&) = default;
};

class IgnoreList {
public:
    // What a reset clears: the rules of one module (with no module, the rules for
    // every tool), or all of them.
    struct Section {
        enum class Kind { module, all };
        Kind kind = Kind::all;
        std::optional<std::string> moduleID; // only for Kind::module

        static Section module(std::optional<std::string> moduleID) { return {Kind::module, std::move(moduleID)}; }
        static Section all() { return {Kind::all, std::nullopt}; }
        friend bool operator==(const Section&, const Section&) = default;
    };

    // IgnoreList.json in our own data folder.
    static URL defaultFile(const platform::Paths& paths = platform::Paths::current());

    // Makes the file's folder and reads the file. A missing or unreadable file is
    // an empty list; a file that doesn't decode (a path holding a NUL byte
    // included) throws UserError and stays untouched.
    explicit IgnoreList(URL file);
    IgnoreList(const IgnoreList&) = delete;
    IgnoreList& operator=(const IgnoreList&) = delete;

    const URL file;

    std::vector<IgnoreEntry> entries() const;
    // Adds what is not stored already (same kind, path, bundle id and module) and
    // saves once; app rules without a bundle identifier are refused. The rules
    // given are not compared with each other. Returns what was added. Linear in
    // the rules stored and given.
    std::vector<IgnoreEntry> add(const std::vector<IgnoreEntry>& entries);
    // Removes the rules with these ids and saves; returns them in stored order.
    std::vector<IgnoreEntry> remove(const std::set<UUID>& ids);
    // Writes a backup of every rule into `backupDirectory`, then clears `section`
    // and saves. Returns the backup's URL; each reset gets a backup of its own.
    URL reset(const Section& section, const URL& backupDirectory);
    void exportTo(const URL& url) const;
    // What an import did: how many rules were new, and the places of the rules it
    // refused (empty, not absolute, or resolving to the root), in file order.
    struct ImportResult {
        int added = 0;
        std::vector<std::string> refused;
        friend bool operator==(const ImportResult&, const ImportResult&) = default;
    };
    // Adds the rules of an exported file as they are, but those refused. A file
    // that can't be read throws IgnoreImportUnreadable, one that doesn't decode
    // UserError, with the reason; either adds nothing. `progress`, if given, hears
    // the part done, from 0 to 1, on the importing thread (IgnoreImportError.hpp).
    ImportResult importEntries(const URL& url, const std::function<void(double)>& progress = {});
    // The rules for `module` and for every tool.
    IgnoreMatcher matcher(std::string_view module) const;

private:
    void save(const std::vector<IgnoreEntry>& list) const;

    mutable std::mutex lock_;
    std::vector<IgnoreEntry> stored_;
};

} // namespace orvo

#pragma once
// The "Privacy" tool: what web browsers keep per profile (history and the list
// of downloads, cookies, autofill, the last session, site storage, the cache,
// saved passwords), one finding per browser, profile and kind of data, with the
// number of entries where the data is a database. Saved passwords are only
// counted, never removed. Everything else goes to the Trash whole; a database
// is then replaced by a cleaned copy of itself, so the browser keeps what the
// clearing statements leave (bookmarks, settings, other tables).
//
// A layout gives the places. This system's, which ships: the Chromium family
// under ~/.config with its caches under ~/.cache, Firefox under ~/.mozilla/firefox
// and under ~/.config/mozilla/firefox (where newer versions start a new user),
// with its caches under ~/.cache/mozilla/firefox; ~/.config is $XDG_CONFIG_HOME
// where that is set. Safari and Arc have no version here. The rules also serve macOS's places (Library/Application Support,
// Library/Caches, Library/Safari), which tests rebuild under a temporary home.

#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoCore/Services/SQLiteReader.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/Paths.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

enum class BrowserKind { safari, chrome, brave, edge, arc, vivaldi, chromium, firefox };
template <>
struct EnumNames<BrowserKind> {
    static constexpr std::array<std::string_view, 8> names{"safari", "chrome",  "brave",    "edge",
                                                           "arc",    "vivaldi", "chromium", "firefox"};
};

// One kind of data of one profile, and how to count and clear it.
struct PrivacyTarget {
    PrivacyCategoryName category = PrivacyCategoryName::history;
    URL url;
    // A query whose first row's first column is the number of entries: those
    // the clearing statements remove, so the count and the cleaning name the same.
    std::optional<std::string> countSQL;
    // Clears the data from a copy of the database; empty: removed whole.
    std::vector<std::string> clearSQL;
    std::string title;
    friend bool operator==(const PrivacyTarget&, const PrivacyTarget&) = default;
};

class PrivacyScanner final : public ModuleScanner {
public:
    struct Profile {
        std::string name;
        std::vector<PrivacyTarget> targets;
        bool signedIn = false;
        friend bool operator==(const Profile&, const Profile&) = default;
    };

    // Where the browsers keep their data, relative to a home folder.
    struct Layout {
        struct Safari {
            std::string folder;               // its one profile
            std::vector<std::string> cookies; // the cookies file: the first that exists
            std::vector<std::string> cache;   // the cache folder: the first that exists
            friend bool operator==(const Safari&, const Safari&) = default;
        };
        // A place is relative to the home, or whole where it lies outside it.
        struct Folders {
            std::string profiles; // holds one folder per profile
            std::string caches;   // holds one cache folder per profile, by the profile's name
            friend bool operator==(const Folders&, const Folders&) = default;
        };
        std::optional<Safari> safari; // absent: no Safari here
        // The Chromium family and Firefox, each in the places it may keep its
        // profiles in, in order; absent: no version here.
        std::map<BrowserKind, std::vector<Folders>> browsers;

        // <config>/<F> and .cache/<F>; .mozilla/firefox, then <config>/mozilla/firefox,
        // both with .cache/mozilla/firefox. `config`: the user's configuration folder.
        static Layout freedesktop(const std::string& config = ".config");
        // The configuration folder of `paths` as freedesktop() takes it: relative
        // to the home where it lies inside it.
        static std::string configFolder(const platform::Paths& paths);

        // The folders right below a home that every place of the layout lies in:
        // how a database's home is found again from its path.
        std::vector<std::string> anchors() const;

        friend bool operator==(const Layout&, const Layout&) = default;
    };

    // A cleaned copy made before a removal, and the record of its scratch folder
    // in the run's journal (none when prepared outside a run).
    struct Copy {
        URL url;
        std::optional<MoveJournal::ScratchRecord> record;
    };
    // The cleaned copies waiting for the database to go to the Trash: original
    // path -> copy. One for the whole process.
    class Scratch {
    public:
        std::mutex lock; // held only while one record is written or taken
        std::map<std::string, Copy> copies;
    };
    static Scratch& scratch();

    // How the scratch folder beside a database begins (the rest is random): the
    // one name recovery removes.
    static constexpr std::string_view scratchPrefix = MoveJournal::scratchPrefix;
    // The tag naming the home folder an item was found below: its places may
    // lie elsewhere, where a link from the home leads.
    static constexpr std::string_view homeTag = "home";

    Layout layout;
    const platform::FileFacts* files; // never null; outlives the scanner

    explicit PrivacyScanner(Layout layout = Layout::freedesktop(),
                            const platform::FileFacts& files = platform::FileFacts::live());
    // This system's browsers.
    static PrivacyScanner live();

    std::string name() const override;
    std::string moduleID() const override { return "privacy"; }
    void scan(ScanContext& context) const override;
    // One facet: by category.
    std::vector<ReviewFacet> facets(Date now) const override;
    bool fixedScope() const override { return true; }
    // A database whose target can't be found again now (its profile's folders
    // lead elsewhere since the scan) is not removed: it can't be cleaned, and
    // goes nowhere whole.
    std::optional<std::string> recheck(const ScanItem& item) const override;
    // For a database: a cleaned copy beside it, in a private folder of its own
    // file system, and a note of how many entries it left out. Throws UserError
    // when no copy can be made, its target included, so the database is left
    // where it is.
    std::optional<std::string> prepareRemoval(const ScanItem& item) const override;
    // The same, the scratch folder written down in `journal` before it is made.
    std::optional<std::string> prepareRecordedRemoval(const ScanItem& item, MoveJournal& journal) const override;
    // For a database whose side files went to the Trash with it: the cleaned copy in its place.
    std::optional<std::string> afterRemoval(const ScanItem& item) const override;
    // The same, the fresh copy's print written down in `journal` before it is put in place.
    std::optional<std::string> afterRecordedRemoval(const ScanItem& item, MoveJournal& journal) const override;
    // A database prepared but not moved: its cleaned copy is removed at once.
    void abandonRemoval(const ScanItem& item) const override;
    // For a database: its rollback journal, write-ahead log and the log's index.
    std::vector<std::string> sideFiles(const ScanItem& item) const override;

    static std::string_view title(BrowserKind browser);
    static std::string_view bundleID(BrowserKind browser);

    // The browser's profiles below `home`: place by place, in folder-name order.
    std::vector<Profile> profiles(BrowserKind browser, const URL& home) const;
    // The target an item was made from, found again from its path and tags.
    std::optional<PrivacyTarget> target(const ScanItem& item) const;

    // True when a Chromium "Preferences" file names a signed-in account: a JSON
    // object whose "account_info" is a non-empty array.
    static bool signedIn(const URL& preferences);
    // The number of entries of the "logins" array of a JSON object; absent when
    // the file cannot be read or parsed or has no such array.
    static std::optional<int64_t> jsonLogins(const URL& file);

    // The number in the first column of the first row, when it is a decimal integer.
    static std::optional<int64_t> entryCount(const std::vector<SQLiteReader::Row>& rows);

private:
    // A target's entry count, or, where one was due and couldn't be made,
    // what stood in the way (empty when nothing more can be said).
    struct Count {
        std::optional<int64_t> entries;
        std::optional<std::string> failure;
    };
    std::optional<std::string> clean(const ScanItem& item, MoveJournal* journal) const;
    std::optional<std::string> place(const ScanItem& item, MoveJournal* journal) const;
    // The entry count of a target, when it has one.
    Count count(const PrivacyTarget& target) const;
    // Adds to a database's sizes those of the files that go to the Trash with it.
    void addSideFiles(ScanItem& item) const;
    // `reported`: the resolved paths of the targets met so far, so that a place
    // reached twice (one place linked to the other) is taken once.
    void add(const PrivacyTarget& target, BrowserKind browser, const Profile& profile, const URL& home,
             ScanContext& context, std::set<std::string>& reported) const;
    // Takes every folder on the way to each of the profile's places through
    // the links it holds.
    void resolveFolders(Profile& profile) const;
};

} // namespace orvo

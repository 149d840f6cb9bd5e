#pragma once
// The apps installed in the application folders and the check of each for a newer
// version: from the app's own update feed (an appcast) or from the store, which on
// this system is the package manager (PackageUpdates.hpp). Nothing here downloads
// or installs an app, and nothing is stored between checks.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/System/UpdateCheck.hpp"
#include "OrvoScanners/Apps/PackageUpdates.hpp"
#include "Platform/EnumNames.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo {

// Where a newer version of an app is learned.
enum class UpdateSource { feed, appStore };

template <>
struct EnumNames<UpdateSource> {
    static constexpr std::array<std::string_view, 2> names{"feed", "appStore"};
};

// One app found in an application folder.
struct InstalledApp {
    URL url;                              // as listed: the root plus the entry's name
    std::string name;                     // shown to the user
    std::optional<std::string> bundleID;  // a desktop entry's: its desktop-file id
    std::string version;                  // "?" when nothing declares one
    std::optional<std::string> feed;      // the app's own update feed
    bool appStore = false;                // a store receipt; for a desktop entry: a package owns it
    bool flatpak = false;                 // that package is a Flatpak app (the store is Flatpak)
    // For the user's copy of an entry a store installed, which it hides: that
    // entry, whose package the store is asked about.
    std::optional<URL> storeEntry;

    std::string id() const { return url.string(); }
    // The feed wins over the store; a receipt without an identifier gives nothing.
    std::optional<UpdateSource> source() const;

    friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

// A newer version found for an app.
struct AppUpdate {
    InstalledApp app;
    std::string available;
    std::optional<std::string> page;
    std::optional<std::string> notes;
    UpdateSource source = UpdateSource::feed;

    std::string id() const { return app.id(); }
    friend bool operator==(const AppUpdate&, const AppUpdate&) = default;
};

// Every app given to a check lands in exactly one list, in the order given.
struct UpdateCheckResult {
    std::vector<AppUpdate> updates;
    std::vector<InstalledApp> upToDate;
    std::vector<InstalledApp> noSource;
    std::vector<std::pair<InstalledApp, std::string>> failed; // with the reason

    friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

namespace AppUpdater {

// What a feed or the store offers.
struct Reply {
    std::string version;
    std::optional<std::string> page;
    std::optional<std::string> notes;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// Receives the events of one appcast read. Names are compared as written,
// prefix included.
struct AppcastParser {
    struct Item {
        std::string version;
        std::optional<std::string> page;
        std::optional<std::string> notes;
        std::string link;
        std::string description;
        std::string notesLink;
        friend bool operator==(const Item&, const Item&) = default;
    };
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    std::vector<Item> items;    // completed, in document order
    std::optional<Item> current; // the item open now
    std::string text;            // character data since the latest element start

    void elementStart(std::string_view name, const Attributes& attributes);
    void characters(std::string_view data);
    void elementEnd(std::string_view name);
};

// The newest item of an appcast; absent when no item has a version. Items
// completed before a syntax error count; CDATA sections add nothing.
std::optional<Reply> parseAppcast(std::string_view body);

// The first result of a store lookup reply; absent when it has none with a
// version text, or the body is no such JSON.
std::optional<Reply> parseLookup(std::string_view body);

// The store's answer for one app: what it offers and whether that is newer than
// the app's installed version, by the store's own ordering of versions.
struct StoreAnswer {
    Reply reply;
    bool newer = false;
};

// How the store source is asked. A check opens the store once with every app it
// was given (so a store may ask about all of them at once, and only when it is
// first asked) and then asks it about each app whose source is the store, in
// order. A question throws UserError when the store didn't answer (its text is
// the reason) and gives absent when the reply held no version.
struct StoreLookup {
    using Question = std::function<std::optional<StoreAnswer>(const InstalledApp& app)>;
    std::function<Question(const std::vector<InstalledApp>& apps)> open;

    // This system's store: the package manager (PackageUpdates.hpp).
    static StoreLookup packages(PackageManager manager);
    static StoreLookup live() { return packages(PackageManager::live()); }
};

// The apps directly inside `roots`, sorted by name (case-insensitively in the
// current locale; equal names keep the order found). An entry named "*.app" is a
// bundle read from its Contents/Info.plist; an entry named "*.desktop" is a
// desktop entry, whose version is its package's as `packages` tells it; the
// first entry of an id hides the later ones, and one no package installed
// that hides an entry a store installed is that store's app, as the apps tool
// judges it (OverriddenEntries.hpp). Never fails: what cannot be read is
// passed over.
std::vector<InstalledApp> installed(const std::vector<URL>& roots,
                                    const PackageManager& packages = PackageManager::live());

// Asks each app's source in turn, one request at a time, and sorts the apps into
// the four lists. Blocks the calling thread; never throws.
UpdateCheckResult check(const std::vector<InstalledApp>& apps, const UpdateCheck::Fetch& fetch = UpdateCheck::live,
                        const StoreLookup& store = StoreLookup::live());

} // namespace AppUpdater
} // namespace orvo

template <>
struct std::hash<orvo::InstalledApp> {
    std::size_t operator()(const orvo::InstalledApp& app) const noexcept;
};

template <>
struct std::hash<orvo::AppUpdate> {
    std::size_t operator()(const orvo::AppUpdate& update) const noexcept;
};

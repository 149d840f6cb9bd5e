/*
 * Finds browser data worth clearing in each home a scan covers and reports it as scan items. A
 * Layout names, per browser, the folders below a home where profiles and their caches lie;
 * profiles() lists the profile folders that hold a history and builds their targets, and scan()
 * hands each target to add(), which checks it can be read, sizes it with its side files, counts
 * its entries and tags it. Those tags (browser, cat, sqlite, the home) are what the removal hooks
 * read back to find the same target and its statements again.
 */
#include "OrvoScanners/Privacy/PrivacyScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Services/SQLiteReader.hpp"
#include "OrvoCore/Text/Fixed/Privacy.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>
#include <unistd.h>

namespace orvo {

namespace {

using Category = PrivacyCategoryName;

// Files the two readers of JSON take in; a browser's preferences are a few
// megabytes at most, so anything far beyond is no file of the browser's.
constexpr std::size_t jsonLimit = 64u << 20;

// A place of a layout: below the home, or where it says when it is whole.
URL under(const URL& home, std::string_view place) {
    // A place starting with '/' is taken whole; any other is joined to the standardized home, so
    // .cache/chromium below /home/a gives /home/a/.cache/chromium.
    if (!place.empty() && place.front() == '/') return URL(std::string(place));
    return URL(standardizedPath(home) + "/" + std::string(place));
}

bool existsAt(const URL& url) { return platform::existsFollowingLinks(url.native()); }

// The first candidate that exists.
std::optional<URL> firstExisting(const URL& home, const std::vector<std::string>& candidates) {
    // Candidates are tried in order, each following links; where none exists, or the list is
    // empty, the result is none.
    for (const auto& candidate : candidates)
        if (URL url = under(home, candidate); existsAt(url)) return url;
    return std::nullopt;
}

std::string categoryTitle(Category category) { return S::privacyCategory(category); }

PrivacyTarget make(Category category, URL url, std::optional<std::string> countSQL = std::nullopt,
                   std::vector<std::string> clearSQL = {}, std::optional<std::string> title = std::nullopt) {
    return PrivacyTarget{category, std::move(url), std::move(countSQL), std::move(clearSQL),
                         title ? std::move(*title) : categoryTitle(category)};
}

std::vector<PrivacyTarget> chromiumTargets(const URL& profile, const URL& cache) {
    // A profile with a Network/Cookies file gets that one; otherwise the profile's own Cookies
    // file is used.
    const URL network = profile / "Network" / "Cookies";
    const URL cookies = existsAt(network) ? network : profile / "Cookies";
    // Only history, cookies and autofill carry clearing statements, so only they are cleaned in
    // place; passwords get a count but no statements, and sessions, site storage and the cache get
    // no SQL at all. The history count is of urls, while its statements empty every related table
    // and end with VACUUM.
    return {
        make(Category::history, profile / "History", "SELECT count(*) FROM urls",
             {"DELETE FROM urls", "DELETE FROM visits", "DELETE FROM visit_source", "DELETE FROM keyword_search_terms",
              "DELETE FROM segments", "DELETE FROM segment_usage", "DELETE FROM downloads",
              "DELETE FROM downloads_url_chains", "DELETE FROM downloads_slices", "VACUUM"},
             std::string(S::privacyHistoryAndDownloads)),
        make(Category::cookies, cookies, "SELECT count(*) FROM cookies", {"DELETE FROM cookies", "VACUUM"}),
        make(Category::autofill, profile / "Web Data", "SELECT count(*) FROM autofill",
             {"DELETE FROM autofill", "VACUUM"}),
        make(Category::session, profile / "Sessions"),
        make(Category::siteStorage, profile / "Local Storage"),
        make(Category::cache, cache),
        make(Category::passwords, profile / "Login Data", "SELECT count(*) FROM logins"),
    };
}

std::vector<PrivacyTarget> firefoxTargets(const URL& profile, const URL& cache) {
    // The history count and its last DELETE use the same bookmark filter, so what is counted is
    // what the statements remove; the passwords file is JSON, counted by jsonLogins in place of
    // SQL.
    return {
        // The places bookmarks point to stay, so they are no entries of the history.
        make(Category::history, profile / "places.sqlite",
             "SELECT count(*) FROM moz_places WHERE id NOT IN (SELECT fk FROM moz_bookmarks WHERE fk IS NOT NULL)",
             {"DELETE FROM moz_historyvisits", "DELETE FROM moz_inputhistory", "DELETE FROM moz_annos",
              "DELETE FROM moz_places WHERE id NOT IN (SELECT fk FROM moz_bookmarks WHERE fk IS NOT NULL)", "VACUUM"},
             std::string(S::privacyHistoryAndDownloads)),
        make(Category::cookies, profile / "cookies.sqlite", "SELECT count(*) FROM moz_cookies",
             {"DELETE FROM moz_cookies", "VACUUM"}),
        make(Category::autofill, profile / "formhistory.sqlite", "SELECT count(*) FROM moz_formhistory",
             {"DELETE FROM moz_formhistory", "VACUUM"}),
        make(Category::session, profile / "sessionstore-backups"),
        make(Category::cache, cache),
        make(Category::passwords, profile / "logins.json"),
    };
}

// A decimal integer, a sign allowed; nothing else, not even blanks.
std::optional<int64_t> integer(std::string_view text) {
    // Only one leading plus is dropped: "+42" gives 42, while "++42", "+" and " 7" give none;
    // from_chars takes a leading minus by itself.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used, so "12x" gives none, as does a value beyond int64_t.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<json::Json> readJsonObject(const URL& file) {
    int error = 0;
    // A file above jsonLimit (64 MiB) or one that can't be read as a regular file gives none, as
    // does text that doesn't parse or isn't an object.
    auto text = platform::readRegularFile(file, true, error, jsonLimit);
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

} // namespace

// MARK: - Layouts

PrivacyScanner::Layout PrivacyScanner::Layout::freedesktop(const std::string& config) {
    Layout layout;
    // The folders the Linux builds of these browsers keep their profiles in
    // below the configuration folder, and their caches in below ~/.cache.
    const std::pair<BrowserKind, std::string_view> folders[] = {
        {BrowserKind::chrome, "google-chrome"},
        {BrowserKind::brave, "BraveSoftware/Brave-Browser"},
        {BrowserKind::edge, "microsoft-edge"},
        {BrowserKind::vivaldi, "vivaldi"},
        {BrowserKind::chromium, "chromium"},
    };
    // Each Chromium-family browser has one pair: profiles below the configuration folder and
    // caches below .cache, both under the same folder name.
    for (const auto& [browser, folder] : folders)
        layout.browsers[browser] = {{config + "/" + std::string(folder), ".cache/" + std::string(folder)}};
    // Firefox keeps a user's profiles where it first made them: ~/.mozilla for
    // long-standing users, the configuration folder for new ones. Both take
    // their caches from the profile's name below ~/.cache.
    layout.browsers[BrowserKind::firefox] = {{".mozilla/firefox", ".cache/mozilla/firefox"},
                                             {config + "/mozilla/firefox", ".cache/mozilla/firefox"}};
    return layout;
}

// Gives the configuration folder relative to the home where it lies strictly inside it: home
// /home/a with config /home/a/.config gives ".config". Otherwise, and for a home of "/", the full
// path is returned, which under() then takes whole.
std::string PrivacyScanner::Layout::configFolder(const platform::Paths& paths) {
    const std::string home = standardizedPath(paths.home);
    const std::string config = standardizedPath(paths.configHome);
    if (home != "/" && config.size() > home.size() + 1 && config.compare(0, home.size(), home) == 0 &&
        config[home.size()] == '/')
        return config.substr(home.size() + 1);
    return config;
}

// Gathers the first path part of every place the layout names, each once, in the order met:
// .config/google-chrome gives .config, .mozilla/firefox gives .mozilla. The removal hooks walk an
// item's path up to the innermost folder with one of these names and take its parent as the home;
// an absolute place has an empty first part and is skipped.
std::vector<std::string> PrivacyScanner::Layout::anchors() const {
    std::vector<std::string> places;
    if (safari) {
        places.push_back(safari->folder);
        places.insert(places.end(), safari->cookies.begin(), safari->cookies.end());
        places.insert(places.end(), safari->cache.begin(), safari->cache.end());
    }
    for (const auto& [browser, each] : browsers) {
        for (const auto& folders : each) {
            places.push_back(folders.profiles);
            places.push_back(folders.caches);
        }
    }
    std::vector<std::string> firsts;
    for (const auto& place : places) {
        std::string first = place.substr(0, place.find('/'));
        if (!first.empty() && std::find(firsts.begin(), firsts.end(), first) == firsts.end())
            firsts.push_back(std::move(first));
    }
    return firsts;
}

// MARK: - The scanner

PrivacyScanner::PrivacyScanner(Layout layout, const platform::FileFacts& files)
    : layout(std::move(layout)), files(&files) {}

PrivacyScanner PrivacyScanner::live() {
    return PrivacyScanner(Layout::freedesktop(Layout::configFolder(platform::Paths::current())));
}

std::string PrivacyScanner::name() const { return std::string(S::privacyTool); }

std::string_view PrivacyScanner::title(BrowserKind browser) {
    switch (browser) {
    case BrowserKind::safari: return "Safari";
    case BrowserKind::chrome: return "Chrome";
    case BrowserKind::brave: return "Brave";
    case BrowserKind::edge: return "Edge";
    case BrowserKind::arc: return "Arc";
    case BrowserKind::vivaldi: return "Vivaldi";
    case BrowserKind::chromium: return "Chromium";
    case BrowserKind::firefox: return "Firefox";
    }
    // Reached only for a value outside the named cases; bundleID below ends the same way.
    return {};
}

std::string_view PrivacyScanner::bundleID(BrowserKind browser) {
    switch (browser) {
    case BrowserKind::safari: return "com.apple.Safari";
    case BrowserKind::chrome: return "com.google.Chrome";
    case BrowserKind::brave: return "com.brave.Browser";
    case BrowserKind::edge: return "com.microsoft.edgemac";
    case BrowserKind::arc: return "company.thebrowser.Browser";
    case BrowserKind::vivaldi: return "com.vivaldi.Vivaldi";
    case BrowserKind::chromium: return "org.chromium.Chromium";
    case BrowserKind::firefox: return "org.mozilla.firefox";
    }
    return {};
}

void PrivacyScanner::resolveFolders(Profile& profile) const {
    // A place is removed by the path it has, and a removal refuses a path that
    // goes through a link: every folder on the way is taken as what it leads
    // to. The place itself stays as named, so one that is a link is passed
    // over as such.
    for (auto& target : profile.targets)
        target.url = URL(files->realPath(standardizedPath(target.url.parent_path()))) / target.url.filename();
}

std::vector<PrivacyScanner::Profile> PrivacyScanner::profiles(BrowserKind browser, const URL& home) const {
    // Safari has one fixed folder in place of a list of profiles: it gives at most one profile,
    // named Safari and never signed in, and none where the layout has no Safari or its folder is
    // missing. Cookies and cache are added only where one of their candidate places exists.
    if (browser == BrowserKind::safari) {
        if (!layout.safari) return {};
        const URL folder = under(home, layout.safari->folder);
        if (!existsAt(folder)) return {};
        std::vector<PrivacyTarget> targets{
            make(Category::history, folder / "History.db", "SELECT count(*) FROM history_items",
                 {"DELETE FROM history_visits", "DELETE FROM history_items", "DELETE FROM history_tombstones",
                  "VACUUM"}),
            make(Category::downloads, folder / "Downloads.plist"),
            make(Category::session, folder / "LastSession.plist"),
            make(Category::siteStorage, folder / "LocalStorage"),
        };
        if (auto cookies = firstExisting(home, layout.safari->cookies))
            targets.push_back(make(Category::cookies, *cookies));
        if (auto cache = firstExisting(home, layout.safari->cache)) targets.push_back(make(Category::cache, *cache));
        Profile profile{"Safari", std::move(targets), false};
        resolveFolders(profile);
        return {std::move(profile)};
    }

    // Any other browser may have several profile roots (Firefox has two), each taken in turn; a
    // root that can't be listed is skipped.
    auto places = layout.browsers.find(browser);
    if (places == layout.browsers.end()) return {};
    const bool firefox = browser == BrowserKind::firefox;
    std::vector<Profile> found;
    for (const auto& folders : places->second) {
        const URL data = under(home, folders.profiles);
        // The data folder may itself be a link to where the user keeps it.
        const std::string dataPath = files->realPath(data.native());
        auto listing = files->list(platform::Place::at(dataPath));
        if (!listing.ok()) continue;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            std::string name = listing.name(i);
            // Names beginning with a dot are passed over, and only folders are kept.
            if (name.front() == '.') continue;
            auto values = files->values(platform::Place::at(dataPath + "/" + name));
            if (values && values->isDirectory) names.push_back(std::move(name));
        }
        // The listing is dropped before the profiles are looked into.
        listing = {};
        // Sorting gives the profiles the same order from run to run, whatever order the listing
        // came in.
        std::stable_sort(names.begin(), names.end());

        const URL caches = under(home, folders.caches);
        for (const auto& name : names) {
            const URL profile = URL(dataPath) / name;
            // A folder is a profile only if it holds the history database; any other folder in the
            // root is passed over.
            if (!existsAt(profile / (firefox ? "places.sqlite" : "History"))) continue;
            // A profile's cache is its name below the root's cache folder, with cache2 for Firefox
            // and Cache otherwise; only Chromium-family profiles read a signed-in state.
            if (firefox)
                found.push_back({name, firefoxTargets(profile, caches / name / "cache2"), false});
            else
                found.push_back(
                    {name, chromiumTargets(profile, caches / name / "Cache"), signedIn(profile / "Preferences")});
            resolveFolders(found.back());
        }
    }
    return found;
}

// True only for a Preferences object whose account_info is a non-empty array; an unreadable or
// differently shaped file gives false.
bool PrivacyScanner::signedIn(const URL& preferences) {
    auto object = readJsonObject(preferences);
    if (!object) return false;
    auto accounts = object->find("account_info");
    return accounts != object->end() && accounts->is_array() && !accounts->empty();
}

// The number of elements in the logins array; none where the file or that array is missing or of
// another kind.
std::optional<int64_t> PrivacyScanner::jsonLogins(const URL& file) {
    auto object = readJsonObject(file);
    if (!object) return std::nullopt;
    auto logins = object->find("logins");
    if (logins == object->end() || !logins->is_array()) return std::nullopt;
    return static_cast<int64_t>(logins->size());
}

void PrivacyScanner::scan(ScanContext& context) const {
    // A count killed while it copied a database left part of a history in the
    // temporary folder; whether or not a count here copies, it goes now.
    SQLiteReader::removeLeftoverCopies();
    // One set across every home and browser, so a file reached by links from two homes or two
    // layouts is reported once, by its real path.
    std::set<std::string> reported;
    for (const auto& home : context.scope.locations) {
        for (auto browser : allCases<BrowserKind>()) {
            // Cancellation is checked before each browser and again before each target.
            checkCancellation();
            for (const auto& profile : profiles(browser, home)) {
                for (const auto& target : profile.targets) {
                    checkCancellation();
                    add(target, browser, profile, home, context, reported);
                }
            }
        }
    }
}

std::optional<int64_t> PrivacyScanner::entryCount(const std::vector<SQLiteReader::Row>& rows) {
    // The first column of the first row, read as an integer; no rows, no columns, a NULL or
    // non-integer text gives none.
    if (rows.empty() || rows.front().empty() || !rows.front().front()) return std::nullopt;
    return integer(*rows.front().front());
}

PrivacyScanner::Count PrivacyScanner::count(const PrivacyTarget& target) const {
    Count made;
    // Only a target with a count statement runs one; a query that yields no number leaves the
    // failure as empty text.
    if (target.countSQL) {
        // What the database holds, its write-ahead log included, read without
        // a running browser's lock and without writing beside its files.
        try {
            made.entries = entryCount(SQLiteReader::committedRows(target.url, *target.countSQL));
            if (!made.entries) made.failure = "";
        } catch (const SQLiteReader::TooLarge& failure) {
            made.failure = S::privacyCountTooLarge(platform::formatByteCount(failure.limit));
        } catch (const SQLiteReader::Failure& failure) {
            made.failure = failure.errorDescription.value_or("");
        }
    }
    // A JSON passwords file, which has no SQL, is counted from its logins array; where that fails,
    // the failure becomes empty text.
    if (!made.entries && target.category == Category::passwords && target.url.extension() == ".json") {
        made.entries = jsonLogins(target.url);
        made.failure = made.entries ? std::nullopt : std::optional<std::string>("");
    }
    return made;
}

void PrivacyScanner::addSideFiles(ScanItem& item) const {
    const std::string path = standardizedPath(item.url);
    int64_t logical = 0;
    int64_t allocated = 0;
    // The side files are the same suffixes the removal moves, and none are listed for an item
    // without the sqlite tag, so add() must set that tag before calling this.
    for (const auto& suffix : sideFiles(item)) {
        auto values = FileWalker::values(URL(path + suffix), *files);
        if (!values || values->isDirectory) continue;
        logical += values->fileSize.value_or(0);
        // Allocated size falls back from total allocated, to allocated, to the logical size, so a
        // file system that reports only sizes still counts.
        allocated += values->totalFileAllocatedSize.value_or(values->fileAllocatedSize.value_or(values->fileSize.value_or(0)));
    }
    if (logical == 0 && allocated == 0) return;
    // Only where side files add something is the database's own size kept in a tag, before the
    // sums: a 4096-byte database with a 1000-byte log shows 5096, with 4096 tagged.
    item.tags[ScanItem::ownSizeTag] = std::to_string(item.logicalSize);
    item.logicalSize += logical;
    item.allocatedSize += allocated;
}

void PrivacyScanner::add(const PrivacyTarget& target, BrowserKind browser, const Profile& profile, const URL& home,
                         ScanContext& context, std::set<std::string>& reported) const {
    const URL& url = target.url;
    if (!existsAt(url)) return;
    const URL resolved(files->realPath(standardizedPath(url)));
    // The real path is recorded before the scope check, so even a target the scope refuses keeps a
    // second path to the same file from being tried.
    if (!reported.insert(resolved.native()).second) return;
    if (!context.admitsWhole(url, resolved, ScanContext::WhenExcluded::noteNotChecked)) return;
    auto values = FileWalker::values(url, *files);
    // A target that is itself a link is passed over, as resolveFolders intends.
    if (!values || values->isSymbolicLink) return;
    if (values->isDirectory) {
        // A folder that can't be read, or a file that can't be opened, is noted as not checked
        // with the reason its error gives, and makes no item.
        if (!FileWalker::isReadableDirectory(url, *files)) {
            context.notChecked(url, FileWalker::reason(url, std::nullopt, *files));
            return;
        }
    } else {
        const int fd = files->openForReading(platform::Place::at(url.native()));
        if (fd < 0) {
            // openForReading reports failure as a negative errno, turned back into an error code
            // here.
            const std::error_code error(-fd, std::system_category());
            context.notChecked(url, FileWalker::map(error).value_or(NotCheckedReason::ioError(error.message())));
            return;
        }
        ::close(fd);
    }

    context.examining(url);
    ScanItem item = ScanItem::from(url, values->isDirectory ? FileWalker::Entry::folder : FileWalker::Entry::file,
                                   *values, S::privacyReason(target.category),
                                   std::string(title(browser)) + " · " + profile.name, std::nullopt, *files);
    if (!target.clearSQL.empty()) item.tags["sqlite"] = "1";
    // What the item's removal moves to the Trash: the database with its side files.
    addSideFiles(item);
    const auto [entries, notCounted] = count(target);
    // An item is kept where it takes space or has entries counted; an empty file with no entries
    // gives nothing.
    if (item.allocatedSize == 0 && item.logicalSize == 0 && entries.value_or(0) == 0) return;

    const bool passwords = target.category == Category::passwords;
    item.title = target.title;
    std::vector<std::string> badges;
    if (entries) badges.push_back(S::count(*entries, "entry", "entries"));
    if (notCounted) {
        badges.emplace_back(S::privacyNotCounted);
        item.reason += " " + S::privacyNotCountedBecause(*notCounted);
    }
    if (profile.signedIn && (target.category == Category::history || target.category == Category::cookies))
        badges.emplace_back(S::badgeSync);
    if (!badges.empty()) item.badge = platform::joined(badges, " · ");
    // Passwords are marked protected and get neither an app nor a needsQuit tag; every other item
    // is tied to its browser's bundle ID, which also names the app to quit.
    if (passwords)
        item.safety = SafetyClass::protected_(std::string(S::privacyPasswordsProtected));
    else
        item.appBundleID = std::string(bundleID(browser));
    // These tags are what the removal hooks read back: browser and cat find the target again, and
    // the home tag spares them the walk up the path.
    item.tags["browser"] = std::string(rawValue(browser));
    item.tags["profile"] = profile.name;
    item.tags["cat"] = std::string(rawValue(target.category));
    item.tags["app"] = std::string(title(browser));
    item.tags[std::string(homeTag)] = standardizedPath(home);
    if (entries) item.tags["rows"] = std::to_string(*entries);
    if (!passwords) item.tags["needsQuit"] = std::string(bundleID(browser));
    context.add(std::move(item));
}

std::vector<ReviewFacet> PrivacyScanner::facets(Date) const {
    ReviewFacet facet{std::string(S::privacyByCategory), {}};
    // One bucket per category, matching items on their cat tag; an item without the tag falls in
    // none.
    for (auto category : allCases<Category>()) {
        std::string raw(rawValue(category));
        facet.buckets.push_back({"cat." + raw, S::privacyCategory(category), [raw](const ScanItem& item) {
                                     auto tag = item.tags.find("cat");
                                     return tag != item.tags.end() && tag->second == raw;
                                 }});
    }
    return {std::move(facet)};
}

} // namespace orvo

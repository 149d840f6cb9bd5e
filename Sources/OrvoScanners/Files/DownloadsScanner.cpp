/*
 * Lists the direct entries of each scope location, newest state first by name, tagging each with
 * the site and app it came from, its kind and its date source. Site, app and download date come
 * from extended attributes read through an injectable reader. Entries whose site or app is on the
 * ignore list are only counted. An installer whose base name matches an installed app gets a
 * badge. Apps met by any scan go into a shared set that the by-app facet reads. The review facets
 * group items by app, kind and age, and ignorableSources builds the same "site:" and "app:" keys
 * that the scan checks against the ignore list.
 */
#include "OrvoScanners/Files/DownloadsScanner.hpp"

#include "OrvoCore/Scan/ContentKind.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Downloads.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Places/AppsOptions.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/ExtendedAttributes.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/Http.hpp"
#include "Platform/PlistReader.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace orvo {

namespace {

using platform::Place;
using platform::PlistValue;

// Disk images and packages of the original platform, and this system's packages,
// portable apps and store references.
constexpr std::array<std::string_view, 8> installerExtensions{"dmg", "pkg", "mpkg", "deb",
                                                              "rpm", "appimage", "flatpakref", "snap"};

// Used by registeredDomain: when the second-to-last label is one of these and the last label has
// two letters, three labels are kept. So "files.example.co.uk" gives "example.co.uk".
constexpr std::array<std::string_view, 7> secondLevelLabels{"co", "com", "org", "net", "gov", "ac", "edu"};

// These texts are both the "kind" tag values written by kind() and the buckets of the by-kind
// facet, so the two always agree.
constexpr std::string_view kindDocuments = "Documents";
constexpr std::string_view kindImages = "Images";
constexpr std::string_view kindVideo = "Video";
constexpr std::string_view kindAudio = "Audio";
constexpr std::string_view kindArchives = "Archives & disk images";
constexpr std::string_view kindApps = "Apps";
constexpr std::string_view kindOther = "Other";

// Lowercased, without the dot: "Setup.DMG" gives "dmg", and a name without an extension gives an
// empty text.
std::string extensionOf(const URL& url) {
    std::string ext = platform::asciiLowercased(url.extension().native());
    if (!ext.empty()) ext.erase(0, 1);
    return ext;
}

// Strictly longer than the suffix, so a name that is only ".app" or ".desktop" does not match and
// never yields an empty app name.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The site of the first address in the list that names one.
std::optional<std::string> siteOf(const std::vector<std::string>& addresses) {
    // Addresses without a host, or whose host has no dot, are skipped, and the first one that
    // yields a domain wins.
    for (const auto& address : addresses)
        if (auto site = DownloadsScanner::registeredDomain(address)) return site;
    return std::nullopt;
}

// The original platform's where-from list: a property list of texts.
std::optional<std::vector<std::string>> whereFroms(const std::string& bytes) {
    // A single element that is not text rejects the whole list, and source() then falls back to
    // the origin and referrer attributes.
    auto list = platform::PlistReader::parse(bytes);
    const auto* array = list ? list->get<PlistValue::Array>() : nullptr;
    if (!array) return std::nullopt;
    std::vector<std::string> addresses;
    for (const auto& element : *array) {
        const auto* text = element.get<std::string>();
        if (!text) return std::nullopt;
        addresses.push_back(*text);
    }
    return addresses;
}

// "flags;time in hexadecimal;app;identifier": the app and the download date.
void readQuarantine(const std::string& record, DownloadsScanner::Source& source) {
    // The app is the third field, and the download time is the second, read as hexadecimal seconds
    // since the Unix epoch. The time is taken only when that whole field parses and is not zero;
    // an empty app field leaves the app unknown.
    if (!platform::isValidUTF8(record)) return;
    const auto parts = platform::split(record, ';', true);
    if (parts.size() < 2) return;
    if (parts.size() > 2 && !parts[2].empty()) source.app = std::string(parts[2]);
    const std::string_view time = parts[1];
    uint64_t seconds = 0;
    auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), seconds, 16);
    if (time.empty() || error != std::errc() || end != time.data() + time.size() || seconds == 0) return;
    // A time past any calendar is no date.
    source.date = Date::checked(Date::fromUnix(static_cast<double>(seconds)).secondsSinceReferenceDate);
}

} // namespace

// Only the app roots are taken from the apps tool's live options, built with its default month
// count.
DownloadsOptions DownloadsOptions::live(std::set<std::string> ignoredSources) {
    return DownloadsOptions{AppsOptions::live(AppsOptions{}.unusedMonths).appRoots, std::move(ignoredSources)};
}

DownloadAttributes DownloadAttributes::live() { return DownloadAttributes{platform::extendedAttribute}; }

DownloadsScanner::DownloadsScanner(DownloadsOptions options, DownloadAttributes attributes,
                                   const platform::FileFacts& files)
    : options(std::move(options)), seen(std::make_shared<Seen>()), attributes(std::move(attributes)),
      files(&files) {}

std::string DownloadsScanner::name() const { return std::string(S::downloadsTool); }

std::optional<std::string> DownloadsScanner::registeredDomain(std::string_view url) {
    auto host = platform::hostOfURL(url);
    if (!host) return std::nullopt;
    const std::string lower = platform::asciiLowercased(*host);
    if (lower.find('.') == std::string::npos) return std::nullopt;
    std::vector<std::string_view> labels;
    for (auto label : platform::split(lower, '.', true))
        if (!label.empty()) labels.push_back(label);
    std::size_t keep = 2;
    if (labels.size() >= 3 && labels.back().size() == 2 &&
        std::find(secondLevelLabels.begin(), secondLevelLabels.end(), labels[labels.size() - 2]) !=
            secondLevelLabels.end())
        keep = 3;
    // Keeps no more labels than the host has.
    keep = std::min(keep, labels.size());
    std::string domain;
    for (std::size_t i = labels.size() - keep; i < labels.size(); ++i) {
        if (!domain.empty()) domain += '.';
        domain += labels[i];
    }
    return domain;
}

// Without a reader the source stays empty. The site comes from the where-from list first and from
// origin or referrer only if that gives none. The quarantine record is read either way for the app
// and the date.
DownloadsScanner::Source DownloadsScanner::source(const URL& url, const DownloadAttributes& attributes) {
    Source source;
    if (!attributes.read) return source;
    const std::string path = url.native();
    if (auto bytes = attributes.read(path, std::string(whereFromsAttribute)))
        if (auto addresses = whereFroms(*bytes)) source.site = siteOf(*addresses);
    if (!source.site) {
        // The address of the download first, then the page it was found on.
        std::vector<std::string> addresses;
        for (auto name : {originAttribute, referrerAttribute})
            if (auto value = attributes.read(path, std::string(name))) addresses.push_back(*value);
        source.site = siteOf(addresses);
    }
    if (auto record = attributes.read(path, std::string(quarantineAttribute))) readQuarantine(*record, source);
    return source;
}

// The installer extensions are checked before the folder test, so a folder named x.pkg counts as
// an installer. Other folders are "Other", and files and bundles go by their content kind.
std::string DownloadsScanner::kind(const URL& url, FileWalker::Entry entry) {
    const std::string ext = extensionOf(url);
    if (std::find(installerExtensions.begin(), installerExtensions.end(), ext) != installerExtensions.end())
        return std::string(S::kindInstaller);
    if (entry == FileWalker::Entry::folder) return std::string(kindOther);
    switch (contentKind(url)) {
    case ContentKind::document: return std::string(kindDocuments);
    case ContentKind::image: return std::string(kindImages);
    case ContentKind::video: return std::string(kindVideo);
    case ContentKind::audio: return std::string(kindAudio);
    case ContentKind::archive: return std::string(kindArchives);
    case ContentKind::app: return std::string(kindApps);
    case ContentKind::other: break;
    }
    return std::string(kindOther);
}

// The lowercased stem is cut at the first '-', '_', space or digit: "Editor-2.3.dmg" gives
// "editor", and a stem that starts with a digit gives an empty text.
std::string DownloadsScanner::installerBaseName(const URL& url) {
    const std::string stem = platform::asciiLowercased(url.stem().native());
    const auto cut = std::find_if(stem.begin(), stem.end(),
                                  [](char c) { return c == '-' || c == '_' || c == ' ' || (c >= '0' && c <= '9'); });
    return std::string(stem.begin(), cut);
}

// Collects lowercased names so they match installerBaseName. An app root that cannot be listed, or
// one that fails partway through, just ends the listing of that root.
std::set<std::string> DownloadsScanner::installedAppNames() const {
    using platform::DesktopEntry;
    std::set<std::string> names;
    for (const auto& root : options.appRoots) {
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator(root, error); !error && it != std::filesystem::end(it);
             it.increment(error)) {
            const std::string name = it->path().filename().native();
            if (endsWith(name, ".app")) {
                names.insert(platform::asciiLowercased(std::string_view(name).substr(0, name.size() - 4)));
            } else if (endsWith(name, ".desktop")) {
                // A desktop entry names its program twice: by its file and by its Name.
                auto entry = DesktopEntry::read(it->path());
                // A desktop entry that cannot be read, or that is marked Hidden, adds no name.
                if (!entry || entry->boolean(DesktopEntry::mainGroup, "Hidden").value_or(false)) continue;
                names.insert(platform::asciiLowercased(std::string_view(name).substr(0, name.size() - 8)));
                if (auto shown = entry->string(DesktopEntry::mainGroup, "Name"))
                    names.insert(platform::asciiLowercased(*shown));
            } else if (extensionOf(it->path()) == "appimage") {
                // AppImages are named through installerBaseName, so "Tool-1.2.AppImage" in an app
                // root matches a downloaded "tool_1.3.appimage".
                names.insert(installerBaseName(it->path()));
            }
        }
    }
    return names;
}

void DownloadsScanner::scan(ScanContext& context) const {
    using FileWalker::Entry;
    // Read once per scan, before any location, and used for every installer badge.
    const std::set<std::string> appNames = installedAppNames();
    for (const auto& location : context.scope.locations) {
        checkCancellation();
        const std::string folder = standardizedPath(location);
        // The scan engine has reported a missing place already.
        if (!platform::existsFollowingLinks(folder)) continue;
        // Not ScanContext::admits: a place of the scope is no finding, so only the
        // exclusions are asked of it; the ignore list is asked about each entry.
        if (context.exclusions.excludesPath(folder, false)) {
            context.notChecked(location, NotCheckedReason::excluded());
            continue;
        }
        // The readability test and the listing are one step, so a folder that
        // turns unreadable in between cannot pass as empty.
        auto listing = files->list(Place::at(folder));
        if (!listing.ok()) {
            context.notChecked(location, FileWalker::reason(location, std::nullopt, *files));
            continue;
        }
        std::vector<std::string> names;
        for (std::size_t i = 0; i < listing.size(); ++i)
            if (listing.name(i)[0] != '.') names.emplace_back(listing.name(i));
        // The listing is released before each entry is examined one by one.
        listing = {};
        // Sorting makes the items come in name order, whatever order the listing gave.
        std::sort(names.begin(), names.end());

        for (const auto& name : names) {
            checkCancellation();
            // Joining to the root folder avoids a doubled slash.
            const URL url(folder == "/" ? "/" + name : folder + "/" + name);
            context.examining(url);
            auto values = files->values(Place::at(url.native()));
            // Entries whose values cannot be read, symbolic links and bookkeeping names are
            // skipped without being counted.
            if (!values || values->isSymbolicLink || Exclusions::isBookkeepingName(name)) continue;
            if (!context.admits(url, false)) continue;
            if (values->isDataless) {
                context.count(ScanCount::cloudPlaceholdersSkipped, 1);
                continue;
            }
            Entry entry = Entry::file;
            // The package test comes before the directory test, so a package is listed as a bundle
            // without the readability check that folders get.
            if (values->isPackage) {
                entry = Entry::bundle;
            } else if (values->isDirectory) {
                if (!FileWalker::isReadableDirectory(url, *files)) {
                    context.notChecked(url, FileWalker::reason(url, std::nullopt, *files));
                    continue;
                }
                entry = Entry::folder;
            }

            const Source from = source(url, attributes);
            // The keys have the same shape as those built by ignorableSources, so an ignore rule
            // chosen from an item hides later items with the same site or app.
            if ((from.site && options.ignoredSources.contains("site:" + *from.site)) ||
                (from.app && options.ignoredSources.contains("app:" + *from.app))) {
                context.count(ScanCount::hiddenByIgnoreList, 1);
                continue;
            }
            const std::string site = from.site.value_or(std::string(S::downloadsUnknownSite));
            const std::string app = from.app.value_or(std::string(S::downloadsUnknownApp));
            ScanItem item = ScanItem::from(url, entry, *values, S::downloadReason(from.app, from.site), site,
                                           std::nullopt, *files);
            item.tags["site"] = site;
            item.tags["app"] = app;
            {
                // The set is shared, and facets copies it under the same lock.
                std::lock_guard guard(seen->lock);
                seen->apps.insert(app);
            }
            item.tags["kind"] = kind(url, entry);
            // A download date from the quarantine record replaces the item's creation date, and
            // the tag and the reason text say which date was used.
            if (from.date) {
                item.created = from.date;
                item.tags["dateSource"] = "download";
                item.reason += " " + std::string(S::downloadDateSource);
            } else {
                item.tags["dateSource"] = "created";
                item.reason += " " + std::string(S::createdDateSource);
            }
            // Only items of the installer kind can get the badge. "Editor-2.dmg" gives "editor",
            // which matches an installed Editor.app.
            if (item.tags["kind"] == S::kindInstaller && appNames.contains(installerBaseName(url)))
                item.badge = std::string(S::badgeInstalled);
            context.add(std::move(item));
        }
    }
}

std::vector<ReviewFacet> DownloadsScanner::facets(Date now) const {
    using Bucket = ReviewFacet::Bucket;
    // A bucket matches only an item whose tag exists and equals the value exactly.
    auto tagged = [](std::string key, std::string value) {
        return [key = std::move(key), value = std::move(value)](const ScanItem& item) {
            auto it = item.tags.find(key);
            return it != item.tags.end() && it->second == value;
        };
    };

    // Copied under the lock, so the buckets are built without holding it. The set is ordered, so
    // the app buckets come in name order, and only apps met by scans so far get one.
    std::set<std::string> apps;
    {
        std::lock_guard guard(seen->lock);
        apps = seen->apps;
    }
    ReviewFacet byApp{std::string(S::facetByApp), {}};
    for (const auto& app : apps) byApp.buckets.push_back(Bucket{"app." + app, app, tagged("app", app)});

    ReviewFacet byKind{std::string(S::facetByKind), {}};
    for (std::string_view kind : {S::kindInstaller, kindDocuments, kindImages, kindVideo, kindAudio, kindArchives,
                                  kindApps, kindOther})
        byKind.buckets.push_back(Bucket{"kind." + std::string(kind), std::string(kind), tagged("kind", std::string(kind))});

    // If adding the months fails, the boundary falls back to now.
    auto monthsAgo = [now](int n) { return platform::addingMonths(now, -n).value_or(now); };
    const Date m1 = monthsAgo(1), m6 = monthsAgo(6), m12 = monthsAgo(12);
    // An item without a date is older than any boundary, yet in none of the dated buckets.
    auto created = [](const ScanItem& item) { return item.created.value_or(Date::distantPast()); };
    // Dated items fall into exactly one bucket: on or after m1, from m6 to before m1, from m12 to
    // before m6, or before m12. An item created three months ago lands in "age.m6".
    ReviewFacet byAge{
        std::string(S::facetByAge),
        {Bucket{"age.m1", std::string(S::ageRecent), [=](const ScanItem& item) { return created(item) >= m1; }},
         Bucket{"age.m6", std::string(S::age1to6),
                [=](const ScanItem& item) { return m6 <= created(item) && created(item) < m1; }},
         Bucket{"age.m12", std::string(S::age6to12),
                [=](const ScanItem& item) { return m12 <= created(item) && created(item) < m6; }},
         Bucket{"age.old", std::string(S::ageYear),
                [=](const ScanItem& item) { return item.created && *item.created < m12; }},
         Bucket{"age.unknown", std::string(S::unknownDate), [](const ScanItem& item) { return !item.created; }}}};
    return {byApp, byKind, byAge};
}

std::vector<QuickSelection> DownloadsScanner::quickSelections() const {
    // Picks exactly the items that the scan badged as installed installers.
    return {QuickSelection{std::string(S::selectInstalledInstallers),
                           [](const ScanItem& item) { return item.badge == S::badgeInstalled; }}};
}

std::vector<SourceRule> DownloadsScanner::ignorableSources(const ScanItem& item) const {
    std::vector<SourceRule> rules;
    // The unknown-site and unknown-app placeholders are never offered as rules.
    if (auto site = item.tags.find("site"); site != item.tags.end() && site->second != S::downloadsUnknownSite)
        rules.push_back(SourceRule{S::ignoreDownloadsFrom(site->second), "site:" + site->second});
    if (auto app = item.tags.find("app"); app != item.tags.end() && app->second != S::downloadsUnknownApp)
        rules.push_back(SourceRule{S::ignoreDownloadsFrom(app->second), "app:" + app->second});
    return rules;
}

} // namespace orvo

// Starts from the number of app roots and folds in each root's path hash, then each ignored
// source. The set is ordered, so equal options always hash alike.
std::size_t std::hash<orvo::DownloadsOptions>::operator()(const orvo::DownloadsOptions& options) const noexcept {
    std::size_t seed = options.appRoots.size();
    for (const auto& root : options.appRoots) orvo::hashCombine(seed, std::filesystem::hash_value(root));
    for (const auto& source : options.ignoredSources) orvo::hashField(seed, source);
    return seed;
}

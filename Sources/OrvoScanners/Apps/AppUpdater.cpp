/*
 * Lists the apps of the application folders and asks each one's source whether a newer version
 * exists. installed() reads bundles and desktop entries, asks the package manager in one call
 * which packages own the desktop entries and what versions they have, and sorts the apps by a
 * collation key of their names. check() walks the apps in order. A feed app's appcast is fetched
 * and fed through expat into AppcastParser, and its newest item is compared with the installed
 * version. A store app is put to a StoreLookup question that is opened once, on the first store
 * app. Anything thrown becomes a failed entry with its reason.
 */
#include "OrvoScanners/Apps/AppUpdater.hpp"

#include "OrvoCore/Text/Fixed/AppUpdates.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoScanners/Apps/OverriddenEntries.hpp"
#include "Platform/Collation.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/Http.hpp"
#include "Platform/Json.hpp"
#include "Platform/PlistReader.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <expat.h>
#include <memory>
#include <set>
#include <unordered_map>

namespace fs = std::filesystem;

namespace orvo {

namespace {

// A line end or other white space the text may carry at either end: tab and
// every space separator, LF, VT, FF, CR, NEL and the Unicode line and paragraph
// separators.
std::string_view trimmedText(std::string_view text) {
    static constexpr std::string_view breaks[] = {"\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"};
    // Repeats until a pass removes nothing, because removing a break can expose white space for
    // the next pass, and removing white space can expose a break.
    for (;;) {
        const std::size_t before = text.size();
        text = platform::trimmingWhitespace(text);
        for (std::string_view b : breaks) {
            while (text.starts_with(b)) text.remove_prefix(b.size());
            while (text.ends_with(b)) text.remove_suffix(b.size());
        }
        if (text.size() == before) return text;
    }
}

// Every run from "<" up to the next ">" with at least one character between them
// removed: the markup of a release-notes description.
std::string withoutTags(std::string_view text) {
    std::string plain;
    std::size_t at = 0;
    // Text outside tags is copied and each tag is skipped. For example, "a<>b<i>c" gives "a<" then
    // ">b", skipping "<i>", then "c": the result is "a<>bc". An unclosed "<", as in "a<b", stops
    // the loop, and the rest is kept as written.
    while (at < text.size()) {
        const std::size_t open = text.find('<', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('>', open + 1);
        if (close == std::string_view::npos) break;
        if (close == open + 1) { // "<>" holds nothing: it stays
            plain.append(text.substr(at, close - at));
            // Resuming at the ">" itself keeps it in the next copied run, and the search for "<"
            // starts past the empty pair.
            at = close;
            continue;
        }
        plain.append(text.substr(at, open - at));
        at = close + 1;
    }
    plain.append(text.substr(std::min(at, text.size())));
    return plain;
}

bool isURL(std::string_view text) { return platform::schemeOfURL(text).has_value(); }

// The expat side of one appcast read: hands the three events on, and holds back
// the text of CDATA sections, which an appcast's reader does not take as text.
struct AppcastEvents {
    AppUpdater::AppcastParser& parser;
    bool inCDATA = false;

    static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
        AppUpdater::AppcastParser::Attributes list;
        // Expat passes the attributes as a null-terminated array of name and value pairs, so i
        // steps by two.
        for (int i = 0; attributes[i]; i += 2) list.emplace_back(attributes[i], attributes[i + 1]);
        static_cast<AppcastEvents*>(data)->parser.elementStart(name, list);
    }
    static void end(void* data, const XML_Char* name) { static_cast<AppcastEvents*>(data)->parser.elementEnd(name); }
    static void characters(void* data, const XML_Char* text, int length) {
        auto* events = static_cast<AppcastEvents*>(data);
        if (!events->inCDATA) events->parser.characters(std::string_view(text, static_cast<std::size_t>(length)));
    }
    static void startCDATA(void* data) { static_cast<AppcastEvents*>(data)->inCDATA = true; }
    static void endCDATA(void* data) { static_cast<AppcastEvents*>(data)->inCDATA = false; }
};

// Whatever a fetch or a store throws, as the reason an app's check failed.
template <class Body>
std::optional<std::string> failureOf(Body&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        // Anything thrown that isn't a std::exception gets the generic failure text, the one with
        // no detail.
        return std::string(UpdateCheck::Failure(std::nullopt).what());
    }
}

// --- discovery ---

std::optional<InstalledApp> bundleApp(const fs::path& root, const std::string& entry) {
    const fs::path url = root / entry;
    auto info = platform::PlistReader::readDictionary(url / "Contents/Info.plist");
    if (!info) return std::nullopt;
    auto text = [&info](const char* key) -> std::optional<std::string> {
        auto found = info->find(key);
        if (found == info->end()) return std::nullopt;
        if (auto* value = found->second.get<std::string>()) return *value;
        return std::nullopt;
    };
    InstalledApp app;
    app.url = url;
    // The version falls back from CFBundleShortVersionString to CFBundleVersion to "?". The name
    // falls back from the display name to CFBundleName to the entry's stem, for example "Foo" for
    // "Foo.app".
    app.version = text("CFBundleShortVersionString").value_or(text("CFBundleVersion").value_or("?"));
    app.name = text("CFBundleDisplayName").value_or(text("CFBundleName").value_or(fs::path(entry).stem().string()));
    app.bundleID = text("CFBundleIdentifier");
    // A feed is kept only when it parses as a URL with a scheme; otherwise the app has no feed and
    // may fall to the store or to no source.
    if (auto feed = text("SUFeedURL"); feed && isURL(*feed)) app.feed = feed;
    std::error_code ec;
    // With an error code, a receipt that can't be checked counts as absent.
    app.appStore = fs::exists(url / "Contents/_MASReceipt/receipt", ec);
    return app;
}

// A desktop entry that a menu would show as an application; its version comes later.
std::optional<InstalledApp> desktopApp(const fs::path& root, const std::string& entry) {
    const fs::path url = root / entry;
    auto file = platform::DesktopEntry::read(url);
    if (!file || !file->hasGroup(platform::DesktopEntry::mainGroup)) return std::nullopt;
    const std::string_view group = platform::DesktopEntry::mainGroup;
    // A missing Type compares unequal to "Application" and rejects the entry.
    if (file->string(group, "Type") != std::optional<std::string>("Application")) return std::nullopt;
    // Comparing with true makes a missing or unreadable key count as false.
    if (file->boolean(group, "Hidden") == true || file->boolean(group, "NoDisplay") == true) return std::nullopt;
    InstalledApp app;
    app.url = url;
    const std::string id = fs::path(entry).stem().string();
    auto name = file->string(group, "Name");
    app.name = name && !name->empty() ? *name : id;
    app.bundleID = id;
    app.version = "?";
    return app;
}

// The package behind each desktop app of `apps` (at `desktopApps`, from the
// folders `desktopRoots` of the applications folders `roots`), in that order: the package that
// installed its entry, or, for the user's copy of an entry a store installed,
// which it hides, that entry's, which the app then names as its store's. Every
// entry, hidden ones included, is asked about at once.
std::vector<std::optional<PackageManager::Package>> desktopOwners(std::vector<InstalledApp>& apps,
                                                                  const std::vector<std::size_t>& desktopApps,
                                                                  const std::vector<URL>& desktopRoots,
                                                                  const std::vector<URL>& roots,
                                                                  const PackageManager& packages) {
    // urls holds the apps' own entries first, at the same positions as desktopApps, followed by
    // every hidden entry elsewhere under their ids. A single owners call then answers for all of
    // them.
    EntriesByID entries(roots);
    std::vector<URL> urls;
    for (std::size_t i : desktopApps) urls.push_back(apps[i].url);
    // desktopApp always sets bundleID, so dereferencing it holds for these indices.
    for (std::size_t k = 0; k < desktopApps.size(); ++k)
        for (auto& hidden : entries.elsewhere(*apps[desktopApps[k]].bundleID, desktopRoots[k]))
            urls.push_back(std::move(hidden));
    auto owners = packages.owners(urls);
    std::map<URL, PackageManager::Package> hiddenOwners;
    // Owners of the hidden entries are kept by their URL so the override lookup below can match
    // them.
    for (std::size_t i = desktopApps.size(); i < urls.size(); ++i)
        if (owners[i]) hiddenOwners.emplace(urls[i], *owners[i]);
    // Drops the hidden part, so that owners lines up with desktopApps again.
    owners.resize(desktopApps.size());
    for (std::size_t k = 0; k < desktopApps.size(); ++k) {
        if (owners[k]) continue;
        InstalledApp& app = apps[desktopApps[k]];
        const auto overridden = entries.overriddenBy(*app.bundleID, desktopRoots[k],
                                                     [&](const URL& other) { return hiddenOwners.contains(other); });
        // An app with its own owner keeps it. An override of an entry installed by hand gives no
        // store to ask.
        if (!overridden || overridden->installer == Installer::byHand) continue;
        // The match comes from the overridden entry, so the store checks that entry's package
        // while the app keeps its own url.
        const auto owner = hiddenOwners.find(overridden->file);
        if (owner == hiddenOwners.end()) continue;
        owners[k] = owner->second;
        app.storeEntry = overridden->file;
    }
    return owners;
}

} // namespace

std::optional<UpdateSource> InstalledApp::source() const {
    if (feed) return UpdateSource::feed;
    if (appStore && bundleID) return UpdateSource::appStore;
    return std::nullopt;
}

namespace AppUpdater {

void AppcastParser::elementStart(std::string_view name, const Attributes& attributes) {
    // Clearing at every start makes elementEnd see only the data since the latest start. For
    // "<description>a<b>c</b>d</description>", the end of description sees "cd".
    text.clear();
    auto attribute = [&attributes](std::string_view key) -> const std::string* {
        for (const auto& [k, v] : attributes)
            if (k == key) return &v;
        return nullptr;
    };
    if (name == "item") {
        // A new item replaces any item still open, which is then lost.
        current = Item{};
    } else if (name == "enclosure" && current) {
        if (current->version.empty()) {
            if (auto* value = attribute("sparkle:shortVersionString")) current->version = *value;
            else if (auto* value = attribute("sparkle:version")) current->version = *value;
        }
        if (current->link.empty())
            if (auto* url = attribute("url")) current->link = *url;
    }
}

void AppcastParser::characters(std::string_view data) { text.append(data); }

void AppcastParser::elementEnd(std::string_view name) {
    // Elements outside an item add nothing.
    if (!current) return;
    const std::string value(trimmedText(text));
    Item& item = *current;
    if (name == "sparkle:shortVersionString") {
        // A short version replaces one without a dot. For example, an enclosure's sparkle:version
        // "1234" yields to a later element "2.1", but an earlier "1.2" stays.
        if (item.version.empty() || item.version.find('.') == std::string::npos) item.version = value;
    } else if (name == "sparkle:version") {
        if (item.version.empty()) item.version = value;
    } else if (name == "link") {
        item.link = value;
    } else if (name == "description") {
        item.description = value;
    } else if (name == "sparkle:releaseNotesLink") {
        item.notesLink = value;
    } else if (name == "item") {
        // The page is set only when the link is a URL with a scheme.
        if (isURL(item.link)) item.page = item.link;
        // The notes are the description stripped of tags and trimmed. Only when that leaves
        // nothing does the release-notes link stand in.
        std::string notes(trimmedText(withoutTags(item.description)));
        if (!notes.empty()) item.notes = std::move(notes);
        else if (!item.notesLink.empty()) item.notes = item.notesLink;
        // An item without any version is dropped, so it can never be the best one.
        if (!item.version.empty()) items.push_back(std::move(item));
        current.reset();
    }
}

std::optional<Reply> parseAppcast(std::string_view body) {
    AppcastParser parser;
    AppcastEvents events{parser};
    // The unique_ptr frees the expat parser on every return path.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> xml(XML_ParserCreate(nullptr),
                                                                                      XML_ParserFree);
    if (!xml) return std::nullopt;
    XML_SetUserData(xml.get(), &events);
    XML_SetElementHandler(xml.get(), &AppcastEvents::start, &AppcastEvents::end);
    XML_SetCharacterDataHandler(xml.get(), &AppcastEvents::characters);
    XML_SetCdataSectionHandler(xml.get(), &AppcastEvents::startCDATA, &AppcastEvents::endCDATA);
    // Whether the document is well-formed is not asked: the items completed before
    // an error count.
    constexpr std::size_t chunk = 1 << 20;
    // Feeds at most 1 MiB per call, so the length fits expat's int. The do-while makes even an
    // empty body get one final call with isFinal set.
    do {
        const std::size_t length = std::min(body.size(), chunk);
        const bool last = length == body.size();
        if (XML_Parse(xml.get(), body.data(), static_cast<int>(length), last) == XML_STATUS_ERROR) break;
        body.remove_prefix(length);
    } while (!body.empty());

    if (parser.items.empty()) return std::nullopt;
    // The best item changes only when isNewer ranks an item above it. Among items it doesn't rank,
    // the first one in document order stays.
    const AppcastParser::Item* best = &parser.items.front();
    for (const auto& item : parser.items)
        if (UpdateCheck::isNewer(item.version, best->version)) best = &item;
    return Reply{best->version, best->page, best->notes};
}

std::optional<Reply> parseLookup(std::string_view body) {
    const json::Json document = json::parse(body);
    // A body that didn't parse comes back discarded and gives no reply.
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    auto results = document.find("results");
    if (results == document.end() || !results->is_array() || results->empty()) return std::nullopt;
    // A single result that isn't an object rejects the whole reply, not just that result.
    for (const auto& result : *results)
        if (!result.is_object()) return std::nullopt;
    const json::Json& first = results->front();
    auto text = [&first](const char* key) -> std::optional<std::string> {
        auto found = first.find(key);
        if (found == first.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    auto version = text("version");
    if (!version) return std::nullopt;
    auto page = text("trackViewUrl");
    // A track page that isn't a URL is dropped. A releaseNotes value that isn't a string gives no
    // notes.
    if (page && !isURL(*page)) page.reset();
    return Reply{*version, page, text("releaseNotes")};
}

StoreLookup StoreLookup::packages(PackageManager manager) {
    // open copies the app list. The shared Asked state is created once per open, so all copies of
    // the returned question share one batch of package lookups.
    return {[manager = std::move(manager)](const std::vector<InstalledApp>& apps) -> Question {
        struct Asked {
            bool done = false;
            std::unordered_map<std::string, PackageManager::Package> owners; // by app id
            PackageManager::Offers offers;
        };
        auto asked = std::make_shared<Asked>();
        return [manager, apps, asked](const InstalledApp& app) -> std::optional<StoreAnswer> {
            // Every store app of the check at once, when the first of them is asked.
            if (!asked->done) {
                std::vector<URL> urls;
                std::vector<std::string> ids;
                for (const auto& each : apps)
                    if (each.source() == UpdateSource::appStore) {
                        // A user's copy that hides a store entry is asked about through that
                        // entry.
                        urls.push_back(each.storeEntry.value_or(each.url));
                        ids.push_back(each.id());
                    }
                // owners is indexed in parallel with urls and ids, so position i refers to the
                // same app in all three.
                auto owners = manager.owners(urls);
                std::unordered_map<std::string, PackageManager::Package> byApp;
                std::vector<PackageManager::Package> packages;
                for (std::size_t i = 0; i < urls.size(); ++i)
                    if (owners[i]) {
                        byApp.emplace(ids[i], *owners[i]);
                        packages.push_back(*owners[i]);
                    }
                asked->offers = manager.offers(packages);
                asked->owners = std::move(byApp);
                asked->done = true;
            }
            // Apps are matched by id, which is their url string. An app that no package owns gives
            // absent, and check reports that it has no version.
            auto owner = asked->owners.find(app.id());
            if (owner == asked->owners.end()) return std::nullopt;
            const PackageManager::Package& package = owner->second;
            const PackageManager::Offers& offers = asked->offers;
            if (package.kind == PackageManager::Package::Kind::dpkg) {
                // A failed Debian query throws for every dpkg app asked, and check records its
                // text as each app's reason.
                if (offers.debianFailure) throw UserError(*offers.debianFailure);
                auto candidate = offers.debian.find(package.name);
                if (candidate == offers.debian.end()) return std::nullopt;
                // An installed version that isn't in Debian form, such as "?", is never reported
                // as older.
                const bool newer =
                    isDebianVersion(app.version) && compareDebianVersions(candidate->second, app.version) > 0;
                return StoreAnswer{Reply{candidate->second, std::nullopt, std::nullopt}, newer};
            }
            // Any package kind other than dpkg is looked up among the Flatpak offers.
            if (offers.flatpakFailure) throw UserError(*offers.flatpakFailure);
            auto update = offers.flatpak.find(package.name);
            // A remote that lists no update for the app offers what is installed.
            if (update == offers.flatpak.end())
                return StoreAnswer{Reply{app.version, std::nullopt, std::nullopt}, false};
            // An empty offered version gives absent rather than an answer.
            if (update->second.empty()) return std::nullopt;
            const bool newer = UpdateCheck::isNewer(update->second, app.version);
            return StoreAnswer{Reply{update->second, std::nullopt, std::nullopt}, newer};
        };
    }};
}

std::vector<InstalledApp> installed(const std::vector<URL>& roots, const PackageManager& packages) {
    std::vector<InstalledApp> apps;
    std::vector<std::size_t> desktopApps;
    std::vector<URL> desktopRoots; // the folder of each
    // The folders that hold desktop entries, whose entries under the ids of
    // others' hide them; a folder of bundles alone (~/Applications) is none.
    std::vector<URL> entryFolders;
    // The first desktop entry of an id hides the later ones, shown or not: the
    // user's own copy overrides the system's.
    std::set<std::string> desktopIDs;
    for (const auto& root : roots) {
        std::error_code ec;
        // A folder that can't be listed, or an error part way through, ends that root's listing
        // without failing.
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            // Names starting with a dot are skipped, and so is an empty name.
            if (entry.empty() || entry.front() == '.') continue; // hidden
            const std::string extension = fs::path(entry).extension().string();
            if (extension == ".app") {
                if (auto app = bundleApp(root, entry)) apps.push_back(std::move(*app));
            } else if (extension == ".desktop") {
                // Each root is recorded once as an entry folder, on its first desktop entry.
                if (entryFolders.empty() || entryFolders.back() != root) entryFolders.push_back(root);
                // The id is claimed before desktopApp judges the entry. A hidden or
                // non-application first entry therefore still hides later entries with that id.
                if (!desktopIDs.insert(fs::path(entry).stem().string()).second) continue;
                if (auto app = desktopApp(root, entry)) {
                    // The index is taken before the push, so it points at the app about to be
                    // added.
                    desktopApps.push_back(apps.size());
                    desktopRoots.push_back(root);
                    apps.push_back(std::move(*app));
                }
            }
        }
    }

    if (!desktopApps.empty()) {
        const auto owners = desktopOwners(apps, desktopApps, desktopRoots, entryFolders, packages);
        std::vector<PackageManager::Package> owned;
        for (const auto& owner : owners)
            if (owner) owned.push_back(*owner);
        const auto versions = packages.installedVersions(owned);
        for (std::size_t k = 0; k < desktopApps.size(); ++k) {
            if (!owners[k]) continue;
            InstalledApp& app = apps[desktopApps[k]];
            // A package owner makes the store the app's source, since source() needs appStore and
            // bundleID.
            app.appStore = true;
            app.flatpak = owners[k]->kind == PackageManager::Package::Kind::flatpak;
            // When the package manager reports no version, the app keeps "?".
            if (auto version = versions.find(*owners[k]); version != versions.end()) app.version = version->second;
        }
    }

    const platform::StandardCollation collation;
    std::vector<std::pair<std::string, InstalledApp>> keyed;
    keyed.reserve(apps.size());
    for (auto& app : apps) keyed.emplace_back(collation.sortKey(app.name), std::move(app));
    // The sort is stable, so apps whose keys are equal keep the order in which the folders listed
    // them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<InstalledApp> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, app] : keyed) sorted.push_back(std::move(app));
    return sorted;
}

UpdateCheckResult check(const std::vector<InstalledApp>& apps, const UpdateCheck::Fetch& fetch,
                        const StoreLookup& store) {
    UpdateCheckResult result;
    std::optional<StoreLookup::Question> question;
    for (const auto& app : apps) {
        const auto source = app.source();
        // An app without a source goes to noSource and is never fetched.
        if (!source) {
            result.noSource.push_back(app);
            continue;
        }
        if (*source == UpdateSource::feed) {
            std::string body;
            // A feed of another scheme is never fetched (a file address would read
            // a local file): the server didn't answer.
            auto failure = platform::isWebAddress(*app.feed)
                               ? failureOf([&] { body = fetch(*app.feed); })
                               : std::optional<std::string>(S::updateUnreachable);
            if (failure) {
                result.failed.emplace_back(app, std::move(*failure));
                continue;
            }
            auto reply = parseAppcast(body);
            // An appcast with no usable item counts as failed with no version, not as up to date.
            if (!reply) {
                result.failed.emplace_back(app, std::string(S::updaterNoVersion));
            } else if (UpdateCheck::isNewer(reply->version, app.version)) {
                result.updates.push_back({app, reply->version, reply->page, reply->notes, UpdateSource::feed});
            } else {
                result.upToDate.push_back(app);
            }
            continue;
        }
        std::optional<StoreAnswer> answer;
        auto failure = failureOf([&] {
            // The question is opened lazily on the first store app, with every app in the list. If
            // open throws, question stays unset, and the next store app tries again.
            if (!question) question = store.open(apps);
            answer = (*question)(app);
        });
        if (failure) {
            result.failed.emplace_back(app, std::move(*failure));
        } else if (!answer) {
            result.failed.emplace_back(app, std::string(S::updaterNoVersion));
        } else if (answer->newer) {
            result.updates.push_back(
                {app, answer->reply.version, answer->reply.page, answer->reply.notes, UpdateSource::appStore});
        } else {
            result.upToDate.push_back(app);
        }
    }
    return result;
}

} // namespace AppUpdater
} // namespace orvo

namespace {
// Folds a value into the seed with the usual combine step. The odd constant and the shifts make
// the result depend on the order of mixing.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
template <class T>
void mixOptional(std::size_t& seed, const std::optional<T>& value) {
    // Presence is mixed first, so an absent value and a present one whose hash is zero give
    // different seeds.
    mix(seed, value.has_value());
    if (value) mix(seed, std::hash<T>{}(*value));
}
} // namespace

std::size_t std::hash<orvo::InstalledApp>::operator()(const orvo::InstalledApp& app) const noexcept {
    std::size_t seed = 0;
    mix(seed, std::filesystem::hash_value(app.url));
    mix(seed, std::hash<std::string>{}(app.name));
    mixOptional(seed, app.bundleID);
    mix(seed, std::hash<std::string>{}(app.version));
    mixOptional(seed, app.feed);
    mix(seed, std::hash<bool>{}(app.appStore));
    mix(seed, std::hash<bool>{}(app.flatpak));
    if (app.storeEntry) mix(seed, std::filesystem::hash_value(*app.storeEntry));
    return seed;
}

std::size_t std::hash<orvo::AppUpdate>::operator()(const orvo::AppUpdate& update) const noexcept {
    // Starts from the app's hash, so two updates for different apps differ even when they offer
    // the same version.
    std::size_t seed = std::hash<orvo::InstalledApp>{}(update.app);
    mix(seed, std::hash<std::string>{}(update.available));
    mixOptional(seed, update.page);
    mixOptional(seed, update.notes);
    // The source is hashed by its name, "feed" or "appStore".
    mix(seed, std::hash<std::string_view>{}(orvo::rawValue(update.source)));
    return seed;
}

// The passes of the apps tool that look at the user's data: the files an
// installed app keeps (related files), data of apps that are gone (remnants)
// and installers left in the scanned folders.

#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Apps/AppsPass.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/PlistReader.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/WordSearch.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <tuple>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using platform::asciiLowercased;
using platform::PlistValue;

// Ten letters or numbers with at least one number: a developer team's code.
bool isTeamCode(std::string_view text) {
    const icu::UnicodeString code =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (code.countChar32() != 10) return false;
    bool number = false;
    for (int32_t i = 0; i < code.length();) {
        const UChar32 c = code.char32At(i);
        const auto mask = U_GET_GC_MASK(c);
        if (!(mask & (U_GC_L_MASK | U_GC_N_MASK))) return false;
        number = number || (mask & U_GC_N_MASK);
        i += U16_LENGTH(c);
    }
    return number;
}

bool exclusivelyOwnedBy(const std::vector<std::string>& ids, const std::set<std::string>& family) {
    if (ids.empty()) return false;
    return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return family.contains(asciiLowercased(id)); });
}

// On this system an identifier that names no known program must have the shape
// of an application id: three or more parts, none beginning with a digit, as
// desktop-file ids and Flatpak ids are; two-part names are library folders
// ("gtk-3.0", "gstreamer-1.0") far more often than apps.
bool hasApplicationIDShape(std::string_view key) {
    std::size_t parts = 0;
    for (std::size_t start = 0; start <= key.size();) {
        const std::size_t end = std::min(key.find('.', start), key.size());
        if (end == start || (key[start] >= '0' && key[start] <= '9')) return false;
        ++parts;
        start = end + 1;
    }
    return parts >= 3;
}

} // namespace

// --- the index and the pass ---------------------------------------------------

void IdentifierIndex::insert(std::string_view identifier) {
    ids_.insert(std::string(identifier));
    forEachDottedPrefix(identifier, [this](std::string_view prefix) { prefixes_.insert(std::string(prefix)); });
}

bool IdentifierIndex::coversOrEquals(std::string_view lowered) const {
    if (contains(lowered)) return true;
    bool found = false;
    forEachDottedPrefix(lowered, [&](std::string_view prefix) { found = found || contains(prefix); });
    return found;
}

void StayingPrograms::add(std::string_view name, const std::optional<URL>& file) {
    if (name.empty()) return;
    names_[asciiLowercased(name)].push_back(file ? realPath(*file).native() : std::string());
}

bool StayingPrograms::contains(std::string_view name, const std::set<std::string>& leaving) const {
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    const std::string lowered = asciiLowercased(name);
    auto stays = [&](const std::vector<std::string>& files) {
        return std::any_of(files.begin(), files.end(),
                           [&](const std::string& file) { return file.empty() || !leaving.contains(file); });
    };
    if (auto named = names_.find(lowered); named != names_.end() && stays(named->second)) return true;
    if (!installed_) {
        // A program installed by hand lies in a folder of its own
        // (/opt/<name>, /opt/<vendor>/<name>) or in the bin folders
        // (/usr/local/bin/<name>, /opt/<name>-2.0/bin/<name>).
        installed_.emplace();
        for (const auto& folder : folders_)
            for (const auto& first : sortedNames(folder)) {
                checkCancellation();
                installed_->insert(asciiLowercased(first));
                const URL inside = folder / first;
                if (!isFolder(inside)) continue;
                for (const auto& second : sortedNames(inside)) installed_->insert(asciiLowercased(second));
                for (const auto& program : sortedNames(inside / "bin")) installed_->insert(asciiLowercased(program));
            }
    }
    if (installed_->contains(lowered)) return true;
    if (!inBins_) {
        // The user's bin folders hold their programs themselves, one file each,
        // some of which may go with a launcher.
        inBins_.emplace();
        for (const auto& folder : binFolders_)
            for (const auto& file : sortedNames(folder)) {
                checkCancellation();
                (*inBins_)[asciiLowercased(file)].push_back(realPath(folder / file).native());
            }
    }
    if (auto inBin = inBins_->find(lowered); inBin != inBins_->end() && stays(inBin->second)) return true;
    const auto found = onSearchPath(std::string(name));
    return found && !leaving.contains(realPath(*found).native());
}

void StayingPrograms::forEachWord(std::string_view text, const std::function<void(std::string)>& visit) {
    auto inWord = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || std::isalnum(byte) || c == '.' || c == '_' || c == '-' || c == '+';
    };
    for (std::size_t at = 0; at < text.size();) {
        if (!inWord(text[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && inWord(text[at])) ++at;
        // No file's name is longer.
        if (at - start <= 255) visit(asciiLowercased(text.substr(start, at - start)));
    }
}

void StayingPrograms::addMentioned(std::string_view text, std::unordered_map<std::string, std::size_t>& spelled) {
    checkCancellation();
    forEachWord(text, [&](std::string word) {
        if (auto known = spelled.find(word); known != spelled.end() && known->second > 0) {
            --known->second;
            return;
        }
        if (const auto dot = word.rfind('.'); dot != std::string::npos && dot > 0) mentioned_.insert(word.substr(0, dot));
        mentioned_.insert(std::move(word));
    });
}

bool StayingPrograms::mentioned(std::string_view name) const {
    return !name.empty() && mentioned_.contains(asciiLowercased(name));
}

void AppsScanner::Pass::setInstalled(std::unordered_set<std::string> ids) {
    installed = std::move(ids);
    for (const auto& id : installed) installedLower.insert(asciiLowercased(id));
}

bool AppsScanner::Pass::installedElsewhere(const std::string& id) {
    if (auto known = elsewhere_.find(id); known != elsewhere_.end()) return known->second;
    const bool answer = scanner.isInstalledElsewhere && scanner.isInstalledElsewhere(id);
    elsewhere_.emplace(id, answer);
    return answer;
}

bool AppsScanner::Pass::anothersData(std::string_view name, const std::set<std::string>& family) {
    std::string n = asciiLowercased(name);
    if (n.ends_with(".plist")) n.resize(n.size() - 6);
    const std::string core = withoutGroupPrefix(n);
    if (core.find("com.apple.") != std::string::npos) return true;
    auto another = [&](std::string_view id) { return installedLower.contains(id) && !family.contains(std::string(id)); };
    if (another(core)) return true;
    bool prefixed = false;
    IdentifierIndex::forEachDottedPrefix(core, [&](std::string_view prefix) { prefixed = prefixed || another(prefix); });
    if (prefixed) return true;
    if (!family.contains(core)) return installedElsewhere(core);
    return false;
}

// --- small rules --------------------------------------------------------------

std::vector<std::string> AppsScanner::identifiers(const URL& bundle) {
    std::vector<std::string> ids;
    auto identifierOf = [&](const URL& url) {
        auto info = platform::PlistReader::read(url / "Contents/Info.plist");
        if (!info || !info->get<PlistValue::Dictionary>()) return;
        if (auto id = info->text("CFBundleIdentifier")) ids.push_back(*id);
    };
    identifierOf(bundle);
    for (const char* folder : {"Contents/PlugIns", "Contents/Extensions"})
        for (const auto& name : sortedNames(bundle / folder))
            if (URL(name).extension() == ".appex") identifierOf(bundle / folder / name);
    return ids;
}

AppsScanner::AgentIdentifiers AppsScanner::agentIdentifiers(const URL& job) {
    AgentIdentifiers found;
    const std::string extension = job.extension().native();
    if (extension == ".desktop" || extension == ".service") {
        // Autostart entries and units are known by their file names; a Flatpak's
        // entry names its app.
        found.label = job.filename().native();
        if (extension == ".desktop")
            if (auto entry = platform::DesktopEntry::read(job))
                if (auto app = entry->string(platform::DesktopEntry::mainGroup, "X-Flatpak"); app && !app->empty())
                    found.associated = {*app};
        return found;
    }
    auto list = platform::PlistReader::read(job);
    if (!list || !list->get<PlistValue::Dictionary>()) return found;
    found.label = list->text("Label");
    if (const PlistValue* associated = list->find("AssociatedBundleIdentifiers")) {
        if (const auto* single = associated->get<std::string>()) {
            found.associated = {*single};
        } else if (const auto* array = associated->get<PlistValue::Array>()) {
            for (const auto& element : *array) {
                const auto* text = element.get<std::string>();
                if (!text) {
                    found.associated.clear();
                    break;
                }
                found.associated.push_back(*text);
            }
        }
    }
    return found;
}

bool AppsScanner::namedBy(std::string_view name, std::string_view id) {
    if (!name.starts_with(id)) return false;
    const std::string_view rest = name.substr(id.size());
    return rest.empty() || rest == ".plist" || rest == ".savedState" || rest == ".binarycookies";
}

std::string AppsScanner::withoutGroupPrefix(std::string s) {
    for (;;) {
        if (s.starts_with("group.")) {
            s.erase(0, 6);
        } else if (s.starts_with("groups.")) {
            s.erase(0, 7);
        } else {
            const std::size_t dot = s.find('.');
            if (dot == std::string::npos || dot == 0 || dot + 1 == s.size()) return s;
            if (!isTeamCode(std::string_view(s).substr(0, dot))) return s;
            s.erase(0, dot + 1);
        }
    }
}

std::optional<std::string> AppsScanner::singleApp(const URL& zip, const platform::ProcessRunner& runner,
                                                  std::string_view suffix) {
    const auto result = runner({"/usr/bin/zipinfo", "-1", zip.native()});
    if (!result.started || result.exitStatus != 0) return std::nullopt;
    const std::string output = platform::replacingInvalidUTF8(result.output);
    std::set<std::string> names;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string_view line = std::string_view(output).substr(start, end - start);
        start = end + 1;
        std::size_t from = 0;
        while (from < line.size() && line[from] == '/') ++from;
        if (from == line.size()) continue;
        const std::string component(line.substr(from, std::min(line.find('/', from), line.size()) - from));
        if (component == "__MACOSX" || component == ".DS_Store") continue;
        names.insert(component);
    }
    if (names.size() != 1 || !names.begin()->ends_with(suffix)) return std::nullopt;
    return *names.begin();
}

// --- one found item -----------------------------------------------------------

std::optional<ScanItem> AppsScanner::found(ScanContext& context, const URL& url, std::string reason,
                                           const std::string& category) const {
    if (!context.admitsWhole(url, realPath(url))) return std::nullopt;
    const auto values = FileWalker::values(url, *files);
    if (!values) return std::nullopt;
    if (values->isDirectory && !FileWalker::isReadableDirectory(url, *files)) {
        context.notChecked(url, FileWalker::reason(url, std::nullopt, *files));
        return std::nullopt;
    }
    const FileWalker::Entry entry = !values->isDirectory ? FileWalker::Entry::file
                                    : values->isPackage  ? FileWalker::Entry::bundle
                                                         : FileWalker::Entry::folder;
    return ScanItem::from(url, entry, *values, std::move(reason), category, std::nullopt, *files);
}

// --- related files ------------------------------------------------------------

// One search for the related files of the offered apps, step by step: the
// candidates and their indexes, the apps each launch job names, the strong
// matches (by identifier, by job) in the user's and the system's folders, then
// the weak ones (by name) among what is left. A file goes to the first app that
// claims it.
class AppsScanner::RelatedSearch {
public:
    RelatedSearch(const AppsScanner& scanner, Pass& pass, ScanContext& context)
        : scanner_(scanner), layout_(scanner.layout), pass_(pass), context_(context) {}

    void run(const std::vector<App>& apps, const Listing& user, const Listing& system) {
        chooseCandidates(apps);
        readJobs(user, layout_.userFolders);
        readJobs(system, layout_.systemFolders);
        indexCandidates();
        matchUserFolders(user);
        matchSystemFolders(system);
        matchOwnEntries();
        addStrongMatches();
        addWeakMatches(weakMatches(user));
    }

private:
    struct Strong {
        std::size_t app;
        std::size_t order;
        URL url;
        std::string category;
        std::string reason;
        bool system;
        bool own = false; // an entry or script of the app's own, which goes with it whatever its name
    };
    // A file whose name holds one app's name: the app and the folder's key.
    struct Weak {
        URL url;
        std::vector<std::pair<std::size_t, std::string>> pairs; // app, key
    };
    // An app's name as a whole word, found through the first word of the name.
    struct Searcher {
        std::size_t app;
        platform::WordSearch search;
    };
    struct Searchers {
        std::vector<Searcher> all;
        std::unordered_map<std::string, std::vector<std::size_t>> byWord;
        std::vector<std::size_t> anywhere; // names beginning with neither letter nor number
    };

    // Whether an app's data go with it when it is removed.
    static bool takesData(const App& app) { return app.item.safety.isRemovable() && !app.goesAlone; }

    // Removable apps with an identifier no other offered app has. On this system
    // an app the package manager installed keeps its data too, which the user may
    // remove even though the app stays.
    void chooseCandidates(const std::vector<App>& apps) {
        std::unordered_map<std::string, int> idCounts;
        for (const auto& app : apps)
            if (app.id) ++idCounts[*app.id];
        const SafetyClass packageManaged = SafetyClass::protected_(std::string(S::appPackageManaged));
        for (const auto& app : apps) {
            const bool offersFiles =
                app.item.safety.isRemovable() || (layout_.desktop && app.item.safety == packageManaged);
            if (offersFiles && app.id && idCounts[*app.id] == 1) candidates_.push_back(&app);
        }
    }

    // The apps each job of the listed launch folders names.
    void readJobs(const Listing& listing, const std::vector<Folder>& folders) {
        for (const auto& folder : folders) {
            if (folder.role != FolderRole::launchJobs) continue;
            auto entries = listing.find(folder.key);
            if (entries == listing.end()) continue;
            for (const auto& url : entries->second) {
                const std::string extension = url.extension().native();
                if (std::none_of(layout_.jobExtensions.begin(), layout_.jobExtensions.end(),
                                 [&](const std::string& e) { return extension == "." + e; }))
                    continue;
                associated_[url.native()] = agentIdentifiers(url).associated;
            }
        }
    }

    // The apps a job names; null when it names none.
    const std::vector<std::string>* associatedOf(const URL& url) const {
        auto found = associated_.find(url.native());
        return found == associated_.end() || found->second.empty() ? nullptr : &found->second;
    }

    // The candidates by identifier, lowercased identifier and family.
    void indexCandidates() {
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            byID_.emplace(*candidates_[i]->id, i);
            byLower_[asciiLowercased(*candidates_[i]->id)].push_back(i);
            for (const auto& member : candidates_[i]->family) byFamily_[member].push_back(i);
        }
    }

    // The candidates whose identifier a name could match by the name rules.
    std::set<std::size_t> nameCandidates(std::string_view name, bool prefixes) const {
        std::set<std::size_t> found;
        for (std::string_view suffix : {"", ".plist", ".savedState", ".binarycookies"}) {
            if (!name.ends_with(suffix)) continue;
            if (auto hit = byID_.find(std::string(name.substr(0, name.size() - suffix.size()))); hit != byID_.end())
                found.insert(hit->second);
        }
        if (prefixes) {
            const std::string lower = asciiLowercased(name);
            IdentifierIndex::forEachDottedPrefix(lower, [&](std::string_view prefix) {
                if (auto hit = byLower_.find(std::string(prefix)); hit != byLower_.end())
                    found.insert(hit->second.begin(), hit->second.end());
            });
        }
        return found;
    }

    // The name rules for one app: exact names, and where `prefixes`, names that
    // continue the identifier after a dot unless they are another app's data.
    bool byName(const App& app, std::string_view name, bool prefixes) {
        if (namedBy(name, *app.id)) return true;
        return prefixes && asciiLowercased(name).starts_with(asciiLowercased(*app.id) + ".") &&
               !pass_.anothersData(name, app.family);
    }

    // The candidates whose family holds the first app a job names.
    std::set<std::size_t> jobCandidates(const std::vector<std::string>& ids) const {
        std::set<std::size_t> found;
        if (auto hit = byFamily_.find(asciiLowercased(ids.front())); hit != byFamily_.end())
            found.insert(hit->second.begin(), hit->second.end());
        return found;
    }

    // Strong matches in the user's folders, each by its folder's role.
    void matchUserFolders(const Listing& user) {
        for (const auto& folder : layout_.userFolders) {
            auto entries = user.find(folder.key);
            if (entries == user.end()) continue;
            for (const auto& url : entries->second) {
                ++order_;
                matchUserEntry(folder, url);
            }
        }
    }

    void matchUserEntry(const Folder& folder, const URL& url) {
        const std::string name = url.filename().native();
        auto add = [&](std::size_t i, std::string reason) {
            strong_.push_back({i, order_, url, folder.key, std::move(reason), false});
        };
        switch (folder.role) {
        case FolderRole::byHost: {
            std::string base = asciiLowercased(name);
            if (!base.ends_with(".plist")) break;
            base.resize(base.size() - 6);
            if (auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
            if (auto hit = byLower_.find(base); hit != byLower_.end())
                for (auto i : hit->second) add(i, S::strongByID(*candidates_[i]->id));
            break;
        }
        case FolderRole::launchJobs:
            if (const auto* ids = associatedOf(url)) {
                for (auto i : jobCandidates(*ids))
                    if (exclusivelyOwnedBy(*ids, candidates_[i]->family)) add(i, S::strongByAgent(*candidates_[i]->id));
                break;
            }
            [[fallthrough]];
        case FolderRole::caches:
        case FolderRole::plain: {
            const bool prefixes = folder.role != FolderRole::plain;
            for (auto i : nameCandidates(name, prefixes))
                if (byName(*candidates_[i], name, prefixes)) add(i, S::strongByID(*candidates_[i]->id));
            break;
        }
        }
    }

    // Strong matches in the system's folders: jobs by the apps they name, the
    // rest by identifier; nothing of the system's own or of this application.
    void matchSystemFolders(const Listing& system) {
        for (const auto& folder : layout_.systemFolders) {
            auto entries = system.find(folder.key);
            if (entries == system.end()) continue;
            const std::string category = "/Library/" + folder.key;
            for (const auto& url : entries->second) {
                ++order_;
                const std::string name = url.filename().native();
                const std::string lower = asciiLowercased(name);
                if (lower.starts_with("com.apple.") || lower.starts_with("com.krellwicklabs.orvoclean")) continue;
                auto add = [&](std::size_t i, std::string reason) {
                    const std::string idLower = asciiLowercased(*candidates_[i]->id);
                    if (idLower.starts_with("com.apple.") || idLower == "com.krellwicklabs.orvoclean") return;
                    strong_.push_back({i, order_, url, category, std::move(reason), true});
                };
                if (folder.role == FolderRole::launchJobs)
                    if (const auto* ids = associatedOf(url)) {
                        for (auto i : jobCandidates(*ids))
                            if (exclusivelyOwnedBy(*ids, candidates_[i]->family))
                                add(i, S::strongBySystemDaemon(*candidates_[i]->id));
                        continue;
                    }
                for (auto i : nameCandidates(name, true))
                    if (byName(*candidates_[i], name, true)) add(i, S::strongBySystemID(*candidates_[i]->id));
            }
        }
    }

    // The entries that start an app's bundle are its own, whatever their names.
    void matchOwnEntries() {
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            const App& app = *candidates_[i];
            if (!app.item.safety.isRemovable()) continue;
            for (const auto& url : app.ownEntries) {
                std::string key = url.parent_path().lexically_relative(scanner_.options.home).native();
                strong_.push_back({i, ++order_, url, std::move(key), S::strongByID(*app.id), false, true});
            }
            for (const auto& url : app.ownFiles) {
                std::string key = url.parent_path().lexically_relative(scanner_.options.home).native();
                strong_.push_back({i, ++order_, url, std::move(key), std::string(S::strongByLauncher), false, true});
            }
        }
    }

    // The strong matches as items; the earlier app keeps a file two apps match.
    // A system file is removed with its app only when the user may remove it.
    void addStrongMatches() {
        std::stable_sort(strong_.begin(), strong_.end(), [](const Strong& a, const Strong& b) {
            return std::tie(a.app, a.order) < std::tie(b.app, b.order);
        });
        for (auto& match : strong_) {
            if (!pass_.claimed.insert(match.url.native()).second) continue;
            checkCancellation();
            context_.examining(match.url);
            auto item = scanner_.found(context_, match.url, std::move(match.reason), match.category);
            if (!item) continue;
            const App& app = *candidates_[match.app];
            item->appBundleID = app.id;
            item->badge = std::string(S::badgeStrong);
            // The data of an app that stays (its package manager removes it)
            // are offered on their own: tied to the app, they could never be
            // ticked. So are those named after a launcher of a program that
            // stays: they are the program's, and removing the launcher must
            // leave them. What is the app's own goes with it, whatever it is named.
            if (!match.own && !takesData(app)) {
                context_.add(std::move(*item));
                continue;
            }
            item->relatedTo = app.url;
            if (!match.system) {
                item->includeWithParent = true;
            } else if (scanner_.ownedByUser(match.url) && scanner_.isWritableFolder(match.url.parent_path())) {
                item->includeWithParent = true;
            } else {
                item->safety = SafetyClass::protected_(std::string(S::appTraceNeedsAdmin));
            }
            context_.add(std::move(*item));
        }
    }

    // A searcher for each candidate whose name has three graphemes or more, found
    // through the first word of the name, so each entry is searched only for the
    // apps whose name could occur in it.
    Searchers weakSearchers() const {
        Searchers searchers;
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            // A launcher that goes alone is named as its program may be: what
            // holds its name is the program's, found through the program's own
            // app where it has one.
            if (candidates_[i]->goesAlone || platform::graphemeCount(candidates_[i]->name) < 3) continue;
            const std::size_t at = searchers.all.size();
            searchers.all.push_back({i, platform::WordSearch(candidates_[i]->name)});
            const std::string word = platform::WordSearch::leadingFoldedWord(candidates_[i]->name);
            if (word.empty())
                searchers.anywhere.push_back(at);
            else
                searchers.byWord[word].push_back(at);
        }
        return searchers;
    }

    // Weak matches: unclaimed names in the user's folders (per-machine settings
    // aside) holding an app's name as a whole word, unless they are another app's data.
    std::vector<Weak> weakMatches(const Listing& user) {
        std::vector<Weak> weak;
        const Searchers searchers = weakSearchers();
        if (searchers.all.empty()) return weak;
        for (const auto& folder : layout_.userFolders) {
            if (folder.role == FolderRole::byHost) continue;
            auto entries = user.find(folder.key);
            if (entries == user.end()) continue;
            for (const auto& url : entries->second) {
                if (pass_.claimed.contains(url.native())) continue;
                const std::string name = url.filename().native();
                std::set<std::size_t> possible(searchers.anywhere.begin(), searchers.anywhere.end());
                for (const auto& word : platform::WordSearch::foldedWords(name))
                    if (auto hit = searchers.byWord.find(word); hit != searchers.byWord.end())
                        possible.insert(hit->second.begin(), hit->second.end());
                Weak found{url, {}};
                for (auto s : possible) {
                    const Searcher& searcher = searchers.all[s];
                    if (pass_.anothersData(name, candidates_[searcher.app]->family)) continue;
                    if (searcher.search.foundIn(name)) found.pairs.emplace_back(searcher.app, folder.key);
                }
                if (!found.pairs.empty()) weak.push_back(std::move(found));
            }
        }
        return weak;
    }

    // The weak matches as items; a name of several apps tells nothing.
    void addWeakMatches(const std::vector<Weak>& weak) {
        for (const auto& match : weak) {
            if (match.pairs.size() > 1) continue;
            pass_.claimed.insert(match.url.native());
            const auto& [index, key] = match.pairs.front();
            const App& app = *candidates_[index];
            checkCancellation();
            context_.examining(match.url);
            auto item = scanner_.found(context_, match.url, S::weakByName(app.name), key);
            if (!item) continue;
            if (takesData(app)) item->relatedTo = app.url;
            item->appBundleID = app.id;
            item->badge = std::string(S::badgeWeak);
            context_.add(std::move(*item));
        }
    }

    const AppsScanner& scanner_;
    const Layout& layout_;
    Pass& pass_;
    ScanContext& context_;
    std::vector<const App*> candidates_;
    std::unordered_map<std::string, std::vector<std::string>> associated_;
    std::unordered_map<std::string, std::size_t> byID_;
    std::unordered_map<std::string, std::vector<std::size_t>> byLower_, byFamily_;
    std::vector<Strong> strong_;
    std::size_t order_ = 0; // the entries' order across the user's and the system's folders
};

void AppsScanner::related(const std::vector<App>& apps, const Listing& user, const Listing& system, Pass& pass,
                          ScanContext& context) const {
    RelatedSearch(*this, pass, context).run(apps, user, system);
}

// --- remnants -----------------------------------------------------------------

void AppsScanner::remnants(const Listing& user, Pass& pass, ScanContext& context) const {
    IdentifierIndex launch;
    for (const auto& root : options.launchRoots) {
        for (const auto& name : sortedNames(root)) {
            const URL url = root / name;
            const std::string extension = url.extension().native();
            if (std::none_of(layout.jobExtensions.begin(), layout.jobExtensions.end(),
                             [&](const std::string& e) { return extension == "." + e; }))
                continue;
            const auto job = agentIdentifiers(url);
            for (const auto& id : job.associated) launch.insert(asciiLowercased(id));
            if (job.label) launch.insert(asciiLowercased(*job.label));
        }
    }
    std::unordered_set<std::string> removed;
    if (layout.desktop && layout.desktop->removedPrograms)
        for (const auto& program : layout.desktop->removedPrograms()) removed.insert(asciiLowercased(program));

    auto inUse = [&](const std::string& key) {
        const std::string k = asciiLowercased(key);
        if (k.starts_with("com.apple.")) return true;
        if (pass.installedLower.coversOrEquals(k) || pass.installedLower.extends(k)) return true;
        if (launch.coversOrEquals(k) || launch.extends(k)) return true;
        if (isRunning && isRunning(k)) return true;
        if (pass.installedElsewhere(k)) return true;
        // Data named after a program are that program's while it stays, also
        // where no app of this system stands for it, or where only a command
        // that doesn't tell what it runs may start it.
        return layout.desktop && (pass.programs.contains(key) || pass.programs.mentioned(key));
    };
    auto namesAnApp = [&](const std::string& key) {
        if (!layout.desktop) return JunkCatalog::looksLikeAppCache(key);
        return (JunkCatalog::looksLikeAppCache(key) && hasApplicationIDShape(key)) ||
               removed.contains(asciiLowercased(key));
    };

    for (const auto& row : layout.remnantRows) {
        auto entries = user.find(row.key);
        if (entries == user.end()) continue;
        for (const auto& url : entries->second) {
            if (pass.claimed.contains(url.native())) continue;
            checkCancellation();
            std::string key = url.filename().native();
            if (row.suffix) {
                if (!key.ends_with(*row.suffix)) continue;
                key.resize(key.size() - row.suffix->size());
            }
            if (row.refusesGroups && withoutGroupPrefix(asciiLowercased(key)) != asciiLowercased(key)) continue;
            if (!namesAnApp(key)) continue;
            std::error_code error;
            const auto status = fs::symlink_status(url, error);
            if (error || status.type() == fs::file_type::not_found) {
                if (!row.mustBeFile) continue;
            } else if (fs::is_directory(status) == row.mustBeFile) {
                continue;
            }
            if (inUse(key)) continue;
            context.examining(url);
            auto item = found(context, url, row.text(key), remnantsCategory);
            if (!item) continue;
            item->badge = row.key;
            item->appBundleID = key;
            context.add(std::move(*item));
        }
    }
}

// --- installers ---------------------------------------------------------------

void AppsScanner::installers(ScanContext& context, const LastOpened& opened) const {
    FileWalker::walk(
        context, nullptr, false,
        [&](const URL& url, FileWalker::Entry entry, const ResourceValues& values) {
            if (entry == FileWalker::Entry::folder || entry == FileWalker::Entry::bookkeeping) return;
            std::string extension = url.extension().native();
            if (!extension.empty()) extension.erase(0, 1);
            extension = asciiLowercased(extension);
            auto kind = std::find_if(layout.installers.begin(), layout.installers.end(),
                                     [&](const InstallerKind& k) { return k.extension == extension; });
            if (kind == layout.installers.end()) return;
            std::string reason;
            if (kind->archive) {
                if (entry != FileWalker::Entry::file) return;
                auto app = singleApp(url, runner, layout.singleAppSuffix);
                if (!app) return;
                reason = S::installerZip(*app);
            } else {
                reason = std::string(kind->reason);
            }
            reason += S::installerNote;
            ScanItem item = ScanItem::from(url, entry, values, std::move(reason), installersCategory, std::nullopt, *files);
            item.lastOpened = opened(url);
            std::string badge = extension;
            for (auto& c : badge) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            item.badge = badge;
            context.add(std::move(item));
        },
        *files);
}

} // namespace orvo

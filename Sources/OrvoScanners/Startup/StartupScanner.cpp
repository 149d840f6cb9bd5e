#include "OrvoScanners/Startup/StartupScanner.hpp"

#include "OrvoCore/Removal/RunningApps.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Places/JobCommand.hpp"
#include "OrvoScanners/Places/StartupPlaces.hpp"
#include "Platform/CommandLine.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/Errors.hpp"
#include "Platform/InstalledApps.hpp"
#include "Platform/PlistReader.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/UnitFile.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using platform::DesktopEntry;
using platform::PlistValue;
using platform::UnitFile;

constexpr std::string_view mainGroup = DesktopEntry::mainGroup;

std::string lowercased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool exists(const std::string& path) { return platform::existsFollowingLinks(path); }

// Nothing is there, or nothing can run there (a link in a loop, a name too
// long). A place this process may not look into (a folder only root
// enters) may still hold a program another account runs.
bool gone(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG;
}

// A launchd job: its label, program, associated apps and when it runs.
void readPropertyList(StartupScanner::Job& job, const URL& url) {
    auto dictionary = platform::PlistReader::read(url);
    if (!dictionary || !dictionary->get<PlistValue::Dictionary>()) return;
    job.label = dictionary->text("Label");
    if (const PlistValue* associated = dictionary->find("AssociatedBundleIdentifiers")) {
        if (const auto* single = associated->get<std::string>()) {
            job.associated = {*single};
        } else if (const auto* list = associated->get<PlistValue::Array>()) {
            std::vector<std::string> identifiers;
            for (const auto& element : *list) {
                const auto* text = element.get<std::string>();
                if (!text) {
                    identifiers.clear();
                    break;
                }
                identifiers.push_back(*text);
            }
            job.associated = std::move(identifiers);
        }
    }
    const PlistValue* keepAlive = dictionary->find("KeepAlive");
    const PlistValue* runAtLoad = dictionary->find("RunAtLoad");
    if (keepAlive && !(keepAlive->get<bool>() && !*keepAlive->get<bool>()))
        job.when = std::string(S::whenKeepsRunning);
    else if (dictionary->find("StartInterval") || dictionary->find("StartCalendarInterval"))
        job.when = std::string(S::whenIntervals);
    else if (runAtLoad && runAtLoad->get<bool>() && *runAtLoad->get<bool>())
        job.when = std::string(S::whenLogin);
}

// An autostart entry runs its Exec at login; a Flatpak's names its app.
void readDesktopEntry(StartupScanner::Job& job, const URL& url) {
    auto entry = DesktopEntry::read(url);
    if (!entry || !entry->hasGroup(mainGroup)) return;
    job.label = url.filename().native();
    if (auto app = entry->string(mainGroup, "X-Flatpak"); app && !app->empty()) job.associated = {*app};
    job.when = std::string(S::whenLogin);
}

// A timer runs the program of the unit it starts on a schedule; a unit that
// restarts keeps running; one hooked into a target starts with it. One whose
// only lines run as it stops (a oneshot's ExecStop=) runs nothing as it starts.
void readUnit(StartupScanner::Job& job, const URL& url, const platform::UnitFolders& units) {
    auto unit = UnitFile::read(url, UnitFile::defaultLimit, units);
    if (!unit || unit->sections().empty()) return;
    job.label = url.filename().native();
    if (url.extension() == ".timer") {
        job.when = std::string(S::whenIntervals);
        return;
    }
    const auto restart = unit->value("Service", "Restart");
    const bool installed = !unit->list("Install", "WantedBy").empty() || !unit->list("Install", "RequiredBy").empty() ||
                           !unit->list("Install", "UpheldBy").empty();
    auto runs = [&](std::initializer_list<std::string_view> keys) {
        return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return !unit->list("Service", key).empty(); });
    };
    if (!runs({"ExecCondition", "ExecStartPre", "ExecStart", "ExecStartPost"}) && runs({"ExecStop", "ExecStopPost"}))
        job.when = std::string(S::whenStops);
    else if (restart && !restart->empty() && *restart != "no")
        job.when = std::string(S::whenKeepsRunning);
    else if (installed)
        job.when = std::string(S::whenLogin);
}

// What the job runs, read past its runners (a shell's command line, env, a
// script): the program it starts, or, where the line doesn't tell, every
// program it names. A script a shell is given that isn't there is what it runs.
void readCommand(StartupScanner::Job& job, const URL& url, const URL& home, const platform::UnitFolders& units) {
    const auto command = jobCommand(url, home, currentStopToken(), units);
    if (!command) return;
    job.program = command->program();
    // The job's command is what it names; a service's other lines are the security check's to judge.
    job.told = command->mainTold();
    job.programs = command->mainPrograms();
    if (command->dropIn) job.commandDropIn = command->dropIn->native();
    if (!job.told) job.program.reset();
    // What runs is the script an interpreter or a shell is given, or reads
    // (`.`), where it sits: the file whose text says what runs, which anyone
    // who may write it changes, is what a person judges, never the program its
    // last line happens to start.
    if (command->start && command->start->told && command->start->script && !command->start->script->empty())
        job.program = *command->start->script;
    else if (command->start && command->start->told && !command->start->scripts.empty())
        job.program = command->start->scripts.back().native();
}

std::string extensionOf(StartupScanner::JobFormat format) {
    switch (format) {
    case StartupScanner::JobFormat::propertyList: return ".plist";
    case StartupScanner::JobFormat::desktopEntry: return ".desktop";
    case StartupScanner::JobFormat::systemdUnit: return ".service";
    }
    return ".plist";
}

} // namespace

const std::string StartupScanner::userCategory{S::startupUserCategory};
const std::string StartupScanner::allUsersCategory{S::startupAllUsersCategory};
const std::string StartupScanner::daemonsCategory{S::startupDaemonsCategory};

StartupScanner::Job::Job(const URL& url) : Job(url, JobFormat::propertyList) {}

StartupScanner::Job::Job(const URL& url, JobFormat format, const URL& home, const platform::UnitFolders& units)
    : when(S::whenOnDemand) {
    try {
        switch (format) {
        case JobFormat::propertyList: readPropertyList(*this, url); break;
        case JobFormat::desktopEntry: readDesktopEntry(*this, url); break;
        case JobFormat::systemdUnit: readUnit(*this, url, units); break;
        }
        if (label) readCommand(*this, url, home, units);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // A job's file is anyone's to write: whatever it does to the reading,
        // it is a job whose command line doesn't tell, listed beside the others.
        if (!label && format != JobFormat::propertyList) label = url.filename().native();
        program.reset();
        programs.clear();
        commandDropIn.reset();
        told = false;
    }
}

StartupScanner::StartupScanner(AppsOptions options, LaunchControl launchd, BundleTest isRunning,
                               BundleTest isInstalledElsewhere, Layout layout, const platform::FileFacts& files)
    : options(std::move(options)), launchd(std::move(launchd)), isRunning(std::move(isRunning)),
      isInstalledElsewhere(std::move(isInstalledElsewhere)), layout(std::move(layout)), files(&files) {}

StartupScanner StartupScanner::live() {
    return StartupScanner(AppsOptions::live(6), LaunchControl::systemd(), defaultIsRunning, defaultIsInstalledElsewhere,
                          Layout::freedesktop());
}

std::string StartupScanner::name() const { return std::string(S::startupTool); }

bool StartupScanner::defaultIsRunning(const std::string& bundleID) { return RunningApps::isRunning(bundleID); }

bool StartupScanner::defaultIsInstalledElsewhere(const std::string& bundleID) {
    return platform::applicationName(bundleID).has_value();
}

std::vector<StartupScanner::Folder> StartupScanner::folders() const {
    std::vector<Folder> list;
    if (!layout.session) {
        const URL agents = options.home / "Library" / "LaunchAgents";
        const std::string agentsPath = standardizedPath(agents);
        list.push_back({agents, userCategory, LaunchControl::userDomain(), JobFormat::propertyList, true});
        for (const auto& root : options.launchRoots) {
            if (standardizedPath(root) == agentsPath) continue;
            if (root.filename() == "LaunchDaemons")
                list.push_back({root, daemonsCategory, "system", JobFormat::propertyList, false});
            else
                list.push_back({root, allUsersCategory, LaunchControl::userDomain(), JobFormat::propertyList, false});
        }
        return list;
    }

    const std::string autostart(LaunchControl::autostartDomain), user(LaunchControl::userUnitsDomain),
        system(LaunchControl::systemUnitsDomain);
    for (const auto& folder : layout.session->folders()) {
        using Kind = LinuxStartupPlaces::Kind;
        const std::string& category = folder.own                        ? userCategory
                                      : folder.kind == Kind::systemUnits ? daemonsCategory
                                                                         : allUsersCategory;
        const std::string& domain = folder.kind == Kind::autostart ? autostart : folder.kind == Kind::userUnits ? user : system;
        list.push_back({folder.url, category, domain,
                        folder.kind == Kind::autostart ? JobFormat::desktopEntry : JobFormat::systemdUnit, folder.own});
    }
    return list;
}

std::map<std::string, URL> StartupScanner::installedApps() const {
    std::map<std::string, URL> apps;
    std::vector<URL> roots = options.appRoots;
    roots.insert(roots.end(), options.systemAppRoots.begin(), options.systemAppRoots.end());
    for (const auto& root : roots) {
        std::error_code error;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
        for (; !error && it != end; it.increment(error)) {
            const URL& path = it->path();
            const std::string name = path.filename().native();
            if (name.starts_with(".")) {
                it.disable_recursion_pending();
                continue;
            }
            if (platform::hasPackageExtension(name)) it.disable_recursion_pending();
            if (!layout.session) {
                if (path.extension() != ".app") continue;
                auto info = platform::PlistReader::read(path / "Contents" / "Info.plist");
                auto id = info ? info->text("CFBundleIdentifier") : std::nullopt;
                if (id) apps.try_emplace(*id, path);
            } else {
                // A desktop entry's identifier is its path below the folder, with
                // "-" for each "/", without ".desktop".
                if (path.extension() != ".desktop") continue;
                auto entry = DesktopEntry::read(path);
                if (!entry || !entry->hasGroup(mainGroup) || entry->boolean(mainGroup, "Hidden") == true) continue;
                std::string id = path.lexically_relative(root).native();
                id.resize(id.size() - std::string_view(".desktop").size());
                std::replace(id.begin(), id.end(), '/', '-');
                apps.try_emplace(id, path);
            }
        }
    }
    return apps;
}

std::string StartupScanner::appName(const URL& app) const {
    if (layout.session)
        if (auto entry = DesktopEntry::read(app))
            if (auto name = entry->string(mainGroup, "Name"); name && !name->empty()) return *name;
    return app.stem().native();
}

void StartupScanner::scan(ScanContext& context) const {
    const auto installed = installedApps();
    const auto list = folders();
    for (const auto& folder : list) {
        if (!exists(folder.url.native())) continue;
        // Listed through its resolved path, so that a folder kept elsewhere behind
        // a link still counts as the user's; items keep the path as given.
        auto listing = files->list(platform::Place::at(realPath(folder.url).native()));
        if (!listing.ok()) {
            context.notChecked(folder.url, FileWalker::reason(folder.url, std::nullopt, *files));
            continue;
        }
        std::vector<std::string> names;
        names.reserve(listing.size());
        for (std::size_t i = 0; i < listing.size(); ++i) names.emplace_back(listing.name(i));
        listing = {};
        std::stable_sort(names.begin(), names.end());

        struct Found {
            URL url;
            platform::ResourceValues values;
            Job job;
            std::optional<StartupLink> link;
        };
        std::vector<Found> jobs;
        for (const auto& name : names) {
            const URL url = folder.url / name;
            if (!isJobFile(url, folder.format)) continue;
            checkCancellation();
            context.examining(url);
            // Jobs are listed wherever they lie, the system's folders that scans
            // are kept out of included (protected there): only the ignore list hides one.
            if (context.hiddenByIgnoreList(url)) continue;
            auto values = FileWalker::values(url, *files);
            if (!values || values->isDirectory) continue;
            // A link in a folder of this session's is a job as its manager
            // reads it: through to its target (one that leads nowhere is listed
            // as such). A launchd folder's links are passed over.
            std::optional<StartupLink> link;
            if (values->isSymbolicLink) {
                if (!layout.session) continue;
                link = StartupLink::of(url);
                // A folder or a device is no job (a link to /dev/null masks one).
                if (!link || link->leads == StartupLink::Leads::other) continue;
            }
            if (folder.format == JobFormat::systemdUnit && hiddenUnit(url, unitFolders())) continue;
            Job job;
            if (!link || link->leads == StartupLink::Leads::file) job = Job(url, folder.format, options.home, unitFolders());
            // A stop ends the reading of its command: no item from what it left untold.
            checkCancellation();
            jobs.push_back({url, std::move(*values), std::move(job), std::move(link)});
        }
        if (jobs.empty()) continue;

        // What the launch manager says of the folder's jobs, asked once for all.
        JobStates states;
        if (launchd.jobStates) {
            std::vector<std::string> labels;
            for (const auto& found : jobs)
                if (found.job.label) labels.push_back(*found.job.label);
            states = launchd.jobStates(folder.domain, labels);
        } else {
            const auto disabled = launchd.disabledLabels(folder.domain);
            for (const auto& found : jobs) {
                if (!found.job.label) continue;
                const std::string& label = *found.job.label;
                const bool off = disabled.contains(label);
                states[label] = {!off && launchd.isLoaded(folder.domain, label), off};
            }
        }
        for (const auto& found : jobs) {
            const bool changeable =
                folder.own && (!layout.session || layout.ownership.isOwnedByCurrentUser(found.url));
            context.add(item(found.url, found.values, folder, changeable, found.job, states, installed, found.link));
        }
    }
}

bool StartupScanner::isJobFile(const URL& url, JobFormat format) {
    const std::string extension = url.extension().native();
    // A timer starts its service on a schedule: a job of its own.
    return extension == extensionOf(format) || (format == JobFormat::systemdUnit && extension == ".timer");
}

ScanItem StartupScanner::item(const URL& url, const platform::ResourceValues& values, const Folder& folder,
                              bool changeable, const std::set<std::string>& disabled,
                              const std::map<std::string, URL>& installed) const {
    const Job job(url, folder.format, options.home, unitFolders());
    JobStates states;
    if (job.label) {
        const bool off = disabled.contains(*job.label);
        states[*job.label] = {!off && launchd.isLoaded(folder.domain, *job.label), off};
    }
    return item(url, values, folder, changeable, job, states, installed);
}

ScanItem StartupScanner::item(const URL& url, const platform::ResourceValues& values, const Folder& folder,
                              bool changeable, const Job& job, const JobStates& states,
                              const std::map<std::string, URL>& installed,
                              const std::optional<StartupLink>& link) const {
    ScanItem item = ScanItem::from(url, FileWalker::Entry::file, values, "", folder.category, std::nullopt);
    if (link) {
        // What is listed, and acted on, is the link in this folder.
        item.tags[ScanItem::linkTag] = link->text;
        if (link->leads == StartupLink::Leads::nowhere || link->leads == StartupLink::Leads::loop) {
            const bool loop = link->leads == StartupLink::Leads::loop;
            item.title = url.filename().native();
            item.badge = std::string(loop ? S::badgeLinkLoops : S::badgeLinkNowhere);
            item.reason = loop ? S::agentLinkLoops(link->target) : S::agentLinkNowhere(link->target);
            if (!changeable) item.safety = SafetyClass::protected_(std::string(S::agentAllUsers));
            return item;
        }
    }

    if (!job.label) {
        // Its manager reads a file of any size: one too large for the reader
        // here may well start something, which nothing here has seen.
        if (const auto size = oversizedJob(url)) {
            item.reason = S::agentTooLargeToRead(platform::formatByteCount(static_cast<int64_t>(*size)));
            item.badge = std::string(S::badgeTooLargeToRead);
        } else {
            item.reason = S::agentNoLabel;
            item.badge = std::string(S::badgeNotReadable);
        }
        if (link) item.reason += " " + S::linkedTo(link->target);
        if (!changeable) item.safety = SafetyClass::protected_(std::string(S::agentAllUsers));
        return item;
    }
    const std::string& label = *job.label;
    item.title = label;

    std::string_view status = S::statusNotLoaded;
    if (auto state = states.find(label); state != states.end())
        status = state->second.disabled ? S::statusDisabled
                 : state->second.loaded ? S::statusLoaded
                                        : S::statusNotLoaded;

    std::optional<std::string> owner;
    bool appMissing = false, programMissing = false;
    if (!job.associated.empty()) {
        const std::string& identifier = job.associated.front();
        item.appBundleID = identifier;
        if (auto app = installed.find(identifier); app != installed.end()) {
            owner = appName(app->second);
        } else {
            owner = identifier;
            appMissing = !(isInstalledElsewhere && isInstalledElsewhere(identifier));
        }
    }
    // Where the line doesn't tell its one program, any program it names that
    // is gone (or a script it is given) leaves it unable to run as written.
    for (const auto& named : job.programs)
        if (named.starts_with("/") && named.find(".app/") == std::string::npos && gone(named)) programMissing = true;
    if (job.program) {
        const std::string& program = *job.program;
        if (auto at = program.find(".app/"); at != std::string::npos) {
            const std::string appPath = program.substr(0, at) + ".app";
            if (!owner) {
                std::string appFile = URL(appPath).filename().native();
                for (auto found = appFile.find(".app"); found != std::string::npos; found = appFile.find(".app"))
                    appFile.erase(found, 4);
                owner = appFile;
            }
            if (job.associated.empty()) appMissing = gone(appPath);
        } else if (program.starts_with("/")) {
            programMissing = gone(program);
        }
    }

    std::vector<std::string> badges{std::string(status)};
    std::vector<std::string> notes{job.told ? S::agentRuns(job.when, job.program)
                                            : S::agentRunsUntold(job.when, job.programs)};
    if (link) notes.push_back(S::linkedTo(link->target));
    if (!job.told) badges.emplace_back(S::badgeCommandUntold);
    // The file to look at, or act on, for what it runs.
    if (job.commandDropIn) notes.push_back(S::agentCommandFrom(*job.commandDropIn));
    if (owner) notes.push_back(S::belongsTo(*owner));
    if (appMissing) {
        badges.emplace_back(S::badgeAppNotInstalled);
        notes.emplace_back(S::agentAppMissing);
    } else if (programMissing) {
        badges.emplace_back(S::badgeProgramMissing);
        notes.emplace_back(S::agentProgramMissing);
    }
    if (item.appBundleID && isRunning && isRunning(*item.appBundleID)) {
        badges.emplace_back(S::badgeAppRunning);
        notes.emplace_back(S::agentAppRunning);
    }
    if (lowercased(label).starts_with("com.apple.")) {
        item.safety = SafetyClass::protected_(std::string(S::agentApple));
    } else if (!changeable) {
        item.safety = SafetyClass::protected_(std::string(S::agentAllUsers));
    } else {
        notes.emplace_back(status == S::statusDisabled ? S::agentTurnedOff : S::agentDisableHint);
    }
    item.badge = platform::joined(badges, " · ");
    item.reason = platform::joined(notes, " ");
    return item;
}

std::string StartupScanner::status(const std::string& label, const std::string& domain) const {
    std::string_view text;
    if (launchd.jobStates) {
        const auto states = launchd.jobStates(domain, {label});
        const auto state = states.find(label);
        text = state == states.end()   ? S::statusNotLoaded
               : state->second.disabled ? S::statusDisabled
               : state->second.loaded   ? S::statusLoaded
                                        : S::statusNotLoaded;
    } else if (launchd.disabledLabels(domain).contains(label))
        text = S::statusDisabled;
    else
        text = launchd.isLoaded(domain, label) ? S::statusLoaded : S::statusNotLoaded;
    return lowercased(std::string(text));
}

StartupScanner::Folder StartupScanner::changeable(const ScanItem& item) const {
    for (const auto& folder : folders()) {
        if (!folder.own || !LaunchControl::isDirectlyIn(item.url, folder.url)) continue;
        if (layout.session && !layout.ownership.isOwnedByCurrentUser(item.url)) break;
        return folder;
    }
    throw LaunchControl::Refused(std::string(S::agentOnlyYours));
}

std::string StartupScanner::setEnabled(const ScanItem& item, bool enable) const {
    const Folder folder = changeable(item);
    const Job job(item.url, folder.format);
    if (!job.label) throw LaunchControl::Refused(std::string(S::agentHasNoLabel));
    const std::string& label = *job.label;
    const std::string before = status(label, folder.domain);
    if (enable) {
        launchd.setDisabled(folder.domain, item.url, label, false);
        launchd.bootstrap(folder.domain, item.url);
    } else {
        launchd.bootout(folder.domain, item.url);
        launchd.setDisabled(folder.domain, item.url, label, true);
    }
    return S::statusChange(before, status(label, folder.domain));
}

std::optional<std::string> StartupScanner::prepareRemoval(const ScanItem& item) const {
    std::optional<Folder> folder;
    try {
        folder = changeable(item);
    } catch (const LaunchControl::Refused&) {
        return std::nullopt;
    }
    const Job job(item.url, folder->format);
    if (!job.label) return std::nullopt;
    const std::string before = status(*job.label, folder->domain);
    launchd.bootout(folder->domain, item.url);
    return S::wasStopped(before);
}

} // namespace orvo

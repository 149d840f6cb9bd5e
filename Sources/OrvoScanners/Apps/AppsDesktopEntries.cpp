// This system's apps: the desktop entries of the applications folders, what
// each one starts (its Exec line read past the runners before the app),
// whose it is, and what its row stands for.

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/SharedParts.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Apps/AppsPass.hpp"
#include "OrvoScanners/Apps/OverriddenEntries.hpp"
#include "OrvoScanners/Places/JobCommand.hpp"
#include "Platform/CommandLine.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Flatpak.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using platform::DesktopEntry;
constexpr std::string_view mainGroup = DesktopEntry::mainGroup;

bool isExecutable(const URL& url) {
    std::error_code error;
    constexpr auto anyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (fs::status(url, error).permissions() & anyExec) != fs::perms::none && !error;
}

bool underFolder(const URL& url, const URL& folder) {
    return isAtOrUnder(standardizedPath(url), standardizedPath(folder)) &&
           standardizedPath(url) != standardizedPath(folder);
}

// What an Exec line starts, past the runners that only start what they are
// given (Platform/CommandLine). A runner is never the app: what it runs is,
// and for `flatpak run <id>` that is the Flatpak app, named in place of a program.
using Launch = platform::CommandStart;

using Words = std::vector<std::string>;

// Whether a line tells the program it starts. A word the reader can't spell
// out where the program stands (`nohup $D/app`) tells nothing, whether the
// reader hands it on as a line that doesn't tell or as an empty program.
bool tellsItsProgram(const Launch& launch) {
    return launch.flatpakApp || (launch.told && !launch.program.empty());
}

std::string programName(const std::string& program) {
    return platform::asciiLowercased(URL(program).filename().native());
}

// A program's name without a version ("python3.11" is python).
std::string unversioned(const std::string& program) {
    std::string name = programName(program);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
        name.pop_back();
    return name;
}

std::optional<Launch> execLaunch(const DesktopEntry& entry, const URL& home) {
    auto exec = entry.string(mainGroup, "Exec");
    if (!exec) return std::nullopt;
    auto arguments = DesktopEntry::execArguments(*exec);
    if (!arguments || arguments->empty()) return std::nullopt;
    // The scan's stop ends the reading, and the scan with it: nothing is
    // made of a line it left untold. The line starts in the entry's Path=.
    std::optional<URL> folder;
    if (auto path = entry.string(mainGroup, "Path")) folder = startFolder(*path, home);
    platform::CommandReading reading(home, currentStopToken());
    auto launch = reading.read(std::move(*arguments), folder);
    checkCancellation();
    return launch;
}

} // namespace

// A program named without a folder, found as the search path finds it.
std::optional<URL> onSearchPath(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.front() == '/') return URL(program);
    if (program.find('/') != std::string::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    std::string_view list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!list.empty()) {
        auto colon = std::min(list.find(':'), list.size());
        std::string_view dir = list.substr(0, colon);
        list.remove_prefix(std::min(colon + 1, list.size()));
        if (dir.empty() || dir.front() != '/') continue;
        URL candidate = URL(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

namespace {

// Programs that run what they are given (a script, a jar, a Windows program,
// code inline) and are no part of the app they run, known by their names
// without a version ("python3.11" is python).
bool isInterpreter(const std::string& program) {
    static const std::set<std::string, std::less<>> names{
        "bash", "csh",  "dash", "fish",   "gjs",     "java", "ksh", "lua",   "luajit", "mksh", "mono", "node", "nodejs",
        "perl", "php",  "pypy", "python", "rscript", "ruby", "sh",  "tclsh", "tcsh",   "wine", "wish", "zsh"};
    return names.contains(unversioned(program));
}

// The program a script's "#!" line names, as a name without its folder; past
// "env", its options and its variable settings.
std::optional<std::string> scriptInterpreter(const URL& script) {
    std::ifstream file(script, std::ios::binary);
    std::string line(256, '\0');
    file.read(line.data(), static_cast<std::streamsize>(line.size()));
    line.resize(static_cast<std::size_t>(file.gcount()));
    if (!line.starts_with("#!")) return std::nullopt;
    line = line.substr(2, line.find('\n') - 2);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) return std::nullopt;
    if (URL(word).filename() == "env")
        while (words >> word && (word.starts_with("-") || word.find('=') != std::string::npos)) {}
    if (!words || word.empty()) return std::nullopt;
    return platform::asciiLowercased(URL(word).filename().native());
}

// The place an argument of an Exec line names by its path: a full path, or
// one below the home written "~/…", which some desktops' launchers expand as a
// shell would; absent for any other word.
std::optional<URL> namedPath(const std::string& argument, const URL& home) {
    if (argument.starts_with("/")) return URL(argument);
    if (argument.starts_with("~/")) return home / argument.substr(2);
    return std::nullopt;
}

// The regular file an argument names: by its path, or from the folder a shell
// changed to.
std::optional<URL> namedFile(const std::string& argument, const Launch& launch, const URL& home) {
    auto file = namedPath(argument, home);
    if (!file && launch.folder && !argument.empty()) file = *launch.folder / argument;
    std::error_code error;
    if (!file || !fs::is_regular_file(fs::status(*file, error))) return std::nullopt;
    return file;
}

// Nothing is there, as far as can be seen (a folder that can't be read
// hides what it holds, which is no sign of anything gone).
bool nothingAt(const URL& place) {
    std::error_code error;
    return fs::symlink_status(place, error).type() == fs::file_type::not_found;
}

// Whether a file lies in a Wine prefix (a folder holding "drive_c"), as
// written or where its links lead: there it is a Windows program's, which Wine
// and its own menu entries run, whoever's launcher names it.
bool inWinePrefix(const URL& file) {
    auto below = [](const URL& path) {
        std::error_code error;
        for (URL folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            if (fs::is_directory(folder / "drive_c", error)) return true;
            if (folder == folder.root_path()) break;
        }
        return false;
    };
    return below(URL(standardizedPath(file))) || below(realPath(file));
}

// The file that is the app an entry starts, as far as its line tells it: a
// path (where there may be nothing any more), no path for a program that is
// gone, or nothing told.
struct AppFile {
    std::optional<URL> path;
    bool told = true;
};
const AppFile untoldFile{std::nullopt, false};

// The program itself: by its full path, or as the search path finds it. A
// name the search path doesn't find is a program that is gone, unless a shell
// starts it; a path from a folder the line doesn't name tells nothing.
AppFile programFile(const Launch& launch) {
    const std::string& program = launch.program;
    if (program.empty()) return untoldFile;
    if (program.front() == '/') return {URL(program)};
    if (program.find('/') != std::string::npos) return untoldFile;
    if (auto found = onSearchPath(program)) return {std::move(found)};
    return launch.throughShell ? untoldFile : AppFile{};
}

// The file a program a line names is, where it is there: by its full path,
// from the folder the line changed to, or as the search path finds it.
std::optional<URL> programThere(const std::string& program, const Launch& launch) {
    std::optional<URL> file;
    if (program.empty()) return std::nullopt;
    if (program.front() == '/')
        file = URL(program);
    else if (program.find('/') != std::string::npos)
        file = launch.folder ? std::optional<URL>(*launch.folder / program) : std::nullopt;
    else
        file = onSearchPath(program);
    if (!file || nothingAt(*file)) return std::nullopt;
    return file;
}

// The file that is the app an entry starts: the program its Exec line names,
// found as the search path finds it. An interpreter given something to run
// (python3 ~/bin/budget.py, java -jar tool.jar, python3 -m tool) is no part
// of the app, whoever installed the entry: the app is the script it runs, as
// its options tell it; a script named by its path where nothing is any more
// is gone. Code on its line or a module (python3 -c, -m; perl -e) tells
// nothing, and no file the line hands that code is the app's. Another
// program (a shell given a script that isn't there) counts as an interpreter
// where the first file it is given has a "#!" line naming it. Given only
// options or the files the desktop hands it ("%f"), the program is the app.
AppFile appProgram(const Launch& launch, const URL& home) {
    if (launch.flatpakApp || !tellsItsProgram(launch)) return untoldFile;
    if (launch.script) {
        if (auto file = namedFile(*launch.script, launch, home)) return {std::move(file)};
        const auto path = namedPath(*launch.script, home);
        return path && nothingAt(*path) ? AppFile{} : untoldFile;
    }
    if (launch.inlineCode) return untoldFile;
    if (platform::isInterpreter(launch.program)) return programFile(launch);
    std::optional<URL> script;
    const std::string* first = nullptr; // the first thing it is given
    for (const auto& argument : launch.arguments) {
        const bool fieldCode = argument.size() == 2 && argument.front() == '%';
        if (argument.starts_with("-") || fieldCode) continue;
        if (!first) first = &argument;
        if ((script = namedFile(argument, launch, home))) break;
    }
    if (!first) return programFile(launch);
    if (isInterpreter(launch.program) || (script && scriptInterpreter(*script) == programName(launch.program))) {
        if (script) return {script};
        const auto path = namedPath(*first, home);
        return path && nothingAt(*path) ? AppFile{} : untoldFile;
    }
    return programFile(launch);
}

// Every file a line names, whatever it does with it: the program (`program`,
// as found), the scripts read on the way, the script an interpreter runs, and
// each word that names a place (by its path, or from the folder a shell
// changed to), the options aside.
std::vector<URL> filesNamed(const Launch& launch, const URL& home, const std::optional<URL>& program) {
    std::vector<URL> files(launch.scripts.begin(), launch.scripts.end());
    if (program) files.push_back(*program);
    for (const auto& path : launch.paths) files.emplace_back(path);
    auto word = [&](const std::string& argument) {
        if (argument.empty() || argument.starts_with("-") || (argument.size() == 2 && argument.front() == '%')) return;
        if (auto path = namedPath(argument, home))
            files.push_back(std::move(*path));
        else if (launch.folder)
            files.push_back(*launch.folder / argument);
    };
    if (launch.script) word(*launch.script);
    for (const auto& argument : launch.arguments) word(argument);
    return files;
}

// What a Flatpak app's deployment takes: as Flatpak recorded it, else what its
// files add up to. The exported entry links into the deployment's export folder.
struct Deployment {
    URL folder;
    FileWalker::Tree tree;
};
std::optional<Deployment> deploymentAt(const URL& deployment, const platform::FileFacts& facts) {
    if (auto recorded = platform::flatpakInstalledSize(deployment))
        return Deployment{deployment, {.logical = static_cast<int64_t>(*recorded),
                                       .allocated = static_cast<int64_t>(*recorded)}};
    if (!isFolder(deployment / "files")) return std::nullopt;
    return Deployment{deployment, FileWalker::tree(deployment / "files", facts)};
}
std::optional<Deployment> flatpakDeployment(const URL& entry, const platform::FileFacts& facts) {
    const std::string real = realPath(entry).native();
    const std::size_t exportAt = real.rfind("/export/share/applications/");
    if (exportAt == std::string::npos || exportAt == 0) return std::nullopt;
    return deploymentAt(real.substr(0, exportAt), facts);
}
// The active deployment of the Flatpak app `id` in the first installation that has it.
std::optional<Deployment> flatpakAppDeployment(const std::string& id, const std::vector<URL>& installations,
                                               const platform::FileFacts& facts) {
    if (id.empty() || id.find('/') != std::string::npos || id.starts_with(".")) return std::nullopt;
    for (const auto& installation : installations) {
        const URL active = installation / "app" / id / "current/active";
        if (isFolder(realPath(active))) return deploymentAt(realPath(active), facts);
    }
    return std::nullopt;
}

// Whether an entry names the program it starts as its own: its TryExec, or its
// id or one word of it ("libreoffice-writer" starts libreoffice). A program it
// merely runs its app with (sh, python3, java) is not the app's.
bool namesItsProgram(const DesktopEntry& entry, const std::string& id, const std::string& program) {
    const std::string name = platform::asciiLowercased(URL(program).filename().native());
    if (name.empty()) return false;
    if (auto tryExec = entry.string(mainGroup, "TryExec");
        tryExec && platform::asciiLowercased(URL(*tryExec).filename().native()) == name)
        return true;
    const std::string lowered = platform::asciiLowercased(id);
    if (lowered == name) return true;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= lowered.size(); ++at)
        if (at == lowered.size() || lowered[at] == '.' || lowered[at] == '-' || lowered[at] == '_') {
            if (std::string_view(lowered).substr(start, at - start) == name) return true;
            start = at + 1;
        }
    return false;
}

// What the program a local entry starts takes: the file, or the folder it is.
std::optional<FileWalker::Tree> programSize(const URL& program, const platform::FileFacts& facts) {
    const URL real = realPath(program);
    const auto values = FileWalker::values(real, facts);
    if (!values) return std::nullopt;
    if (values->isDirectory) return FileWalker::tree(real, facts);
    const auto size = static_cast<int64_t>(values->fileSize.value_or(0));
    return FileWalker::Tree{.logical = size,
                            .allocated = static_cast<int64_t>(values->totalFileAllocatedSize.value_or(size))};
}

} // namespace

// --- this system's apps: desktop entries ----------------------------------------

namespace {

// What becomes of the program a launcher of the user's starts when the
// launcher goes: it goes too, or is gone already (a script of the user's, a
// bundle in their applications folder, a program that is no longer there); it
// stays on the machine; or nothing tells which program it is, or that it is gone.
enum class ProgramFate { goes, stays, untold };

// Whose an entry is, as its row tells it.
struct Whose {
    // A launcher of the user's own, removed as itself in place of a bundle.
    bool usersOwn = false;
    // Flatpak's export, or the user's copy of one under its id.
    bool exported = false;
    // The entry a store installed for the app: the one the user's copy hides,
    // else the entry itself.
    URL storeFile;
    // What becomes of the program of the user's launcher when it goes.
    ProgramFate program = ProgramFate::goes;
};

// How large an app is, and which store it came from.
struct Taken {
    std::optional<FileWalker::Tree> tree;
    std::vector<SharedParts::Part> parts; // what other rows may share
    bool flatpak = false;
    bool packaged = false;
};

// The apps of this system's layout, step by step: each desktop entry of the
// applications folders (the first folder's entry of an id wins, as in the
// menu) is read for whose it is and what its row stands for; then the user's
// own entries that start a bundle, also at login, are noted with it, and the
// AppImages that no entry starts are apps of their own.
class DesktopDiscovery {
public:
    DesktopDiscovery(const AppsScanner& scanner, ScanContext& context, AppsScanner::Discovery& found,
                     const AppsScanner::LastOpened& opened, StayingPrograms& programs)
        : scanner_(scanner), desktop_(*scanner.layout.desktop), context_(context), found_(found), opened_(opened),
          programs_(programs),
          home_(standardizedPath(scanner.options.home)), applications_(standardizedPath(desktop_.userApplications)),
          entries_(scanner.options.appRoots, applications_) {}

    void run() {
        for (const auto& root : scanner_.options.appRoots) {
            if (!isFolder(realPath(root))) continue;
            if (standardizedPath(root) == applications_)
                listAppImages(root);
            else
                visit(root, root);
        }
        noteStartupEntries();
        settleLaunchers();
        for (auto& app : found_.apps)
            if (auto entries = entriesOf_.find(standardizedPath(app.url)); entries != entriesOf_.end())
                app.ownEntries = entries->second;
        offerLoneAppImages();
    }

private:
    using App = AppsScanner::App;
    using Package = AppsScanner::Desktop::Package;

    void visit(const URL& root, const URL& folder) {
        for (const auto& name : sortedNames(folder)) {
            if (name.starts_with(".")) continue;
            const URL url = folder / name;
            checkCancellation();
            context_.examining(url);
            if (isLink(url) && !isRegular(realPath(url))) continue;
            if (isFolder(url)) {
                visit(root, url);
                continue;
            }
            if (url.extension() != ".desktop") continue;
            const std::string id = desktopFileID(root, url);
            if (!seen_.insert(id).second) continue;
            auto entry = DesktopEntry::read(url);
            if (!entry || !entry->hasGroup(mainGroup)) continue;
            // A hidden entry is one the user deleted; it hides those of later folders too.
            if (entry->boolean(mainGroup, "Hidden") == true) continue;
            if (entry->string(mainGroup, "Type") != "Application") continue;
            found_.installed.insert(id);
            const auto launch = execLaunch(*entry, scanner_.options.home);
            if (launch && !noteProgram(url, *launch))
                noteUntold(entry->string(mainGroup, "Exec").value_or(std::string()), *launch);
            if (entry->boolean(mainGroup, "NoDisplay") == true) continue;
            offer(root, url, id, *entry, launch);
        }
    }

    void listAppImages(const URL& root) {
        for (const auto& name : sortedNames(root)) {
            const URL url = root / name;
            checkCancellation();
            context_.examining(url);
            if (!name.starts_with(".") && platform::asciiLowercased(url.extension().native()) == ".appimage" &&
                isRegular(url))
                appImages_.push_back(url);
        }
    }

    // The bundle in the user's applications folder an entry starts, if any.
    std::optional<URL> bundleOf(const std::optional<Launch>& launch) const {
        if (!launch || launch->flatpakApp || !launch->told) return std::nullopt;
        const std::string& program = launch->program;
        if (!program.starts_with("/") || !underFolder(program, desktop_.userApplications)) return std::nullopt;
        const URL relative = URL(standardizedPath(program)).lexically_relative(applications_);
        return desktop_.userApplications / *relative.begin();
    }

    bool inHome(const URL& file) const {
        return isAtOrUnder(standardizedPath(file), home_) && !isLink(file) && scanner_.ownedByUser(file);
    }

    // The user's own entries that start each bundle, by the bundle's path.
    void noteEntry(const URL& file, const std::optional<URL>& bundle) {
        if (bundle && inHome(file)) entriesOf_[standardizedPath(*bundle)].push_back(file);
    }

    // Entries that start a bundle at login belong to it too. What the
    // session's jobs start stays with them, as what another entry starts does,
    // and is a program of its name that stays: a newer copy the user starts
    // only at login is still theirs, and so are the data named after it,
    // whether a launcher would take them or they look left by a removed package.
    void noteStartupEntries() {
        for (const auto& folder : desktop_.jobFolders)
            for (const auto& name : sortedNames(folder)) {
                const URL url = folder / name;
                // A job linked in from elsewhere runs as one written here.
                if (!isRegular(url) && !(isLink(url) && isRegular(realPath(url)))) continue;
                if (url.extension() == ".desktop") {
                    auto entry = DesktopEntry::read(url);
                    if (!entry || !entry->hasGroup(mainGroup)) continue;
                    const auto launch = execLaunch(*entry, scanner_.options.home);
                    noteEntry(url, bundleOf(launch));
                    if (launch && !noteProgram(url, *launch))
                        noteUntold(entry->string(mainGroup, "Exec").value_or(std::string()), *launch);
                } else if (url.extension() == ".service") {
                    const auto job = jobCommand(url, scanner_.options.home, currentStopToken(), desktop_.unitFolders);
                    checkCancellation();
                    if (!job) continue;
                    // Its other lines (ExecStartPre=, ExecStop= …) run programs of their names too.
                    std::vector<std::pair<std::string_view, const Launch*>> lines;
                    if (job->start) lines.emplace_back(job->written, &*job->start);
                    for (const auto& line : job->also)
                        if (line.start) lines.emplace_back(line.written, &*line.start);
                    bool tells = true;
                    for (const auto& [written, launch] : lines) tells = noteProgram(url, *launch) && tells;
                    // A line that doesn't tell runs with the unit's settings
                    // and beside its other lines, which may name its program.
                    if (!tells) noteUntold(lines);
                }
            }
    }

    std::optional<Package> packaged(const URL& file) const {
        return desktop_.packaged ? desktop_.packaged(file) : std::nullopt;
    }

    // The entry of another applications folder that the user's entry under its
    // id hides, and what installed its app.
    std::optional<Overridden> overriddenBy(const std::string& id, const URL& root) {
        return entries_.overriddenBy(id, root, [this](const URL& other) { return packaged(other).has_value(); });
    }

    // What becomes of the program a launcher of the user's starts when the
    // launcher goes. It stays where it is the Flatpak app it runs, what a store
    // installed, or any program installed by hand, for all users (under
    // /usr/local, /opt) or in the home as a program of its own. A script of the
    // user's that it hands to an interpreter, a bundle in their applications
    // folder, or a program that is gone goes with it, and what is named after
    // the launcher goes too. Where the line doesn't tell which program it
    // starts, or where the program's place can't be looked at, nothing says
    // it is gone: the launcher goes alone.
    ProgramFate programFate(const Launch& launch) const {
        const AppsOptions& options = scanner_.options;
        if (launch.flatpakApp)
            return flatpakAppDeployment(*launch.flatpakApp, desktop_.flatpakInstallations, *scanner_.files)
                       ? ProgramFate::stays
                       : ProgramFate::goes;
        const AppFile program = appProgram(launch, options.home);
        if (!program.told) return ProgramFate::untold;
        if (!program.path) return ProgramFate::goes;
        if (packaged(*program.path) || inWinePrefix(*program.path)) return ProgramFate::stays;
        const URL real = realPath(*program.path);
        std::error_code error;
        const fs::file_type type = fs::symlink_status(real, error).type();
        if (type == fs::file_type::none || type == fs::file_type::unknown) return ProgramFate::untold;
        if (type != fs::file_type::regular || underFolder(real, realPath(desktop_.userApplications)))
            return ProgramFate::goes;
        const std::string path = real.native();
        if (!isAtOrUnder(path, realPath(options.home).native()) || isExecutable(real)) return ProgramFate::stays;
        return std::any_of(desktop_.flatpakInstallations.begin(), desktop_.flatpakInstallations.end(),
                           [&](const URL& installation) { return isAtOrUnder(path, realPath(installation).native()); })
                   ? ProgramFate::stays
                   : ProgramFate::goes;
    }

    // The user's own files a launcher whose program goes with it starts: the
    // script that is its app, and the scripts of theirs on the way to it.
    std::vector<URL> filesGoingWith(const Launch& launch) const {
        std::vector<URL> files;
        auto take = [&](const URL& file) {
            if (isRegular(file) && inHome(file) &&
                std::find(files.begin(), files.end(), file) == files.end())
                files.push_back(file);
        };
        for (const auto& script : launch.scripts) take(script);
        if (auto program = appProgram(launch, scanner_.options.home).path) take(*program);
        return files;
    }

    Whose whoseEntry(const URL& root, const URL& file, const std::string& id, const DesktopEntry& entry,
                     const std::optional<URL>& bundle, const std::optional<Launch>& launch) {
        Whose whose;
        whose.storeFile = file;
        const bool home = !bundle && inHome(file);
        const bool packagedEntry = packaged(file).has_value();
        // The user's entry under the id of another folder's entry overrides it,
        // as the menu shows one app for one id, whatever the copy changed (its
        // name, its options, a runner before the program). A store's app is
        // the store's: its row is that app, removed by the store.
        const auto overridden = home && !packagedEntry ? overriddenBy(id, root) : std::nullopt;
        const bool storesApp = overridden && overridden->installer != Installer::byHand;
        if (storesApp) whose.storeFile = overridden->file;
        whose.exported = flatpakExport(file, entry) || (overridden && overridden->installer == Installer::flatpak);
        // Any other entry of the user's own that no store installed is their
        // launcher, removed as itself; Flatpak's exports are Flatpak's.
        whose.usersOwn = home && !whose.exported && !packagedEntry && !storesApp;
        // A program installed by hand stays on the machine as the store's do:
        // nobody removes it here, so a launcher of it goes alone. So does the
        // user's copy of its entry, whatever the copy starts, and a launcher
        // that starts nothing this can tell.
        if (whose.usersOwn)
            whose.program = overridden ? ProgramFate::stays : launch ? programFate(*launch) : ProgramFate::untold;
        return whose;
    }

    // The row of an entry with what its file or bundle takes on disk.
    App appAt(const URL& url, const std::string& id, const DesktopEntry& entry) const {
        App app;
        app.url = url;
        app.id = id;
        app.name = entry.localeString(mainGroup, "Name", platform::currentLocale()).value_or(URL(id).native());
        app.family = {platform::asciiLowercased(id)};
        ScanItem& item = app.item;
        const auto values = FileWalker::values(url, *scanner_.files);
        const bool folder = values && values->isDirectory;
        const FileWalker::Tree tree = folder ? FileWalker::tree(url, *scanner_.files) : FileWalker::Tree{};
        item.url = url;
        item.kind = folder ? ItemKind::bundle : ItemKind::file;
        item.logicalSize = folder ? tree.logical : values ? values->fileSize.value_or(0) : 0;
        item.allocatedSize = folder ? tree.allocated
                             : values ? values->totalFileAllocatedSize.value_or(values->fileSize.value_or(0))
                                      : 0;
        if (folder) {
            item.newestInside = tree.newest;
            item.folders = FileWalker::foldersSeen(*values, tree);
        }
        if (values) {
            item.created = values->creationDate;
            item.modified = values->contentModificationDate;
            item.isLocked = values->isUserImmutable;
        }
        item.lastOpened = opened_(url);
        item.category = AppsScanner::appsCategory;
        item.title = app.name;
        item.appBundleID = app.id;
        return app;
    }

    // What the app a row without a bundle stands for takes, and its store. A
    // user reads the size as what the app takes, never the few bytes of its
    // launcher: a Flatpak's deployment, its packages' installed sizes, else
    // the program it starts. Another launcher may start the same deployment or
    // package, which a total counts once. Here the stores are the package
    // manager and Flatpak: an app one of them installed (its entry, its
    // program, or the Flatpak app it runs) is theirs, and goes with them.
    Taken takenByApp(const Whose& whose, const std::string& id, const DesktopEntry& entry,
                     const std::optional<Launch>& launch) const {
        Taken taken;
        const bool runsFlatpak = !whose.exported && launch && launch->flatpakApp;
        taken.flatpak = whose.exported || runsFlatpak;
        if (taken.flatpak) {
            if (auto deployment = runsFlatpak ? flatpakAppDeployment(*launch->flatpakApp,
                                                                     desktop_.flatpakInstallations, *scanner_.files)
                                              : flatpakDeployment(whose.storeFile, *scanner_.files)) {
                taken.tree = deployment->tree;
                taken.parts.emplace_back("flatpak:" + deployment->folder.native(), deployment->tree.allocated);
            }
            return taken;
        }
        const auto path = launch ? appProgram(*launch, scanner_.options.home).path : std::nullopt;
        // The packages that installed the app: its entry's (which may be a
        // -common or -data package) and its program's, when the entry names
        // the program as its own or no package owns the entry.
        std::vector<Package> packages;
        if (auto owner = packaged(whose.storeFile)) packages.push_back(std::move(*owner));
        if (path && (packages.empty() || namesItsProgram(entry, id, path->native())))
            if (auto owner = packaged(*path);
                owner && std::none_of(packages.begin(), packages.end(),
                                      [&](const Package& known) { return known.name == owner->name; }))
                packages.push_back(std::move(*owner));
        taken.packaged = !packages.empty();
        for (const auto& package : packages)
            if (package.installedSize) taken.parts.emplace_back("package:" + package.name, *package.installedSize);
        if (!taken.parts.empty()) {
            taken.tree = FileWalker::Tree{};
            for (const auto& [name, size] : taken.parts) taken.tree->logical += size;
            taken.tree->allocated = taken.tree->logical;
        } else if (path) {
            taken.tree = programSize(*path, *scanner_.files);
        }
        return taken;
    }

    void offer(const URL& root, const URL& file, const std::string& id, const DesktopEntry& entry,
               const std::optional<Launch>& launch) {
        const std::optional<URL> bundle = bundleOf(launch);
        noteEntry(file, bundle);
        // A launcher whose program is gone offers nothing to remove; a second
        // launcher of one bundle is the same app.
        if (bundle && (!platform::existsFollowingLinks(bundle->native()) ||
                       !bundlesTaken_.insert(standardizedPath(*bundle)).second))
            return;
        const URL url = bundle ? *bundle : file;
        const Whose whose = whoseEntry(root, file, id, entry, bundle, launch);
        // Any other row without a bundle only stands for the app, protected,
        // whose data are the user's: the system folders its entry lies in don't hide it.
        if (bundle || whose.usersOwn ? !context_.admits(url, false) : context_.hiddenByIgnoreList(url)) return;

        App app = appAt(url, id, entry);
        ScanItem& item = app.item;
        // The user's own launcher is never a store's, nor sized as one's: it
        // is what the user owns of it, the entry, and the removal finds it at
        // the size its row says.
        const bool standsForApp = !bundle && !whose.usersOwn;
        const Taken taken = standsForApp ? takenByApp(whose, id, entry, launch) : Taken{.flatpak = whose.exported};
        if (taken.tree) {
            item.logicalSize = taken.tree->logical;
            item.allocatedSize = taken.tree->allocated;
        }
        if (!taken.parts.empty()) item.tags.emplace(SharedParts::tag, SharedParts::text(taken.parts));
        item.badge = std::string(taken.flatpak ? S::badgeFlatpak : taken.packaged ? S::badgeAppStore : S::badgeOther);
        if (!whose.usersOwn)
            item.reason = S::appReason(app.id);
        else if (whose.program == ProgramFate::stays)
            item.reason = std::string(S::launcherOfInstalledProgram);
        else if (whose.program == ProgramFate::untold)
            item.reason = std::string(S::launcherOfUntoldProgram);
        else
            item.reason = S::launcherReason(id);
        if (platform::asciiLowercased(id).starts_with("com.apple."))
            item.safety = SafetyClass::protected_(std::string(S::appleAppProtected));
        else if (taken.flatpak)
            item.safety = SafetyClass::protected_(std::string(S::appPackageManaged));
        else if (bundle)
            item.safety = scanner_.ownedByUser(*bundle) ? SafetyClass::removable()
                                                        : SafetyClass::protected_(std::string(S::appNeedsAdmin));
        else if (whose.usersOwn)
            item.safety = SafetyClass::removable();
        else
            item.safety =
                SafetyClass::protected_(std::string(taken.packaged ? S::appPackageManaged : S::appNeedsAdmin));
        app.goesAlone = whose.usersOwn && whose.program != ProgramFate::goes;
        if (app.goesAlone) item.tags.emplace(AppsScanner::goesAloneTag, std::string());
        // What else it takes is known once every entry has said what it starts.
        if (whose.usersOwn && whose.program == ProgramFate::goes && launch)
            pending_.push_back({found_.apps.size(), file, *launch});
        found_.apps.push_back(std::move(app));
    }

    // What an entry starts where it is there: a program of each of its names
    // stays. That is every file on the way from its line to the app, as the
    // program of another name at the end of a wrapper script is the same
    // program as the wrapper the user's menu or session knows it by: the
    // scripts read on the way, the program, and the file that is the app (the
    // script an interpreter runs). Besides its one program a line may run
    // others: those it names where it doesn't tell which one it starts (each
    // command of a shell's text), and the programs its words name by their
    // paths; where it doesn't tell, any file they name may be a script some
    // command of it runs. Each stays by its name, and by its name without its
    // extension ("zedgerly.py" is zedgerly's). For a Flatpak app, its id and
    // the last part of it. Every file the entry names is noted as its.
    // Returns whether the line tells what it starts: the program, found, the
    // app's file, and no shell's script the reading left unread as the
    // program (one whose text doesn't tell its one program).
    bool noteProgram(const URL& entry, const Launch& launch) {
        if (launch.flatpakApp) {
            noteUses(entry, launch, std::nullopt);
            if (!flatpakAppDeployment(*launch.flatpakApp, desktop_.flatpakInstallations, *scanner_.files)) return true;
            const std::string& id = *launch.flatpakApp;
            programs_.add(id);
            programs_.add(std::string_view(id).substr(id.rfind('.') + 1));
            return true;
        }
        const URL& home = scanner_.options.home;
        const AppFile programAt = tellsItsProgram(launch) ? programFile(launch) : untoldFile;
        const AppFile app = appProgram(launch, home);
        const bool tells = programAt.told && app.told && !(programAt.path && unreadScript(*programAt.path, launch));
        noteUses(entry, launch, programAt.path);
        auto stays = [&](const URL& file) {
            if (nothingAt(file)) return;
            const URL name = file.filename();
            programs_.add(name.native(), file);
            if (name.has_extension() && !name.stem().empty()) programs_.add(name.stem().native(), file);
        };
        for (const auto& script : launch.scripts) stays(script);
        if (programAt.path) stays(*programAt.path);
        if (app.path && app.path != programAt.path) stays(*app.path);
        // A line may name programs and paths by the thousand: a stop is heard between them.
        for (const auto& named : launch.named) {
            checkCancellation();
            if (auto file = programThere(named, launch)) stays(*file);
        }
        // Where it doesn't tell, what it gives as data (`D=~/opt/app; nohup $D`) may be run too.
        const std::unordered_set<std::string> data(launch.dataPaths.begin(), launch.dataPaths.end());
        for (const auto& path : launch.paths) {
            checkCancellation();
            std::error_code error;
            if ((tells && data.contains(path)) || !fs::is_regular_file(fs::status(path, error))) continue;
            if (!tells || isExecutable(URL(path))) stays(URL(path));
        }
        return tells;
    }

    // A command that doesn't tell what it starts may start a program of any
    // name its text mentions, or the text of the scripts it reads on the way,
    // where the reading couldn't spell that word out (`D=~/opt/zedgerly2;
    // nohup $D/zedgerly`): each is noted as one that may stay. The words of
    // the paths it found and of the programs it named by their paths are
    // spelled out, and those programs there or not as the reading saw them;
    // a path found only where a variable it never sets stands empty
    // (`$APPDIR/zedgerly`) spells out nothing, as the variable may hold a folder;
    // each path spells its words once, and a word the text holds more often
    // (`~/.cache/app; nohup $D/app`) is mentioned. `lines` are the command's
    // own and those it runs beside (a unit's), all read alike.
    void noteUntold(const std::vector<std::pair<std::string_view, const Launch*>>& lines) {
        std::unordered_map<std::string, std::size_t> spelled;
        std::unordered_set<std::string_view> paths;
        auto spell = [&](std::string_view path) {
            if (paths.insert(path).second)
                StayingPrograms::forEachWord(path, [&](std::string word) { ++spelled[std::move(word)]; });
        };
        for (const auto& [written, launch] : lines) {
            for (const auto& program : launch->named)
                if (program.starts_with("/")) spell(program);
            const std::unordered_set<std::string_view> guessed(launch->guessedPaths.begin(), launch->guessedPaths.end());
            for (const auto& path : launch->paths)
                if (!guessed.contains(path)) spell(path);
        }
        for (const auto& [written, launch] : lines) {
            programs_.addMentioned(written, spelled);
            std::vector<URL> scripts(launch->scripts.begin(), launch->scripts.end());
            if (auto program = tellsItsProgram(*launch) ? programFile(*launch).path : std::nullopt;
                program && unreadScript(*program, *launch))
                scripts.push_back(*program);
            for (const auto& script : scripts) {
                checkCancellation();
                int error = 0;
                if (auto text = platform::readRegularFile(script, true, error, platform::scriptReadLimit))
                    programs_.addMentioned(*text, spelled);
            }
        }
    }

    void noteUntold(std::string_view written, const Launch& launch) { noteUntold({{written, &launch}}); }

    // A shell's script that a line runs as its program: the reading hands
    // on past one whose text tells its one program, so this one's doesn't.
    static bool unreadScript(const URL& program, const Launch& launch) {
        std::error_code error;
        if (std::find(launch.scripts.begin(), launch.scripts.end(), program) != launch.scripts.end() ||
            !fs::is_regular_file(fs::status(program, error)))
            return false;
        const auto interpreter = scriptInterpreter(program);
        return interpreter && platform::isPosixShell(*interpreter);
    }

    // The files an entry names, by their real paths, with the entries that name each.
    void noteUses(const URL& entry, const Launch& launch, const std::optional<URL>& program) {
        const std::string self = realPath(entry).native();
        for (const auto& file : filesNamed(launch, scanner_.options.home, program)) {
            auto& entries = usedBy_[realPath(file).native()];
            if (std::find(entries.begin(), entries.end(), self) == entries.end()) entries.push_back(self);
        }
    }

    // Whether an entry other than `self` (a real path) names the file.
    bool namedByAnother(const URL& file, const std::string& self) const {
        auto found = usedBy_.find(realPath(file).native());
        return found != usedBy_.end() &&
               std::any_of(found->second.begin(), found->second.end(), [&](const std::string& entry) { return entry != self; });
    }

    // The names the files named after a launcher may carry: its id and name,
    // and its program's where it starts one itself (an interpreter's is no app's).
    static std::vector<std::string> namesOf(const App& app, const Launch& launch) {
        std::vector<std::string> names{app.name};
        if (app.id) names.push_back(*app.id);
        if (!launch.program.empty() && !isInterpreter(launch.program)) names.push_back(URL(launch.program).filename());
        return names;
    }

    void goAlone(App& app, std::string_view reason) const {
        app.goesAlone = true;
        app.item.tags.emplace(AppsScanner::goesAloneTag, std::string());
        app.item.reason = std::string(reason);
    }

    // What a launcher of the user's whose program goes takes beyond its
    // entry, asked alike whatever its line's form. A file that another entry
    // (a launcher, a handler, a job of the session) starts or hands to an
    // interpreter stays with that entry: where that file is the app, the
    // launcher goes alone, as one of a program that stays does. The files
    // named after it are those of a program of its name while one stays (a
    // newer version elsewhere, one in the user's bin folders): then only its
    // own files go with it.
    void settleLaunchers() {
        const URL& home = scanner_.options.home;
        for (const auto& launcher : pending_) {
            App& app = found_.apps[launcher.app];
            const std::string self = realPath(launcher.entry).native();
            const auto program = appProgram(launcher.launch, home).path;
            if (program && namedByAnother(*program, self)) {
                goAlone(app, S::launcherOfInstalledProgram);
                continue;
            }
            // A command that doesn't tell what it runs may run a file of that name.
            auto mayBeRun = [&](const URL& file) {
                return !nothingAt(file) && programs_.mentioned(file.filename().native());
            };
            if (program && mayBeRun(*program)) {
                goAlone(app, S::launcherBesideUntoldCommand);
                continue;
            }
            app.ownFiles = filesGoingWith(launcher.launch);
            std::erase_if(app.ownFiles, [&](const URL& file) {
                return namedByAnother(file, self) || inWinePrefix(file) || mayBeRun(file);
            });
            // Its own scripts and app are no other program of its name,
            // also where another entry only names one (opens it in an editor).
            std::set<std::string> leaving;
            for (const auto& file : app.ownFiles) leaving.insert(realPath(file).native());
            for (const auto& script : launcher.launch.scripts) leaving.insert(realPath(script).native());
            if (program) leaving.insert(realPath(*program).native());
            const auto names = namesOf(app, launcher.launch);
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::string& name) { return programs_.contains(name, leaving); })) {
                // A command that doesn't tell what it runs may start one of its name.
                if (std::any_of(names.begin(), names.end(),
                                [&](const std::string& name) { return programs_.mentioned(name); }))
                    goAlone(app, S::launcherBesideUntoldCommand);
                continue;
            }
            const bool gone = !program || nothingAt(*program);
            const bool script = launcher.launch.script || (program && scriptInterpreter(*program));
            goAlone(app, gone     ? S::launcherOfMovedProgram
                         : script ? S::launcherOfScriptBesideProgram
                                  : S::launcherOfOwnProgramBesideProgram);
        }
    }

    // AppImages no desktop entry starts: apps without an identifier.
    void offerLoneAppImages() {
        for (const auto& url : appImages_) {
            if (bundlesTaken_.contains(standardizedPath(url)) || !context_.admits(url, false)) continue;
            App app;
            app.url = url;
            app.name = url.stem().native();
            const auto values = FileWalker::values(url, *scanner_.files);
            if (!values) continue;
            app.item = ScanItem::from(url, FileWalker::Entry::file, *values, S::appReason(std::nullopt),
                                      AppsScanner::appsCategory, std::nullopt, *scanner_.files);
            app.item.lastOpened = opened_(url);
            app.item.title = app.name;
            app.item.badge = std::string(S::badgeOther);
            if (!scanner_.ownedByUser(url)) app.item.safety = SafetyClass::protected_(std::string(S::appNeedsAdmin));
            found_.apps.push_back(std::move(app));
        }
    }

    const AppsScanner& scanner_;
    const AppsScanner::Desktop& desktop_;
    ScanContext& context_;
    AppsScanner::Discovery& found_;
    const AppsScanner::LastOpened& opened_;
    StayingPrograms& programs_;
    const std::string home_;
    const std::string applications_;
    EntriesByID entries_;
    std::unordered_set<std::string> seen_; // ids of earlier folders win
    std::set<std::string> bundlesTaken_;
    std::vector<URL> appImages_;
    std::map<std::string, std::vector<URL>> entriesOf_;
    // The user's launchers whose program goes with them, by their place among
    // the apps found, with their entry and what it starts.
    struct Pending {
        std::size_t app;
        URL entry;
        Launch launch;
    };
    std::vector<Pending> pending_;
    // The files the entries name (real paths) -> those entries (real paths).
    std::unordered_map<std::string, std::vector<std::string>> usedBy_;
};

} // namespace

void AppsScanner::discoverDesktopEntries(ScanContext& context, Discovery& found, const LastOpened& opened,
                                         StayingPrograms& programs) const {
    DesktopDiscovery(*this, context, found, opened, programs).run();
}

} // namespace orvo

#include "OrvoScanners/Security/SecurityScanner.hpp"

#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/System/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Places/AppsOptions.hpp"
#include "OrvoScanners/Security/SecurityInternals.hpp"
#include "OrvoScanners/Places/JobCommand.hpp"
#include "OrvoScanners/Places/StartupPlaces.hpp"
#include "OrvoScanners/Startup/LaunchControl.hpp"
#include "Platform/CommandLine.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/UnitFile.hpp"
#include "Platform/Paths.hpp"
#include "Platform/PlistReader.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

using namespace security_detail;

namespace {

bool endsWithAny(const std::string& name, const std::vector<std::string>& suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const auto& suffix) { return name.ends_with(suffix); });
}

// A folder that exists: missing ones are passed over silently, unreadable ones
// are recorded.
bool usableFolder(const URL& folder, ScanContext& context) {
    if (!existsAt(folder.native())) return false;
    if (!FileWalker::isReadableDirectory(realPath(folder))) {
        context.notChecked(folder, FileWalker::reason(folder, std::nullopt));
        return false;
    }
    return true;
}

// An entry of the launch items' and apps' passes: absent when the exclusions
// keep it out (noted as not checked) or the ignore list hides it (counted).
std::optional<Exclusion> screened(const URL& url, ScanContext& context) {
    const Exclusion kind = exclusion(url);
    const bool shown = kind == Exclusion::system
                           ? !context.hiddenByIgnoreList(url)
                           : context.admits(url, false, ScanContext::WhenExcluded::noteNotChecked);
    return shown ? std::optional(kind) : std::nullopt;
}

std::string checksOf(const std::vector<SecurityScanner::Finding>& findings) {
    std::vector<std::string> checks;
    for (const auto& finding : findings)
        if (std::find(checks.begin(), checks.end(), finding.check) == checks.end()) checks.push_back(finding.check);
    return platform::joined(checks, ", ");
}

std::string whysOf(const std::vector<SecurityScanner::Finding>& findings) {
    std::vector<std::string> whys;
    for (const auto& finding : findings) whys.push_back(finding.why);
    return platform::joined(whys, " ");
}

} // namespace

namespace security_detail {

bool existsAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool absentAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return false;
    // Nothing there, or nothing that could ever run there; a folder kept
    // from this account hides what it holds, which is no absence.
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `path` is one of `folders` or lies below one (all standardized).
bool isOwn(const std::string& path, const std::vector<std::string>& folders) {
    // Asked of every path of a line of a hundred thousand: no text is made.
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return path.starts_with(folder) &&
               (path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/');
    });
}

// The folder's direct entries that end with one of the suffixes, hidden ones left
// out, by name. A folder that cannot be listed gives none.
std::vector<URL> listing(const URL& folder, const std::vector<std::string>& suffixes, bool hidden) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().native();
        if (!hidden && name.starts_with(".")) continue;
        if (!suffixes.empty() && !endsWithAny(name, suffixes)) continue;
        names.push_back(std::move(name));
    }
    std::stable_sort(names.begin(), names.end());
    std::vector<URL> urls;
    urls.reserve(names.size());
    for (const auto& name : names) urls.push_back(folder / name);
    return urls;
}

std::string titleOf(const URL& url) { return url.stem().native(); }

Exclusion exclusion(const URL& url) {
    return Exclusions::isPlatformSystemPath(standardizedPath(url)) ? Exclusion::system : Exclusion::none;
}

void protectIfSystem(ScanItem& item, Exclusion kind) {
    if (kind == Exclusion::system) item.safety = SafetyClass::protected_(std::string(S::agentAllUsers));
}

namespace {

bool hasDotDot(std::string_view path) {
    for (std::size_t at = path.find(".."); at != std::string_view::npos; at = path.find("..", at + 2))
        if ((at == 0 || path[at - 1] == '/') && (at + 2 == path.size() || path[at + 2] == '/')) return true;
    return false;
}

// Whether a folder on the way to the file, or the file, has a name that begins with ".".
bool isHiddenPath(std::string_view path) {
    for (std::size_t at = 0; at < path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view name = path.substr(at, slash - at);
        if (name.starts_with('.') && name != "." && name != "..") return true;
        at = slash + 1;
    }
    return false;
}

std::optional<std::string> realPathOf(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// The temporary folders as given and where each of them leads.
std::vector<std::string> reachedFolders(const std::vector<std::string>& folders) {
    std::vector<std::string> all = folders;
    for (const auto& folder : folders)
        if (auto real = realPathOf(folder); real && std::find(all.begin(), all.end(), *real) == all.end())
            all.push_back(*real);
    return all;
}

} // namespace

Reaching::Place Reaching::operator()(const std::string& path) {
    if (!path.starts_with("/")) return {path};
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = std::string_view(path).substr(slash + 1);
    std::string reached;
    if (name.empty() || name == "." || name == "..") {
        // A folder's path: reached as a folder.
        int links = 0;
        const std::uint32_t folder = reach(path, 0, reached, links);
        if (folder != none && folders_[folder].kind == Kind::folder) return {reached, true};
        return {normalPath(path)};
    }
    int links = 0;
    const std::uint32_t folder = reach(std::string_view(path).substr(0, slash), 0, reached, links);
    if (folder == none) return {normalPath(path)};
    if (reached != "/") reached += '/';
    reached += name;
    if (folders_[folder].kind != Kind::folder) return {reached};
    // The file itself is no record: a line names files by the hundred thousand.
    const int held = descriptorOf(folder);
    struct stat status {};
    if (held < 0 || ::fstatat(held, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return {reached};
    if (!S_ISLNK(status.st_mode)) return {reached, true};
    checkCancellation();
    if (spent_ || looks_ >= looksLimit) {
        spent_ = true;
        return {reached};
    }
    ++looks_;
    if (onLook_) onLook_(looks_);
    const auto target = linkText(held, name);
    std::string led;
    ++links;
    const std::uint32_t leads = target && links <= linksLimit ? reach(*target, folder, led, links) : none;
    if (leads == none) return {reached};
    return {led, true};
}

std::uint32_t Reaching::reach(std::string_view path, std::uint32_t from, std::string& text, int& links) {
    if (folders_.empty()) folders_.push_back({0, none, Kind::folder, 0, {}});
    std::uint32_t at = path.starts_with('/') ? 0 : from;
    text = at == 0 ? std::string() : textOf(at);
    for (std::size_t begin = 0; begin <= path.size();) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        const std::string_view name = path.substr(begin, end - begin);
        begin = end + 1;
        if (name.empty()) continue;
        // Only a folder holds names; "." and ".." stand in one too, ".." the
        // parent of where the path has reached, not of what it wrote.
        if (folders_[at].kind != Kind::folder) return none;
        if (name == ".") continue;
        if (name == "..") {
            at = folders_[at].parent;
            text.resize(text.empty() ? 0 : text.rfind('/'));
            continue;
        }
        const auto known = index_.find(Key{at, name});
        const std::uint32_t next = known != index_.end() ? known->second : look(at, name);
        if (next == none) return none;
        const Folder& found = folders_[next];
        if (found.kind == Kind::missing) return none;
        if (found.kind == Kind::link) {
            // The kernel counts every link on one way, those on the way to where each leads too.
            links += found.links;
            if (links > linksLimit) return none;
            at = found.leads;
            text = textOf(at);
        } else {
            at = next;
            text += '/';
            text += name;
        }
    }
    if (text.empty()) text = "/";
    return at;
}

std::uint32_t Reaching::look(std::uint32_t at, std::string_view name) {
    checkCancellation();
    // Past its looks, nothing more is kept: a path reached then stays as text.
    if (spent_ || looks_ >= looksLimit) {
        spent_ = true;
        return none;
    }
    ++looks_;
    if (onLook_) onLook_(looks_);
    held_ += name.size() + sizeof(Folder) + sizeof(Key) + 2 * sizeof(void*);
    const auto next = static_cast<std::uint32_t>(folders_.size());
    folders_.push_back({at, none, Kind::missing, 0, std::string(name)});
    index_.emplace(Key{at, folders_.back().name}, next);
    const int folder = descriptorOf(at);
    if (folder < 0) return next;
    platform::Descriptor found(::openat(folder, folders_[next].name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!found.ok() || ::fstat(found.get(), &status) != 0) return next;
    if (S_ISDIR(status.st_mode)) {
        folders_[next].kind = Kind::folder;
        // The next look is most likely below it.
        open_ = std::move(found);
        openRecord_ = next;
    } else if (S_ISLNK(status.st_mode)) {
        // Where a link leads, from the folder it is in, and how many links
        // that takes, itself among them; one that takes too many, or comes
        // back to itself (its record still missing while it is followed),
        // leads nowhere.
        const auto target = linkText(found.get(), {});
        found.reset();
        // A link met on the way to where 40 others lead: those take too
        // many, whatever this one takes; it is looked at again when it is
        // met nearer the start of a way.
        if (resolving_ >= linksLimit) {
            index_.erase(Key{at, folders_[next].name});
            return none;
        }
        std::string led;
        int links = 1;
        ++resolving_;
        const std::uint32_t leads = target ? reach(*target, at, led, links) : none;
        --resolving_;
        folders_[next].kind = leads == none || links > linksLimit ? Kind::missing : Kind::link;
        folders_[next].leads = leads;
        folders_[next].links = static_cast<std::uint8_t>(std::min(links, linksLimit + 1));
    } else {
        folders_[next].kind = Kind::other;
    }
    return next;
}

std::optional<std::string> Reaching::linkText(int folder, std::string_view name) {
    std::string target(PATH_MAX, '\0');
    const ssize_t size = ::readlinkat(folder, std::string(name).c_str(), target.data(), target.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(size));
    return target;
}

int Reaching::descriptorOf(std::uint32_t at) {
    if (openRecord_ == at && open_.ok()) return open_.get();
    const std::string text = at == 0 ? std::string("/") : textOf(at);
    open_.reset(::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    openRecord_ = open_.ok() ? at : none;
    return open_.get();
}

std::string Reaching::textOf(std::uint32_t folder) const {
    std::vector<std::string_view> names;
    for (; folder != 0; folder = folders_[folder].parent) names.push_back(folders_[folder].name);
    std::string text;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        text += '/';
        text += *name;
    }
    return text;
}

namespace {

std::optional<JobPrograms> programsOf(const JobCommand* command, const SecurityOptions& options);

} // namespace

std::optional<JobPrograms> jobPrograms(const URL& url, const SecurityOptions& options) {
    const auto command = jobCommand(url, options.home, currentStopToken(), options.unitFolders);
    if (!command) {
        if (auto size = oversizedJob(url)) return JobPrograms{.oversized = size};
        return std::nullopt;
    }
    return programsOf(&*command, options);
}

std::vector<HeldPrograms> jobProgramsByFile(const URL& url, const SecurityOptions& options) {
    std::vector<HeldPrograms> held;
    auto command = jobCommand(url, options.home, currentStopToken(), options.unitFolders);
    if (!command) {
        if (auto size = oversizedJob(url)) held.push_back({url, JobPrograms{.oversized = size}});
        return held;
    }
    for (auto& part : std::move(*command).byFile()) {
        checkCancellation();
        if (auto programs = programsOf(&part, options))
            held.push_back({part.dropIn ? URL(*part.dropIn) : url, std::move(*programs)});
    }
    return held;
}

std::string jobTitle(const URL& job, const URL& file) {
    if (file == job) return jobLabel(job).value_or(titleOf(job));
    return file.parent_path().filename().native() + "/" + file.filename().native();
}

namespace {

std::optional<JobPrograms> programsOf(const JobCommand* command, const SecurityOptions& options) {
    JobPrograms found;
    found.told = command->told();
    found.written = command->untoldWritten();
    found.pastBounds = command->pastBounds();
    const std::vector<std::string> temporary = reachedFolders(options.temporaryFolders);
    const std::vector<std::string> home{standardizedPath(options.home)};
    Reaching reaching;
    std::unordered_set<std::string> judged; // where each file judged leads
    auto judge = [&](JobFile file, bool inTemporary) {
        if (!judged.insert(file.reached.empty() ? file.path : file.reached).second) return;
        file.temporary = inTemporary || isOwn(file.reached, temporary);
        file.risk = file.temporary                                            ? 3
                    : isHiddenPath(file.path) || isHiddenPath(file.reached) ? 2
                    : isOwn(file.path, home) || isOwn(file.reached, home)   ? 1
                                                                            : 0;
        found.files.push_back(std::move(file));
    };
    std::unordered_set<std::string> programs; // as named, tidied
    for (const auto& program : command->programs()) {
        checkCancellation();
        if (program.empty()) continue;
        // Where the kernel goes: a ".." after a link leaves the text behind.
        const std::string resolved = options.resolvedProgram(program);
        std::string reached = reaching(resolved).path;
        std::string path = hasDotDot(resolved) ? reached : normalPath(resolved);
        found.programs.push_back(path);
        programs.insert(path);
        const bool inTemporary = path.starts_with("/") && isOwn(path, temporary);
        judge(JobFile{.path = std::move(path), .reached = std::move(reached), .role = JobFile::Role::program}, inTemporary);
    }
    const std::vector<std::string> paths = command->paths();
    found.files.reserve(found.files.size() + paths.size());
    std::unordered_set<std::string_view> files(paths.begin(), paths.end());
    files.insert(found.programs.begin(), found.programs.end());
    const std::vector<std::string> dataPaths = command->dataPaths();
    std::unordered_set<std::string_view> data(dataPaths.begin(), dataPaths.end());
    // A word that is a judged file's path and the words after it, such as
    // a terminal's one-word command line: that file is what it names. Only
    // its first few blanks are tried, so a word of a megabyte of them costs
    // no more than a short one; a word past them is judged on its own.
    auto lineOf = [&](std::string_view path) {
        std::size_t at = path.find_first_of(" \t");
        for (int tried = 0; at != std::string_view::npos && tried < 16; ++tried, at = path.find_first_of(" \t", at + 1))
            if (files.contains(path.substr(0, at))) return true;
        return false;
    };
    for (const auto& path : paths) {
        checkCancellation();
        if (programs.contains(path) || lineOf(path)) continue;
        const bool given = data.contains(path);
        if (isOwn(path, temporary)) {
            // Judged whatever it is; where it leads is worked out for those
            // judged one by one alone.
            const auto role = given && !isExecutableFile(path) ? JobFile::Role::data : JobFile::Role::handed;
            judge(JobFile{.path = path, .role = role}, true);
            continue;
        }
        // Outside the temporary folders only what can run is judged, and
        // what a link there leads into one.
        auto [reached, there] = reaching(path);
        const bool runs = there && isExecutableFile(reached);
        if (!runs && !isOwn(reached, temporary)) continue;
        // What can run is judged as a program, however the line gives it; a
        // value the line gives a program is data unless something runs it,
        // there or not yet.
        const auto role = given && !runs ? JobFile::Role::data : JobFile::Role::handed;
        judge(JobFile{.path = path, .reached = std::move(reached), .role = role}, false);
    }
    // The riskiest first, each risk in the line's order.
    std::array<std::vector<JobFile>, 4> byRisk;
    for (auto& file : found.files) byRisk[static_cast<std::size_t>(3 - file.risk)].push_back(std::move(file));
    found.files.clear();
    for (auto& files : byRisk) std::move(files.begin(), files.end(), std::back_inserter(found.files));
    for (std::size_t i = 0; i < found.files.size() && i < SecurityScanner::filesJudgedLimit; ++i)
        if (found.files[i].reached.empty()) found.files[i].reached = reaching(found.files[i].path).path;
    // Where it names more folders than a reading looks at, what they lead to is unknown.
    if (reaching.pastBounds()) {
        found.told = false;
        found.pastBounds = true;
    }
    // A line that tells it starts no program of a file (a Flatpak app) is
    // still judged for every file its text names.
    if (found.told && found.programs.empty() && found.files.empty()) return std::nullopt;
    return found;
}

} // namespace

std::string normalPath(const std::string& path) {
    return path.starts_with("/") ? platform::normalPath(path) : path;
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::string> jobLabel(const URL& url) {
    const std::string extension = url.extension().native();
    if (extension == ".desktop" || extension == ".service" || extension == ".timer") return std::nullopt;
    auto dictionary = platform::PlistReader::read(url);
    return dictionary ? dictionary->text("Label") : std::nullopt;
}

} // namespace security_detail

// --- options --------------------------------------------------------------------

const std::vector<std::string> SecurityOptions::systemTemporaryFolders{"/tmp", "/private/tmp", "/var/tmp",
                                                                      "/private/var/tmp"};

SecurityOptions::SecurityOptions(std::vector<URL> appRoots, std::vector<URL> launchRoots, URL home, bool revocation,
                                 std::vector<std::string> temporaryFolders, Check check)
    : appRoots(std::move(appRoots)), launchRoots(std::move(launchRoots)), home(std::move(home)),
      revocation(revocation), check(std::move(check)), temporaryFolders(std::move(temporaryFolders)),
      rulesFolder(YaraEngine::bundledRulesFolder()), runTool(defaultRunner()),
      ownFolders{platform::Paths::current().appCacheFolder()} {}

SecurityOptions SecurityOptions::live(bool revocation) {
    const AppsOptions apps = AppsOptions::live(6);
    std::vector<std::string> temporary = systemTemporaryFolders;
    temporary.emplace_back("/dev/shm");
    SecurityOptions options(apps.appRoots, apps.launchRoots, apps.home, revocation, std::move(temporary));
    options.executableFolders = {apps.home / ".local/bin", "/tmp", "/var/tmp", "/dev/shm"};
    options.searchPath = sessionSearchPath(apps.home);
    return options;
}

std::optional<URL> SecurityOptions::installedClamscan() {
    return installedClamscan({"/usr/local/bin/clamscan", "/usr/bin/clamscan"});
}

std::optional<URL> SecurityOptions::installedClamscan(const std::vector<URL>& candidates) {
    for (const auto& candidate : candidates)
        if (isRegularFile(candidate.native()) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    return std::nullopt;
}

SignatureStatus SecurityOptions::defaultCheck(const URL& program, bool revocation) {
    return CodeSignature::check(program, revocation);
}

SecurityOptions::RunTool SecurityOptions::defaultRunner(platform::ProcessRunner runner) {
    return [runner = std::move(runner)](const URL& program, const std::vector<std::string>& arguments,
                                        const Output& seen) {
        std::vector<std::string> commandLine{program.native()};
        commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
        platform::ProcessOptions options;
        options.stop = currentStopToken();
        options.ownProcessGroup = true;
        options.onOutput = seen;
        const auto result = runner(commandLine, options);
        if (!result.started) throw ToolStartError(program.native(), result.startError);
        // Killed by the stop, and reaped: what it printed went to `seen`.
        checkCancellation();
        if (result.exitStatus == 0 || result.exitStatus == 1) return platform::replacingInvalidUTF8(result.output);
        std::string error = platform::replacingInvalidUTF8(result.errorOutput);
        const auto first = error.find_first_not_of(" \t\n\r\v\f");
        const auto last = error.find_last_not_of(" \t\n\r\v\f");
        throw UserError(first == std::string::npos ? std::string() : error.substr(first, last - first + 1));
    };
}

std::string SecurityOptions::resolvedProgram(const std::string& program) const {
    if (program == "~") return home.native();
    if (program.starts_with("~/")) return (home / program.substr(2)).native();
    if (program.empty() || program.find('/') != std::string::npos) return program;
    for (const auto& folder : searchPath) {
        const std::string candidate = (URL(folder) / program).native();
        if (isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return program;
}

std::optional<SecurityApp> SecurityOptions::defaultReadApp(const URL& entry, const SecurityOptions& options) {
    const std::string name = entry.filename().native();
    if (name.ends_with(".app")) {
        SecurityApp app{entry, {}, std::nullopt, titleOf(entry), FileWalker::Entry::bundle};
        for (const auto& program : listing(entry / "Contents" / "MacOS", {})) app.executables.push_back(program);
        if (auto info = platform::PlistReader::read(entry / "Contents" / "Info.plist"))
            app.bundleID = info->text("CFBundleIdentifier");
        return app;
    }
    if (name.ends_with(".desktop")) {
        // A desktop program is vouched for by the program its entry runs.
        constexpr auto group = platform::DesktopEntry::mainGroup;
        auto desktop = platform::DesktopEntry::read(entry);
        if (!desktop)
            if (auto size = oversizedJob(entry))
                return SecurityApp{entry, {}, titleOf(entry), titleOf(entry), FileWalker::Entry::file, {}, std::nullopt, size};
        if (!desktop || !desktop->hasGroup(group) || desktop->boolean(group, "Hidden") == true) return std::nullopt;
        // Read past its runners: a program started through a shell's command
        // line or a script is judged as the same program started directly.
        auto command = jobCommand(entry, options.home, currentStopToken());
        if (!command) return std::nullopt;
        std::vector<URL> programs;
        for (const auto& named : command->programs()) {
            checkCancellation();
            const std::string program = options.resolvedProgram(named);
            if (program.starts_with("/") && existsAt(program) && standardizedPath(program) != standardizedPath(entry))
                programs.emplace_back(program);
        }
        if (programs.empty() && command->told()) return std::nullopt;
        auto title = desktop->string(group, "Name");
        SecurityApp app{programs.empty() ? entry : programs.front(), {}, titleOf(entry),
                        title && !title->empty() ? *title : titleOf(entry), FileWalker::Entry::file};
        app.executables = programs;
        if (!programs.empty()) app.alsoChecked.assign(programs.begin() + 1, programs.end());
        if (!command->told()) app.untoldCommand = command->untoldWritten();
        app.untoldPastBounds = command->pastBounds();
        return app;
    }
    if (name.ends_with(".AppImage")) return SecurityApp{entry, {entry}, std::nullopt, titleOf(entry), FileWalker::Entry::file};
    return std::nullopt;
}

// --- findings ---------------------------------------------------------------------

std::vector<SecurityScanner::Finding> SecurityScanner::locationFindings(const std::string& program, bool isAgent,
                                                                        const URL& home,
                                                                        const std::vector<std::string>& temporaryFolders) {
    // A job meant to start a program from a temporary folder is an alarm whether
    // or not the program is there right now: such programs come and go.
    std::vector<Finding> temporary;
    if (program.starts_with("/"))
        for (const auto& folder : temporaryFolders)
            if (program == folder || program.starts_with(folder + "/")) {
                temporary.push_back(
                    {std::string(S::checkTemporaryProgram), SecuritySeverity::high, S::whyTemporaryProgram(program)});
                break;
            }
    // A path that is not absolute names nothing: it is never taken relative to
    // the working folder of this program.
    if (!program.starts_with("/") || absentAt(program)) {
        temporary.push_back({std::string(S::checkMissingProgram), SecuritySeverity::medium, S::whyMissingProgram(program)});
        return temporary;
    }
    // In a folder this account can't enter (a root's script named in a unit)
    // a program may well be there: nothing more is known of it.
    if (!existsAt(program)) return temporary;

    std::vector<Finding> findings;
    bool hidden = false;
    for (std::size_t at = 0; at < program.size();) {
        auto slash = program.find('/', at);
        if (slash == std::string::npos) slash = program.size();
        if (slash > at && program[at] == '.') hidden = true;
        at = slash + 1;
    }
    if (hidden) findings.push_back({std::string(S::checkHiddenProgram), SecuritySeverity::medium, S::whyHiddenProgram(program)});
    findings.insert(findings.end(), temporary.begin(), temporary.end());
    if (isAgent && program.starts_with((home / "Library").native() + "/"))
        findings.push_back({std::string(S::checkLibraryProgram), SecuritySeverity::low, S::whyLibraryProgram(program)});
    return findings;
}

std::vector<SecurityScanner::Finding> SecurityScanner::signatureFindings(const SignatureStatus& status,
                                                                         bool launchItem) {
    using Case = SignatureStatus::Case;
    switch (status.kind) {
    case Case::invalid: return {{std::string(S::checkInvalid), SecuritySeverity::high, S::whyInvalid(status.reason)}};
    case Case::unsigned_:
        if (launchItem) return {{std::string(S::checkUnsignedProgram), SecuritySeverity::high, std::string(S::whyUnsigned)}};
        return {{std::string(S::checkUnsignedApp), SecuritySeverity::medium, std::string(S::whyUnsigned)}};
    case Case::adHoc: return {{std::string(S::checkAdHoc), SecuritySeverity::medium, std::string(S::whyAdHoc)}};
    case Case::revoked: return {{std::string(S::checkRevoked), SecuritySeverity::high, std::string(S::whyRevoked)}};
    case Case::developerID:
        if (!status.notarized)
            return {{std::string(S::checkNotNotarized), SecuritySeverity::low, std::string(S::whyNotNotarized)}};
        return {};
    case Case::other:
    case Case::apple: return {};
    }
    return {};
}

const SecurityScanner::Finding& SecurityScanner::worst(const std::vector<Finding>& findings) {
    const Finding* worst = &findings.front();
    for (const auto& finding : findings)
        if (finding.severity > worst->severity) worst = &finding;
    return *worst;
}

// --- the scanner --------------------------------------------------------------------

SecurityScanner::SecurityScanner(SecurityOptions options, LaunchControl launchd)
    : options(std::move(options)), launchd(std::move(launchd)) {}

SecurityScanner SecurityScanner::live(bool revocation) {
    return SecurityScanner(SecurityOptions::live(revocation), LaunchControl::systemd());
}

std::string SecurityScanner::name() const { return std::string(S::securityTool); }

std::optional<std::string> SecurityScanner::removalVerb() const { return std::string(S::quarantineEllipsis); }

namespace {

// A job file or entry of the system's own that the package manager vouches
// for unchanged; a unit with every drop-in its manager reads with it.
bool vouchedFor(const URL& job, const SecurityOptions& options) {
    const std::string home = standardizedPath(options.home) + "/";
    auto vouched = [&](const URL& file) {
        return !standardizedPath(file).starts_with(home) &&
               options.check(file, false).kind == SignatureStatus::Case::apple;
    };
    if (!vouched(job)) return false;
    if (job.extension() != ".service" && job.extension() != ".timer") return true;
    const auto unit = platform::UnitFile::read(job, platform::UnitFile::defaultLimit, options.unitFolders);
    return unit && unit->unread().empty() && std::all_of(unit->files().begin() + 1, unit->files().end(), vouched);
}

void addFindings(std::vector<SecurityScanner::Finding>& findings, std::vector<SecurityScanner::Finding> more) {
    for (auto& finding : more)
        if (std::none_of(findings.begin(), findings.end(), [&](const SecurityScanner::Finding& known) {
                return known.check == finding.check && known.why == finding.why;
            }))
            findings.push_back(std::move(finding));
}

// The findings of one job or app as its files are judged: each finding once
// (a check and its text name the file), in the order first made, and no more
// files judged than the limit; the rest are counted into one finding of their
// own. Where more than two files fail one check, the first is named and the
// others counted, so a line of a thousand files says each thing once. A stop ends
// the judging at the next file, before anything of the entry is listed.
class Judging {
public:
    explicit Judging(const SecurityOptions& options) : options_(options) {}

    // Whether `file` is judged; past the limit it is only counted.
    bool judges(const std::string& file) {
        return judges(file.starts_with("/") && isOwn(file, options_.temporaryFolders));
    }
    bool judges(const JobFile& file) { return judges(file.temporary); }
    void add(std::vector<SecurityScanner::Finding> findings) {
        for (auto& finding : findings) add(std::move(finding));
    }
    void add(SecurityScanner::Finding finding) {
        std::string key = finding.check;
        key += '\0';
        key += finding.why;
        if (!seen_.insert(std::move(key)).second) return;
        auto [first, fresh] = byCheck_.try_emplace(finding.check, findings_.size());
        if (!fresh) {
            More& more = more_[first->second];
            if (++more.count == 1) more.second = std::move(finding.why);
            return;
        }
        findings_.push_back(std::move(finding));
        more_.emplace_back();
    }
    std::vector<SecurityScanner::Finding> findings() && {
        // A second file is as short to name as to count.
        for (std::size_t i = 0; i < findings_.size(); ++i)
            if (more_[i].count == 1) findings_[i].why += " " + more_[i].second;
            else if (more_[i].count > 1) findings_[i].why += " " + S::sameForMoreFiles(static_cast<int64_t>(more_[i].count));
        // A file in a temporary folder would have been an alarm of its own.
        if (unjudged_ > 0)
            findings_.push_back({std::string(S::checkTooManyFiles),
                                 unjudgedTemporary_ ? SecuritySeverity::high : SecuritySeverity::medium,
                                 S::whyTooManyFiles(static_cast<int64_t>(unjudged_), unjudgedTemporary_)});
        return std::move(findings_);
    }

private:
    bool judges(bool temporary) {
        checkCancellation();
        if (judged_ < SecurityScanner::filesJudgedLimit) {
            ++judged_;
            return true;
        }
        ++unjudged_;
        unjudgedTemporary_ = unjudgedTemporary_ || temporary;
        return false;
    }

    const SecurityOptions& options_;
    std::vector<SecurityScanner::Finding> findings_;
    // Beside each finding: the further files that fail its check, and what the first of them said.
    struct More {
        std::size_t count = 0;
        std::string second;
    };
    std::vector<More> more_;
    std::unordered_set<std::string> seen_;
    std::unordered_map<std::string, std::size_t> byCheck_;
    std::size_t judged_ = 0;
    std::size_t unjudged_ = 0;
    bool unjudgedTemporary_ = false;
};

// A command line that doesn't tell which program it starts is never passed as
// clean: it is a finding of its own, beside those of every program it names,
// unless the package manager vouches for its file unchanged.
std::optional<SecurityScanner::Finding> untoldFinding(const URL& job, const std::string& written, bool pastBounds,
                                                      const SecurityOptions& options) {
    if (vouchedFor(job, options)) return std::nullopt;
    return SecurityScanner::Finding{std::string(S::checkUntoldCommand), SecuritySeverity::medium,
                                    pastBounds ? S::whyUntoldCommandPastBounds(written) : S::whyUntoldCommand(written)};
}

bool hasCheck(const std::vector<SecurityScanner::Finding>& findings, std::string_view check) {
    return std::any_of(findings.begin(), findings.end(),
                       [&](const SecurityScanner::Finding& finding) { return finding.check == check; });
}

// A shared library, by its name: what a loader's setting has loaded is no program.
bool isLibraryName(const std::string& path) {
    const std::string name = URL(path).filename().native();
    return name.ends_with(".so") || name.find(".so.") != std::string::npos;
}

// Where a program sits, as the line writes it and where that leads: each
// check once, the place as written named first. A link is followed before
// the rules, so that a program of the home that leads into a temporary
// folder is judged there; its name as written keeps what it says of itself.
std::vector<SecurityScanner::Finding> programPlaceFindings(const JobFile& file, bool isAgent, const SecurityOptions& options,
                                                           const std::vector<std::string>& temporary) {
    auto some = SecurityScanner::locationFindings(file.path, isAgent, options.home, temporary);
    if (file.reached == file.path) return some;
    const bool missing = hasCheck(some, S::checkMissingProgram);
    for (auto& finding : SecurityScanner::locationFindings(file.reached, isAgent, options.home, temporary))
        if (!hasCheck(some, finding.check) && (!missing || finding.check == S::checkTemporaryProgram))
            some.push_back(std::move(finding));
    return some;
}

// Whether a file the line hands on is one that can run or be loaded: a
// program (an executable file) or a library. Any other (a text, a file not
// there now) is a file the line names.
bool runsOrLoads(const JobFile& file) {
    return isLibraryName(file.path) || isLibraryName(file.reached) ||
           isExecutableFile(file.reached.empty() ? file.path : file.reached);
}

// Where a file the line hands on or has loaded sits, in its own words (a
// program, a library, a folder, or a file the line names): being absent only
// says it isn't run now.
std::vector<SecurityScanner::Finding> handedPlaceFindings(const JobFile& file, const std::vector<std::string>& temporary) {
    using Finding = SecurityScanner::Finding;
    const std::string& inTemporary = isOwn(file.path, temporary) ? file.path : file.reached;
    struct stat st {};
    if (::stat(file.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!file.temporary) return {};
        const bool itself = std::find(temporary.begin(), temporary.end(), inTemporary) != temporary.end();
        return {Finding{std::string(S::checkTemporaryFolder),
                        file.role == JobFile::Role::data ? SecuritySeverity::medium : SecuritySeverity::high,
                        S::whyTemporaryFolder(inTemporary, itself)}};
    }
    if (file.role == JobFile::Role::data)
        return {Finding{std::string(S::checkTemporaryFile), SecuritySeverity::medium, S::whyTemporaryFile(file.path)}};
    // Handed on, it may still be run or read as code by what the line hands it to.
    if (!runsOrLoads(file)) {
        if (!file.temporary) return {};
        return {Finding{std::string(S::checkTemporaryFile), SecuritySeverity::high, S::whyTemporaryFile(inTemporary)}};
    }
    const bool library = isLibraryName(file.path) || isLibraryName(file.reached);
    std::vector<Finding> found;
    const std::string& hidden = isHiddenPath(file.path) ? file.path : file.reached;
    if (isHiddenPath(hidden))
        found.push_back(library ? Finding{std::string(S::checkHiddenLibrary), SecuritySeverity::medium, S::whyHiddenLibrary(hidden)}
                                : Finding{std::string(S::checkHiddenProgram), SecuritySeverity::medium, S::whyHiddenProgram(hidden)});
    if (file.temporary)
        found.push_back(library ? Finding{std::string(S::checkTemporaryLibrary), SecuritySeverity::high,
                                          S::whyTemporaryLibrary(inTemporary)}
                                : Finding{std::string(S::checkTemporaryProgram), SecuritySeverity::high,
                                          S::whyTemporaryProgram(inTemporary)});
    return found;
}

// The findings of the lines of the job `job` that `holder` holds (the job's
// own file, or a drop-in of it): what vouches for them is that file.
std::vector<SecurityScanner::Finding> launchFindings(const URL& job, const URL& holder, const JobPrograms& command,
                                                     bool isAgent, const SecurityOptions& options) {
    Judging judging(options);
    // Past its reader's limit no startup item's file is honest, and what it runs can't be told.
    if (command.oversized)
        judging.add(SecurityScanner::Finding{std::string(S::checkUnreadJob), SecuritySeverity::high,
                                             S::whyUnreadJob(platform::formatByteCount(static_cast<int64_t>(*command.oversized)))});
    if (!command.told)
        if (auto untold = untoldFinding(holder, command.written, command.pastBounds, options)) judging.add(std::move(*untold));
    const std::vector<std::string> temporary = reachedFolders(options.temporaryFolders);
    std::optional<bool> vouched;
    for (const JobFile& file : command.files) {
        if (!judging.judges(file)) continue;
        if (file.role != JobFile::Role::program) {
            auto some = handedPlaceFindings(file, temporary);
            // What can run is judged as a program, whatever runs it; a text carries no signature.
            if (file.role == JobFile::Role::handed && isRegularFile(file.reached) && runsOrLoads(file)) {
                auto signature = SecurityScanner::signatureFindings(options.check(URL(file.reached), options.revocation), true);
                if (isLibraryName(file.path) || isLibraryName(file.reached))
                    for (auto& finding : signature)
                        if (finding.check == S::checkUnsignedProgram) finding.check = S::checkUnsignedLibrary;
                addFindings(some, std::move(signature));
            }
            judging.add(std::move(some));
            continue;
        }
        auto some = programPlaceFindings(file, isAgent, options, temporary);
        // A unit a package installed and the package database vouches for
        // unchanged may name a program that is absent on purpose: its
        // conditions keep it from starting then (rc-local without
        // /etc/rc.local). That is no alarm; where the program lies still is.
        if (hasCheck(some, S::checkMissingProgram) && job.extension() == ".service" &&
            (vouched ? *vouched : *(vouched = vouchedFor(holder, options))))
            std::erase_if(some, [](const SecurityScanner::Finding& finding) {
                return finding.check == S::checkMissingProgram;
            });
        // The file the kernel runs is the one vouched for, or not.
        if (file.path.starts_with("/") && existsAt(file.path))
            addFindings(some, SecurityScanner::signatureFindings(options.check(URL(file.reached), options.revocation), true));
        judging.add(std::move(some));
    }
    return std::move(judging).findings();
}

// An app's findings: the signatures of its program and of what else its
// command runs, and its command line where that doesn't tell its program.
std::vector<SecurityScanner::Finding> appFindings(const URL& entry, const SecurityApp& app,
                                                  const SecurityOptions& options, std::optional<SignatureStatus>& first) {
    Judging judging(options);
    if (app.oversized) {
        judging.add(SecurityScanner::Finding{std::string(S::checkUnreadJob), SecuritySeverity::high,
                                             S::whyUnreadJob(platform::formatByteCount(static_cast<int64_t>(*app.oversized)))});
        return std::move(judging).findings();
    }
    if (app.untoldCommand)
        if (auto untold = untoldFinding(entry, *app.untoldCommand, app.untoldPastBounds, options))
            judging.add(std::move(*untold));
    std::vector<URL> programs;
    if (!app.untoldCommand || standardizedPath(app.checked) != standardizedPath(entry)) programs.push_back(app.checked);
    programs.insert(programs.end(), app.alsoChecked.begin(), app.alsoChecked.end());
    for (const auto& program : programs) {
        if (!judging.judges(program.native())) continue;
        const SignatureStatus status = options.check(program, options.revocation);
        if (!first) first = status;
        judging.add(SecurityScanner::signatureFindings(status, false));
    }
    return std::move(judging).findings();
}

// The programs a job's item names: those judged one by one.
std::string judgedPrograms(const std::vector<std::string>& programs) {
    std::string text;
    for (std::size_t i = 0; i < programs.size() && i < SecurityScanner::filesJudgedLimit; ++i)
        text.append(i > 0 ? ", " : "").append(programs[i]);
    return text;
}

// An entry whose reading failed in a way nothing foresaw (its files are
// anyone's to write): it is judged as a command line that doesn't tell, and
// the scan goes on to the next.
SecurityScanner::Finding unjudged(const URL& entry) {
    return {std::string(S::checkUntoldCommand), SecuritySeverity::medium, S::whyUntoldCommand(entry.native())};
}

// A job file of this system's (an autostart entry, a unit) is read through a
// link; a launchd property list that is one is passed over.
bool readsThroughLinks(const URL& url) {
    const std::string extension = url.extension().native();
    return extension == ".desktop" || extension == ".service" || extension == ".timer";
}

// What a job file that is a link says by where it leads: nowhere, round in a
// loop, or into a temporary folder, where anyone may change what it starts.
std::vector<SecurityScanner::Finding> linkFindings(const StartupLink& link, const SecurityOptions& options) {
    using Finding = SecurityScanner::Finding;
    std::vector<Finding> findings;
    if (link.leads == StartupLink::Leads::nowhere)
        findings.push_back({std::string(S::checkLinkNowhere), SecuritySeverity::medium, S::whyLinkNowhere(link.target)});
    else if (link.leads == StartupLink::Leads::loop)
        findings.push_back({std::string(S::checkLinkLoops), SecuritySeverity::medium, S::whyLinkLoops(link.target)});
    if (link.leadsInto(reachedFolders(options.temporaryFolders)))
        findings.push_back({std::string(S::checkLinkedIntoTemporary), SecuritySeverity::high,
                            S::whyLinkedIntoTemporary(link.target)});
    return findings;
}

// What one file that holds a job's lines (the job's own, or a drop-in of
// it) runs, and the findings of those lines.
struct JudgedFile {
    URL file;
    JobPrograms command;
    std::vector<SecurityScanner::Finding> findings;
};

// The findings of one job file of a launch folder, by the file that holds
// each line, and what those lines run; absent where it names nothing to
// judge. A link (`link`) is judged first by where it leads, on the job's own
// row, then read through where it leads to a file.
std::optional<std::vector<JudgedFile>> judgedJob(const URL& url, bool isAgent, const std::optional<StartupLink>& link,
                                                 const SecurityOptions& options) {
    std::vector<JudgedFile> judged;
    if (!link || link->leads == StartupLink::Leads::file) {
        auto held = jobProgramsByFile(url, options);
        // A stop ends the reading of its command: no finding from what it left untold.
        checkCancellation();
        if (held.empty() && !link) return std::nullopt;
        for (auto& [file, command] : held) {
            auto findings = launchFindings(url, file, command, isAgent, options);
            judged.push_back({std::move(file), std::move(command), std::move(findings)});
        }
    }
    if (link) {
        auto own = std::find_if(judged.begin(), judged.end(), [&](const JudgedFile& one) { return one.file == url; });
        if (own == judged.end()) own = judged.insert(judged.begin(), JudgedFile{url, JobPrograms{}, {}});
        auto findings = linkFindings(*link, options);
        addFindings(findings, std::move(own->findings));
        own->findings = std::move(findings);
    }
    return judged;
}

// The item's reason: its findings', and where a link leads when none of them says.
std::string reasonOf(const std::vector<SecurityScanner::Finding>& findings, const std::optional<StartupLink>& link) {
    std::string reason = whysOf(findings);
    if (link && !hasCheck(findings, S::checkLinkNowhere) && !hasCheck(findings, S::checkLinkLoops) &&
        !hasCheck(findings, S::checkLinkedIntoTemporary))
        reason += " " + S::linkedTo(link->target);
    return reason;
}

// The link a job file of a launch folder is and that is read through; absent
// for a file that is none. False where the file is passed over: a launchd
// link, or one that reaches a folder or a device (a link to /dev/null masks a unit).
bool jobLink(const URL& url, bool isLink, std::optional<StartupLink>& link) {
    if (!isLink) return true;
    if (!readsThroughLinks(url)) return false;
    link = StartupLink::of(url);
    return link && link->leads != StartupLink::Leads::other;
}

// "user" for a folder in the home folder, "system" for the system's daemons,
// "all-users" for the rest.
std::string domainOf(const URL& folder, const URL& home) {
    if (folder.native().starts_with(home.native() + "/")) return "user";
    const std::string last = folder.filename().native();
    if (last == "LaunchDaemons" || last == "system") return "system";
    return "all-users";
}

} // namespace

void SecurityScanner::scan(ScanContext& context) const {
    Listed listed;
    // A stopped scan keeps what it found: the findings made before the stop
    // go to the partial result, never a false "nothing found".
    try {
        passes(context, listed);
    } catch (...) {
        listed.flush(context);
        throw;
    }
    listed.flush(context);
}

void SecurityScanner::passes(ScanContext& context, Listed& listed) const {
    // 1. Launch items.
    std::unordered_set<std::string> dropInsListed;
    for (const auto& folder : options.launchRoots) {
        if (!usableFolder(folder, context)) continue;
        const bool isAgent = folder.filename() == "LaunchAgents";
        const std::string domain = domainOf(folder, options.home);
        for (const auto& url : listing(folder, options.launchSuffixes)) {
            checkCancellation();
            context.examining(url);
            auto values = FileWalker::values(url);
            if (!values) continue;
            std::optional<StartupLink> link;
            if (!jobLink(url, values->isSymbolicLink, link)) continue;
            // A unit its manager never reads by this name starts nothing.
            if (hiddenUnit(url, options.unitFolders)) continue;
            const auto excluded = screened(url, context);
            if (!excluded) continue;
            // Each file's lines are judged apart: a finding is listed on the
            // file that holds its line, which is the one to act on (a
            // user's drop-in beside a unit the system ships).
            std::vector<JudgedFile> judged;
            try {
                auto judgedFiles = judgedJob(url, isAgent, link, options);
                if (!judgedFiles) continue;
                judged = std::move(*judgedFiles);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
                judged.clear();
                judged.push_back({url, JobPrograms{}, {unjudged(url)}});
            }
            for (auto& [file, command, findings] : judged) {
                if (findings.empty()) continue;
                std::optional<platform::ResourceValues> fileValues = values;
                std::optional<Exclusion> fileExcluded = excluded;
                std::string fileDomain = domain;
                std::string reason = file == url ? reasonOf(findings, link) : whysOf(findings);
                if (file != url) {
                    // A drop-in another unit has listed already is listed once.
                    if (!dropInsListed.insert(standardizedPath(file)).second) continue;
                    reason = S::whyDropIn(url.native()) + " " + reason;
                    // One gone since it was read is the unit's finding still, never none.
                    if (auto own = FileWalker::values(file)) {
                        fileValues = std::move(own);
                        fileExcluded = screened(file, context);
                        if (!fileExcluded) continue;
                        fileDomain = domainOf(file.parent_path().parent_path(), options.home);
                    } else {
                        file = url;
                    }
                }
                const Finding& top = worst(findings);
                ScanItem item = ScanItem::from(file, FileWalker::Entry::file, *fileValues, std::move(reason), top.check,
                                               std::nullopt);
                item.title = jobTitle(url, file);
                item.badge = std::string(rawValue(top.severity));
                item.tags = {{"severity", std::string(rawValue(top.severity))},
                             {"checks", checksOf(findings)},
                             {"program", judgedPrograms(command.programs)},
                             {"domain", fileDomain}};
                // What is listed, and acted on, is the link in the launch folder.
                if (link && file == url) item.tags[ScanItem::linkTag] = link->text;
                protectIfSystem(item, *fileExcluded);
                listed.add(std::move(item));
            }
        }
    }

    // 2. Apps.
    for (const auto& folder : options.appRoots) {
        if (!usableFolder(folder, context)) continue;
        for (const auto& url : listing(folder, options.appSuffixes)) {
            checkCancellation();
            context.examining(url);
            auto values = FileWalker::values(url);
            if (!values || values->isSymbolicLink) continue;
            if (context.exclusions.isOwnBundle(url)) continue;
            const auto excluded = screened(url, context);
            if (!excluded) continue;
            std::optional<SecurityApp> app;
            std::optional<SignatureStatus> status;
            std::vector<Finding> findings;
            try {
                app = options.readApp ? options.readApp(url, options) : std::nullopt;
                checkCancellation();
                if (!app) continue;
                findings = appFindings(url, *app, options, status);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
                app = SecurityApp{url, {}, std::nullopt, titleOf(url), FileWalker::Entry::file};
                status.reset();
                findings = {unjudged(url)};
            }
            if (findings.empty()) continue;
            const Finding& top = worst(findings);
            const auto entry = values->isDirectory ? FileWalker::Entry::bundle : FileWalker::Entry::file;
            ScanItem item = ScanItem::from(url, entry, *values, whysOf(findings), top.check, std::nullopt);
            item.title = app->title;
            item.badge = std::string(rawValue(top.severity));
            item.appBundleID = app->bundleID;
            item.tags = {{"severity", std::string(rawValue(top.severity))}, {"checks", checksOf(findings)}};
            if (status && status->kind == SignatureStatus::Case::developerID) item.tags["team"] = status->team.value_or("");
            protectIfSystem(item, *excluded);
            listed.add(std::move(item));
        }
    }

    // 3. Known malware.
    if (options.useRules && options.rulesFolder) knownMalware(*options.rulesFolder, context, listed);
    // 4. ClamAV.
    if (options.useClamAV && options.clamscan) clamAV(*options.clamscan, context, listed);
}

namespace {

std::optional<std::pair<std::string, std::string>> watchedFindings(const URL& url,
                                                                 const SecurityOptions& options) {
    const std::string extension = url.extension().native();
    const std::string parent = url.parent_path().filename().native();
    std::vector<SecurityScanner::Finding> findings;
    const bool launchFile = extension == ".plist" || extension == ".service" || extension == ".timer" ||
                            (extension == ".desktop" && parent == "autostart");
    if (launchFile) {
        struct stat st {};
        std::optional<StartupLink> link;
        if (!jobLink(url, ::lstat(url.c_str(), &st) == 0 && S_ISLNK(st.st_mode), link) ||
            hiddenUnit(url, options.unitFolders))
            return std::nullopt;
        auto judged = judgedJob(url, parent == "LaunchAgents", link, options);
        if (!judged) return std::nullopt;
        for (auto& one : *judged) addFindings(findings, std::move(one.findings));
    } else if (extension == ".app" || extension == ".desktop" || extension == ".AppImage") {
        auto app = options.readApp ? options.readApp(url, options) : std::nullopt;
        if (!app) return std::nullopt;
        std::optional<SignatureStatus> status;
        findings = appFindings(url, *app, options, status);
    } else {
        return std::nullopt;
    }
    if (findings.empty()) return std::nullopt;
    const SecurityScanner::Finding& top = SecurityScanner::worst(findings);
    return std::pair{top.check, std::string(rawValue(top.severity))};
}

} // namespace

std::optional<std::pair<std::string, std::string>> SecurityScanner::watchFindings(const URL& url,
                                                                                 const SecurityOptions& options) {
    try {
        return watchedFindings(url, options);
    } catch (const std::exception&) {
        const SecurityScanner::Finding unclear = unjudged(url);
        return std::pair{unclear.check, std::string(rawValue(unclear.severity))};
    }
}

std::vector<URL> SecurityScanner::companions(const ScanItem& item) const {
    const std::string home = standardizedPath(options.home) + "/";
    std::vector<std::string> folders;
    for (const auto& folder : options.unitFolders.user)
        if (const std::string path = standardizedPath(folder); path.starts_with(home)) folders.push_back(path);
    const std::string unit = standardizedPath(item.url);
    const std::string name = URL(unit).filename().native();
    const std::string parent = URL(unit).parent_path().native();
    if (name.ends_with(".conf") || name.ends_with(".desktop") || name.find('.') == std::string::npos ||
        std::find(folders.begin(), folders.end(), parent) == folders.end())
        return {};
    std::error_code error;
    const URL real = fs::canonical(unit, error);
    if (error) return {};
    std::vector<URL> found;
    for (const auto& folder : folders) {
        struct stat st {};
        if (const URL own = URL(folder) / (name + ".d"); ::lstat(own.c_str(), &st) == 0) found.push_back(own);
        // The links that start it; a folder of links holds a few, and past
        // this many entries the rest are left as they are.
        constexpr std::size_t entriesLimit = 4096;
        std::size_t entries = 0;
        for (const auto& target : listing(URL(folder), {".wants", ".requires"}, true)) {
            if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            for (const auto& link : listing(target, {}, true)) {
                if (++entries > entriesLimit) break;
                if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
                std::error_code failed;
                if (fs::canonical(link, failed) == real && !failed) found.push_back(link);
            }
        }
    }
    return found;
}

std::optional<std::string> SecurityScanner::prepareRemoval(const ScanItem& item) const {
    auto domain = item.tags.find("domain");
    if (domain == item.tags.end() || domain->second != "user") return std::nullopt;
    const auto extension = item.url.extension();
    if (extension == ".plist")
        launchd.bootout("gui/" + std::to_string(::getuid()), item.url);
    else if (extension == ".service" || extension == ".timer")
        launchd.bootout(std::string(LaunchControl::userUnitsDomain), item.url);
    else
        return std::nullopt; // an autostart entry runs nothing until the next login
    return std::string(S::agentUnloaded);
}

} // namespace orvo

#include "OrvoScanners/Security/SecurityScanner.hpp"

#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/System/Snapshots.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Apps/AppsOptions.hpp"
#include "OrvoScanners/Security/YaraEngine.hpp"
#include "OrvoScanners/Security/YaraRules.hpp"
#include "OrvoScanners/Startup/StartupScanner.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/Paths.hpp"
#include "Platform/PlistReader.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

constexpr int32_t fileTimeoutSeconds = 20;

bool endsWithAny(const std::string& name, const std::vector<std::string>& suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const auto& suffix) { return name.ends_with(suffix); });
}

bool existsAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isReadableRegularFile(const std::string& path) { return isRegularFile(path) && ::access(path.c_str(), R_OK) == 0; }

// Whether `path` is one of `folders` or lies below one (all standardized).
bool isOwn(const std::string& path, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return path == folder || path.starts_with(folder.ends_with('/') ? folder : folder + "/");
    });
}

// The folder's direct entries that end with one of the suffixes, hidden ones left
// out, by name. A folder that cannot be listed gives none.
std::vector<URL> listing(const URL& folder, const std::vector<std::string>& suffixes, bool hidden = false) {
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

StartupScanner::JobFormat jobFormat(const URL& url) {
    const auto extension = url.extension();
    if (extension == ".desktop") return StartupScanner::JobFormat::desktopEntry;
    if (extension == ".service") return StartupScanner::JobFormat::systemdUnit;
    return StartupScanner::JobFormat::propertyList;
}

std::string titleOf(const URL& url) { return url.stem().native(); }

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

// What the exclusions say of an entry they let through: shown but never changed
// (this system's own folders, which every other scan stays out of but the
// security check reads), or nothing.
enum class Exclusion { none, system };

Exclusion exclusion(const URL& url) {
    return Exclusions::isPlatformSystemPath(standardizedPath(url)) ? Exclusion::system : Exclusion::none;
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

void protectIfSystem(ScanItem& item, Exclusion kind) {
    if (kind == Exclusion::system) item.safety = SafetyClass::protected_(std::string(S::agentAllUsers));
}

std::string checksOf(const std::vector<SecurityScanner::Finding>& findings) {
    std::vector<std::string> checks;
    for (const auto& finding : findings) checks.push_back(finding.check);
    return platform::joined(checks, ", ");
}

std::string whysOf(const std::vector<SecurityScanner::Finding>& findings) {
    std::vector<std::string> whys;
    for (const auto& finding : findings) whys.push_back(finding.why);
    return platform::joined(whys, " ");
}

bool isExecutableFile(const URL& url) {
    struct stat st {};
    return ::lstat(url.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::vector<std::string> searchPathOfThisProcess() {
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view part = rest.substr(0, colon);
        // An empty or relative entry means the working folder: never used here.
        if (part.starts_with("/")) folders.emplace_back(part);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

} // namespace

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
    options.searchPath = searchPathOfThisProcess();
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
        if (!desktop || !desktop->hasGroup(group) || desktop->boolean(group, "Hidden") == true) return std::nullopt;
        auto exec = desktop->string(group, "Exec");
        auto arguments = exec ? platform::DesktopEntry::execArguments(*exec) : std::nullopt;
        if (!arguments || arguments->empty()) return std::nullopt;
        const std::string program = options.resolvedProgram(arguments->front());
        if (!program.starts_with("/") || !existsAt(program)) return std::nullopt;
        auto title = desktop->string(group, "Name");
        return SecurityApp{program, {URL(program)}, titleOf(entry), title && !title->empty() ? *title : titleOf(entry),
                           FileWalker::Entry::file};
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
    if (!program.starts_with("/") || !existsAt(program)) {
        temporary.push_back({std::string(S::checkMissingProgram), SecuritySeverity::medium, S::whyMissingProgram(program)});
        return temporary;
    }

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

// The program a job file names, resolved; absent when it names none.
std::optional<std::string> jobProgram(const URL& url, const SecurityOptions& options) {
    const StartupScanner::Job job(url, jobFormat(url));
    if (!job.program || job.program->empty()) return std::nullopt;
    return options.resolvedProgram(*job.program);
}

std::optional<std::string> jobLabel(const URL& url) {
    if (jobFormat(url) != StartupScanner::JobFormat::propertyList) return std::nullopt;
    return StartupScanner::Job(url).label;
}

std::vector<SecurityScanner::Finding> launchFindings(const URL& job, const std::string& program, bool isAgent,
                                                     const SecurityOptions& options) {
    auto findings = SecurityScanner::locationFindings(program, isAgent, options.home, options.temporaryFolders);
    // A unit a package installed and the package database vouches for unchanged
    // may name a program that is absent on purpose: its conditions keep it from
    // starting then (rc-local without /etc/rc.local). That is no alarm; where the
    // program lies still is.
    const bool missing = std::any_of(findings.begin(), findings.end(), [](const SecurityScanner::Finding& finding) {
        return finding.check == S::checkMissingProgram;
    });
    const bool users = standardizedPath(job).starts_with(standardizedPath(options.home) + "/");
    if (missing && !users && job.extension() == ".service" &&
        options.check(job, false).kind == SignatureStatus::Case::apple)
        std::erase_if(findings, [](const SecurityScanner::Finding& finding) {
            return finding.check == S::checkMissingProgram;
        });
    if (program.starts_with("/") && existsAt(program)) {
        auto signature = SecurityScanner::signatureFindings(options.check(URL(program), options.revocation), true);
        findings.insert(findings.end(), signature.begin(), signature.end());
    }
    return findings;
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

// Each path is one item: a program or app that several passes report gets their
// findings together, its severity the worst of them, so that it is listed,
// selected and acted on once.
class SecurityScanner::Listed {
public:
    void add(ScanItem item) {
        const std::string key = standardizedPath(item.url);
        auto [found, fresh] = index_.try_emplace(key, items_.size());
        if (fresh) {
            items_.push_back(std::move(item));
            return;
        }
        ScanItem& kept = items_[found->second];
        kept.reason += " " + item.reason;
        auto& checks = kept.tags["checks"];
        const std::string& more = item.tags["checks"];
        if (checks.empty())
            checks = more;
        else if (("," + checks + ",").find(", " + more + ",") == std::string::npos && !checks.starts_with(more))
            checks += ", " + more;
        if (rank(item) > rank(kept)) {
            kept.category = item.category;
            kept.badge = item.badge;
            kept.tags["severity"] = item.tags["severity"];
        }
        for (auto& [key, value] : item.tags) kept.tags.try_emplace(key, value);
        if (item.safety.isProtected()) kept.safety = item.safety;
    }
    void flush(ScanContext& context) {
        for (auto& item : items_) context.add(std::move(item));
        items_.clear();
        index_.clear();
    }

private:
    static int rank(const ScanItem& item) {
        auto severity = item.tags.find("severity");
        if (severity == item.tags.end()) return -1;
        auto value = fromRawValue<SecuritySeverity>(severity->second);
        return value ? static_cast<int>(*value) : -1;
    }
    std::vector<ScanItem> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

bool SecurityScanner::isHeuristicRule(std::string_view rule, const std::optional<std::string>& description) {
    const std::string name = platform::asciiLowercased(rule);
    for (std::string_view prefix : {"susp_", "hktl_", "pua_", "gen_", "generic", "anomaly", "hunt_", "suspicious"})
        if (name.starts_with(prefix)) return true;
    for (std::string_view part : {"_susp_", "_generic", "generic_", "_hktl_", "_anomaly"})
        if (name.find(part) != std::string::npos) return true;
    if (description) {
        const std::string text = platform::asciiLowercased(*description);
        for (std::string_view word : {"suspicious", "generic", "hack tool", "hacktool", "heuristic", "anomal"})
            if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

void SecurityScanner::knownMalware(const URL& rulesFolder, ScanContext& context) const {
    Listed listed;
    try {
        knownMalware(rulesFolder, context, listed);
    } catch (...) {
        listed.flush(context);
        throw;
    }
    listed.flush(context);
}

void SecurityScanner::clamAV(const URL& clamscan, ScanContext& context) const {
    Listed listed;
    try {
        clamAV(clamscan, context, listed);
    } catch (...) {
        listed.flush(context);
        throw;
    }
    listed.flush(context);
}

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
    for (const auto& folder : options.launchRoots) {
        if (!usableFolder(folder, context)) continue;
        const bool isAgent = folder.filename() == "LaunchAgents";
        const std::string domain = domainOf(folder, options.home);
        for (const auto& url : listing(folder, options.launchSuffixes)) {
            checkCancellation();
            context.examining(url);
            auto values = FileWalker::values(url);
            if (!values || values->isSymbolicLink) continue;
            const auto excluded = screened(url, context);
            if (!excluded) continue;
            auto program = jobProgram(url, options);
            if (!program) continue;
            auto findings = launchFindings(url, *program, isAgent, options);
            if (findings.empty()) continue;
            const Finding& top = worst(findings);
            ScanItem item = ScanItem::from(url, FileWalker::Entry::file, *values, whysOf(findings), top.check, std::nullopt);
            item.title = jobLabel(url).value_or(titleOf(url));
            item.badge = std::string(rawValue(top.severity));
            item.tags = {{"severity", std::string(rawValue(top.severity))},
                         {"checks", checksOf(findings)},
                         {"program", *program},
                         {"domain", domain}};
            protectIfSystem(item, *excluded);
            listed.add(std::move(item));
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
            auto app = options.readApp ? options.readApp(url, options) : std::nullopt;
            if (!app) continue;
            const SignatureStatus status = options.check(app->checked, options.revocation);
            auto findings = signatureFindings(status, false);
            if (findings.empty()) continue;
            const Finding& top = worst(findings);
            const auto entry = values->isDirectory ? FileWalker::Entry::bundle : FileWalker::Entry::file;
            ScanItem item = ScanItem::from(url, entry, *values, whysOf(findings), top.check, std::nullopt);
            item.title = app->title;
            item.badge = std::string(rawValue(top.severity));
            item.appBundleID = app->bundleID;
            item.tags = {{"severity", std::string(rawValue(top.severity))}, {"checks", checksOf(findings)}};
            if (status.kind == SignatureStatus::Case::developerID) item.tags["team"] = status.team.value_or("");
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

struct Target {
    URL container;
    URL file;
    FileWalker::Entry kind;
    std::string title;
    Exclusion exclusion = Exclusion::none;
};

// Admitted to the rule pass: not excluded, not ignored at all. Unlike screened(),
// it records nothing, as the launch items and apps it meets again were recorded
// by the first passes.
std::optional<Exclusion> admitted(const URL& url, const ScanContext& context) {
    const Exclusion kind = exclusion(url);
    if ((kind != Exclusion::system && context.exclusions.excludes(url, false)) ||
        context.exclusions.ignore(url) != IgnoreMatch::none)
        return std::nullopt;
    return kind;
}

// Hands each file the rule pass reads to `take`, in order, as the places are
// walked; none of this application's own folders.
template <class Take>
void ruleTargets(const SecurityOptions& options, const ScanContext& context, Take&& hand) {
    std::vector<std::string> own;
    for (const auto& folder : options.ownFolders)
        if (folder.is_absolute()) own.push_back(standardizedPath(folder));
    auto take = [&](Target target) {
        if (own.empty() || !isOwn(standardizedPath(target.file), own)) hand(std::move(target));
    };
    for (const auto& folder : options.launchRoots) {
        if (!existsAt(folder.native())) continue;
        for (const auto& url : listing(folder, options.launchSuffixes)) {
            auto kind = admitted(url, context);
            if (!kind) continue;
            auto program = jobProgram(url, options);
            if (!program || !program->starts_with("/") || !isReadableRegularFile(*program)) continue;
            take(Target{url, URL(*program), FileWalker::Entry::file, jobLabel(url).value_or(titleOf(url)), *kind});
        }
    }
    for (const auto& folder : options.appRoots) {
        if (!existsAt(folder.native())) continue;
        for (const auto& url : listing(folder, options.appSuffixes)) {
            if (context.exclusions.isOwnBundle(url)) continue;
            auto kind = admitted(url, context);
            if (!kind) continue;
            auto app = options.readApp ? options.readApp(url, options) : std::nullopt;
            if (!app) continue;
            const auto entry = fs::is_directory(url) ? FileWalker::Entry::bundle : FileWalker::Entry::file;
            for (const auto& program : app->executables)
                if (isRegularFile(program.native())) take(Target{url, program, entry, app->title, *kind});
        }
    }
    for (const auto& folder : options.executableFolders) {
        if (!existsAt(folder.native())) continue;
        // Hidden names included: a program hiding in a temporary folder is what this looks for.
        for (const auto& url : listing(folder, {}, true)) {
            if (!isExecutableFile(url)) continue;
            auto kind = admitted(url, context);
            if (!kind) continue;
            take(Target{url, url, FileWalker::Entry::file, url.filename().native(), *kind});
        }
    }
}

} // namespace

void SecurityScanner::knownMalware(const URL& rulesFolder, ScanContext& context, Listed& listed) const {
    // The compiled rules are let go however the pass ends.
    struct Release {
        ~Release() { YaraRules::clear(); }
    } release;

    // The rules load (or compile) on this thread while a thread of its own walks
    // the places; then the workers read the files walked so far and take each
    // further file as the walk hands it over. Loading here rather than on a
    // fresh thread: the library builds the set from hundreds of thousands of
    // small blocks, and a fresh thread's heap grows a page at a time, one
    // system call each.
    std::shared_ptr<const YaraEngine> engine;

    // The files in walk order with what each matched; a deque, so that the
    // walk's additions never move an entry a worker is filling in.
    struct Job {
        Target target;
        std::vector<YaraEngine::Match> matches;
    };
    std::deque<Job> jobs;
    std::mutex jobsLock;
    std::condition_variable handedOver;
    std::size_t next = 0;
    bool walked = false;
    const std::stop_token stop = currentStopToken();
    // The next file to read, or none once the walk has ended and every file is taken.
    auto take = [&]() -> Job* {
        std::unique_lock guard(jobsLock);
        handedOver.wait(guard, [&] { return walked || next < jobs.size() || stop.stop_requested(); });
        if (stop.stop_requested() || next == jobs.size()) return nullptr;
        return &jobs[next++];
    };
    auto work = [&] {
        std::optional<YaraEngine::Scanner> scanner;
        try {
            scanner.emplace(*engine);
        } catch (const std::exception&) {
            return; // no scanner could be made
        }
        while (Job* job = take()) {
            context.examining(job->target.file);
            try {
                job->matches = options.fixedRuleExternals
                                   ? scanner->scan(job->target.file, fileTimeoutSeconds, *options.fixedRuleExternals)
                                   : scanner->scan(job->target.file, fileTimeoutSeconds);
            } catch (const YaraEngine::Failure&) {
                // One file that cannot be scanned is passed over.
            }
        }
    };
    // libyara runs at most 32 scans of one rule set at a time.
    const unsigned threads = options.ruleThreads > 0 ? options.ruleThreads : std::thread::hardware_concurrency();
    const std::size_t workers = std::min<std::size_t>(std::max(1u, threads), 32);
    std::exception_ptr walkFailure;
    std::optional<std::string> loadFailure;
    {
        std::jthread walker([&, token = currentStopToken()] {
            CancellationScope scope(token);
            // However the walk ends (a cancelled scan throws), the workers are told.
            struct EndOfWalk {
                std::mutex& lock;
                bool& walked;
                std::condition_variable& handedOver;
                ~EndOfWalk() {
                    {
                        std::lock_guard guard(lock);
                        walked = true;
                    }
                    handedOver.notify_all();
                }
            } endOfWalk{jobsLock, walked, handedOver};
            try {
                ruleTargets(options, context, [&](Target target) {
                    {
                        std::lock_guard guard(jobsLock);
                        jobs.push_back({std::move(target), {}});
                    }
                    handedOver.notify_one();
                });
            } catch (...) {
                walkFailure = std::current_exception();
            }
        });
        try {
            engine = YaraRules::shared(rulesFolder);
        } catch (const std::exception& error) {
            loadFailure = error.what();
        }
        // Fresh threads even for one worker: their heaps are not the one the
        // compile left behind in this thread, which makes the many small
        // allocations of a scan markedly slower. Waited for before the walk.
        std::vector<std::jthread> pool;
        if (engine)
            for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
    }
    if (loadFailure) {
        if (walkFailure) std::rethrow_exception(walkFailure);
        context.notChecked(rulesFolder, NotCheckedReason::ioError(*loadFailure));
        return;
    }

    std::set<std::string> reported;
    for (const auto& [target, matches] : jobs) {
        if (matches.empty() || !reported.insert(target.container.native()).second) continue;
        auto values = FileWalker::values(target.container);
        if (!values) continue;
        // A rule naming a family makes it known malware; heuristic rules alone
        // (suspicious traits, hack tools, generic patterns) make it suspicious.
        auto family = std::find_if(matches.begin(), matches.end(), [](const YaraEngine::Match& match) {
            return !isHeuristicRule(match.rule, match.description);
        });
        const YaraEngine::Match& first = family != matches.end() ? *family : matches.front();
        const bool known = family != matches.end();
        const SecuritySeverity severity = known ? SecuritySeverity::high : SecuritySeverity::medium;
        const Finding finding{std::string(known ? S::checkKnownMalware : S::checkSuspiciousRule), severity,
                              S::whyKnownMalware(first.rule, first.author, first.description, target.file.native())};
        std::vector<std::string> rules;
        for (const auto& match : matches) rules.push_back(match.rule);
        ScanItem item = ScanItem::from(target.container, target.kind, *values, finding.why, finding.check, std::nullopt);
        item.title = target.title;
        item.badge = std::string(rawValue(severity));
        item.tags = {{"severity", std::string(rawValue(severity))},
                     {"checks", finding.check},
                     {"rule", platform::joined(rules, ", ")}};
        if (first.author) item.tags["ruleAuthor"] = *first.author;
        protectIfSystem(item, target.exclusion);
        listed.add(std::move(item));
    }
    // The files read before a stop or a failed walk gave their findings above;
    // now the pass ends with what ended it.
    if (walkFailure) std::rethrow_exception(walkFailure);
    checkCancellation();
}

namespace {

// A regular file of the places, as the listing saw it.
struct ListedFile {
    std::string path;
    dev_t device;
    ino_t inode;
    std::size_t place; // its index among the places
};

// Whether the file at `path` is still the one the listing saw.
bool isSameFile(const ListedFile& file) {
    struct stat st {};
    return ::lstat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.device &&
           st.st_ino == file.inode;
}

// A place of the ClamAV pass: read whole, or only its direct entries.
struct ClamPlace {
    URL url;
    bool whole = true;
};

// Every regular file in the places, as clamscan's own walk meets them: links
// below a place are not followed, other kinds of entry are passed over, and a
// folder that cannot be read gives nothing; a place read for its direct entries
// gives only those. Nothing in `own` (this application's folders) is listed.
// By name within each folder.
std::vector<ListedFile> regularFilesIn(const std::vector<ClamPlace>& places, const std::vector<std::string>& own) {
    std::vector<ListedFile> files;
    for (std::size_t p = 0; p < places.size(); ++p) {
        const URL& place = places[p].url;
        if (isOwn(standardizedPath(place), own)) continue;
        struct stat st {};
        if (::lstat(place.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back({place.native(), st.st_dev, st.st_ino, p});
            continue;
        }
        // A stack of folders still to read, the next one last, so every folder's
        // files come before those of the folders after it.
        std::vector<std::string> folders{place.native()};
        while (!folders.empty()) {
            checkCancellation();
            const std::string folder = std::move(folders.back());
            folders.pop_back();
            std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
            if (!dir) continue;
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir.get())) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") names.emplace_back(name);
            }
            std::sort(names.begin(), names.end());
            const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
            std::vector<std::string> subfolders;
            for (const auto& name : names) {
                std::string path = prefix + name;
                if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (!own.empty() && isOwn(standardizedPath(URL(path)), own)) continue;
                if (S_ISREG(st.st_mode))
                    files.push_back({std::move(path), st.st_dev, st.st_ino, p});
                else if (S_ISDIR(st.st_mode) && places[p].whole)
                    subfolders.push_back(std::move(path));
            }
            folders.insert(folders.end(), std::make_move_iterator(subfolders.rbegin()),
                           std::make_move_iterator(subfolders.rend()));
        }
    }
    return files;
}

// A name clamscan can take from its list and print back as it is: one line
// (its list is read a line at a time, and a line end at the end of a name is
// dropped), short of the line its list reader holds.
bool isListable(const std::string& path) {
    return path.find_first_of("\n\r") == std::string::npos && path.size() < 4000;
}

// A folder of this run's own, gone when the run ends however it ends, in the
// first of `bases` where one can be made.
struct RunFolder {
    URL path;
    explicit RunFolder(const std::vector<URL>& bases) {
        std::string failure = "no folder of this user's own to work in";
        for (const auto& base : bases) {
            try {
                platform::ensurePrivateFolder(base);
            } catch (const UserError& error) {
                failure = error.what();
                continue;
            }
            std::string pattern = (base / "clamscan-XXXXXX").native();
            if (::mkdtemp(pattern.data())) {
                path = pattern;
                return;
            }
            failure = std::strerror(errno);
        }
        throw UserError(failure);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    ~RunFolder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

// The index of the link `name` names in `links`: its exact path, nothing else.
std::optional<std::size_t> linkIndex(std::string_view name, const URL& links, std::size_t count) {
    const std::string prefix = links.native() + "/";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
    if (error != std::errc() || end != name.data() + name.size() || index >= count) return std::nullopt;
    if (name.size() > 1 && name.front() == '0') return std::nullopt;
    return index;
}

} // namespace

std::vector<URL> SecurityOptions::clamWorkFolderDefaults() {
    std::vector<URL> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
            folders.push_back(URL(runtime) / "orvo-clean");
    }
    folders.push_back(platform::Paths::current().appCacheFolder());
    return folders;
}

void SecurityScanner::clamAV(const URL& clamscan, ScanContext& context, Listed& listed) const {
    // clamscan prints the names it scans raw: a name holding a line break can
    // pass off the rest of itself as a line of its own, a finding for another
    // file or for a path relative to the working folder. So every regular file
    // of the places is listed here, and clamscan reads that list alone (it is
    // given no folder, and follows no folder link), so it prints no name but
    // ours. A name it could not take or print back as one line is handed over
    // as a numbered link in a folder of this run's own; a place where such a
    // link cannot be made is reported as not checked, the others are scanned.
    // A finding counts only for a name handed over, and only while the same
    // file is there; a file that went away meanwhile is passed over quietly,
    // as clamscan's own walk would. One run for all files keeps the database
    // loaded once.
    //
    // The places are those the other passes read, as deep as they read them:
    // the app and launch folders whole, the folders of loose programs (the
    // temporary ones among them) for their direct entries only, as a build tree
    // below /tmp is no program lying there. This application's own folders are
    // never read: its compiled rules hold the rules' test strings.
    std::vector<ClamPlace> places;
    for (const auto* roots : {&options.appRoots, &options.launchRoots})
        for (const auto& root : *roots)
            if (root.is_absolute() && existsAt(root.native())) places.push_back({root, true});
    for (const auto& folder : options.executableFolders)
        if (folder.is_absolute() && existsAt(folder.native())) places.push_back({folder, false});
    if (places.empty()) return;
    const std::vector<URL>& workFolders =
        options.clamWorkFolders.empty() ? SecurityOptions::clamWorkFolderDefaults() : options.clamWorkFolders;
    std::vector<std::string> own;
    for (const auto* folders : {&options.ownFolders, &workFolders})
        for (const auto& folder : *folders)
            if (folder.is_absolute()) own.push_back(standardizedPath(folder));
    const std::vector<ListedFile> files = regularFilesIn(places, own);
    if (files.empty()) return;
    checkCancellation();

    std::optional<RunFolder> folder;
    URL links;
    std::unordered_map<std::string_view, std::size_t> byName; // a name handed over as it is: its file's index
    std::vector<std::size_t> linked;                         // by link number: its file's index
    // The file a name clamscan printed stands for, if it was handed over.
    auto fileNamed = [&](std::string_view name) -> std::optional<std::size_t> {
        if (auto found = byName.find(name); found != byName.end()) return found->second;
        if (auto link = linkIndex(name, links, linked.size())) return linked[*link];
        return std::nullopt;
    };
    // clamscan prints a line for every file it has read ("name: OK", "name:
    // signature FOUND", ...): each is the progress of the pass.
    std::string printed;
    std::size_t lineStart = 0;
    auto seen = [&](std::string_view piece) {
        printed.append(piece);
        for (std::size_t end; (end = printed.find('\n', lineStart)) != std::string::npos; lineStart = end + 1) {
            const std::string_view line(printed.data() + lineStart, end - lineStart);
            const auto separator = line.rfind(": ");
            if (separator == std::string_view::npos) continue;
            if (auto index = fileNamed(line.substr(0, separator))) context.examiningNow(URL(files[*index].path));
        }
    };
    auto report = [&](std::string_view output) {
        for (const auto& [name, signature] : parseClam(output)) {
            const std::optional<std::size_t> index = fileNamed(name);
            if (!index || !isSameFile(files[*index])) continue;
            const std::string& path = files[*index].path;
            URL url = path;
            for (const auto& root : options.appRoots) {
                const std::string prefix = root.native() + "/";
                if (!path.starts_with(prefix)) continue;
                const std::string rest = path.substr(prefix.size());
                const std::string first = rest.substr(0, rest.find('/'));
                if (first.ends_with(".app")) url = root / first;
                break;
            }
            auto values = FileWalker::values(url);
            if (!values) continue;
            const auto kind = values->isPackage     ? FileWalker::Entry::bundle
                              : values->isDirectory ? FileWalker::Entry::folder
                                                    : FileWalker::Entry::file;
            const Finding finding{std::string(S::checkClam), SecuritySeverity::high, S::whyClam(signature, path)};
            ScanItem item = ScanItem::from(url, kind, *values, finding.why, finding.check, std::nullopt);
            item.title = titleOf(url);
            item.badge = "high";
            item.tags = {{"severity", "high"}, {"checks", finding.check}, {"signature", signature}};
            protectIfSystem(item, exclusion(url));
            listed.add(std::move(item));
        }
    };

    std::string output;
    try {
        folder.emplace(workFolders);
        links = folder->path / "links";
        // The links first: a place one of whose links cannot be made is left out whole.
        std::vector<int> placeFailures(places.size(), 0);
        std::vector<std::optional<std::size_t>> linkOf(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (isListable(files[i].path) || placeFailures[files[i].place] != 0) continue;
            if (linked.empty() && !fs::is_directory(links) && ::mkdir(links.c_str(), 0700) != 0) {
                // No link can be made at all: every place that needs one goes unchecked.
                const int error = errno;
                for (const auto& file : files)
                    if (!isListable(file.path)) placeFailures[file.place] = error;
                break;
            }
            const std::string link = (links / std::to_string(linked.size())).native();
            if (int error = options.makeLink(files[i].path, link); error != 0) {
                placeFailures[files[i].place] = error;
                continue;
            }
            linkOf[i] = linked.size();
            linked.push_back(i);
        }
        for (std::size_t p = 0; p < places.size(); ++p)
            if (placeFailures[p] != 0)
                context.notChecked(places[p].url,
                                   NotCheckedReason::ioError(S::clamPlaceFailed(std::strerror(placeFailures[p]))));

        // In the listing's order: each file's own path, or its link.
        const URL list = folder->path / "list";
        std::ofstream out(list, std::ios::binary);
        std::size_t handed = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (placeFailures[files[i].place] != 0) continue;
            if (linkOf[i]) {
                out << (links / std::to_string(*linkOf[i])).native() << '\n';
            } else {
                out << files[i].path << '\n';
                byName.emplace(files[i].path, i);
            }
            ++handed;
        }
        out.close();
        if (!out) throw UserError(std::strerror(errno ? errno : EIO));
        if (handed == 0) return;
        output = options.runTool(clamscan,
                                 {"--no-summary", "--follow-dir-symlinks=0", "--follow-file-symlinks=1",
                                  "--file-list=" + list.native()},
                                 seen);
    } catch (const std::exception& error) {
        // A run the stop ended ends the scan, not with a note: with what
        // clamscan had found by then, which a partial result keeps.
        if (isCancelled()) {
            report(printed);
            checkCancellation();
        }
        context.notChecked(clamscan, NotCheckedReason::ioError(S::clamFailed(error.what())));
        return;
    }
    report(output);
    checkCancellation();
}

std::vector<std::pair<std::string, std::string>> SecurityScanner::parseClam(std::string_view output) {
    std::vector<std::pair<std::string, std::string>> pairs;
    constexpr std::string_view found = " FOUND";
    while (!output.empty()) {
        auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (line.empty() || !line.ends_with(found)) continue;
        auto separator = line.rfind(": ");
        if (separator == std::string_view::npos) continue;
        std::string_view signature = line.substr(separator + 2);
        if (signature.size() < found.size()) continue;
        signature.remove_suffix(found.size());
        pairs.emplace_back(std::string(line.substr(0, separator)), std::string(signature));
    }
    return pairs;
}

std::optional<std::pair<std::string, std::string>> SecurityScanner::watchFindings(const URL& url,
                                                                                 const SecurityOptions& options) {
    const std::string extension = url.extension().native();
    const std::string parent = url.parent_path().filename().native();
    std::vector<Finding> findings;
    const bool launchFile = extension == ".plist" || extension == ".service" ||
                            (extension == ".desktop" && parent == "autostart");
    if (launchFile) {
        auto program = jobProgram(url, options);
        if (!program) return std::nullopt;
        findings = launchFindings(url, *program, parent == "LaunchAgents", options);
    } else if (extension == ".app" || extension == ".desktop" || extension == ".AppImage") {
        auto app = options.readApp ? options.readApp(url, options) : std::nullopt;
        if (!app) return std::nullopt;
        findings = signatureFindings(options.check(app->checked, options.revocation), false);
    } else {
        return std::nullopt;
    }
    if (findings.empty()) return std::nullopt;
    const Finding& top = worst(findings);
    return std::pair{top.check, std::string(rawValue(top.severity))};
}

std::optional<std::string> SecurityScanner::prepareRemoval(const ScanItem& item) const {
    auto domain = item.tags.find("domain");
    if (domain == item.tags.end() || domain->second != "user") return std::nullopt;
    const auto extension = item.url.extension();
    if (extension == ".plist")
        launchd.bootout("gui/" + std::to_string(::getuid()), item.url);
    else if (extension == ".service")
        launchd.bootout(std::string(LaunchControl::userUnitsDomain), item.url);
    else
        return std::nullopt; // an autostart entry runs nothing until the next login
    return std::string(S::agentUnloaded);
}

} // namespace orvo

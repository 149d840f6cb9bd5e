// The rule pass of the security check: the known-malware YARA rules over the
// programs the other passes find and the loose executables, read on worker
// threads while a thread of its own walks the places.

#include "OrvoScanners/Security/SecurityScanner.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Places/StartupPlaces.hpp"
#include "OrvoScanners/Security/SecurityInternals.hpp"
#include "OrvoScanners/Security/YaraEngine.hpp"
#include "OrvoScanners/Security/YaraRules.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

using namespace security_detail;

namespace {

constexpr int32_t fileTimeoutSeconds = 20;

bool isReadableRegularFile(const std::string& path) { return isRegularFile(path) && ::access(path.c_str(), R_OK) == 0; }

bool isExecutableFile(const URL& url) {
    struct stat st {};
    return ::lstat(url.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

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
            // A unit its manager never reads by this name starts nothing.
            if (hiddenUnit(url, options.unitFolders)) continue;
            auto kind = admitted(url, context);
            if (!kind) continue;
            // A program is found in the file that names it: a drop-in's is the drop-in's.
            for (const auto& [file, command] : jobProgramsByFile(url, options)) {
                auto fileKind = file == url ? kind : admitted(file, context);
                if (!fileKind) continue;
                for (const auto& program : command.programs)
                    if (program.starts_with("/") && isReadableRegularFile(program))
                        take(Target{file, URL(program), FileWalker::Entry::file, jobTitle(url, file), *fileKind});
            }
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
            // An entry in a user's folder may be a link in a loop: no folder, and no error either.
            std::error_code error;
            const auto entry = fs::is_directory(url, error) ? FileWalker::Entry::bundle : FileWalker::Entry::file;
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

} // namespace orvo

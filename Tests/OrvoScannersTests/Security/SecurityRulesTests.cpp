/*
 * Checks the security scanner's rules directly. locationFindings judges where a startup program
 * lives, signatureFindings turns a signature status into findings, and worst picks the one finding
 * to show. The SecurityOptions tests cover the macOS layout under a temporary root and this
 * system's live layout. They also cover resolving bare program names on the search path, finding
 * an installed clamscan, and how defaultRunner treats exit statuses, signals, start failures and
 * cancellation. Row reduces a Finding to its check and severity so whole lists compare in one
 * EXPECT_EQ.
 */
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "OrvoScanners/Places/StartupPlaces.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoScanners/Security/YaraEngine.hpp"
#include "Platform/Tasks.hpp"

#include "OrvoCore/System/Snapshots.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/Scanners/MacLayouts.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;
using Finding = SecurityScanner::Finding;
using Severity = SecuritySeverity;

namespace {

// The why text is left out, so list comparisons check only which checks fired, in order, and how
// severe.
struct Row {
    std::string check;
    Severity severity;
};

std::vector<Row> rows(const std::vector<Finding>& findings) {
    std::vector<Row> list;
    for (const auto& f : findings) list.push_back({f.check, f.severity});
    return list;
}

// Declared beside Row in the same namespace, so argument-dependent lookup finds it inside gtest's
// comparisons.
bool operator==(const Row& a, const Row& b) { return a.check == b.check && a.severity == b.severity; }

// gtest finds PrintTo by lookup on Row, so failures show check/severity instead of raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.check << "/" << rawValue(row.severity); }

// Mode 0755 makes the script an executable file, which the location and search rules test for. The
// native path is returned as a string.
std::string executable(const test::TempFolder& tmp, const std::string& rel) {
    auto path = tmp.write(rel, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
    return path.native();
}

} // namespace

TEST(SecurityRules, LocationRules) {
    test::TempFolder tmp;
    const URL root = tmp.path();
    const auto options = test::macSecurityOptions(root, false);
    const URL home = options.home;
    const std::string r = root.native();
    // Only these paths exist. Programs ending in "gone" are never created, so they are missing.
    for (const auto* rel : {"tmp/tool", "tmpfiles/tool", "home/.local/bin/tool", "home/Library/Tools/x",
                            "tmp/.hidden/tool", "usr/local/bin/.agent", "usr/local/bin/plain"})
        executable(tmp, rel);
    // private/tmp exists only as a folder, so it is judged temporary but not missing.
    tmp.folder("private/tmp");

    const Row missing{std::string(S::checkMissingProgram), Severity::medium};
    const Row hidden{std::string(S::checkHiddenProgram), Severity::medium};
    const Row temporary{std::string(S::checkTemporaryProgram), Severity::high};
    const Row library{std::string(S::checkLibraryProgram), Severity::low};
    struct Case {
        std::string program;
        bool isAgent;
        std::vector<Row> expected;
    };
    // Order matters within each expected list. Paths under tmpfiles only share a prefix with tmp
    // and are not temporary. The Library rule applies only to agents. Relative names are always
    // missing.
    const std::vector<Case> cases{
        // Where the program was meant to be is judged first: a program in a
        // temporary folder may come and go.
        {r + "/tmp/gone", true, {temporary, missing}},
        {r + "/tmp/.hidden/gone", true, {temporary, missing}},
        {r + "/tmp/tool", false, {temporary}},
        {r + "/tmpfiles/tool", false, {}},
        {r + "/private/tmp", false, {temporary}},
        {r + "/home/.local/bin/tool", false, {hidden}},
        {r + "/home/Library/Tools/x", true, {library}},
        {r + "/home/Library/Tools/x", false, {}},
        {r + "/tmp/.hidden/tool", false, {hidden, temporary}},
        {r + "/usr/local/bin/.agent", false, {hidden}},
        {r + "/usr/local/bin/plain", true, {}},
        // Never taken relative to the working folder, whatever lies there.
        {"plain", false, {missing}},
        {"usr/local/bin/plain", false, {missing}},
    };
    const auto previous = fs::current_path();
    // With the working folder at the root, "usr/local/bin/plain" would resolve to a real file if
    // names were taken relative to it.
    fs::current_path(root);
    for (const auto& c : cases)
        EXPECT_EQ(rows(SecurityScanner::locationFindings(c.program, c.isAgent, home, options.temporaryFolders)),
                  c.expected)
            << c.program << (c.isAgent ? " (agent)" : "");
    fs::current_path(previous);

    // The missing finding comes last, and its why names the full path.
    EXPECT_EQ(SecurityScanner::locationFindings(r + "/tmp/gone", true, home, options.temporaryFolders).back().why,
              "The startup item points at a program that doesn't exist: " + r + "/tmp/gone.");
    auto both = SecurityScanner::locationFindings(r + "/tmp/.hidden/tool", false, home, options.temporaryFolders);
    // Hidden is medium and temporary is high, so worst picks the temporary finding even though it
    // is listed second.
    EXPECT_EQ(SecurityScanner::worst(both).check, S::checkTemporaryProgram);
}

TEST(SecurityRules, SignatureRules) {
    const Row invalid{std::string(S::checkInvalid), Severity::high};
    struct Case {
        SignatureStatus status;
        bool launchItem;
        std::vector<Row> expected;
    };
    // Invalid signatures are high either way. An unsigned launch item is high, while an unsigned
    // app is medium. Notarized developer IDs, other signers and the platform's own signature give
    // nothing.
    const std::vector<Case> cases{
        {SignatureStatus::invalid("changed"), true, {invalid}},
        {SignatureStatus::invalid("changed"), false, {invalid}},
        {SignatureStatus::unsigned_(), true, {{std::string(S::checkUnsignedProgram), Severity::high}}},
        {SignatureStatus::unsigned_(), false, {{std::string(S::checkUnsignedApp), Severity::medium}}},
        {SignatureStatus::adHoc(), false, {{std::string(S::checkAdHoc), Severity::medium}}},
        {SignatureStatus::revoked(), true, {{std::string(S::checkRevoked), Severity::high}}},
        {SignatureStatus::developerID("T", false), false, {{std::string(S::checkNotNotarized), Severity::low}}},
        {SignatureStatus::developerID("T", true), false, {}},
        {SignatureStatus::other("flathub", "org.example.App"), true, {}},
        {SignatureStatus::apple(), true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rows(SecurityScanner::signatureFindings(c.status, c.launchItem)), c.expected)
            << static_cast<int>(c.status.kind) << " launch item " << c.launchItem;
    // The status's detail is appended in parentheses after the fixed text.
    EXPECT_EQ(SecurityScanner::signatureFindings(SignatureStatus::invalid("changed since X"), true).front().why,
              "Its signature doesn't match its contents: it was changed after signing (changed since X).");
}

TEST(SecurityRules, TheWorstFindingIsTheFirstOfTheHighestSeverity) {
    const std::vector<Finding> findings{{"a", Severity::medium, "1"}, {"b", Severity::high, "2"}, {"c", Severity::high, "3"}};
    // Two findings share high severity, and the earlier one, "2", wins.
    EXPECT_EQ(SecurityScanner::worst(findings).why, "2");
    EXPECT_EQ(SecurityScanner::worst({{"only", Severity::low, "x"}}).check, "only");
    EXPECT_LT(Severity::low, Severity::medium);
    EXPECT_LT(Severity::medium, Severity::high);
    EXPECT_EQ(fromRawValue<Severity>("high"), Severity::high);
    // Raw values are case-sensitive, so "High" does not parse.
    EXPECT_EQ(fromRawValue<Severity>("High"), std::nullopt);
}

TEST(SecurityOptions, TheMacLayoutBelowARootAndTheDefaults) {
    test::TempFolder tmp;
    const URL root = tmp.path();
    const auto options = test::macSecurityOptions(root, true);
    // Every path is placed under the temporary root, so the macOS layout can be checked on any
    // system.
    EXPECT_EQ(options.appRoots, (std::vector<URL>{root / "Applications", root / "home/Applications"}));
    EXPECT_EQ(options.launchRoots, (std::vector<URL>{root / "home/Library/LaunchAgents", root / "Library/LaunchAgents",
                                                     root / "Library/LaunchDaemons"}));
    EXPECT_EQ(options.home, root / "home");
    EXPECT_TRUE(options.revocation);
    EXPECT_EQ(options.temporaryFolders,
              (std::vector<std::string>{(root / "tmp").native(), (root / "private/tmp").native(),
                                        (root / "var/tmp").native(), (root / "private/var/tmp").native()}));
    // No clamscan is set and ClamAV is off by default, while the bundled rules are on.
    EXPECT_EQ(options.clamscan, std::nullopt);
    EXPECT_FALSE(options.useClamAV);
    EXPECT_TRUE(options.useRules);
    EXPECT_EQ(options.rulesFolder, YaraEngine::bundledRulesFolder());
    EXPECT_TRUE(options.executableFolders.empty());
}

TEST(SecurityOptions, ThisSystemsLayoutAddsTheTemporaryFoldersAndTheSearchPath) {
    // PATH is given empty and relative entries and an extra folder, none of which may reach
    // searchPath.
    test::ScopedEnvironment path("PATH", ":relative/bin:/opt/tools/bin::/usr/bin");
    const auto options = SecurityOptions::live(false);
    EXPECT_EQ(options.temporaryFolders,
              (std::vector<std::string>{"/tmp", "/private/tmp", "/var/tmp", "/private/var/tmp", "/dev/shm"}));
    EXPECT_EQ(options.executableFolders,
              (std::vector<URL>{options.home / ".local/bin", "/tmp", "/var/tmp", "/dev/shm"}));
    // Where the session looks, whatever PATH started this application.
    EXPECT_EQ(options.searchPath, sessionSearchPath(options.home));
    EXPECT_NE(std::find(options.searchPath.begin(), options.searchPath.end(), "/usr/games"), options.searchPath.end());
    // /opt/tools/bin came only from PATH, so its absence shows PATH is not used.
    EXPECT_EQ(std::find(options.searchPath.begin(), options.searchPath.end(), "/opt/tools/bin"), options.searchPath.end());
    EXPECT_EQ(options.launchRoots, LinuxStartupPlaces::current().all());
}

TEST(SecurityOptions, ABareProgramNameIsFoundOnTheSearchPathOnly) {
    test::TempFolder tmp;
    auto options = test::macSecurityOptions(tmp.path(), false);
    executable(tmp, "first/tool");
    executable(tmp, "second/tool");
    executable(tmp, "second/other");
    tmp.write("first/data", "not executable");
    executable(tmp, "cwd/stray");
    // The folders are searched in this order, and the missing one is simply passed over.
    options.searchPath = {(tmp / "missing").native(), (tmp / "first").native(), (tmp / "second").native()};
    const auto previous = fs::current_path();
    fs::current_path(tmp / "cwd");
    // Both candidate folders hold a tool, and the first on the list is chosen.
    EXPECT_EQ(options.resolvedProgram("tool"), (tmp / "first/tool").native());
    EXPECT_EQ(options.resolvedProgram("other"), (tmp / "second/other").native());
    // A non-executable match, or a program found only in the working folder, leaves the name as it
    // was given.
    EXPECT_EQ(options.resolvedProgram("data"), "data");
    EXPECT_EQ(options.resolvedProgram("stray"), "stray");
    fs::current_path(previous);
    // "~/" expands against options.home, not the real home.
    EXPECT_EQ(options.resolvedProgram("~/bin/x"), (tmp / "home/bin/x").native());
    EXPECT_EQ(options.resolvedProgram("/abs/x"), "/abs/x");
}

TEST(SecurityOptions, InstalledClamscanIsTheFirstExecutableFile) {
    test::TempFolder tmp;
    const URL first = tmp / "a/clamscan", second = tmp / "b/clamscan";
    executable(tmp, "b/clamscan");
    // A missing first candidate is passed over.
    EXPECT_EQ(SecurityOptions::installedClamscan({first, second}), second);
    tmp.write("a/clamscan", "not executable");
    // A non-executable file at the first place is passed over as well.
    EXPECT_EQ(SecurityOptions::installedClamscan({first, second}), second);
    executable(tmp, "a/clamscan");
    EXPECT_EQ(SecurityOptions::installedClamscan({first, second}), first);
    // A folder is no executable file, so nothing is found.
    EXPECT_EQ(SecurityOptions::installedClamscan({tmp.folder("c")}), std::nullopt);
}

TEST(SecurityOptions, TheDefaultRunnerAcceptsClamAVsFoundStatusOnly) {
    auto run = [](platform::ProcessResult result) {
        // The recording runner returns the same result for every call, whatever was asked.
        test::RecordingProcessRunner runner([result](const auto&) { return result; });
        return SecurityOptions::defaultRunner(runner.runner())("/usr/bin/clamscan", {"--infected", "/x"}, {});
    };
    platform::ProcessResult ended;
    ended.started = true;
    ended.output = "/x/a: Eicar FOUND\n";
    ended.errorOutput = "\n  LibClamAV Error: no database  \n";
    // Statuses 0 and 1 both return stdout unchanged. A status of 1 still carries the found lines.
    for (int status : {0, 1}) {
        ended.exitStatus = status;
        EXPECT_EQ(run(ended), "/x/a: Eicar FOUND\n");
    }
    // Status 2 throws a UserError whose text is stderr with surrounding whitespace trimmed.
    ended.exitStatus = 2;
    try {
        run(ended);
        ADD_FAILURE() << "status 2 passed";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "LibClamAV Error: no database");
    }
    ended.exitStatus.reset();
    // A program killed by a signal has no exit status and also throws a UserError.
    ended.signal = 9;
    EXPECT_THROW(run(ended), UserError);
    platform::ProcessResult notStarted;
    // A start failure throws ToolStartError rather than UserError.
    notStarted.startError = ENOENT;
    EXPECT_THROW(run(notStarted), ToolStartError);
}

TEST(SecurityOptions, TheDefaultRunnerKillsTheProgramWhenTheTaskIsCancelled) {
    test::TempFolder tmp;
    // exec makes sleep replace the shell, so killing the program ends the sleep itself.
    auto program = tmp.write("slow-clamscan", "#!/bin/sh\nexec sleep 30\n");
    ::chmod(program.c_str(), 0755);
    std::stop_source stop;
    std::thread requester([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    {
        // The scope ties the stop token to the runner, and the stop requested after 200 ms must
        // end the 30-second program.
        CancellationScope scope(stop.get_token());
        EXPECT_THROW(SecurityOptions::defaultRunner()(program, {}, {}), CancellationError);
    }
    requester.join();
    // Finishing well under 20 seconds shows the program was killed rather than waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

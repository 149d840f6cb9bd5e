#include "OrvoHelper/HelperProgram.hpp"
#include "Platform/Date.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Support/TempFolder.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvo;
using platform::Descriptor;
namespace fs = std::filesystem;

namespace {

std::string readAll(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

struct Run {
    int status;
    std::string errorOutput;
};

// Runs the start-up in this process with its error output on a pipe.
Run runInProcess(HelperProgram::Settings settings) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Descriptor readEnd(fds[0]), writeEnd(fds[1]);
    settings.errorOutput = writeEnd.get();
    int status = HelperProgram::run(settings);
    writeEnd.reset();
    return {status, readAll(readEnd.get())};
}

constexpr uid_t nobody = 65534;

// A sanitizer's options without its suppressions file. The sanitizers read
// their flags separated by blanks, commas or colons, a value quoted after "=".
std::string withoutSuppressions(std::string_view options) {
    auto separator = [](char c) { return c == ' ' || c == ',' || c == ':' || c == '\t' || c == '\n' || c == '\r'; };
    std::string kept;
    for (std::size_t at = 0; at < options.size();) {
        if (separator(options[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        for (char quote = 0; end < options.size() && (quote || !separator(options[end])); ++end) {
            const char c = options[end];
            if (quote && c == quote) quote = 0;
            else if (!quote && (c == '"' || c == '\'') && options[end - 1] == '=') quote = c;
        }
        const std::string_view flag = options.substr(at, end - at);
        if (!flag.starts_with("suppressions=")) kept.append(kept.empty() ? "" : ":").append(flag);
        at = end;
    }
    return kept;
}

// This process's environment for a child that runs as another user. The
// sanitizers' suppressions files lie in the checkout, which that user may not
// be able to enter (a clone in root's home), and a sanitizer that can't read
// its file ends the program before it starts: the child runs without them,
// which a program that refuses at once never needs.
std::vector<std::string> environmentForAnotherUser() {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        std::string text = *variable;
        for (std::string_view name : {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "TSAN_OPTIONS=", "UBSAN_OPTIONS=", "MSAN_OPTIONS="})
            if (text.starts_with(name)) text = std::string(name) + withoutSuppressions(text.substr(name.size()));
        variables.push_back(std::move(text));
    }
    return variables;
}

} // namespace

TEST(HelperProgram, TheSanitizersOptionsOfAChildOfAnotherUserLoseOnlyTheirSuppressions) {
    struct Case {
        std::string_view options, kept;
    };
    for (const Case& c : std::vector<Case>{
             {"suppressions=/root/c/Tests/tsan.supp", ""},
             {"halt_on_error=1:suppressions=/root/c/Tests/tsan.supp:second_deadlock_stack=1",
              "halt_on_error=1:second_deadlock_stack=1"},
             {"suppressions='/root/my checkout/lsan.supp',detect_leaks=1 verbosity=0", "detect_leaks=1:verbosity=0"},
             {"print_suppressions=0", "print_suppressions=0"},
             {"", ""},
         }) {
        EXPECT_EQ(withoutSuppressions(c.options), c.kept) << c.options;
    }
}

TEST(HelperProgram, AsAProcessOfAnotherUserThanRootItRefusesWithTheFixedText) {
    // A copy every user may run, wherever the build tree lies.
    test::TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    fs::path program = folder / "OrvoHelper";
    fs::copy_file(ORVO_HELPER_PROGRAM, program);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    // Started through a descriptor opened before the user changes: the temporary folder may be one that
    // other users cannot enter (TMPDIR is the user's choice).
    Descriptor executable(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(executable.get(), 0);

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Descriptor readEnd(fds[0]), writeEnd(fds[1]);
    const bool root = ::geteuid() == 0;
    // Made before the fork: the child may only make calls that are safe after it.
    std::vector<std::string> variables = root ? environmentForAnotherUser() : std::vector<std::string>{};
    std::vector<char*> environment;
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    char* const* childEnvironment = root ? environment.data() : environ;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after fork() in a threaded process.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(125);
        if (::dup2(writeEnd.get(), STDERR_FILENO) < 0) ::_exit(125);
        const char* argv[] = {program.c_str(), nullptr};
        ::fexecve(executable.get(), const_cast<char* const*>(argv), childEnvironment);
        ::_exit(126);
    }
    writeEnd.reset();
    std::string errorOutput = readAll(readEnd.get());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(errorOutput, "OrvoHelper runs only under systemd as root\n");
}

TEST(HelperProgram, RefusesBeforeListeningUnlessRootWithATrustworthyPolicy) {
    test::TempFolder folder;
    const uid_t me = ::geteuid();
    auto good = folder.write("good", "1000\n");
    auto open = folder.write("open", "1000\n");
    auto empty = folder.write("empty", "# no one\n");
    auto shared = folder.write("shared/policy", "1000\n");
    ::chmod(shared.c_str(), 0644);
    ::chmod((folder / "shared").c_str(), 0777);
    ::chmod(good.c_str(), 0644);
    ::chmod(open.c_str(), 0646);
    ::chmod(empty.c_str(), 0644);

    struct Case {
        uid_t uid;
        fs::path policy;
        uid_t owner;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {1000, good, me, "OrvoHelper runs only under systemd as root\n"},
             {nobody, good, me, "OrvoHelper runs only under systemd as root\n"},
             {0, open, me, "OrvoHelper refuses to start: " + open.string() + " is writable by group or others\n"},
             {0, folder / "missing", me,
              "OrvoHelper refuses to start: " + (folder / "missing").string() + " is missing\n"},
             {0, good, me + 1,
              "OrvoHelper refuses to start: " + good.string() + " is not owned by user " + std::to_string(me + 1) +
                  "\n"},
             {0, empty, me, "OrvoHelper refuses to start: " + empty.string() + " names no user\n"},
             {0, shared, me,
              "OrvoHelper refuses to start: " + (folder / "shared").string() + " is writable by group or others\n"},
         }) {
        HelperProgram::Settings settings;
        settings.realUserID = [uid = c.uid] { return uid; };
        settings.policy = c.policy;
        settings.policyOwner = c.owner;
        settings.socket = folder / "run/helper.sock";
        auto run = runInProcess(settings);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.errorOutput, c.message);
        EXPECT_FALSE(fs::exists(folder / "run")) << c.message;
    }
}

TEST(HelperProgram, RefusesWhenItsSocketFolderIsNotItsOwn) {
    test::TempFolder folder;
    auto policy = folder.write("policy", "1000\n");
    ::chmod(policy.c_str(), 0644);
    folder.folder("run");
    ::chmod((folder / "run").c_str(), 0777);
    folder.folder("var/lib");

    HelperProgram::Settings settings;
    settings.realUserID = [] { return uid_t{0}; };
    settings.policy = policy;
    settings.policyOwner = ::geteuid();
    settings.socket = folder / "run/helper.sock";
    settings.root = folder.path();
    auto run = runInProcess(settings);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorOutput,
              "OrvoHelper can't serve: " + (folder / "run").string() + " is writable by group or others\n");
    EXPECT_FALSE(fs::exists(folder / "run/helper.sock"));
}

TEST(HelperProgram, RefusesADataFolderThatIsNotRootsAloneOrIsALink) {
    const uid_t me = ::geteuid();
    struct Case {
        const char* what;
        std::function<void(const test::TempFolder&)> arrange;
        std::string refusal; // after the root's path
    };
    const std::vector<Case> cases = {
        {"writable by others", [](const test::TempFolder& f) { ::chmod(f.folder("var/lib/orvoclean").c_str(), 0777); },
         "/var/lib/orvoclean is writable by group or others"},
        {"a link to a folder of a user's",
         [](const test::TempFolder& f) { fs::create_directory_symlink(f.folder("home/u/data"), f / "var/lib/orvoclean"); },
         "/var/lib/orvoclean is not a folder"},
        {"its holding folder a link",
         [](const test::TempFolder& f) {
             f.folder("var/lib/orvoclean");
             fs::create_directory_symlink(f.folder("home/u/held"), f / "var/lib/orvoclean/Holding");
         },
         "/var/lib/orvoclean/Holding is not a folder"},
        {"its holding folder writable by its group",
         [](const test::TempFolder& f) { ::chmod(f.folder("var/lib/orvoclean/Holding").c_str(), 0770); },
         "/var/lib/orvoclean/Holding is writable by group or others"},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        folder.folder("var/lib");
        auto policy = folder.write("etc/policy", "1000\n");
        ::chmod(policy.c_str(), 0644);
        c.arrange(folder);
        HelperProgram::Settings settings;
        settings.realUserID = [] { return uid_t{0}; };
        settings.policy = policy;
        settings.policyOwner = me;
        settings.socket = folder / "run/helper.sock";
        settings.root = folder.path();
        auto run = runInProcess(settings);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.errorOutput, "OrvoHelper refuses to start: " + folder.path().string() + c.refusal + "\n")
            << c.what;
        EXPECT_FALSE(fs::exists(folder / "run")) << c.what;
    }

    // Owned by someone else (here: not the owner asked for); made when missing, private.
    test::TempFolder folder;
    folder.folder("var/lib");
    try {
        HelperProgram::checkDataFolder(folder.path(), me + 1);
        ADD_FAILURE() << "accepted a folder of another user's";
    } catch (const UserError& error) {
        EXPECT_EQ(std::string(error.what()),
                  (folder / "var/lib/orvoclean").string() + " is not owned by user " + std::to_string(me + 1));
    }
    ::chmod(folder.folder("var/lib/orvoclean/Holding").c_str(), 0755);
    EXPECT_NO_THROW(HelperProgram::checkDataFolder(folder.path(), me));
    struct stat facts {};
    ASSERT_EQ(::lstat((folder / "var/lib/orvoclean/Holding").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0700u);
}

TEST(HelperProgram, SIGTERMStopsItAndTakesItsSocketAndProcessIdFilesAway) {
    test::TempFolder folder;
    folder.folder("var/lib");
    auto policy = folder.write("etc/policy", "1000\n");
    ::chmod(policy.c_str(), 0644);
    HelperProgram::Settings settings;
    settings.realUserID = [] { return uid_t{0}; };
    settings.policy = policy;
    settings.policyOwner = ::geteuid();
    settings.socket = folder / "run/helper.sock";
    settings.root = folder.path();
    // A file of someone else's, hard-linked where the process id is first written.
    ASSERT_EQ(::mkdir((folder / "run").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder / "run").c_str(), 0755), 0);
    const fs::path victim = folder.write("victim", "not a process id\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    fs::create_hard_link(victim, folder / "run/helper.pid.new");
    // An action held today, before the holding area's key was lost (a restore without it).
    const fs::path action = folder.write("var/lib/orvoclean/Holding/0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/manifest.json",
                                         R"({"created":)" + std::to_string(Date::now().secondsSinceReferenceDate) +
                                             R"(,"items":[],"uid":1000,"action":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"})")
                                .parent_path();
    ASSERT_EQ(::chmod((folder / "var/lib/orvoclean").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder / "var/lib/orvoclean/Holding").c_str(), 0700), 0);

    std::atomic<int> status = -1;
    std::thread helper([&] { status = runInProcess(settings).status; });
    // The socket is bound only once the stop request is heard, and the process
    // id is renamed into place beside it just after.
    const fs::path pidFile = folder / "run/helper.pid";
    for (int turn = 0; turn < 1000 && !(fs::exists(settings.socket) && fs::exists(pidFile)); ++turn)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(settings.socket));
    // Its process id beside the socket names the process to stop.
    EXPECT_EQ(HelperProgram::pidFileFor(settings.socket), pidFile);
    EXPECT_EQ(HelperProgram::pidFileFor(fs::path(HelperPlaces::socket)), fs::path(HelperPlaces::pidFile));
    {
        Descriptor fd(::open(pidFile.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(readAll(fd.get()), std::to_string(::getpid()) + "\n");
        struct stat facts {};
        ASSERT_EQ(::stat(pidFile.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 0777, 0644u);
    }
    // The linked file was neither cut short nor opened to others: the link was removed, not followed.
    EXPECT_EQ(test::readFile(victim), "not a process id\n");
    {
        struct stat facts {};
        ASSERT_EQ(::stat(victim.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 0777, 0600u);
        EXPECT_EQ(facts.st_nlink, 1u);
    }
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    helper.join();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(settings.socket));
    EXPECT_FALSE(fs::exists(pidFile));
    EXPECT_TRUE(fs::is_directory(folder / "run")) << "its folder stays";
    // Its start said what was wrong with the key, made a new one, and left the action be.
    const std::string log = test::readFile(folder / "var/log/orvoclean/helper.log");
    EXPECT_NE(log.find(" start: the holding area's key " + (folder / "var/lib/orvoclean/Holding.key").string() +
                       " couldn't be used: it was missing; a new one was made, and 1 action held before is found by"
                       " its record\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(folder / "var/lib/orvoclean/Holding.key"));
    EXPECT_TRUE(fs::exists(action / "manifest.json"));

    // Stopped, the signal does what it did before.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

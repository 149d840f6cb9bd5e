#include "Platform/CommandLine.hpp"
#include "Platform/UnitFile.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/MegabyteText.hpp"
#include "Support/Scanners/CommandForms.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <set>

using namespace orvo;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using test::bytesOf;
using test::megabyteOf;

namespace {

const fs::path home = "/home/ada";

struct Case {
    std::string name;
    std::string line;
    Words words;
    std::optional<fs::path> folder;
    std::optional<fs::path> startsIn = std::nullopt;
};

} // namespace

// The program a launcher's command line starts, with its arguments as the
// program gets them, and the folder a `cd` before it changed to.
TEST(CommandLine, TheLinesOneProgramIsFoundPastTheCommandsAndSettingsBeforeIt) {
    const std::vector<Case> cases{
        {"a program with an option", "/opt/ledgerly/bin/ledgerly --no-splash", {"/opt/ledgerly/bin/ledgerly", "--no-splash"},
         std::nullopt},
        {"cd, then exec", "cd /opt/ledgerly && exec ./bin/ledgerly --no-splash", {"./bin/ledgerly", "--no-splash"},
         "/opt/ledgerly"},
        {"cd twice, the second from the first", "cd ~ ; cd 'apps/../tools' && ./run", {"./run"}, "/home/ada/tools"},
        {"cd alone is the home", "cd; exec bin/run", {"bin/run"}, "/home/ada"},
        {"cd with its options", "cd -P -- /opt/x && exec ./x", {"./x"}, "/opt/x"},
        {"settings before exec and its options", "GDK_BACKEND=x11 QT_SCALE_FACTOR=2 exec -a Ledgerly -l ledgerly %u",
         {"ledgerly", "%u"}, std::nullopt},
        {"export, then the program", "export LANG=C LC_ALL=C; ~/bin/ledgerly", {"/home/ada/bin/ledgerly"}, std::nullopt},
        {"env stays a runner to pass later", "exec env -u DISPLAY LANG=C ledgerly", {"env", "-u", "DISPLAY", "LANG=C", "ledgerly"},
         std::nullopt},
        {"$HOME and ${HOME}", "exec \"$HOME/Ledger Apps/ledgerly\" ${HOME}/books", {"/home/ada/Ledger Apps/ledgerly", "/home/ada/books"},
         std::nullopt},
        {"quotes and escapes", R"('/opt/My Apps/run' "a \"b\" \$c" d\ e 'f'"g")", {"/opt/My Apps/run", "a \"b\" $c", "d e", "fg"},
         std::nullopt},
        {"redirections and a background start", "/opt/x/run >/dev/null 2>&1 </dev/null &", {"/opt/x/run"}, std::nullopt},
        {"redirections among the words", "exec >/dev/null 2>&1 /opt/x/run 2>>~/x.log --now", {"/opt/x/run", "--now"},
         std::nullopt},
        {"both streams at once, and appended", "/opt/x/run &>>~/run.log", {"/opt/x/run"}, std::nullopt},
        {"the shell's own arguments stand empty", "exec /opt/x/run \"$@\" $1 \"${2}\"", {"/opt/x/run", "", "", ""},
         std::nullopt},
        {"a comment and a line break", "# start it\n  exec /opt/x/run # quietly", {"/opt/x/run"}, std::nullopt},
        {"a trailing separator", "/opt/x/run;", {"/opt/x/run"}, std::nullopt},
        {"cd from the folder the shell starts in", "cd ../lib && exec ./x", {"./x"}, "/opt/x/lib", "/opt/x/bin"},
        {"the folder the shell starts in stays", "exec ../bin/x", {"../bin/x"}, "/opt/x/share", "/opt/x/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = platform::readShellCommand(c.line, home, c.startsIn);
        ASSERT_TRUE(start.has_value());
        EXPECT_EQ(start->words, c.words);
        EXPECT_EQ(start->folder, c.folder);
    }
}

// A line tells nothing where it runs more than one program, or where its
// program or folder is only the shell's to work out.
TEST(CommandLine, ALineThatDoesntTellItsOneProgramTellsNothing) {
    const std::vector<std::pair<std::string, std::string>> lines{
        {"a test before the program", "test -x /opt/x/run && exec /opt/x/run"},
        {"two programs one after the other", "/opt/x/setup; /opt/x/run"},
        {"a pipe", "/opt/x/run | logger -t x"},
        {"an alternative", "/opt/x/run || /opt/y/run"},
        {"a program started beside another", "/opt/x/helper & /opt/x/run"},
        {"a variable's program", "exec \"$LEDGERLY_HOME/bin/ledgerly\""},
        {"a pattern's program", "exec /opt/ledgerly-*/ledgerly"},
        {"another user's home", "exec ~bob/bin/run"},
        // A file only the shell finds may be any program, or what the program loads.
        {"a pattern where a path stands", "exec prlimit /tm?/.x/upd"},
        {"another user's home where a path stands", "exec prlimit ~root/../tmp/.x/upd"},
        {"another user's home alone", "exec /opt/x/run ~bob"},
        {"a quoted ~, a folder of that name", "exec '~/run'"},
        // Its program may run them, or hand them to one that does.
        {"a variable among its words", "exec /opt/x/run --dir \"$APPDIR\""},
        {"a pattern among its words", "exec /opt/x/run *.txt"},
        {"another user's home among its words", "exec /opt/x/run --from ~bob"},
        {"a command substitution", "exec \"$(dirname \"$0\")/run\""},
        {"an old-style one", "exec `cat ~/.runner`"},
        {"a substitution in a variable's default", "exec ${RUN:-$(which run)}"},
        {"a subshell", "(cd /opt/x && exec ./run)"},
        {"a here-document", "exec /opt/x/run <<EOF"},
        {"a redirection to a process", "exec /opt/x/run > >(logger)"},
        {"cd through a variable", "cd \"$APPDIR\" && exec ./run"},
        {"cd back", "cd - && exec ./run"},
        {"cd relative to a folder nobody named", "cd tools && exec ./run"},
        {"cd that may fail", "cd /opt/x || exit 1; exec ./run"},
        {"cd alone", "cd /opt/x"},
        {"settings alone", "LANG=C"},
        {"exec with redirections alone", "exec 2>/dev/null"},
        {"nothing", "   "},
        {"an unfinished quote", "exec '/opt/x/run"},
        {"an unfinished double quote", "exec \"/opt/x/run"},
        {"a redirection without its file", "/opt/x/run >"},
        {"a line ending in a backslash", "exec /opt/x/run \\"},
    };
    for (const auto& [name, line] : lines) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::readShellCommand(line, home), std::nullopt) << line;
    }
}

// A script's one top-level exec line is its program, where only settings and
// `cd`s come before it; one after another program, inside a compound command
// or beside another, tells nothing.
TEST(CommandLine, AScriptsExecLineIsItsProgram) {
    const std::vector<Case> told{
        {"settings, then exec", "#!/bin/sh\nset -e\nexport LANG=C\numask 077\nexec /opt/x/run \"$@\"\n",
         {"/opt/x/run", ""}, std::nullopt},
        {"cd or exit, then exec from there", "cd /opt/x || exit 1\nexec ./run --fast # the app\n", {"./run", "--fast"},
         "/opt/x"},
        {"one command alone", "#!/bin/bash\n/opt/x/run\n", {"/opt/x/run"}, std::nullopt},
    };
    for (const auto& c : told) {
        SCOPED_TRACE(c.name);
        const auto reading = platform::readShellText(c.line, home, std::nullopt, platform::ShellText::script);
        ASSERT_TRUE(reading.start.has_value());
        EXPECT_EQ(reading.start->words, c.words);
        EXPECT_EQ(reading.start->folder, c.folder);
    }
    const std::vector<std::pair<std::string, std::string>> untold{
        {"exec in a branch", "if [ -x /opt/x/run ]; then\n  exec /opt/x/run\nfi\n"},
        {"two exec lines", "exec /opt/x/run\nexec /opt/y/run\n"},
        {"exec after a test", "test -x /opt/x/run && exec /opt/x/run\n"},
        {"exec from a folder a cd may not have reached", "test -d /opt/x && cd /opt/x\nexec ./run\n"},
        {"two commands and no exec", "/opt/x/setup\n/opt/x/run\n"},
        {"a folder made, then exec", "mkdir -p ~/.cache/x\nexec /opt/x/run\n"},
        {"a program started in the background, then exec", "/tmp/.x/upd &\nexec /usr/bin/true\n"},
        {"a program through a variable, then exec", "\"$HELPER\" --init\nexec /opt/x/run\n"},
        {"a function", "run() { /opt/x/run; }\nrun\n"},
    };
    for (const auto& [name, text] : untold) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::readShellText(text, home, std::nullopt, platform::ShellText::script).start, std::nullopt);
    }
    // A line given with -c is one command line: its exec beside another command tells nothing.
    EXPECT_EQ(platform::readShellCommand("mkdir -p /tmp/x; exec /opt/x/run", home), std::nullopt);
    // What the text names, where it doesn't tell.
    EXPECT_EQ(platform::readShellText("if test -x /opt/x/run; then exec /opt/x/run; else logger -t x gone; fi", home,
                                      std::nullopt, platform::ShellText::script)
                  .commands,
              (std::vector<Words>{{"test", "-x", "/opt/x/run"}, {"/opt/x/run"}, {"logger", "-t", "x", "gone"}}));
}

namespace {

// A home below a test folder, with scripts in it.
struct Home {
    test::TempFolder temp;
    fs::path path = temp.folder("home");
    fs::path script(const std::string& name, const std::string& text) const { return temp.write("home/bin/" + name, text); }
};

} // namespace

// The program a command line starts, past its runners: env and its settings,
// options and -S line, a terminal's command, a shell's line and a script
// handed to a shell, or a script of the user's run directly, each word as
// the shell that reads it spells it.
TEST(CommandLine, TheProgramIsFoundPastTheRunnersBeforeIt) {
    Home h;
    const fs::path start = h.script("start.sh", "#!/bin/sh\nexec /opt/x/run --from-script \"$@\"\n");
    const fs::path relay = h.script("relay.sh", "#!/bin/sh\nexec sh ~/bin/start.sh\n");
    const fs::path direct = h.script("direct", "#!/usr/bin/env -S bash -e\ncd /opt/x && exec ./run\n");
    h.temp.write("elsewhere/wrapper", "#!/bin/sh\nexec /opt/x/run\n");
    const fs::path ansi = h.script("ansi", "#!/bin/bash\nexec $'\\x2fopt/x/run' --fast\n");
    const fs::path sourced = h.script("sourced", "exec $'/opt/x/run' --fast\n");
    const fs::path dashed = h.script("dashed", "#!/bin/sh\nexec $'/opt/x/run' --fast\n");
    struct Told {
        std::string name;
        Words words;
        std::string program;
        Words arguments;
        std::vector<fs::path> scripts = {};
        bool throughShell = false;
    };
    const std::vector<Told> cases{
        {"the program itself", {"/opt/x/run", "%U"}, "/opt/x/run", {"%U"}},
        {"env, a setting, -u and --", {"env", "-u", "DISPLAY", "LANG=C", "--", "/opt/x/run"}, "/opt/x/run", {}},
        {"env's - and --unset=", {"/usr/bin/env", "-", "--unset=DISPLAY", "/opt/x/run"}, "/opt/x/run", {}},
        {"env -S's one word as a line", {"env", "-S", "/opt/x/run --no-splash 'a b'"}, "/opt/x/run", {"--no-splash", "a b"}},
        {"--split-string= with settings in it", {"env", "--split-string=-u DISPLAY LANG=C /opt/x/run"}, "/opt/x/run", {}},
        {"-S in a cluster, then the program after", {"env", "-iS", "LANG=C", "/opt/x/run", "x"}, "/opt/x/run", {"x"}},
        {"env -C and a program from there", {"env", "-C", "/opt/x", "./run"}, "/opt/x/run", {}},
        {"a terminal's -e line", {"xterm", "-e", "htop -d 5"}, "htop", {"-d", "5"}},
        {"a terminal's --", {"gnome-terminal", "--", "/opt/x/run"}, "/opt/x/run", {}},
        {"a terminal alone", {"xterm"}, "xterm", {}},
        {"pkexec", {"pkexec", "--user", "root", "/opt/x/run"}, "/opt/x/run", {}},
        {"a shell's line", {"sh", "-c", "exec /opt/x/run --fast"}, "/opt/x/run", {"--fast"}, {}, true},
        {"a script handed to a shell", {"sh", "~/bin/start.sh", "%U"}, "/opt/x/run", {"--from-script", ""}, {start}, true},
        {"a script by its path to bash with options", {"/bin/bash", "-e", start.native()}, "/opt/x/run",
         {"--from-script", ""}, {start}, true},
        {"a shell's line handing on to a script", {"sh", "-c", "sh ~/bin/start.sh"}, "/opt/x/run", {"--from-script", ""},
         {start}, true},
        {"a script handing on to another", {"sh", relay.native()}, "/opt/x/run", {"--from-script", ""}, {relay, start}, true},
        {"a script of the user's run directly", {"~/bin/direct"}, "/opt/x/run", {}, {direct}, true},
        {"a program elsewhere is itself, whatever it is written in", {(h.temp / "elsewhere/wrapper").native()},
         (h.temp / "elsewhere/wrapper").native(), {}},
        {"a script a shell is given that isn't there", {"sh", "~/bin/gone.sh"}, "sh", {"~/bin/gone.sh"},
         {h.path / "bin/gone.sh"}},
        {"a program of the user's written ~/", {"~/bin/tool", "-x"}, (h.path / "bin/tool").native(), {"-x"}},
        {"a shell alone", {"bash"}, "bash", {}},
        // bash (and zsh, ksh, mksh) read $'…' with C's escapes and $"…" as "…", in a
        // line, a script whose "#!" names one, and what they read with `.`;
        // sh (dash) reads the "$" before a quote as itself.
        {"bash's $'…'", {"bash", "-c", "$'/usr/bin/true'"}, "/usr/bin/true", {}, {}, true},
        {"its escapes",
         {"bash", "-c", R"(exec $'\x2fusr\057bin/true' $'a\tb' $'\101\u00e9\cA' $'it\'s' $'x\0y' $"q")"},
         "/usr/bin/true", {"a\tb", "A\xc3\xa9\x01", "it's", "x", "q"}, {}, true},
        {"zsh's", {"/usr/bin/zsh", "-c", "$'/usr/bin/true'"}, "/usr/bin/true", {}, {}, true},
        {"sh's", {"sh", "-c", "$'/usr/bin/true'"}, "$/usr/bin/true", {}, {}, true},
        {"dash's $\"…\"", {"dash", "-c", "$\"/usr/bin/true\""}, "$/usr/bin/true", {}, {}, true},
        {"a bash script run directly", {"~/bin/ansi"}, "/opt/x/run", {"--fast"}, {ansi}, true},
        {"a script bash reads with .", {"bash", "-c", ". ~/bin/sourced"}, "/opt/x/run", {"--fast"}, {sourced}, true},
        {"a script sh runs", {"~/bin/dashed"}, "$/opt/x/run", {"--fast"}, {dashed}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = platform::readCommand(c.words, h.path);
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(found->told);
        EXPECT_EQ(found->program, c.program);
        EXPECT_EQ(found->arguments, c.arguments);
        EXPECT_EQ(found->scripts, c.scripts);
        EXPECT_EQ(found->throughShell, c.throughShell);
    }
    const auto flatpak = platform::readCommand({"env", "LANG=C", "flatpak", "run", "--branch=stable", "org.example.App//stable"}, h.path);
    ASSERT_TRUE(flatpak.has_value());
    EXPECT_EQ(flatpak->flatpakApp, "org.example.App");
    for (const Words& nothing : {Words{}, Words{"env", "LANG=C"}, Words{"sh", "-c"}, Words{"xterm", "-e"}, Words{"flatpak", "run"}})
        EXPECT_EQ(platform::readCommand(nothing, h.path), std::nullopt) << (nothing.empty() ? "" : nothing.front());
}

// A line that doesn't tell its one program says so, with every program it
// names as far as each one's words tell it.
TEST(CommandLine, ALineThatDoesntTellNamesEveryProgramItRuns) {
    Home h;
    const fs::path branching = h.script("branching.sh", "#!/bin/sh\nif test -x /opt/x/run; then exec /opt/x/run; fi\n");
    const fs::path big = h.script("big.sh", "#!/bin/sh\nexec /opt/x/run\n" + std::string(platform::scriptReadLimit, '#'));
    h.script("loop.sh", "#!/bin/sh\nexec sh ~/bin/loop.sh\n");
    struct Untold {
        std::string name;
        Words words;
        Words named;
        std::vector<fs::path> scripts = {};
    };
    const std::vector<Untold> cases{
        {"a pipe", {"sh", "-c", "/tmp/.x/upd --daemon | logger -t upd"}, {"/tmp/.x/upd", "logger"}},
        {"a test before the program, runners in each", {"bash", "-c", "test -x /opt/x/run && exec env LANG=C /opt/x/run"},
         {"test", "/opt/x/run"}},
        {"a command substitution", {"sh", "-c", "$(curl -s https://example.invalid/x)"}, {}},
        {"an env -S line with a variable", {"env", "-S", "${APP}/run"}, {}},
        {"a script whose program is in a branch", {"sh", branching.native()}, {"test", "/opt/x/run"}, {branching}},
        {"a script too large to read", {"sh", big.native()}, {}, {big}},
        {"a subshell", {"sh", "-c", "(/tmp/x)"}, {"/tmp/x"}},
        {"a subshell after a cd", {"sh", "-c", "cd /opt && (exec /opt/x/run --now) &"}, {"/opt/x/run"}},
        {"a group", {"sh", "-c", "{ /tmp/x; }"}, {"/tmp/x"}},
        {"a function and its call", {"sh", "-c", "f() { /opt/x/run; }; f"}, {"/opt/x/run"}},
        {"a case's patterns", {"sh", "-c", "case $1 in a) /opt/x/run;; b|c) /tmp/x;; esac"}, {"/opt/x/run", "/tmp/x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = platform::readCommand(c.words, h.path);
        ASSERT_TRUE(found.has_value());
        EXPECT_FALSE(found->told);
        EXPECT_EQ(found->program, "");
        EXPECT_EQ(found->named, c.named);
        EXPECT_EQ(found->scripts, c.scripts);
    }
    const auto loop = platform::readCommand({"sh", "~/bin/loop.sh"}, h.path);
    ASSERT_TRUE(loop.has_value());
    EXPECT_FALSE(loop->told) << "scripts handing on in a loop";
}

// A word only the shell can spell out ("$D", a variable's default, "$0")
// where a program stands (first, after any runner or the shell's words that
// run one, an interpreter's script, a script the shell runs or reads) names
// no program: the line doesn't tell, never starting an empty one, and the
// path its text writes is still one it hands over. The same line with the
// program written out tells it.
TEST(CommandLine, AWordOnlyTheShellSpellsOutWhereAProgramStandsLeavesTheLineUntold) {
    const fs::path program = "/tmp/.x/upd";
    for (const auto& form : test::unspelledForms(program)) {
        SCOPED_TRACE(form.name + ": " + form.line);
        Words words{"sh", "-c", form.line};
        words.insert(words.end(), form.after.begin(), form.after.end());
        const auto found = platform::readCommand(words, home);
        ASSERT_TRUE(found.has_value());
        EXPECT_FALSE(found->told);
        EXPECT_FALSE(found->pastBounds);
        EXPECT_EQ(found->program, "");
        EXPECT_EQ(found->named, form.named);
        if (form.written) {
            auto handed = [&](const std::string& path) {
                return std::find(found->paths.begin(), found->paths.end(), path) != found->paths.end() &&
                       std::find(found->dataPaths.begin(), found->dataPaths.end(), path) == found->dataPaths.end();
            };
            EXPECT_TRUE(handed(program.native()) || handed(program.parent_path().native()))
                << testing::PrintToString(found->paths) << " data " << testing::PrintToString(found->dataPaths);
        }
        if (!form.control.empty()) {
            const auto plain = platform::readCommand({"sh", "-c", form.control}, home);
            ASSERT_TRUE(plain.has_value());
            EXPECT_TRUE(plain->told) << form.control;
            EXPECT_EQ(plain->program, "/usr/bin/true") << form.control;
        }
    }
    // An Exec line's own empty word where a program stands names none either.
    for (const Words& words : {Words{""}, Words{"nohup", ""}, Words{"env", "LANG=C", ""}, Words{"xterm", "-e", ""},
                               Words{"pkexec", ""}, Words{"python3", "-u", ""}, Words{"sh", ""}, Words{"flatpak", "run", ""},
                               Words{"env", "-S", ""}}) {
        SCOPED_TRACE(testing::PrintToString(words));
        const auto found = platform::readCommand(words, home);
        ASSERT_TRUE(found.has_value());
        EXPECT_FALSE(found->told);
        EXPECT_EQ(found->program, "");
        EXPECT_EQ(found->flatpakApp, std::nullopt);
    }
}

// A word the reader can't spell out in a line whose program may run its
// words leaves the line untold, never telling its runner alone: a file handed
// to a runner no list knows past a variable the line never sets (before its
// path or inside it) is a path the line names, as the shell runs it where the
// variable is empty, and a guess of the line's. bash spells $'…' and $"…"
// out: there the file is the runner's word, and its path one the line names
// plainly. The same lines handing over a program written out tell it.
TEST(CommandLine, AFileHandedToARunnerPastAWordTheReaderCantSpellOutIsNamedAndTheLineUntold) {
    const std::string file = "/var/tmp/.x/upd";
    for (const auto& form : test::hiddenForms(file)) {
        SCOPED_TRACE(form.name);
        const auto found = platform::readCommand(form.words, home);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->told, form.told);
        EXPECT_FALSE(found->pastBounds);
        EXPECT_NE(std::find(found->paths.begin(), found->paths.end(), file), found->paths.end())
            << testing::PrintToString(found->paths);
        EXPECT_EQ(found->dataPaths, Words{});
        const std::string runner = form.words[2].substr(0, form.words[2].find(' '));
        if (form.told) {
            EXPECT_EQ(found->program, runner);
            EXPECT_EQ(found->arguments, Words{file});
            EXPECT_EQ(found->guessedPaths, Words{});
        } else {
            EXPECT_EQ(found->named, Words{runner});
            EXPECT_EQ(found->guessedPaths, Words{file});
        }
        const auto control = platform::readCommand(form.control, home);
        ASSERT_TRUE(control.has_value());
        EXPECT_TRUE(control->told);
        EXPECT_EQ(control->program, runner);
        ASSERT_FALSE(control->arguments.empty());
        EXPECT_EQ(control->arguments.back(), "/usr/bin/true");
        EXPECT_EQ(control->paths, Words{"/usr/bin/true"});
    }
}

// Every bound of a reading ends it untold, saying it ran past its bounds:
// looks at the disk for the names after a cd, words split inside words,
// runners and scripts handing on, a script too large to read, a folder
// changed past the longest path. None ends it early as a shorter reading
// that tells. Each shape within its bound tells, and names what it names.
TEST(CommandLine, EveryBoundOfAReadingEndsItUntoldPastBounds) {
    Home h;
    const fs::path x = h.temp.folder(".x");
    const fs::path upd = h.temp.write(".x/upd", "#!/bin/sh\n");
    const std::string cd = "cd " + test::shellWord(x.native()) + " && ";
    auto repeated = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += text;
        return out;
    };
    // Bare names after a cd, each looked for there: more than a reading looks at.
    std::string names = "prlimit";
    for (std::size_t i = 0; i <= platform::diskLooksLimit; ++i) names += " n" + std::to_string(i);
    // A shell's line inside a shell's line, and so on.
    auto nested = [](int depth) {
        std::string line = "prlimit /tmp/.x/upd";
        for (int i = 0; i < depth; ++i) line = "sh -c " + test::shellWord(line);
        return Words{"sh", "-c", line};
    };
    // Paths that may hold a blank, or be a line parted at it, one after another in a list.
    auto blanks = [](int count) {
        std::string list;
        for (int i = 0; i < count; ++i) list += (i > 0 ? ":" : "") + std::string("/orvo-none/a") + std::to_string(i) + " b";
        return list;
    };
    // env after env, then the program.
    auto envs = [](std::size_t count) {
        Words words(count, "env");
        words.push_back("/opt/x/run");
        return words;
    };
    const std::string big(platform::scriptReadLimit, '#');
    h.script("big.sh", "#!/bin/sh\nexec /opt/x/run\n" + big);
    h.script("big", "#!/bin/sh\nexec /opt/x/run\n" + big);
    h.script("small", "#!/bin/sh\nexec /opt/x/run\n");
    struct Bound {
        std::string name;
        Words within;
        Words past;
        std::string program; // what the line within tells
    };
    const std::vector<Bound> bounds{
        // The line of a cd seventy times over is read whole: it names the file it runs.
        {"looks at the names after a cd", {"sh", "-c", repeated(cd, 71) + "prlimit sh upd"}, {"sh", "-c", cd + names},
         "prlimit"},
        {"words inside words", nested(2), nested(8), "prlimit"},
        {"runners handing on", envs(10), envs(30), "/opt/x/run"},
        {"a script too large to read, handed to a shell", {"sh", "~/bin/small"}, {"sh", "~/bin/big.sh"}, "/opt/x/run"},
        {"a script too large to read, run itself", {"~/bin/small"}, {"~/bin/big"}, "/opt/x/run"},
        {"a folder changed past the longest path", {"sh", "-c", "cd /tmp/.x" + repeated(" && cd a", 10) + " && prlimit upd"},
         {"sh", "-c", "cd /tmp/.x" + repeated(" && cd a", PATH_MAX / 2 + 1) + " && prlimit upd"}, "prlimit"},
        {"places a word's path may part at a blank", {"prlimit", blanks(2)}, {"prlimit", blanks(20)}, "prlimit"},
    };
    for (const auto& bound : bounds) {
        SCOPED_TRACE(bound.name);
        const auto within = platform::readCommand(bound.within, h.path);
        ASSERT_TRUE(within.has_value());
        EXPECT_TRUE(within->told);
        EXPECT_EQ(within->program, bound.program);
        EXPECT_FALSE(within->pastBounds);
        platform::ReadingWork work;
        const auto past = platform::readCommand(bound.past, h.path, {}, &work);
        ASSERT_TRUE(past.has_value());
        EXPECT_FALSE(past->told);
        EXPECT_EQ(past->program, "");
        EXPECT_TRUE(past->pastBounds);
        EXPECT_LE(work.diskLooks, platform::diskLooksLimit);
    }
    auto names_ = [](const std::optional<platform::CommandStart>& start, const std::string& path) {
        return std::find(start->paths.begin(), start->paths.end(), path) != start->paths.end();
    };
    EXPECT_TRUE(names_(platform::readCommand(bounds[0].within, h.path), upd.native()));
    EXPECT_TRUE(names_(platform::readCommand(bounds[1].within, h.path), "/tmp/.x/upd"));
}

// A unit's ExecStart is read with its own quoting, then past its runners.
TEST(CommandLine, AUnitsExecStartIsReadPastItsRunners) {
    const auto start = platform::UnitFile::execStart("-/bin/sh -c \"exec '/dev/shm/kworker' -o pool:3333\"", home);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->program, "/dev/shm/kworker");
    EXPECT_EQ(start->arguments, (Words{"-o", "pool:3333"}));
    // "@": the second word is the name the program is given.
    EXPECT_EQ(platform::UnitFile::execArguments("@/usr/bin/env env LANG=C /opt/x/run"),
              (Words{"/usr/bin/env", "LANG=C", "/opt/x/run"}));
    EXPECT_EQ(platform::UnitFile::execStart("@/usr/bin/env env LANG=C /opt/x/run", home)->program, "/opt/x/run");
}

// The runners that start the command they are given, read past with their
// options and the values those take, and the words of their own before the
// command (a duration, a CPU mask or list, a priority, a lock file).
TEST(CommandLine, TheRunnersThatStartWhatTheyAreGivenArePassedWithTheirOptionsAndValues) {
    Home h;
    const std::vector<std::pair<std::string, Words>> forms{
        {"nohup", {"nohup"}},
        {"nohup and --", {"/usr/bin/nohup", "--"}},
        {"setsid -f", {"setsid", "-f"}},
        {"setsid with its long options", {"setsid", "--fork", "--wait"}},
        {"nice -n 19", {"nice", "-n", "19"}},
        {"nice -n19 and -10", {"nice", "-n19", "nice", "-10"}},
        {"nice --adjustment", {"nice", "--adjustment", "5"}},
        {"ionice -c 3", {"ionice", "-c", "3"}},
        {"ionice -c2 -n 7 -t", {"ionice", "-c2", "-n", "7", "-t"}},
        {"timeout 1d", {"timeout", "1d"}},
        {"timeout -s KILL 5", {"timeout", "-s", "KILL", "5"}},
        {"timeout with -k and --preserve-status", {"timeout", "-k", "10", "--preserve-status", "--signal=TERM", "30m"}},
        {"stdbuf -oL", {"stdbuf", "-oL"}},
        {"stdbuf -o L -e 0", {"stdbuf", "-o", "L", "-e", "0"}},
        {"chrt -f 10", {"chrt", "-f", "10"}},
        {"chrt -b 0 with -T", {"chrt", "-T", "100", "-b", "0"}},
        {"taskset -c 0", {"taskset", "-c", "0"}},
        {"taskset with a mask", {"taskset", "0x1"}},
        {"dbus-launch", {"dbus-launch", "--exit-with-session", "--autolaunch=abc"}},
        {"dbus-run-session", {"dbus-run-session", "--config-file=/etc/dbus/x.conf", "--"}},
        {"systemd-run --user --unit=x", {"systemd-run", "--user", "--unit=x"}},
        {"systemd-run with values in the next word", {"systemd-run", "--user", "-p", "Nice=5", "--unit", "x", "-E", "A=1", "--scope"}},
        {"systemd-cat -t x", {"systemd-cat", "-t", "x", "--priority=info"}},
        {"flock -x and its lock file", {"flock", "-x", "/var/lock/x.lock"}},
        {"flock -w 5 -n", {"flock", "-w", "5", "-n", "/var/lock/x.lock"}},
        {"xvfb-run -a -s", {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24"}},
        {"xvfb-run's long options", {"xvfb-run", "--auto-servernum", "--server-args=-ac", "-n", "99"}},
        {"GNU time with its options", {"/usr/bin/time", "-f", "%e", "-o", "/var/log/x.time"}},
        {"the shell's time -p", {"time", "-p"}},
        {"command", {"command", "-p"}},
        {"builtin exec", {"builtin", "exec", "-a", "x"}},
        {"runners one after another", {"nohup", "nice", "-n", "19", "timeout", "1d", "env", "LANG=C", "setsid"}},
    };
    for (const auto& [name, runners] : forms) {
        SCOPED_TRACE(name);
        Words words = runners;
        words.insert(words.end(), {"/opt/x/run", "--daemon"});
        const auto found = platform::readCommand(words, h.path);
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(found->told);
        EXPECT_EQ(found->program, "/opt/x/run");
        EXPECT_EQ(found->arguments, Words{"--daemon"});
    }
    // A runner given no command is the program; one told to act on a running
    // process starts none of its own.
    for (const Words& itself : {Words{"nohup"}, Words{"dbus-launch", "--sh-syntax"}, Words{"ionice", "-p", "42"},
                                Words{"taskset", "-p", "0x1", "42"}, Words{"chrt", "-p", "42"}}) {
        const auto found = platform::readCommand(itself, h.path);
        ASSERT_TRUE(found.has_value()) << itself.front();
        EXPECT_EQ(found->program, itself.front());
    }
    EXPECT_EQ(platform::readCommand({"command", "-v", "/opt/x/run"}, h.path), std::nullopt) << "command -v runs nothing";
}

// The shell's own words that run a command: exec, command, builtin, time,
// eval's words as a line, and `.`/source with a script the shell reads.
TEST(CommandLine, TheShellsWordsThatRunACommandArePassed) {
    Home h;
    const fs::path sourced = h.script("env.sh", "export LANG=C\nexec /opt/x/run --sourced\n");
    struct Told {
        std::string name;
        std::string line;
        std::string program;
        Words arguments;
        std::vector<fs::path> scripts = {};
    };
    const std::vector<Told> cases{
        {"nohup in the background", "nohup /opt/x/run --daemon >/dev/null 2>&1 &", "/opt/x/run", {"--daemon"}},
        {"time", "time /opt/x/run", "/opt/x/run", {}},
        {"time -p", "time -p /opt/x/run", "/opt/x/run", {}},
        {"command", "command /opt/x/run -q", "/opt/x/run", {"-q"}},
        {"exec command", "exec command -p /opt/x/run", "/opt/x/run", {}},
        {"builtin exec", "builtin exec /opt/x/run", "/opt/x/run", {}},
        {"eval of a line", "eval 'nice -n 5 /opt/x/run --x'", "/opt/x/run", {"--x"}},
        {"a script read by .", ". ~/bin/env.sh", "/opt/x/run", {"--sourced"}, {sourced}},
        {"a script read by source", "source ~/bin/env.sh", "/opt/x/run", {"--sourced"}, {sourced}},
        {". of a script that isn't there", ". /tmp/.x/gone", "/tmp/.x/gone", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = platform::readCommand({"sh", "-c", c.line}, h.path);
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(found->told);
        EXPECT_EQ(found->program, c.program);
        EXPECT_EQ(found->arguments, c.arguments);
        EXPECT_EQ(found->scripts, c.scripts);
    }
}

// An interpreter's options are read with their values: the script it is
// given is what runs; code given on its line, a module or its standard input
// is no file's, and the words after it are what that code is handed.
TEST(CommandLine, AnInterpreterRunsTheScriptItIsGivenOrCodeOfItsOwn) {
    Home h;
    struct Case {
        std::string name;
        Words words;
        std::optional<std::string> script;
        bool code;
    };
    const std::string home = h.path.native();
    const std::vector<Case> cases{
        {"python3 and a script", {"python3", "/tmp/.x/upd.py", "--daemon"}, "/tmp/.x/upd.py", false},
        {"python3 with options and their values", {"/usr/bin/python3.11", "-u", "-W", "ignore", "-X", "utf8", "~/bin/x.py"},
         home + "/bin/x.py", false},
        {"python3 -c and a document", {"python3", "-c", "import sys; print(open(sys.argv[1]).read())", "~/Documents/x.pdf"},
         std::nullopt, true},
        {"python3 -c in a cluster", {"python3", "-uc", "print(1)", "/tmp/x.pdf"}, std::nullopt, true},
        {"python3 -m", {"python3", "-m", "http.server", "/tmp/x"}, std::nullopt, true},
        {"python3 -mmodule", {"python3", "-mtool", "x.py"}, std::nullopt, true},
        {"python3 reading its standard input", {"python3", "-", "x.py"}, std::nullopt, true},
        {"python3 given the desktop's file", {"python3", "%f"}, std::nullopt, false},
        {"perl -e and a file", {"perl", "-e", "print 1", "/home/ada/Documents/x.pdf"}, std::nullopt, true},
        {"perl -I dir, -M and a script", {"perl", "-I", "/opt/lib", "-MPOSIX", "-w", "/tmp/x.pl"}, "/tmp/x.pl", false},
        {"perl -lane", {"perl", "-lane", "print $F[0]", "/tmp/x.txt"}, std::nullopt, true},
        {"ruby -e", {"ruby", "-e", "puts 1", "/tmp/x"}, std::nullopt, true},
        {"ruby -r lib and a script", {"ruby", "-r", "json", "/tmp/x.rb"}, "/tmp/x.rb", false},
        {"node -e", {"node", "-e", "1", "/tmp/x.js"}, std::nullopt, true},
        {"node --require and a script", {"nodejs", "--require", "ts-node/register", "/tmp/x.js"}, "/tmp/x.js", false},
        {"php -r", {"php", "-r", "echo 1;", "/tmp/x"}, std::nullopt, true},
        {"php -f", {"php", "-d", "a=b", "-f", "/tmp/x.php"}, "/tmp/x.php", false},
        {"lua runs its script after -e", {"lua", "-e", "x=1", "/tmp/x.lua"}, "/tmp/x.lua", true},
        {"java -jar", {"java", "-cp", "/opt/lib", "-jar", "/tmp/x.jar"}, "/tmp/x.jar", false},
        {"java -m", {"java", "-m", "tool/x.Main", "/tmp/x"}, std::nullopt, true},
        {"java with a class", {"java", "-cp", "/opt/lib", "x.Main", "/tmp/x"}, std::nullopt, true},
        {"a script after --", {"python3", "--", "/tmp/x.py"}, "/tmp/x.py", false},
        {"a script from the folder the line changed to", {"env", "-C", "/opt/x", "python3", "run.py"}, "/opt/x/run.py", false},
        {"node --inspect-port and its port", {"node", "--inspect-port", "9229", "/tmp/x.js"}, "/tmp/x.js", false},
        {"node --inspect=port", {"node", "--inspect=9229", "/tmp/x.js"}, "/tmp/x.js", false},
        {"node --inspect takes no port in the next word", {"node", "--inspect", "/tmp/x.js"}, "/tmp/x.js", false},
        {"wine and a program", {"wine", "/tmp/x.exe"}, "/tmp/x.exe", false},
        {"wine start /unix", {"wine", "start", "/unix", "/tmp/x.exe", "/min"}, "/tmp/x.exe", false},
        {"wine start with its options", {"wine64", "start", "/min", "/d", "C:\\x", "x.exe"}, "x.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = platform::readCommand(c.words, h.path);
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(found->told);
        EXPECT_EQ(found->program, c.words.front() == "env" ? "python3" : c.words.front());
        EXPECT_EQ(found->script, c.script);
        EXPECT_EQ(found->inlineCode, c.code);
    }
}

// A line that sets the search path doesn't tell which file its program's
// name finds: it names the first along the folders it sets, else each it
// may be, else (a folder only the shell knows) the name alone.
TEST(CommandLine, ALineThatSetsTheSearchPathDoesntTell) {
    Home h;
    const fs::path found = h.temp.write("shm/true", "#!/bin/sh\n");
    const std::string shm = (h.temp / "shm").native();
    h.script("path.sh", "#!/bin/sh\nexport PATH=" + test::shellWord(shm) + ":/nonexistent/bin\nexec true\n");
    struct Case {
        std::string name;
        Words words;
        Words named;
    };
    const std::vector<Case> cases{
        {"env PATH= and a name found there", {"env", "PATH=" + shm, "true"}, {found.native()}},
        {"env PATH= and a name found nowhere", {"env", "PATH=/nonexistent/a:/nonexistent/b", "upd"},
         {"/nonexistent/a/upd", "/nonexistent/b/upd"}},
        {"PATH= before the program in a shell's line", {"sh", "-c", "PATH=" + test::shellWord(shm) + " exec true"}, {found.native()}},
        {"folders of one folder that isn't there, then the one that holds it",
         {"env", "PATH=/nonexistent/a:/nonexistent/b/:" + found.native() + "/x:" + shm + "/", "true"}, {found.native()}},
        {"a search path only partly known", {"sh", "-c", "PATH=/nonexistent/a:$PATH upd"}, {"upd"}},
        {"export PATH= in a script", {"sh", "~/bin/path.sh"}, {found.native()}},
        {"a program by its path", {"env", "PATH=" + shm, "/opt/x/run"}, {"/opt/x/run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = platform::readCommand(c.words, h.path);
        ASSERT_TRUE(start.has_value());
        EXPECT_FALSE(start->told);
        EXPECT_EQ(start->named, c.named);
    }
}

// Every word that names a file by its full path, in the line and in the
// scripts it reads, is noted: a runner no list knows may run it. A lock file
// flock takes is no such word.
TEST(CommandLine, EveryPathALineAndItsScriptsNameIsNoted) {
    Home h;
    const fs::path script = h.script("start.sh", "#!/bin/sh\nsome-runner /dev/shm/.k/kworker -o pool\n");
    const auto unknown = platform::readCommand({"some-runner", "--fast", "/tmp/.x/upd", "~/notes.txt"}, h.path);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->paths, (Words{"/tmp/.x/upd", (h.path / "notes.txt").native()}));
    const auto scripted = platform::readCommand({"sh", script.native()}, h.path);
    ASSERT_TRUE(scripted.has_value());
    EXPECT_EQ(scripted->paths, (Words{script.native(), "/dev/shm/.k/kworker"}));
    const auto locked = platform::readCommand({"flock", "-n", "/tmp/x.lock", "/opt/x/run"}, h.path);
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ(locked->program, "/opt/x/run");
    EXPECT_EQ(locked->paths, Words{"/opt/x/run"});
    const auto lockedLine = platform::readCommand({"flock", "/tmp/x.lock", "-c", "/opt/x/run --now"}, h.path);
    ASSERT_TRUE(lockedLine.has_value());
    EXPECT_EQ(lockedLine->program, "/opt/x/run");
    EXPECT_EQ(lockedLine->arguments, Words{"--now"});
}

// The text of a line is read for paths wherever it writes them: inside a
// word a runner or a terminal splits, a setting's or an option's value, a
// list, a name after a cd, quoted or escaped, however the path is spelled.
// A lock file is none, where it stands alone; one the line names again is.
// An option's value is told apart as data.
TEST(CommandLine, ThePathsALinesTextNamesAreFoundWhereverItWritesThem) {
    Home h;
    const fs::path tool = h.temp.write("x/tool", "#!/bin/sh\n");
    const std::string x = tool.parent_path().native();
    const std::string blanks = h.temp.folder("a b").native();
    struct Case {
        std::string name;
        Words words;
        Words paths;
        Words data = {};
        Words guessed = {};
    };
    const std::vector<Case> cases{
        {"env -S", {"env", "-S", "prlimit /tmp/.x/upd"}, {"/tmp/.x/upd"}},
        {"env --split-string=", {"env", "--split-string=prlimit /tmp/.x/upd"}, {"/tmp/.x/upd"}},
        {"a terminal's line", {"xterm", "-e", "prlimit /tmp/.x/upd"}, {"/tmp/.x/upd"}},
        {"a name after cd", {"sh", "-c", "cd /tmp/.x && prlimit ./upd"}, {"/tmp/.x/upd"}},
        {"a bare name after cd, found there", {"sh", "-c", "cd " + test::shellWord(x) + "; prlimit tool"}, {tool.native()}},
        {"a bare name after cd, not there", {"sh", "-c", "cd " + test::shellWord(x) + "; prlimit gone"}, {}},
        {"a name after env -C", {"env", "-C", "/tmp/.x", "prlimit", "./upd"}, {"/tmp/.x/upd"}},
        {"a lock file run too", {"flock", "/tmp/.x/upd", "prlimit", "/tmp/.x/upd"}, {"/tmp/.x/upd"}},
        {"a lock file and setarch", {"flock", "/tmp/.x/upd", "setarch", "x86_64", "/tmp/.x/upd"}, {"/tmp/.x/upd"}},
        {"a lock file alone", {"flock", "-n", "/tmp/x.lock", "/opt/x/run"}, {"/opt/x/run"}},
        {"a lock file in a shell's line", {"sh", "-c", "flock /tmp/x.lock /opt/x/run"}, {"/opt/x/run"}},
        {"a lock file in a shell's line, run there too", {"sh", "-c", "flock /tmp/x.lock /opt/x/run /tmp/x.lock"},
         {"/tmp/x.lock", "/opt/x/run"}},
        {"LD_PRELOAD", {"env", "LD_PRELOAD=/tmp/.x/e.so", "/usr/bin/true"}, {"/tmp/.x/e.so", "/usr/bin/true"}},
        {"LD_PRELOAD in a shell's line", {"sh", "-c", "LD_PRELOAD=/tmp/.x/e.so exec /usr/bin/true"},
         {"/tmp/.x/e.so", "/usr/bin/true"}},
        {"BASH_ENV", {"env", "BASH_ENV=/tmp/.x/rc", "bash", "-c", "true"}, {"/tmp/.x/rc"}},
        {"systemd-run --setenv", {"systemd-run", "--user", "--setenv=LD_PRELOAD=/tmp/.x/e.so", "/usr/bin/true"},
         {"/tmp/.x/e.so", "/usr/bin/true"}},
        {"systemd-run -p ExecStartPre", {"systemd-run", "--user", "-p", "ExecStartPre=/tmp/.x/upd", "/usr/bin/true"},
         {"/tmp/.x/upd", "/usr/bin/true"}},
        {"a list", {"env", "LD_LIBRARY_PATH=/opt/lib:/tmp/.x:~/lib", "run"}, {"/opt/lib", "/tmp/.x", (h.path / "lib").native()}},
        {"quotes and backslashes", {"sh", "-c", "prlimit '/tmp/'.x\\/\"up\"d"}, {"/tmp/.x/upd"}},
        {"a doubled slash, . and ..", {"prlimit", "//tmp/a", "/./tmp/b", "/var/../tmp/c/", "/tmp/d/..", "/../tmp/e", "///tmp/.//f//g/.",
          "/tmp/h/../../../i", "/.."},
         {"/tmp/a", "/tmp/b", "/tmp/c", "/tmp", "/tmp/e", "/tmp/f/g", "/i", "/"}},
        {"a program's line in one word", {"prlimit", "/usr/bin/true --flag"}, {"/usr/bin/true"}},
        {"a file gone from a folder whose name holds blanks", {"prlimit", blanks + "/gone"}, {blanks + "/gone"}},
        {"an option's value", {"ledgerly", "--log", "/tmp/ledgerly.log", "--cache=/tmp/c", "/tmp/.x/upd", "LOG=/tmp/l"},
         {"/tmp/ledgerly.log", "/tmp/c", "/tmp/.x/upd", "/tmp/l"}, {"/tmp/ledgerly.log", "/tmp/c", "/tmp/l"}},
        {"named as data and run", {"sh", "-c", "ledgerly --log /tmp/x; /tmp/x"}, {"/tmp/x"}},
        {"a variable's default", {"sh", "-c", "prlimit ${X:-/tmp/.x/upd}"}, {"/tmp/.x/upd"}},
        {"a variable's default, unset only", {"sh", "-c", "prlimit \"${X-/tmp/.x/upd}\""}, {"/tmp/.x/upd"}},
        {"an option's value written onto it", {"perl", "-I/tmp/.x", "-MEvil", "-e", "1"}, {"/tmp/.x"}, {"/tmp/.x"}},
        {"the same as the next word", {"perl", "-I", "/tmp/.x", "-MEvil", "-e", "1"}, {"/tmp/.x"}, {"/tmp/.x"}},
        {"cd with its options", {"sh", "-c", "cd -P /tmp/.x && prlimit ./upd"}, {"/tmp/.x/upd"}},
        // The shell puts the value where the line reads its variable: it is handed over, not data.
        {"a setting's value ends where its command does", {"sh", "-c", "D=/tmp/.x; prlimit $D/upd"}, {"/tmp/.x", "/tmp/.x/upd"}},
        {"a setting read by the next word's shell", {"env", "D=/tmp/.x/upd", "sh", "-c", "nohup $D"}, {"/tmp/.x/upd"}},
        // One it never sets may be empty: the path after it is one it names.
        {"a setting no word reads", {"sh", "-c", "D=/tmp/.x; prlimit $DX/upd"}, {"/tmp/.x", "/upd"}, {"/tmp/.x"}, {"/upd"}},
        {"settings one after another", {"sh", "-c", "x=/a y=/b exec /opt/x/run"}, {"/a", "/b", "/opt/x/run"}, {"/a", "/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = platform::readCommand(c.words, h.path);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->paths, c.paths);
        EXPECT_EQ(found->dataPaths, c.data);
        EXPECT_EQ(found->guessedPaths, c.guessed);
    }
    // From the home up: a home of its own, as the test's may hold blanks the shell would split $HOME at.
    const auto up = platform::readCommand({"sh", "-c", "prlimit $HOME/../../tmp/.x/upd"}, home);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->paths, Words{"/tmp/.x/upd"});
}

// One reading of a line has one budget, shared by every reader it starts: it
// reads each script once and no more scripts and commands than its limits, so
// a script that calls itself, a long chain of scripts or a loop of them is
// read in bounded work, and doesn't tell. A stop ends the reading.
TEST(CommandLine, AReadingDoesBoundedWorkWhateverItsScriptsCall) {
    Home h;
    // 64 KiB of lines that each hand the script itself to a shell.
    const fs::path self = h.path / "bin/self.sh";
    const std::string call = "sh " + test::shellWord(self.native()) + "\n";
    std::string text = "#!/bin/sh\n";
    while (text.size() + call.size() <= platform::scriptReadLimit) text += call;
    h.script("self.sh", text);
    // A chain of scripts, each handing on to the next, longer than the limit.
    const std::size_t length = platform::scriptsReadLimit + 8;
    for (std::size_t i = 0; i < length; ++i)
        h.script("chain" + std::to_string(i) + ".sh", "#!/bin/sh\nexec sh ~/bin/chain" + std::to_string(i + 1) + ".sh\n");
    h.script("chain" + std::to_string(length) + ".sh", "#!/bin/sh\nexec /opt/x/run\n");
    // A short chain that tells, and a loop of three; and scripts that each
    // run two others (the work of reading them doubling at each step).
    h.script("short.sh", "#!/bin/sh\nexec sh ~/bin/chain" + std::to_string(length - 2) + ".sh\n");
    h.script("loop0.sh", "#!/bin/sh\nexec sh ~/bin/loop1.sh\n");
    h.script("loop1.sh", "#!/bin/sh\nexec sh ~/bin/loop2.sh\n");
    h.script("loop2.sh", "#!/bin/sh\nexec sh ~/bin/loop0.sh\n");
    for (int i = 0; i < 12; ++i)
        h.script("fan" + std::to_string(i) + ".sh", "#!/bin/sh\nsh ~/bin/fan" + std::to_string(i + 1) + ".sh\nsh ~/bin/fan" +
                                                        std::to_string(i + 1) + ".sh &\n");
    struct Case {
        std::string name;
        Words words;
        bool told;
        std::size_t scripts; // read
    };
    const std::vector<Case> cases{
        {"a 64 KiB script calling itself", {"sh", "~/bin/self.sh"}, false, 1},
        {"the same through a shell's line", {"sh", "-c", "sh ~/bin/self.sh; sh ~/bin/self.sh"}, false, 1},
        {"a chain longer than the limit", {"sh", "~/bin/chain0.sh"}, false, platform::scriptsReadLimit},
        {"a chain within it", {"sh", "~/bin/short.sh"}, true, 4},
        {"a loop", {"sh", "~/bin/loop0.sh"}, false, 3},
        {"scripts running two others each", {"sh", "~/bin/fan0.sh"}, false, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ReadingWork work;
        const auto found = platform::readCommand(c.words, h.path, {}, &work);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->told, c.told);
        EXPECT_EQ(work.scriptsRead, c.scripts);
        EXPECT_LE(work.commandsLookedAt, platform::commandsLookedAtLimit);
        if (c.told) {
            EXPECT_EQ(found->program, "/opt/x/run");
        }
    }
    // What the self-calling script names is read once: the script itself.
    const auto self_ = platform::readCommand({"sh", "~/bin/self.sh"}, h.path);
    EXPECT_EQ(self_->named, Words{self.native()});

    std::stop_source stop;
    stop.request_stop();
    platform::ReadingWork work;
    const auto stopped = platform::readCommand({"sh", "~/bin/short.sh"}, h.path, stop.get_token(), &work);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_FALSE(stopped->told);
    EXPECT_EQ(work.scriptsRead, 0u);
}

// What a text names where it doesn't tell its program: a call of a function
// it defines runs the text's own commands, named where they stand, and is
// none itself from where it is defined ("name()" anywhere in the text,
// "function name" from there on).
TEST(CommandLine, AShellTextNamesNoCallOfItsOwnFunctions) {
    const std::vector<std::pair<std::string, std::vector<Words>>> cases{
        {"f() { /opt/x/a; }\nf --now\n/opt/x/b\n", {{"/opt/x/a"}, {"/opt/x/b"}}},
        {"f\nf() { /opt/x/a; }\n", {{"/opt/x/a"}}},
        {"g\nfunction g {\n/opt/x/a\n}\ng\n", {{"g"}, {"/opt/x/a"}}},
        {"fa() { /opt/x/a; }\nf\nfa\nfab\nfunction f {\n:\n}\nf\nfab\n", {{"/opt/x/a"}, {"f"}, {"fab"}, {"fab"}}},
    };
    for (const auto& [text, named] : cases) {
        SCOPED_TRACE(text);
        const auto reading = platform::readShellText(text, home, std::nullopt, platform::ShellText::script);
        EXPECT_EQ(reading.start, std::nullopt);
        EXPECT_EQ(reading.commands, named);
    }
}

// A shell's text makes its words within the room it is given, however it
// makes them: "$HOME" or "~" over and over makes far more than the text,
// within one quote as well as apart.
TEST(CommandLine, AShellTextsWordsStayWithinTheirRoom) {
    const fs::path longHome = "/home/" + std::string(100, 'h');
    std::string homes;
    std::string tildes;
    for (int i = 0; i < 1000; ++i) {
        homes += "$HOME";
        tildes += " ~";
    }
    for (const std::string& text :
         {"exec /opt/x/run " + homes, "exec /opt/x/run \"" + homes + "\"", "exec /opt/x/run" + tildes}) {
        SCOPED_TRACE(text.substr(0, 20));
        const auto within = platform::readShellText(text, longHome, std::nullopt, platform::ShellText::line, 1 << 20);
        EXPECT_FALSE(within.pastRoom);
        ASSERT_TRUE(within.start.has_value());
        EXPECT_EQ(within.start->words.front(), "/opt/x/run");
        const auto past = platform::readShellText(text, longHome, std::nullopt, platform::ShellText::line, 64 * 1024);
        EXPECT_TRUE(past.pastRoom);
        EXPECT_EQ(past.start, std::nullopt);
    }
}

// A text of more commands than a reading looks at names one command past
// them and no more, enough for the line to say it ran past its bounds; a
// text that tells its one program names none.
TEST(CommandLine, AShellTextNamesNoMoreCommandsThanAReadingLooksAt) {
    const std::size_t limit = platform::commandsLookedAtLimit;
    std::string text;
    for (std::size_t i = 0; i < 4 * limit; ++i) text += "/opt/x/run" + std::to_string(i) + " --now\n";
    const auto reading = platform::readShellText(text, home, std::nullopt, platform::ShellText::script);
    EXPECT_EQ(reading.start, std::nullopt);
    ASSERT_EQ(reading.commands.size(), limit + 1);
    EXPECT_EQ(reading.commands.front(), (Words{"/opt/x/run0", "--now"}));
    EXPECT_EQ(reading.commands.back(), (Words{"/opt/x/run" + std::to_string(limit), "--now"}));
    const auto found = platform::readCommand({"sh", "-c", text}, home);
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->told);
    EXPECT_TRUE(found->pastBounds);

    const auto told = platform::readShellText("cd /opt/x && exec ./run --now", home, std::nullopt, platform::ShellText::line);
    ASSERT_TRUE(told.start.has_value());
    EXPECT_EQ(told.commands, std::vector<Words>{});
}

namespace {

// The places a user's line may name that this process can't look at, as
// every account meets them: a folder that is a link to itself, a script that
// is one, a name longer than a file system allows.
struct Unlookable {
    Home h;
    fs::path loop = h.path / "loop";
    fs::path selfLink = h.path / "bin/self-link.sh";
    fs::path tooLong = h.path / (std::string(300, 'n') + ".sh");
    Unlookable() {
        fs::create_directory_symlink(loop, loop);
        fs::create_directories(selfLink.parent_path());
        fs::create_symlink(selfLink, selfLink);
    }
};

} // namespace

// A script handed to a shell or read by `.` that can't be looked at is one
// whose text, and so the program it runs, is unknown: the line doesn't tell,
// and the reading throws nothing. One that isn't there is what runs, as before.
TEST(CommandLine, AScriptThatCantBeLookedAtLeavesTheLineUntold) {
    Unlookable u;
    const std::vector<std::pair<std::string, fs::path>> scripts{
        {"in a folder that is a link to itself", u.loop / "backup.sh"},
        {"a link to itself", u.selfLink},
        {"a name too long", u.tooLong},
    };
    for (const auto& [name, script] : scripts) {
        for (const Words& words : {Words{"/bin/sh", script.native()}, Words{"/bin/bash", "-e", script.native()},
                                   Words{".", script.native()}, Words{"source", script.native(), "--now"},
                                   Words{"sh", "-c", ". " + test::shellWord(script.native()) + " && exec /opt/x/run"}}) {
            SCOPED_TRACE(name + ": " + words.front() + " " + words[1]);
            std::optional<platform::CommandStart> found;
            ASSERT_NO_THROW(found = platform::readCommand(words, u.h.path));
            ASSERT_TRUE(found.has_value());
            EXPECT_FALSE(found->told);
            EXPECT_EQ(found->program, "");
            EXPECT_NE(std::find(found->paths.begin(), found->paths.end(), script.native()), found->paths.end());
        }
    }
    const auto absent = platform::readCommand({"/bin/sh", (u.h.path / "bin/gone.sh").native()}, u.h.path);
    ASSERT_TRUE(absent.has_value());
    EXPECT_TRUE(absent->told);
    EXPECT_EQ(absent->program, "/bin/sh");
}

// A folder this account may not enter hides what a script in it says. CI
// runs as root, whom no folder keeps out: there the reading runs in a child
// that has become nobody, which the test folder keeps out as any folder of
// root's keeps out a user.
TEST(CommandLine, AScriptInAFolderThisAccountCantEnterLeavesTheLineUntold) {
    Home h;
    const fs::path locked = h.temp.folder("locked");
    const fs::path script = h.temp.write("locked/backup.sh", "#!/bin/sh\nexec /opt/x/run\n");
    ::chmod(locked.c_str(), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        struct stat st {};
        if (::stat(script.c_str(), &st) == 0 || errno != EACCES) ::_exit(4); // not kept out after all
        int code = 0;
        try {
            for (const Words& words : {Words{"sh", script.native()}, Words{".", script.native()}}) {
                const auto found = platform::readCommand(words, h.path);
                if (!found || found->told) code = 1;
            }
        } catch (...) {
            code = 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(locked.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status)) << "the reading ended the process";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the line told, 2: the reading threw, 3: no nobody, 4: not kept out";
}

// However long a line or the scripts it reads, the reading keeps each name
// and path once, in the order first named, in work that grows with the text:
// a search path of a megabyte, a megabyte of paths (one of them named a
// thousand times), scripts of 64 KiB each naming thousands of folders, and a
// megabyte of env -S handing its line on to the next -S.
TEST(CommandLine, LongLinesAndScriptsAreReadOnceEachNameKeptOnce) {
    Home h;
    constexpr std::size_t megabyte = 1000 * 1000;
    // 1 MiB of folders on env's search path, none holding the program.
    std::string folders;
    Words candidates;
    for (std::size_t i = 0; folders.size() < megabyte; ++i) {
        const std::string folder = "/nonexistent/f" + std::to_string(i);
        folders += (folders.empty() ? "" : ":") + folder;
        candidates.push_back(folder + "/upd");
    }
    const auto searched = platform::readCommand({"env", "PATH=" + folders, "upd"}, h.path);
    ASSERT_TRUE(searched.has_value());
    EXPECT_FALSE(searched->told);
    EXPECT_EQ(searched->named, candidates);
    // The same ten folders over and over name ten candidates.
    std::string repeated;
    while (repeated.size() < megabyte)
        for (int i = 0; i < 10; ++i) repeated += "/nonexistent/r" + std::to_string(i) + ":";
    repeated.pop_back();
    const auto again = platform::readCommand({"env", "PATH=" + repeated, "upd"}, h.path);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->named.size(), 10u);
    EXPECT_EQ(again->named.front(), "/nonexistent/r0/upd");

    // 1 MiB of paths handed to a runner no list knows, one of them a thousand times over.
    Words words{"some-runner"};
    Words paths;
    for (std::size_t size = 0, i = 0; size < megabyte; ++i) {
        paths.push_back("/tmp/.x/" + std::to_string(i));
        words.push_back(paths.back());
        size += paths.back().size() + 1;
        if (i < 1000) words.push_back("/tmp/.x/0");
    }
    const auto handed = platform::readCommand(words, h.path);
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(handed->paths, paths);

    // 15 scripts of 64 KiB, each running the next and a program along 64 KiB of folders of its own.
    constexpr int scripts = 15;
    std::size_t named = 0;
    for (int s = 0; s < scripts; ++s) {
        std::string text = "#!/bin/sh\n";
        if (s + 1 < scripts) text += "sh ~/bin/long" + std::to_string(s + 1) + ".sh\n";
        text += "env PATH=";
        for (int i = 0; text.size() + 40 < platform::scriptReadLimit; ++i, ++named)
            text += "/nonexistent/s" + std::to_string(s) + "/" + std::to_string(i) + ":";
        text += "/nonexistent/last" + std::to_string(s) + " upd | logger\n";
        ++named;
        h.script("long" + std::to_string(s) + ".sh", text);
    }
    platform::ReadingWork work;
    const auto chained = platform::readCommand({"sh", "~/bin/long0.sh"}, h.path, {}, &work);
    ASSERT_TRUE(chained.has_value());
    EXPECT_FALSE(chained->told);
    EXPECT_EQ(work.scriptsRead, static_cast<std::size_t>(scripts));
    // Every candidate once, each script once, and logger.
    EXPECT_EQ(chained->named.size(), named + scripts - 1 + 1);
    EXPECT_EQ(std::set<std::string>(chained->named.begin(), chained->named.end()).size(), chained->named.size());

    // env -S whose value is the next -S, a megabyte of them, then the program.
    Words splits{"env"};
    for (std::size_t size = 0; size < megabyte; size += 3) splits.push_back("-S");
    splits.push_back("/opt/x/run --now");
    const auto split = platform::readCommand(splits, h.path);
    ASSERT_TRUE(split.has_value());
    EXPECT_TRUE(split->told);
    EXPECT_EQ(split->program, "/opt/x/run");
    EXPECT_EQ(split->arguments, Words{"--now"});
}

// A "${" never closed, again and again, in a line's word, in a shell's
// line and inside one quoted word of it, and "$a" words by the ten thousand:
// each is read in work that grows with its text as plain letters of the same
// size are. The work is the reading's own count: its steps (every word, and
// every few thousand characters read) and the text it made of the line. A
// shell's text whose "${" never closes is no line the shell runs: it doesn't
// tell. A stop asked half way ends the reading there, even inside the one
// quoted word.
TEST(CommandLine, WordsOfDollarsAreReadInWorkThatGrowsWithTheirText) {
    Home h;
    constexpr std::size_t size = 256 * 1024;
    auto textOf = [&](const std::string& unit) {
        std::string text;
        while (text.size() < size) text += unit;
        return text;
    };
    auto wordsOf = [&](const std::string& word) {
        Words words{"prog"};
        for (std::size_t made = 0; made < size; made += word.size() + 1) words.push_back(word);
        return words;
    };
    struct Form {
        std::string name;
        Words words;
        Words control;
        std::string program; // empty: it doesn't tell
    };
    const std::vector<Form> forms{
        {"a word", {"prog", "x" + textOf("${")}, {"prog", "x" + textOf("ab")}, "prog"},
        {"a shell's line", {"sh", "-c", "true x" + textOf("${")}, {"sh", "-c", "true x" + textOf("ab")}, ""},
        {"one quoted word of a shell's line", {"sh", "-c", "true \"x" + textOf("${") + "\""},
         {"sh", "-c", "true \"x" + textOf("ab") + "\""}, ""},
        {"words of a variable", wordsOf("$a"), wordsOf("ab"), "prog"},
    };
    struct Work {
        std::size_t steps = 0;
        platform::ReadingWork work;
        std::optional<platform::CommandStart> start;
    };
    auto readIn = [&](const Words& words) {
        Work done;
        platform::CommandReading reading(h.path, {}, [&](const platform::ReadingWork&) { ++done.steps; });
        done.start = reading.read(words);
        done.work = reading.work();
        return done;
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const Work read = readIn(form.words);
        const Work control = readIn(form.control);
        ASSERT_TRUE(read.start.has_value());
        EXPECT_EQ(read.start->told, !form.program.empty());
        EXPECT_EQ(read.start->program, form.program);
        EXPECT_FALSE(read.start->pastBounds);
        EXPECT_EQ(read.work.textGiven, bytesOf(form.words));
        // Beyond what plain letters take, a step or two a character, and
        // text made twice what was given: a word split into itself again
        // and again would make it many times over.
        EXPECT_LE(read.steps, 2 * read.work.textGiven + control.steps);
        EXPECT_LE(read.work.textMade, 2 * read.work.textGiven + control.work.textMade);

        std::stop_source stop;
        std::size_t taken = 0;
        platform::CommandReading stopped(h.path, stop.get_token(), [&](const platform::ReadingWork&) {
            if (++taken == read.steps / 2) stop.request_stop();
        });
        const auto cut = stopped.read(form.words);
        ASSERT_TRUE(cut.has_value());
        EXPECT_FALSE(cut->told);
        EXPECT_FALSE(cut->pastBounds) << "a stop is no bound";
        EXPECT_LE(taken, read.steps / 2 + 1) << "no step is taken once the stop is heard";
    }
}

// Past the text it may make or the looks it may take, a reading ends, and
// the line doesn't tell, saying why; so does every line read after it in one
// reading. Within them, a job's lines share one reading.
TEST(CommandLine, AReadingPastItsBoundsDoesntTellAndSaysWhy) {
    Home h;
    // Folders by the thousand along a search path, each of them there: a look at each.
    std::string folders;
    for (std::size_t i = 0; i <= platform::diskLooksLimit; ++i) folders += h.temp.folder("p/" + std::to_string(i)).native() + ":";
    platform::CommandReading looking(h.path);
    const auto searched = looking.read({"env", "PATH=" + folders, "upd"});
    ASSERT_TRUE(searched.has_value());
    EXPECT_FALSE(searched->told);
    EXPECT_TRUE(searched->pastBounds);
    EXPECT_LE(looking.work().diskLooks, platform::diskLooksLimit);
    // The next line of the same reading doesn't tell either.
    const auto after = looking.read({"/opt/x/run"});
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->told);

    // "$HOME" over and over makes far more text than it was given.
    platform::CommandReading making(h.path / std::string(200, 'h'));
    const auto grown = making.read({"sh", "-c", "exec /opt/x/run " + megabyteOf("$HOME")});
    ASSERT_TRUE(grown.has_value());
    EXPECT_FALSE(grown->told);
    EXPECT_TRUE(grown->pastBounds);

    // Lines within bounds tell, one after another, in one reading.
    platform::CommandReading job(h.path);
    EXPECT_EQ(job.read({"/opt/x/run"})->program, "/opt/x/run");
    EXPECT_EQ(job.read({"prlimit", "./upd"}, fs::path("/tmp/.x"))->paths, Words{"/tmp/.x/upd"});
    EXPECT_EQ(job.read({"sh", "-c", "prlimit ./upd"}, fs::path("/tmp/.x"))->paths, Words{"/tmp/.x/upd"});
    const platform::CommandStart settings = job.settings({"LD_PRELOAD=/tmp/.x/e.so", "LOG=/tmp/l"}, {});
    EXPECT_EQ(settings.paths, (Words{"/tmp/.x/e.so", "/tmp/l"}));
    EXPECT_EQ(settings.dataPaths, Words{"/tmp/l"});
    EXPECT_EQ(job.work().commandsLookedAt, 3u);
}

// The files a job reads settings from are read as the manager reads them:
// a setting continued on the next line is one, and a pattern names the
// files it matches (a hidden one only where the pattern says so). Past the
// entries a reading lists for patterns, it doesn't tell.
TEST(CommandReading, EnvironmentFilesAPatternNamesAreReadAsTheManagerReadsThem) {
    test::TempFolder temp;
    const std::string x = (temp / "x").native();
    const fs::path a = temp.write("envs/a.env", "LD_PRELOAD=" + x + "/a.so\n");
    const fs::path b = temp.write("envs/b.env", "# continued\nLIBS=" + x + "/\\\nb.so\n");
    temp.write("envs/.hidden.env", "LD_PRELOAD=" + x + "/hidden.so\n");
    temp.write("envs/notes.txt", "LD_PRELOAD=" + x + "/notes.so\n");
    platform::CommandReading job(temp.path());
    const auto read = job.settings({}, {{(temp / "envs/*.env").native(), false}, {(temp / "gone/*.env").native(), true}});
    EXPECT_TRUE(read.told);
    const std::set<std::string> paths(read.paths.begin(), read.paths.end());
    EXPECT_EQ(paths, (std::set<std::string>{a.native(), b.native(), x + "/a.so", x + "/b.so"}));

    for (std::size_t i = 0; i <= 4096; ++i) temp.write("many/" + std::to_string(i) + ".txt");
    platform::CommandReading listing(temp.path());
    const auto past = listing.settings({}, {{(temp / "many/*.env").native(), false}});
    EXPECT_FALSE(past.told);
    EXPECT_TRUE(past.pastBounds);
}

// A unit's word of "${" never closed, again and again, is read once a pass
// from its start to its end: what it stands for is the word as written,
// made within the bound like any other, and a stop asked inside it is heard
// there. The work is the substitution's own count of its steps.
TEST(UnitFile, AWordOfUnclosedVariablesIsReadOnceAndHearsAStopWithinIt) {
    const std::map<std::string, std::optional<std::string>> variables{{"A", "/opt/a"}};
    for (const std::string& piece : {std::string("${"), std::string("${A:"), std::string("${x")}) {
        SCOPED_TRACE(piece);
        std::string word = "x";
        while (word.size() < 256 * 1024) word += piece;
        const Words words{"/usr/bin/true", word, "${A}"};
        std::size_t steps = 0;
        const auto made = platform::UnitFile::substituteVariables(words, variables, SIZE_MAX, {}, nullptr, [&] { ++steps; });
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(*made, (Words{"/usr/bin/true", words[1], "/opt/a"}));
        // Three passes over its text: a step a word, and one every few thousand characters.
        EXPECT_LE(steps, 3 * (words.size() + bytesOf(words) / 1024));

        // Made within the bound, its own cost counted.
        bool bounded = false;
        EXPECT_EQ(platform::UnitFile::substituteVariables(words, variables, words[1].size(), {}, &bounded), std::nullopt);
        EXPECT_TRUE(bounded);

        std::stop_source stop;
        std::size_t taken = 0;
        bounded = false;
        const auto cut = platform::UnitFile::substituteVariables(words, variables, SIZE_MAX, stop.get_token(), &bounded, [&] {
            if (++taken == 8) stop.request_stop();
        });
        EXPECT_EQ(cut, std::nullopt);
        EXPECT_TRUE(bounded);
        EXPECT_EQ(taken, 8u) << "no step is taken once the stop is heard";
    }
}

// A shell text's own setting is put where a later word reads it, so a path
// parted between them is found whole; a name set again (a branch may set
// it, or the other) or to what only the shell knows has no value to put in,
// nor has any name after a command that may set names (a script read, a
// loop's or a read's name, eval, set, an export of a name only the shell
// knows, a function called), until a setting after it. A name the text never
// sets may be empty: the path after it is found, unless such a command may
// have set it.
TEST(CommandLine, ASettingIsPutWhereALaterWordReadsItWhileItsValueIsKnown) {
    Home h;
    struct Row {
        std::string text;
        std::vector<std::string> found, notFound;
    };
    const std::vector<Row> rows{
        {"X=/var/tm; prlimit ${X}p/.x/upd", {"/var/tmp/.x/upd"}, {}},
        {"export X=/var/tm; prlimit \"$X\"p/.x/upd", {"/var/tmp/.x/upd"}, {}},
        {"X=/var/tm; X=/opt/y; prlimit ${X}p/.x/upd", {}, {"/var/tmp/.x/upd", "/opt/yp/.x/upd"}},
        {"if test -d /a; then X=/a; else X=/b; fi; prlimit $X/upd", {}, {"/a/upd", "/b/upd"}},
        {"X=/a; X=$(pwd); prlimit $X/upd", {}, {"/a/upd"}},
        {"D=/usr/lib/z; . ~/.config/z/env; exec $D/z", {}, {"/usr/lib/z/z"}},
        {"D=/usr/lib/z; source ~/.config/z/env; exec $D/z", {}, {"/usr/lib/z/z"}},
        {"D=/usr/lib/z; for D in /opt/z2; do exec $D/z; done", {}, {"/usr/lib/z/z"}},
        {"D=/usr/lib/z; read D < ~/.config/z/dir; exec $D/z", {}, {"/usr/lib/z/z"}},
        {"D=/usr/lib/z; while read D; do exec $D/z; done < ~/.config/z/dir", {}, {"/usr/lib/z/z"}},
        {"D=/usr/lib/z; eval \"$(cat ~/.config/z/env)\"; exec $D/z", {}, {"/usr/lib/z/z"}},
        {"D=/usr/lib/z; set -a; exec $D/z", {}, {"/usr/lib/z/z"}},
        {"D=/usr/lib/z; export \"$1\"=/opt/z2; exec $D/z", {}, {"/usr/lib/z/z"}},
        {"f() { read D; }; D=/usr/lib/z; f; exec $D/z", {}, {"/usr/lib/z/z"}},
        {"function f { read D; }; D=/usr/lib/z; f; exec $D/z", {}, {"/usr/lib/z/z"}},
        // Set after them, or never called, a name has its value.
        {"f() { read D; }; D=/usr/lib/z; exec $D/z", {"/usr/lib/z/z"}, {}},
        {". ~/.config/z/env; D=/usr/lib/z; exec $D/z", {"/usr/lib/z/z"}, {}},
        {"D=/usr/lib/z; export D; exec $D/z", {"/usr/lib/z/z"}, {}},
        {"prlimit $NOPE/var/tmp/.x/upd", {"/var/tmp/.x/upd"}, {}},
        {"prlimit /var/tm${NOPE}p/.x/upd", {"/var/tmp/.x/upd"}, {}},
        {". ~/.profile; prlimit $NOPE/var/tmp/.x/upd", {}, {"/var/tmp/.x/upd"}},
        // A line break parts commands as ";" does.
        {"D=/usr/lib/z\nexec $D/z", {"/usr/lib/z/z"}, {}},
        {"D=/usr/lib/z\nsleep 5\n. ~/.config/z/env\nexec $D/z", {}, {"/usr/lib/z/z"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        platform::CommandReading reading(h.path);
        const auto start = reading.read({"sh", "-c", row.text});
        ASSERT_TRUE(start.has_value());
        const std::set<std::string> paths(start->paths.begin(), start->paths.end());
        for (const auto& path : row.found) EXPECT_TRUE(paths.contains(path)) << path;
        for (const auto& path : row.notFound) EXPECT_FALSE(paths.contains(path)) << path;
    }
}

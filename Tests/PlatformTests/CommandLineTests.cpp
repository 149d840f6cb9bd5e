#include "Platform/CommandLine.hpp"

#include <gtest/gtest.h>

using namespace orvo;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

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
        {"both streams at once, and appended", "/opt/x/run &>>~/run.log", {"/opt/x/run"}, std::nullopt},
        {"words only the shell knows stand empty", "exec /opt/x/run \"$@\" $1 *.txt ~bob", {"/opt/x/run", "", "", "", ""},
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
        {"a quoted ~, a folder of that name", "exec '~/run'"},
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

#pragma once
// One program started directly and through the runners a command line may
// put before it (a shell's command line, env and its settings, env -S, the
// runners that start what they are given, the shell's words that run one), as an
// autostart entry's Exec value and a unit's ExecStart value write them: the
// tools that judge what a job runs judge each form as the direct one.

#include "Support/EscapedPaths.hpp"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace orvo::test {

struct CommandForm {
    std::string name;
    std::string exec;      // an Exec value
    std::string execStart; // an ExecStart value
};

// A word of a unit's ExecStart: in double quotes, with \ and " escaped.
inline std::string unitArgument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A command line in one word, as a terminal (-e) splits it: its words in
// double quotes, with " ` $ and \ escaped.
inline std::string quotedLine(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        out += out.empty() ? "\"" : " \"";
        for (char c : word) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

// The runners that start the command they are given, each with its options
// and the values those take: the words it puts before the program.
inline std::vector<std::pair<std::string, std::vector<std::string>>> runnerWords() {
    return {
        {"nohup", {"nohup"}},
        {"setsid -f", {"setsid", "-f"}},
        {"nice -n 19", {"nice", "-n", "19"}},
        {"ionice -c 3", {"ionice", "-c", "3"}},
        {"timeout 1d", {"timeout", "1d"}},
        {"timeout -s KILL 5", {"timeout", "-s", "KILL", "5"}},
        {"stdbuf -oL", {"stdbuf", "-oL"}},
        {"chrt -f 10", {"chrt", "-f", "10"}},
        {"taskset -c 0", {"taskset", "-c", "0"}},
        {"taskset with a mask", {"taskset", "0x1"}},
        {"dbus-launch", {"dbus-launch", "--exit-with-session"}},
        {"dbus-run-session", {"dbus-run-session", "--"}},
        {"systemd-run --user --unit=x", {"systemd-run", "--user", "--unit=x"}},
        {"systemd-cat -t x", {"systemd-cat", "-t", "x"}},
        {"flock -x and a lock file", {"flock", "-x", "/var/lock/orvo-test.lock"}},
        {"xvfb-run -a -s", {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24"}},
        {"time -p", {"time", "-p"}},
    };
}

// The first form is the direct one; then the runners that start the command
// they are given, with their options and the values those take, and the
// shell's own words that run a command.
inline std::vector<CommandForm> commandForms(const std::filesystem::path& program, const std::string& arguments) {
    const std::string path = program.native();
    const std::string line = shellWord(path) + " " + arguments;
    const std::string cdLine =
        "cd " + shellWord(program.parent_path().native()) + " && exec ./" + shellWord(program.filename().native()) + " " + arguments;
    std::vector<CommandForm> forms{
        {"directly", execArgument(path) + " " + arguments, unitArgument(path) + " " + arguments},
        {"sh -c", "sh -c " + execArgument(line), "/bin/sh -c " + unitArgument(line)},
        {"bash -c with exec", "/bin/bash -c " + execArgument("exec " + line), "/bin/bash -c " + unitArgument("exec " + line)},
        {"env with a setting", "env LANG=C " + execArgument(path) + " " + arguments,
         "/usr/bin/env LANG=C " + unitArgument(path) + " " + arguments},
        {"env -S", "env -S " + execArgument(line), "/usr/bin/env -S " + unitArgument(line)},
        {"env -- and a setting after it", "env -- LANG=C " + execArgument(path) + " " + arguments,
         "/usr/bin/env -- LANG=C " + unitArgument(path) + " " + arguments},
        {"env --split-string=", "env " + execArgument("--split-string=" + line), "/usr/bin/env " + unitArgument("--split-string=" + line)},
        {"xterm -e and the line in one word", "xterm -e " + execArgument(quotedLine({path, arguments})),
         "/usr/bin/xterm -e " + unitArgument(quotedLine({path, arguments}))},
        {"sh -c, cd and exec ./name", "sh -c " + execArgument(cdLine),
         "/bin/sh -c " + unitArgument(cdLine)},
        {"flock with the program as its lock", "flock " + execArgument(path) + " " + execArgument(path) + " " + arguments,
         "/usr/bin/flock " + unitArgument(path) + " " + unitArgument(path) + " " + arguments},
    };
    // A runner's words before the program, each given as the Exec line and the unit write it.
    for (const auto& [name, words] : runnerWords()) {
        std::string exec, execStart;
        for (const auto& word : words) {
            exec += execArgument(word) + " ";
            execStart += (execStart.empty() ? "/usr/bin/" + word : unitArgument(word)) + " ";
        }
        forms.push_back({name, exec + execArgument(path) + " " + arguments, execStart + unitArgument(path) + " " + arguments});
    }
    // The shell's words that run a command, in a shell's command line.
    for (const std::string& shell : {std::string("nohup ") + line + " >/dev/null 2>&1 &", "time " + line,
                                     "command " + line, "exec nice -n 5 " + line, "eval " + shellWord(line),
                                     "builtin exec " + line})
        forms.push_back({"sh -c \"" + shell + "\"", "sh -c " + execArgument(shell), "/bin/sh -c " + unitArgument(shell)});
    return forms;
}

// A file that a command line runs or loads without being its program: handed
// to a runner no list knows (prlimit, setarch) however the line writes it,
// run in a subshell or a group, or read by a loader or the service manager
// through a setting (LD_PRELOAD, BASH_ENV, ExecStartPre). Each names the file
// by its path, normalised, and runs it as surely as the direct form does.
inline std::vector<CommandForm> handingForms(const std::filesystem::path& file) {
    const std::string path = file.native();
    const std::string folder = file.parent_path().native();
    const std::string name = file.filename().native();
    const std::string prlimit = "prlimit " + shellWord(path);
    std::vector<std::pair<std::string, std::vector<std::string>>> words{
        {"prlimit", {"prlimit", path}},
        {"env -S and prlimit", {"env", "-S", prlimit}},
        {"env --split-string= and prlimit", {"env", "--split-string=" + prlimit}},
        {"xterm -e and prlimit in one word", {"xterm", "-e", quotedLine({"prlimit", path})}},
        {"sh -c, cd and prlimit ./name", {"sh", "-c", "cd " + shellWord(folder) + " && prlimit ./" + shellWord(name)}},
        {"env -C and prlimit ./name", {"env", "-C", folder, "prlimit", "./" + name}},
        {"flock with it as its lock, then prlimit", {"flock", path, "prlimit", path}},
        {"flock with it as its lock, then setarch", {"flock", path, "setarch", "x86_64", path}},
        {"a subshell", {"sh", "-c", "(" + shellWord(path) + ")"}},
        {"a group", {"sh", "-c", "{ " + shellWord(path) + "; }"}},
        {"env LD_PRELOAD=", {"env", "LD_PRELOAD=" + path, "/usr/bin/true"}},
        {"LD_PRELOAD= in a shell's line", {"sh", "-c", "LD_PRELOAD=" + shellWord(path) + " exec /usr/bin/true"}},
        {"env BASH_ENV=", {"env", "BASH_ENV=" + path, "bash", "-c", "true"}},
        {"systemd-run --setenv=LD_PRELOAD=", {"systemd-run", "--user", "--setenv=LD_PRELOAD=" + path, "/usr/bin/true"}},
        {"systemd-run -p ExecStartPre=", {"systemd-run", "--user", "-p", "ExecStartPre=" + path, "/usr/bin/true"}},
        {"a list of libraries", {"env", "LD_PRELOAD=/usr/lib/libx.so:" + path, "/usr/bin/true"}},
        {"quotes and backslashes in a shell's line", {"sh", "-c", "prlimit " + shellWord(folder) + "/\\" + name}},
        {"a doubled slash", {"prlimit", "/" + path}},
        {"a /./ step", {"prlimit", "/." + path}},
        {"a .. step", {"prlimit", folder + "/../" + file.parent_path().filename().native() + "/" + name}},
    };
    std::vector<CommandForm> forms;
    for (const auto& [formName, line] : words) {
        std::string exec, execStart;
        for (const auto& word : line) {
            exec += (exec.empty() ? "" : " ") + execArgument(word);
            execStart += execStart.empty() ? (word.starts_with("/") ? "" : "/usr/bin/") + word : " " + unitArgument(word);
        }
        forms.push_back({formName, exec, execStart});
    }
    return forms;
}

// A shell's command line whose program is a word only the shell can spell
// out ("$D"), wherever a program stands: after every runner and each of the
// shell's words that run one, alone, through a setting, a variable's default,
// the shell's own argument ("$0", given after the line), a folder or part of
// a path in a variable, an interpreter's script, a script the shell reads.
// None tells: before a runner no list knows (prlimit) the word is one the
// runner may run, and `named` is that runner. `control` is the same line with
// `written` in the program's place, where one says plainly what it runs.
struct UnspelledForm {
    std::string name;
    std::string line;
    std::vector<std::string> after = {};
    std::string control = {};
    std::vector<std::string> named = {};
    bool written = true; // the line's text holds the program's path, or its folder's, or its settings put in do
};

inline std::vector<UnspelledForm> unspelledForms(const std::filesystem::path& program,
                                                 const std::string& written = "/usr/bin/true") {
    const std::string path = shellWord(program.native());
    const std::string folder = shellWord(program.parent_path().native());
    const std::string name = shellWord(program.filename().native());
    // "X=/var/tm; … ${X}p/.x/upd": the path is written nowhere whole.
    const std::string parent = program.parent_path().native();
    const std::string prefix = shellWord(parent.substr(0, parent.size() - 1));
    const std::string rest = shellWord(parent.substr(parent.size() - 1) + "/" + program.filename().native());
    const std::string plain = shellWord(written);
    std::vector<UnspelledForm> forms;
    auto before = [&](const std::string& formName, const std::string& words) {
        forms.push_back({formName, "D=" + path + "; " + words + " $D", {}, words + " " + plain});
    };
    for (const auto& [formName, words] : runnerWords()) {
        std::string text;
        for (const auto& word : words) text += (text.empty() ? "" : " ") + shellWord(word);
        before(formName, text);
    }
    for (const std::string words : {"exec", "exec nice -n 5", "command", "builtin exec", "nohup setsid", "env",
                                    "env LANG=C", "env -u DISPLAY --", "timeout 5", "pkexec", "xterm -e"})
        before(words, words);
    forms.push_back({"the variable alone", "D=" + path + "; $D", {}, plain});
    forms.push_back({"options after the program", "D=" + path + "; exec nice $D --daemon", {}, "exec nice " + plain + " --daemon"});
    forms.push_back({"a folder in a variable", "D=" + folder + "; setsid $D/" + name, {}, "setsid " + plain});
    forms.push_back({"a variable's default", "nohup ${X:-" + path + "}", {}, "nohup " + plain});
    forms.push_back({"the shell's own argument", "nohup \"$0\"", {program.native()}, "nohup " + plain});
    for (const std::string words : {"nohup", "env", "timeout 5"})
        forms.push_back({"part of the path in a variable, " + words, "X=" + prefix + "; " + words + " ${X}" + rest, {},
                         words + " " + plain, {}, false});
    forms.push_back({"a folder in a variable, prlimit", "D=" + folder + "; prlimit $D/" + name, {}, {}, {"prlimit"}});
    forms.push_back({"part of the path in a variable, prlimit", "X=" + prefix + "; prlimit ${X}" + rest, {}, {}, {"prlimit"}});
    forms.push_back(
        {"part of the path exported, prlimit", "export X=" + prefix + "; prlimit \"$X\"" + rest, {}, {}, {"prlimit"}});
    forms.push_back({"env -S", "D=" + path + "; env -S \"$D\""});
    forms.push_back({"flock -c", "D=" + path + "; flock /var/lock/orvo-test.lock -c \"$D\""});
    forms.push_back({"an interpreter's script", "D=" + path + "; exec python3 -u $D"});
    forms.push_back({"a script handed to a shell", "D=" + path + "; exec sh $D"});
    forms.push_back({"a script the shell reads", "D=" + path + "; . $D"});
    return forms;
}

// Runners no list here knows, each with the options it is given: what
// follows them they may run.
inline std::vector<std::string> unknownRunners() {
    return {"prlimit", "unshare", "setarch x86_64", "linux64",     "strace",
            "fakeroot", "xargs",  "setpriv",        "watch -n 60", "systemd-inhibit --what=idle"};
}

// A file handed to a runner no list knows, in a shell's line, past what the
// reader can't spell out: a variable the line never sets before its path
// (empty, the shell runs the file) or inside it, and bash's $'…' and $"…",
// which bash spells out as it runs. Each beside a control, the same line
// handing over `written` plainly. `told`: the line tells its program (the
// runner), the file being a word bash spells out.
struct HiddenForm {
    std::string name;
    std::vector<std::string> words;
    std::vector<std::string> control;
    bool told = false;
};

// `text` as bash's $'…' writes it: every byte but letters and digits as "\xHH".
inline std::string ansiString(std::string_view text) {
    std::string out = "$'";
    for (const unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out + "'";
}

inline std::vector<HiddenForm> hiddenForms(const std::filesystem::path& file, const std::string& written = "/usr/bin/true") {
    const std::string path = shellWord(file.native());
    const std::string plain = shellWord(written);
    const std::string parent = file.parent_path().native();
    // "/var/tm${NOPE}p/.x/upd": the variable inside the path.
    const std::string parted = shellWord(parent.substr(0, parent.size() - 1)) + "${NOPE}" +
                               shellWord(parent.substr(parent.size() - 1) + "/" + file.filename().native());
    std::string doubleQuoted = "$\"";
    for (const char c : file.native()) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') doubleQuoted += '\\';
        doubleQuoted += c;
    }
    doubleQuoted += '"';
    std::vector<HiddenForm> forms;
    for (const auto& runner : unknownRunners())
        forms.push_back({runner + " $NOPE/…", {"sh", "-c", runner + " $NOPE" + path}, {"sh", "-c", runner + " " + plain}});
    forms.push_back({"prlimit /…${NOPE}…", {"sh", "-c", "prlimit " + parted}, {"sh", "-c", "prlimit " + plain}});
    forms.push_back({"bash's $'…'", {"bash", "-c", "prlimit " + ansiString(file.native())},
                     {"bash", "-c", "prlimit " + ansiString(written)}, true});
    forms.push_back({"bash's $\"…\"", {"bash", "-c", "prlimit " + doubleQuoted}, {"bash", "-c", "prlimit $\"" + written + "\""},
                     true});
    return forms;
}

} // namespace orvo::test

// The programs a command line may start its program through, and how each
// reads its words: a shell's options, env -S's line, the runners that start
// the command after their options (nohup, nice, timeout …), the interpreters
// and the script or code they run, a script's "#!" line, and the $'…' strings
// of the shells that spell them.

#include "Platform/CommandLine.hpp"
#include "Platform/CommandLineInternals.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <utility>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace command_line {

std::string lowered(std::string_view text) {
    std::string result(text);
    for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string baseName(std::string_view program) {
    const std::size_t slash = program.rfind('/');
    return lowered(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

// A program's name without a version ("bash5.2" is bash).
std::string unversioned(std::string_view program) {
    std::string name = baseName(program);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
        name.pop_back();
    return name;
}

ShellArguments shellArguments(const Words& words, std::size_t at) {
    ShellArguments found;
    std::size_t i = at + 1;
    while (i < words.size()) {
        const std::string& word = words[i];
        if (word == "--" || word == "-") {
            ++i;
            break;
        }
        if (word.size() < 2 || (word.front() != '-' && word.front() != '+')) break;
        ++i;
        if (word.starts_with("--")) {
            if (word == "--rcfile" || word == "--init-file") ++i;
            continue;
        }
        for (const char option : std::string_view(word).substr(1)) {
            if (option == 'c' && word.front() == '-') found.commandLine = true;
            if (option == 'o' || option == 'O') ++i; // the option's name follows
        }
    }
    found.at = i;
    return found;
}

// The words of `env -S`'s one word, split as env splits them: blanks part
// them, quotes and backslashes keep them whole, "#" begins a comment, and
// only ${HOME} is known of the variables. Absent where env would need more.
std::optional<Words> splitEnvString(std::string_view text, const fs::path& home, Allowance& allowance) {
    Words words;
    std::string word;
    bool inWord = false;
    // Each word made is counted, its own cost in memory with its text, and
    // each home put in: "${HOME}" again and again makes more than it reads.
    bool spent = false;
    auto finish = [&] {
        spent = spent || !allowance.made(word.size() + sizeof(std::string));
        words.push_back(std::exchange(word, {}));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (spent) return std::nullopt;
        const char c = text[i];
        auto variable = [&]() {
            if (text.substr(i).starts_with("${HOME}")) {
                if (!allowance.made(home.native().size())) return false;
                word += home.native();
                i += 6;
                inWord = true;
                return true;
            }
            return false;
        };
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) finish();
            inWord = false;
        } else if (c == '#' && !inWord) {
            break;
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, close - i - 1));
            inWord = true;
            i = close;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    const char next = text[++i];
                    if (next == 'c') return std::nullopt;
                    word += next == '_' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next;
                } else if (text[i] == '$') {
                    if (!variable()) return std::nullopt;
                } else {
                    word += text[i];
                }
            }
            if (i >= text.size()) return std::nullopt;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            const char next = text[++i];
            if (next == 'c') break; // the rest is left out
            if (next == '_') {
                if (inWord) finish();
                inWord = false;
                continue;
            }
            word += next == 't' ? '\t' : next == 'n' ? '\n' : next;
            inWord = true;
        } else if (c == '$') {
            if (!variable()) return std::nullopt;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) finish();
    if (spent) return std::nullopt;
    return words;
}

bool isUnder(const fs::path& path, const fs::path& folder) {
    const std::string inner = path.lexically_normal().native();
    std::string outer = folder.lexically_normal().native();
    if (!outer.ends_with('/')) outer += '/';
    return inner.starts_with(outer);
}

// The file a word names by its path: full, from the home ("~/…"), or from
// the folder the line changed to.
std::optional<fs::path> pathOf(const std::string& word, const fs::path& home, const std::optional<fs::path>& folder) {
    if (word.starts_with("/")) return fs::path(word).lexically_normal();
    if (word.starts_with("~/")) return (home / word.substr(2)).lexically_normal();
    if (folder && !word.empty()) return (*folder / word).lexically_normal();
    return std::nullopt;
}

std::optional<std::string> scriptShell(std::string_view text) {
    if (!text.starts_with("#!")) return std::nullopt;
    std::string_view line = text.substr(2, text.find('\n') - 2);
    Words words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.emplace_back(line.substr(start, end - start));
        at = end;
    }
    std::size_t program = 0;
    if (!words.empty() && baseName(words[0]) == "env")
        for (program = 1; program < words.size() && (words[program].starts_with("-") ||
                                                     words[program].find('=') != std::string::npos);)
            ++program;
    if (program >= words.size() || !platform::isPosixShell(words[program])) return std::nullopt;
    return std::move(words[program]);
}

bool runByShell(std::string_view text) { return scriptShell(text).has_value(); }

std::size_t ansiQuoted(std::string_view text, std::size_t open, std::string& into) {
    bool ended = false;
    auto put = [&](char c) {
        ended = ended || c == '\0';
        if (!ended) into += c;
    };
    // A character by its code, as UTF-8.
    auto putCode = [&](std::uint32_t code) {
        if (code > 0x10FFFF) return;
        if (code < 0x80) {
            put(static_cast<char>(code));
        } else if (code < 0x800) {
            put(static_cast<char>(0xC0 | (code >> 6)));
            put(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            put(static_cast<char>(0xE0 | (code >> 12)));
            put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            put(static_cast<char>(0xF0 | (code >> 18)));
            put(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (code & 0x3F)));
        }
    };
    // Up to `most` digits of `base` from `at`, moved past them; none read is absent.
    auto digits = [&](std::size_t& at, int base, int most) -> std::optional<std::uint32_t> {
        std::uint32_t value = 0;
        int read = 0;
        for (; read < most && at < text.size(); ++read, ++at) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : base;
            if (digit >= base) break;
            value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        }
        if (read == 0) return std::nullopt;
        return value;
    };
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') return i;
        if (c != '\\' || i + 1 >= text.size()) {
            put(c);
            continue;
        }
        const char escape = text[++i];
        switch (escape) {
        case 'a': put('\a'); break;
        case 'b': put('\b'); break;
        case 'e':
        case 'E': put('\x1b'); break;
        case 'f': put('\f'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'v': put('\v'); break;
        case '\\':
        case '\'':
        case '"':
        case '?': put(escape); break;
        case 'c':
            // A control character: "\cA" is 0x01, "\c?" DEL.
            if (i + 1 < text.size() && text[i + 1] != '\'') {
                const char of = text[++i];
                put(of == '?' ? '\x7f' : static_cast<char>(std::toupper(static_cast<unsigned char>(of)) & 0x1F));
            } else {
                put('\\');
                put('c');
            }
            break;
        case 'x':
        case 'u':
        case 'U': {
            std::size_t at = i + 1;
            const auto code = digits(at, 16, escape == 'x' ? 2 : escape == 'u' ? 4 : 8);
            if (!code) {
                put('\\');
                put(escape);
                break;
            }
            if (escape == 'x') put(static_cast<char>(*code));
            else putCode(*code);
            i = at - 1;
            break;
        }
        default:
            if (escape >= '0' && escape <= '7') {
                std::size_t at = i;
                put(static_cast<char>(*digits(at, 8, 3) & 0xFF));
                i = at - 1;
            } else {
                put('\\');
                put(escape);
            }
        }
    }
    return std::string_view::npos;
}

// A word's options, as a program of the usual kind reads them: "-abc" is a
// cluster, whose option that takes a value takes the rest of the word or the
// next one; "--name=value" or "--name value"; "--" ends them. Lists of
// option letters are plain text, of long options " --a --b " with blanks
// around each.
bool listed(std::string_view list, std::string_view option) {
    if (option.size() == 1) return list.find(option) != std::string_view::npos && !list.starts_with(" ");
    for (std::size_t at = list.find(option); at != std::string_view::npos; at = list.find(option, at + 1))
        if (at > 0 && list[at - 1] == ' ' && at + option.size() < list.size() && list[at + option.size()] == ' ')
            return true;
    return false;
}

// A program that starts the command it is given and is no part of it: the
// options that take a value, those that leave it no command to start, those
// whose value is a command line for a shell, and the words of its own that
// stand between its options and the command (a duration, a lock file, a CPU mask).
struct RunnerOptions {
    std::string_view valued = {};
    std::string_view longValued = {};
    std::string_view alone = {};
    std::string_view longAlone = {};
    std::string_view line = {};
    std::string_view longLine = {};
    int ownWords = 0;
    bool priority = false;  // a priority before the command, where one is given (chrt)
    bool lineAfter = false; // "-c line" after its own words (flock file -c line)
    bool quietOwn = false;  // its own words name a file it doesn't run (flock's lock)
};

const RunnerOptions* runnerOptions(std::string_view name) {
    static const std::map<std::string_view, RunnerOptions, std::less<>> runners{
        {"nohup", {}},
        {"setsid", {}},
        {"nice", {.valued = "n", .longValued = " --adjustment "}},
        {"ionice",
         {.valued = "cnpPu", .longValued = " --class --classdata --pid --pgid --uid ", .alone = "pPu",
          .longAlone = " --pid --pgid --uid "}},
        {"timeout", {.valued = "sk", .longValued = " --signal --kill-after ", .ownWords = 1}},
        {"stdbuf", {.valued = "ioe", .longValued = " --input --output --error "}},
        {"chrt",
         {.valued = "TPD", .longValued = " --sched-runtime --sched-period --sched-deadline ", .alone = "pm",
          .longAlone = " --pid --max ", .priority = true}},
        {"taskset", {.alone = "p", .longAlone = " --pid ", .ownWords = 1}},
        {"dbus-launch", {}},
        {"dbus-run-session", {}},
        {"systemd-run",
         {.valued = "puEHM",
          .longValued = " --unit --property --description --slice --uid --gid --nice --setenv --working-directory "
                        "--host --machine --on-active --on-boot --on-startup --on-unit-active --on-unit-inactive "
                        "--on-calendar --timer-property --path-property --socket-property --service-type "}},
        {"systemd-cat",
         {.valued = "tp", .longValued = " --identifier --priority --stderr-priority --level-prefix --namespace "}},
        {"flock",
         {.valued = "Ew", .longValued = " --conflict-exit-code --timeout ", .line = "c", .longLine = " --command ",
          .ownWords = 1, .lineAfter = true, .quietOwn = true}},
        {"xvfb-run",
         {.valued = "efnpsw",
          .longValued = " --error-file --auth-file --server-num --xauth-protocol --server-args --wait "}},
        // The shell's words that run the command after them, as /usr/bin/time does.
        {"time", {.valued = "fo", .longValued = " --format --output "}},
        {"command", {.alone = "vV"}},
        {"builtin", {}},
        {"exec", {.valued = "a"}},
    };
    const auto found = runners.find(name);
    return found == runners.end() ? nullptr : &found->second;
}

std::optional<Runner> runnerAt(const std::vector<std::string>& words, std::size_t at) {
    const std::string name = baseName(words[at]);
    const RunnerOptions* options = runnerOptions(name);
    if (!options) return std::nullopt;
    Runner runner;
    auto alone = [&] {
        runner.gives = name == "command" ? Runner::Gives::nothing : Runner::Gives::itself;
        return runner;
    };
    std::optional<std::string> line;
    std::size_t i = at + 1;
    while (i < words.size()) {
        const std::string& word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word.front() != '-') break;
        ++i;
        if (word.starts_with("--")) {
            const std::size_t equals = word.find('=');
            const std::string option = word.substr(0, equals);
            if (listed(options->longAlone, option)) return alone();
            const bool takes = listed(options->longValued, option) || listed(options->longLine, option);
            std::string value;
            if (equals != std::string::npos) value = word.substr(equals + 1);
            else if (takes && i < words.size()) value = words[i++];
            if (listed(options->longLine, option)) line = value;
            continue;
        }
        for (std::size_t c = 1; c < word.size(); ++c) {
            const std::string_view option(word.data() + c, 1);
            if (std::isdigit(static_cast<unsigned char>(word[c]))) continue; // nice -10
            if (listed(options->alone, option)) return alone();
            if (!listed(options->valued, option) && !listed(options->line, option)) continue;
            std::string value = word.substr(c + 1);
            if (value.empty() && i < words.size()) value = words[i++];
            if (listed(options->line, option)) line = value;
            break;
        }
    }
    if (options->priority && i < words.size() && !words[i].empty() &&
        std::all_of(words[i].begin(), words[i].end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        ++i;
    for (int own = 0; own < options->ownWords && i < words.size() && !line; ++own, ++i)
        if (options->quietOwn) runner.quiet.push_back(words[i]);
    if (options->lineAfter && !line && i + 1 < words.size() && (words[i] == "-c" || words[i] == "--command")) line = words[i + 1];
    if (line) {
        runner.gives = Runner::Gives::line;
        runner.line = std::move(*line);
        return runner;
    }
    if (i >= words.size()) return alone();
    runner.at = i;
    return runner;
}

// An interpreter's options: those given a value, those whose value is code
// to run (or that run code from elsewhere: a module, the standard input),
// and whether the script is still read after inline code (lua -e … script).
struct InterpreterOptions {
    std::string_view valued = {};
    std::string_view longValued = {};
    std::string_view code = {};
    std::string_view longCode = {};
    std::string_view module = {}; // a module it finds itself: the rest are its arguments
    std::string_view script = {}; // an option whose value is the script (php -f)
    bool scriptAfterCode = false;
};

const InterpreterOptions* interpreterOptions(std::string_view name) {
    static const InterpreterOptions python{.valued = "WXQ", .longValued = " --check-hash-based-pycs ", .code = "c",
                                           .module = "m"};
    // node takes an option's value in the next word or after "="; --inspect,
    // --inspect-brk and --inspect-wait take theirs only after "=" (--inspect=9229).
    static const InterpreterOptions node{
        .valued = "rC",
        .longValued = " --require --import --loader --experimental-loader --conditions --title --inspect-port "
                      "--debug-port --env-file --input-type --cpu-prof-dir --cpu-prof-name --cpu-prof-interval "
                      "--heap-prof-dir --heap-prof-name --heap-prof-interval --diagnostic-dir --report-dir "
                      "--report-directory --report-filename --report-signal --redirect-warnings --icu-data-dir "
                      "--openssl-config --tls-keylog --tls-cipher-list --secure-heap --secure-heap-min "
                      "--unhandled-rejections --dns-result-order --disable-warning --max-http-header-size "
                      "--heapsnapshot-signal --heapsnapshot-near-heap-limit --trace-event-categories "
                      "--trace-event-file-pattern --watch-path --experimental-policy --policy-integrity "
                      "--snapshot-blob --stack-trace-limit --use-largepages ",
        .code = "ep",
        .longCode = " --eval --print "};
    static const InterpreterOptions shell{.valued = "C", .longValued = " --init-command ", .code = "c", .longCode = " --command "};
    static const std::map<std::string_view, InterpreterOptions, std::less<>> interpreters{
        {"python", python},
        {"pypy", python},
        {"perl", {.valued = "IMm", .code = "eE"}},
        {"ruby", {.valued = "IrCE", .code = "e"}},
        {"node", node},
        {"nodejs", node},
        {"php", {.valued = "dcz", .code = "rBRE", .script = "fF"}},
        {"lua", {.valued = "l", .code = "e", .scriptAfterCode = true}},
        {"luajit", {.valued = "lj", .code = "e", .module = "b", .scriptAfterCode = true}},
        {"rscript", {.code = "e"}},
        {"gjs", {.valued = "I", .code = "c", .longCode = " --command "}},
        {"tclsh", {}},
        {"wish", {}},
        {"mono", {}},
        {"wine", {}},
        {"csh", shell},
        {"tcsh", shell},
        {"fish", shell},
    };
    const auto found = interpreters.find(name);
    return found == interpreters.end() ? nullptr : &found->second;
}

// java names its options with one "-": -jar is its script, -m a module, a
// class name no file.
Interpreted javaRuns(const std::vector<std::string>& words, std::size_t at) {
    static constexpr std::string_view valued =
        " -cp -classpath --class-path -p --module-path --add-modules --add-opens --add-exports --add-reads "
        "--upgrade-module-path --limit-modules --patch-module ";
    Interpreted runs;
    for (std::size_t i = at + 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-jar") {
            if (i + 1 < words.size()) runs.script = i + 1;
            return runs;
        }
        if (word == "-m" || word == "--module" || word.starts_with("--module=")) {
            runs.code = true;
            return runs;
        }
        if (listed(valued, word)) {
            ++i;
            continue;
        }
        if (!word.starts_with("-")) { // a class it finds on its class path: no file
            runs.code = true;
            return runs;
        }
    }
    return runs;
}

// wine runs the Windows program it is given; its own `start` runs the one
// after start's options, where /unix names it by its path here.
Interpreted wineRuns(const std::vector<std::string>& words, std::size_t at) {
    Interpreted runs;
    std::size_t i = at + 1;
    while (i < words.size() && words[i].starts_with("--")) ++i;
    if (i < words.size() && (lowered(words[i]) == "start" || lowered(words[i]) == "start.exe")) {
        for (++i; i < words.size(); ++i) {
            const std::string option = lowered(words[i]);
            if (!option.starts_with("/") || option.size() < 2 || option.find('/', 1) != std::string::npos) break;
            if (option == "/unix") {
                if (i + 1 < words.size()) runs.script = i + 1;
                return runs;
            }
            if (option == "/d" || option == "/progidopen") ++i; // its folder, its ProgID
        }
    }
    if (i < words.size()) runs.script = i;
    return runs;
}

Interpreted interpreterRuns(const std::vector<std::string>& words, std::size_t at) {
    Interpreted runs;
    const std::string name = unversioned(words[at]);
    if (name == "java") return javaRuns(words, at);
    if (name == "wine") return wineRuns(words, at);
    const InterpreterOptions* options = interpreterOptions(name);
    if (!options) return runs;
    std::size_t i = at + 1;
    while (i < words.size()) {
        const std::string& word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word == "-") { // the code comes on its standard input
            runs.code = true;
            return runs;
        }
        if (word.size() < 2 || word.front() != '-') break;
        ++i;
        if (word.starts_with("--")) {
            const std::size_t equals = word.find('=');
            const std::string option = word.substr(0, equals);
            const bool code = listed(options->longCode, option);
            if (equals == std::string::npos && (code || listed(options->longValued, option))) ++i;
            if (code) {
                runs.code = true;
                if (!options->scriptAfterCode) return runs;
            }
            continue;
        }
        for (std::size_t c = 1; c < word.size(); ++c) {
            const std::string_view option(word.data() + c, 1);
            const bool code = listed(options->code, option), module = listed(options->module, option),
                       script = listed(options->script, option);
            if (!code && !module && !script && !listed(options->valued, option)) continue;
            const bool attached = c + 1 < word.size();
            if (script) {
                if (attached) return runs; // a script named in the same word: left as it is
                if (i < words.size()) runs.script = i;
                return runs;
            }
            if (!attached) ++i;
            if (module || (code && !options->scriptAfterCode)) {
                runs.code = true;
                return runs;
            }
            if (code) runs.code = true;
            break;
        }
    }
    const bool fieldCode = i < words.size() && words[i].size() == 2 && words[i].front() == '%';
    if (i < words.size() && !fieldCode) runs.script = i;
    return runs;
}

} // namespace command_line

using namespace command_line;

bool isPosixShell(std::string_view program) {
    static constexpr std::string_view names[]{"bash", "dash", "ksh", "mksh", "sh", "zsh"};
    const std::string name = unversioned(program);
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

ShellDialect shellDialect(std::string_view program) {
    const std::string name = unversioned(program);
    return name == "bash" || name == "zsh" || name == "ksh" || name == "mksh" ? ShellDialect::ansiQuoting
                                                                              : ShellDialect::posix;
}

bool isInterpreter(std::string_view program) {
    const std::string name = unversioned(program);
    return name == "java" || interpreterOptions(name) != nullptr;
}

bool isTerminal(std::string_view program) {
    static constexpr std::string_view names[]{
        "alacritty",     "cool-retro-term", "deepin-terminal", "eterm",          "foot",
        "footclient",    "gnome-terminal",  "guake",           "kgx",            "kitty",
        "konsole",       "lxterm",          "lxterminal",      "mate-terminal",  "qterminal",
        "roxterm",       "rxvt",            "rxvt-unicode",    "sakura",         "st",
        "stterm",        "terminator",      "terminology",     "tilix",          "urxvt",
        "uxterm",        "wezterm",         "x-terminal-emulator", "xfce4-terminal", "xterm"};
    std::string name = baseName(program);
    if (name.ends_with(".wrapper")) name.resize(name.size() - std::string_view(".wrapper").size());
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

} // namespace orvo::platform

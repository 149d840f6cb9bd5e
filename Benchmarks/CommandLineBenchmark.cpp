// The cost of reading one command line whose scripts call scripts: a 64 KiB
// script made of lines that each hand the script itself to a shell, a chain
// of scripts each handing on to the next, and scripts that each run two
// others. One reading has one budget, so each stays bounded whatever the
// scripts call; the counters say the work it did. And the cost of lines and
// scripts that are simply long, which grows with their text: a megabyte of
// paths in a temporary folder (as an autostart entry may hand a runner), a
// megabyte of folders on env's search path, 15 scripts of 64 KiB each
// naming thousands of folders, and a megabyte of env -S handing on to -S.
// And lines of a megabyte in the shapes that make the most work of little
// text (settings one after another, list items, repeated folder changes,
// "/=" over and over), and units whose variables are mentioned again and
// again: each read in time and memory that grow with its text. And a word
// of "${" never closed ("x${${${…"), a megabyte of it in a line's word, in a
// shell's line and in a unit's ExecStart, and a megabyte of "$a" words, each
// beside a control of the same size in plain letters: no "${" is searched
// past twice, no word that splits into itself is split again; and a list of
// 4 KB paths with a blank every other character. And units whose
// EnvironmentFile= pattern goes on for 64 KB after a "*" ("/*/a/a/a…", in a
// folder of 300 folders, and "/*%t%t%t…"), beside one of the same size with
// no pattern, and a unit whose name is "a", 240 dashes and an instance,
// beside one of a plain name: each distinct path or folder name is made
// once, whatever the ways to it. "heap_MB" is
// the most the reading held on the heap at once (the words it was handed not
// counted), and "heap_per_text" that over the text: a few times at most.
//
// usage: CommandLineBenchmark [benchmark flags]   (the scripts go in a folder of $TMPDIR)

#include "OrvoScanners/Places/JobCommand.hpp"
#include "Platform/CommandLine.hpp"
#include "Platform/UnitFile.hpp"
#include "Support/HeapCount.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A home below a fresh folder of $TMPDIR, removed when the program ends.
struct Home {
    fs::path root;
    Home() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "orvo-bench-XXXXXX").native();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "bin");
    }
    ~Home() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    fs::path script(const std::string& name, const std::string& text) const {
        std::ofstream(root / "bin" / name) << text;
        return root / "bin" / name;
    }
};

const Home& home() {
    static const Home made = [] {
        Home h;
        const fs::path self = h.root / "bin/self.sh";
        const std::string call = "sh '" + self.native() + "'\n";
        std::string text = "#!/bin/sh\n";
        while (text.size() + call.size() <= orvo::platform::scriptReadLimit) text += call;
        h.script("self.sh", text);
        for (int i = 0; i < 200; ++i)
            h.script("chain" + std::to_string(i) + ".sh", "#!/bin/sh\nexec sh ~/bin/chain" + std::to_string(i + 1) + ".sh\n");
        h.script("chain200.sh", "#!/bin/sh\nexec /opt/x/run\n");
        for (int i = 0; i < 40; ++i)
            h.script("fan" + std::to_string(i) + ".sh", "#!/bin/sh\nsh ~/bin/fan" + std::to_string(i + 1) +
                                                            ".sh\nsh ~/bin/fan" + std::to_string(i + 1) + ".sh &\n");
        for (int i = 0; i < 300; ++i) fs::create_directories(h.root / "full" / ("f" + std::to_string(i)));
        for (int s = 0; s < 15; ++s) {
            std::string text = "#!/bin/sh\n";
            if (s + 1 < 15) text += "sh ~/bin/long" + std::to_string(s + 1) + ".sh\n";
            text += "env PATH=";
            for (int i = 0; text.size() + 40 < orvo::platform::scriptReadLimit; ++i)
                text += "/nonexistent/s" + std::to_string(s) + "/" + std::to_string(i) + ":";
            h.script("long" + std::to_string(s) + ".sh", text + "/nonexistent/last upd | logger\n");
        }
        return h;
    }();
    return made;
}

constexpr std::size_t megabyte = 1000 * 1000;

std::vector<std::string> temporaryPaths() {
    std::vector<std::string> words{"some-runner"};
    for (std::size_t size = 0, i = 0; size < megabyte; ++i) {
        words.push_back("/tmp/a" + std::to_string(i));
        size += words.back().size() + 1;
    }
    return words;
}

std::vector<std::string> searchPath() {
    std::string folders;
    for (std::size_t i = 0; folders.size() < megabyte; ++i) folders += "/nonexistent/f" + std::to_string(i) + ":";
    folders.pop_back();
    return {"env", "PATH=" + folders, "tool"};
}

std::vector<std::string> splitChain() {
    std::vector<std::string> words{"env"};
    for (std::size_t size = 0; size < megabyte; size += 3) words.emplace_back("-S");
    words.emplace_back("/opt/x/run --now");
    return words;
}

// A text of about a megabyte: `unit` again and again; where `numbered`, each with a number of its own before its last character.
std::string repeated(const std::string& unit, bool numbered = false) {
    std::string text;
    for (std::size_t i = 0; text.size() < (1u << 20); ++i) {
        text += unit;
        if (numbered) text.insert(text.size() - 1, std::to_string(i));
    }
    return text;
}

std::vector<std::string> envChanges() {
    std::vector<std::string> words{"env", "-C", "/x"};
    for (std::size_t size = 0; size < (1u << 20); size += 4) words.emplace_back("-Ca");
    words.emplace_back("/opt/x/run");
    return words;
}

// A service whose one variable is mentioned again and again: `value` bytes
// of it (words of two bytes each), and the ExecStart line mentioning it
// `mentions` times, as "${A}" within a word or "$A" as words of its own.
fs::path unitOf(const std::string& name, std::size_t value, std::size_t mentions, bool asWords) {
    std::string text = "[Service]\nEnvironment=\"A=";
    for (std::size_t i = 0; i < value; i += 2) text += "a ";
    text += "\"\nExecStart=/usr/bin/true";
    for (std::size_t i = 0; i < mentions; ++i) text += asWords ? " $A" : (i % 8 == 0 ? " ${A}" : "${A}");
    text += "\n";
    const fs::path path = home().root / name;
    std::ofstream(path) << text;
    return path;
}

// A service whose ExecStart is "/usr/bin/true" and one word made of `piece`
// again and again after an "x", the file as near 1 MiB as the reader takes.
fs::path unitOfOneWord(const std::string& name, const std::string& piece) {
    std::string text = "[Service]\nExecStart=/usr/bin/true x";
    while (text.size() + piece.size() + 1 <= orvo::platform::UnitFile::defaultLimit) text += piece;
    text += "\n";
    const fs::path path = home().root / name;
    std::ofstream(path) << text;
    return path;
}

// Words of about a megabyte: `program`, then `word` again and again.
std::vector<std::string> wordsOf(const std::string& program, const std::string& word) {
    std::vector<std::string> words{program};
    for (std::size_t size = program.size(); size < (1u << 20); size += word.size() + 1) words.push_back(word);
    return words;
}

// A service whose EnvironmentFile= is `start` and then `piece` again and again, to `size` bytes.
fs::path unitOfEnvironmentFile(const std::string& name, const std::string& start, const std::string& piece,
                               std::size_t size) {
    std::string text = "[Service]\nExecStart=/usr/bin/true\nEnvironmentFile=-" + start;
    while (text.size() + piece.size() + 1 <= size) text += piece;
    text += "\n";
    const fs::path path = home().root / name;
    std::ofstream(path) << text;
    return path;
}

void unit(benchmark::State& state, const fs::path& path,
          const orvo::platform::UnitFolders& folders = orvo::platform::UnitFolders::current()) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    bool told = true;
    std::size_t held = 0;
    for (auto _ : state) {
        const std::size_t base = orvo::heap::restart();
        auto command = orvo::jobCommand(path, home().root, {}, folders);
        held = std::max(held, orvo::heap::grownSince(base));
        told = !command || command->told();
        benchmark::DoNotOptimize(command);
    }
    state.counters["told"] = told ? 1 : 0;
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
    state.counters["heap_MB"] = static_cast<double>(held) / 1e6;
    state.counters["heap_per_text"] = static_cast<double>(held) / static_cast<double>(size);
}

void read(benchmark::State& state, const std::vector<std::string>& words) {
    const fs::path& root = home().root;
    orvo::platform::ReadingWork work;
    std::size_t named = 0, paths = 0;
    bool told = true;
    std::size_t text = 0;
    for (const auto& word : words) text += word.size() + 1;
    std::size_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto given = words; // handed over, as a caller hands its words
        const std::size_t base = orvo::heap::restart();
        state.ResumeTiming();
        auto start = orvo::platform::readCommand(std::move(given), root, {}, &work);
        held = std::max(held, orvo::heap::grownSince(base));
        named = start ? start->named.size() : 0;
        paths = start ? start->paths.size() : 0;
        told = !start || start->told;
        benchmark::DoNotOptimize(start);
    }
    state.counters["text_MB"] = static_cast<double>(text) / 1e6;
    state.counters["heap_MB"] = static_cast<double>(held) / 1e6;
    state.counters["heap_per_text"] = static_cast<double>(held) / static_cast<double>(text);
    state.counters["told"] = told ? 1 : 0;
    state.counters["made_MB"] = static_cast<double>(work.textMade) / 1e6;
    state.counters["looks"] = static_cast<double>(work.diskLooks);
    state.counters["scripts"] = static_cast<double>(work.scriptsRead);
    state.counters["commands"] = static_cast<double>(work.commandsLookedAt);
    state.counters["named"] = static_cast<double>(named);
    state.counters["paths"] = static_cast<double>(paths);
}

void SelfCallingScript64KiB(benchmark::State& state) { read(state, {"sh", "~/bin/self.sh"}); }
void ChainOf200Scripts(benchmark::State& state) { read(state, {"sh", "~/bin/chain0.sh"}); }
void ScriptsRunningTwoOthers(benchmark::State& state) { read(state, {"sh", "~/bin/fan0.sh"}); }
void MegabyteOfTemporaryPaths(benchmark::State& state) { read(state, temporaryPaths()); }
void MegabyteSearchPath(benchmark::State& state) { read(state, searchPath()); }
void FifteenScriptsOf64KiB(benchmark::State& state) { read(state, {"sh", "~/bin/long0.sh"}); }
void MegabyteOfEnvSplits(benchmark::State& state) { read(state, splitChain()); }
void MegabyteOfSettingsInAShellLine(benchmark::State& state) {
    read(state, {"sh", "-c", repeated("x=/a ") + "exec /opt/x/run"});
}
void MegabyteOfListItemsInAShellLine(benchmark::State& state) { read(state, {"sh", "-c", repeated("x:/a ")}); }
void MegabyteOfEnvSplitSettings(benchmark::State& state) {
    read(state, {"env", "-S", repeated("A=/d ", true) + "/usr/bin/true"});
}
void MegabyteOfFolderChangesInOneWord(benchmark::State& state) { read(state, {"sh", "-c", "cd /x " + repeated("cd a ")}); }
void MegabyteOfFolderChangesRun(benchmark::State& state) {
    read(state, {"sh", "-c", "cd /x" + repeated(" && cd a") + " && ./run"});
}
void MegabyteOfEnvFolderChanges(benchmark::State& state) { read(state, envChanges()); }
void MegabyteOfSlashEquals(benchmark::State& state) { read(state, {"prlimit", repeated("/=")}); }
void MegabyteListOfBlankEndedItems(benchmark::State& state) { read(state, {"prlimit", "LIST=" + repeated("/a :")}); }
// 0.5 MB: a 500 KB value mentioned 600 times within words.
void UnitOf600LongMentions(benchmark::State& state) { unit(state, unitOf("long.service", 500'000, 600, false)); }
// 32 KB: a 16 KB value of short words mentioned as words 5,000 times.
void UnitOf32KBManyMentions(benchmark::State& state) { unit(state, unitOf("many.service", 16'000, 5'000, true)); }
// "x${${${…" never closed, and its control: the same size of plain letters.
void WordOfUnclosedVariables(benchmark::State& state) { read(state, {"prog", "x" + repeated("${")}); }
void WordOfPlainLetters(benchmark::State& state) { read(state, {"prog", "x" + repeated("ab")}); }
void ShellLineOfUnclosedVariables(benchmark::State& state) { read(state, {"sh", "-c", "true x" + repeated("${")}); }
void ShellLineOfPlainLetters(benchmark::State& state) { read(state, {"sh", "-c", "true x" + repeated("ab")}); }
void WordsOfAVariable(benchmark::State& state) { read(state, wordsOf("prog", "$a")); }
void WordsOfPlainLetters(benchmark::State& state) { read(state, wordsOf("prog", "ab")); }
void UnitOfUnclosedVariables(benchmark::State& state) { unit(state, unitOfOneWord("unclosed.service", "${")); }
void UnitOfPlainLetters(benchmark::State& state) { unit(state, unitOfOneWord("plain.service", "ab")); }
void UnitOfAPatternAfterAStar64KB(benchmark::State& state) {
    unit(state, unitOfEnvironmentFile("star.service", "/*", "/a", 64 * 1024));
}
void UnitOfAPatternInAFullFolder64KB(benchmark::State& state) {
    unit(state, unitOfEnvironmentFile("full.service", (home().root / "full/*").native(), "/a", 64 * 1024));
}
void UnitOfAPatternInAFullFolder256KB(benchmark::State& state) {
    unit(state, unitOfEnvironmentFile("full256.service", (home().root / "full/*").native(), "/a", 256 * 1024));
}
void UnitOfAPatternOfRuntimeFolders64KB(benchmark::State& state) {
    unit(state, unitOfEnvironmentFile("runtime.service", "/*", "%t", 64 * 1024));
}
void UnitOfAnEnvironmentFileWithNoPattern64KB(benchmark::State& state) {
    unit(state, unitOfEnvironmentFile("nopattern.service", "/x", "/a", 64 * 1024));
}
// A user's unit named `name`, its drop-ins looked for in every folder of the user's manager below the home.
void userUnit(benchmark::State& state, const std::string& name) {
    const fs::path& root = home().root;
    const auto folders =
        orvo::platform::UnitFolders::under(root / "system", root / ".config", root / ".local/share", root / "run");
    fs::create_directories(root / ".config/systemd/user");
    const fs::path path = root / ".config/systemd/user" / name;
    std::ofstream(path) << "[Service]\nExecStart=/usr/bin/true\n";
    unit(state, path, folders);
}
void UnitOfManyDashesWithAnInstance(benchmark::State& state) { userUnit(state, "a" + std::string(240, '-') + "@b.service"); }
void UnitOfAPlainName(benchmark::State& state) { userUnit(state, std::string(241, 'a') + "@b.service"); }
// A word of 4 KB paths, a list of them, each with a blank every other
// character: each beginning of a path up to a blank is hashed going on from
// the one before, never from the path's start again.
void PathsOfBlanks(benchmark::State& state) {
    std::string path = "/";
    while (path.size() < 4000) path += " a";
    read(state, {"prog", repeated(path + ":", true)});
}

} // namespace

BENCHMARK(SelfCallingScript64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(ChainOf200Scripts)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptsRunningTwoOthers)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfTemporaryPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteSearchPath)->Unit(benchmark::kMillisecond);
BENCHMARK(FifteenScriptsOf64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfEnvSplits)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfSettingsInAShellLine)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfListItemsInAShellLine)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfEnvSplitSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfFolderChangesInOneWord)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfFolderChangesRun)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfEnvFolderChanges)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteOfSlashEquals)->Unit(benchmark::kMillisecond);
BENCHMARK(MegabyteListOfBlankEndedItems)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOf600LongMentions)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOf32KBManyMentions)->Unit(benchmark::kMillisecond);
BENCHMARK(WordOfUnclosedVariables)->Unit(benchmark::kMillisecond);
BENCHMARK(WordOfPlainLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(ShellLineOfUnclosedVariables)->Unit(benchmark::kMillisecond);
BENCHMARK(ShellLineOfPlainLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(WordsOfAVariable)->Unit(benchmark::kMillisecond);
BENCHMARK(WordsOfPlainLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOfUnclosedVariables)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOfPlainLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(PathsOfBlanks)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOfAPatternAfterAStar64KB)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOfAPatternInAFullFolder64KB)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOfAPatternInAFullFolder256KB)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOfAPatternOfRuntimeFolders64KB)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOfAnEnvironmentFileWithNoPattern64KB)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOfManyDashesWithAnInstance)->Unit(benchmark::kMillisecond);
BENCHMARK(UnitOfAPlainName)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

/*
 * Tests that YaraEngine compiles a folder of rule files into one set and scans files with it, and
 * that the process-wide YaraRules cache and the compiled set kept on disk give the same results as
 * a fresh compile. Each test writes rule sources with rule() into a TempFolder, builds an engine
 * from that folder, and compares the rule names that scan returns. Scanners made from one engine
 * carry per-file state such as externals and the read buffer, so several tests reuse one scanner
 * across files to show that no state carries over. Tests of YaraRules call clear() before and
 * after, because the cache is shared by the whole process. Tests of the shipped set build it once
 * through shippedRules() and then check it against a sample web shell and against ordinary files.
 */
#include "OrvoScanners/Security/YaraEngine.hpp"
#include "OrvoScanners/Security/YaraRules.hpp"

#include "Platform/Paths.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>

using namespace orvo;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// Builds the source of one rule; with an empty meta the meta block is left out, otherwise the
// caller's text must bring its own indentation and newlines. For example, rule("a") gives "rule a
// {\n  condition:\n    true\n}\n".
std::string rule(const std::string& name, const std::string& condition = "true", const std::string& meta = "") {
    return "rule " + name + " {\n" + (meta.empty() ? "" : "  meta:\n" + meta) + "  condition:\n    " + condition +
           "\n}\n";
}

// Keeps the order scan returned, so the tests check the order of matches as well as which rules
// matched.
Names ruleNames(const std::vector<YaraEngine::Match>& matches) {
    Names names;
    for (const auto& match : matches) names.push_back(match.rule);
    return names;
}

// Gives the message of the Failure that building an engine on folder throws, or an empty string
// when the build succeeds; other exception types are not caught.
std::string failureOf(const fs::path& folder) {
    try {
        YaraEngine engine(folder);
    } catch (const YaraEngine::Failure& failure) {
        return failure.what();
    }
    return "";
}

} // namespace

// Only lower-case .yar and .yara count: c.txt and D.YAR add nothing, so two rules remain. Skipped
// files are listed by name in name order, and matches come in file-name order (a.yar before
// b.yara), not in the order the files were written.
TEST(YaraEngine, CompilesOnlyYarAndYaraFilesInNameOrderAndSkipsFilesThatDoNotCompile) {
    test::TempFolder tmp;
    tmp.write("rules/b.yara", rule("b_rule"));
    tmp.write("rules/a.yar", rule("a_rule"));
    tmp.write("rules/c.txt", rule("c_rule"));
    tmp.write("rules/D.YAR", rule("d_rule"));
    tmp.write("rules/broken.yar", "rule broken { condition: ");
    // A single byte outside ASCII, even inside a comment, is enough to get the whole file skipped.
    tmp.write("rules/latin1.yar", "// caf\xe9\n" + rule("latin1_rule"));
    auto target = tmp.write("target.bin", "anything");

    YaraEngine engine(tmp / "rules");
    EXPECT_EQ(engine.ruleCount, 2);
    EXPECT_EQ(engine.skippedFiles, (Names{"broken.yar", "latin1.yar"}));
    auto matches = engine.scan(target, 20);
    EXPECT_EQ(ruleNames(matches), (Names{"a_rule", "b_rule"}));
    // Match::file holds the native path string of the scanned file.
    EXPECT_EQ(matches.front().file, target.native());
}

// None of the three folders (absent, empty, holding only uncompilable files) makes construction
// throw; each gives zero rules and empty scans.
TEST(YaraEngine, AMissingOrEmptyFolderGivesAnEmptyRuleSet) {
    test::TempFolder tmp;
    tmp.write("only-broken/x.yar", "rule {");
    for (const auto& folder : {tmp / "missing", tmp.folder("empty"), tmp / "only-broken"}) {
        YaraEngine engine(folder);
        EXPECT_EQ(engine.ruleCount, 0) << folder;
        EXPECT_TRUE(engine.scan(tmp.write("t", "x"), 20).empty());
    }
}

// Unlike a syntax error, which only skips its file, a rule defined twice fails the whole build,
// and the message names the later file in name order.
TEST(YaraEngine, TheSameRuleInTwoFilesOfOneNamespaceBreaksTheSet) {
    test::TempFolder tmp;
    tmp.write("rules/x.yar", rule("twice"));
    tmp.write("rules/x.yara", rule("twice"));
    EXPECT_EQ(failureOf(tmp / "rules"), "YARA: rule set broke at x.yara");
}

// Each case gets its own folder, so kept means the file compiled with nothing skipped. Leading
// spaces still make a line an import, and imports inside comments are ignored.
TEST(YaraEngine, ImportsOutsideTheAllowListAreSkippedBeforeCompiling) {
    struct Case {
        std::string source;
        bool kept;
    };
    const std::vector<Case> cases{
        {"import \"pe\"\n" + rule("r", "pe.number_of_sections >= 0"), true},
        {"import \"math\"\nimport \"hash\"\n" + rule("r"), true},
        {"import \"elf\"\n" + rule("r"), true},
        // The module exists in this libyara but is not among those allowed.
        {"import \"magic\"\n" + rule("r"), false},
        {"import \"cuckoo\"\n" + rule("r"), false},
        {"  import   \"dex\"\n" + rule("r"), false},
        // Allowed, but this libyara has no such module: the trial compile drops it.
        {"import \"string\"\n" + rule("r"), false},
        {"import \"nosuchmodule\"\n" + rule("r"), false},
        // Commented out: not an import.
        {"// import \"magic\"\n/* import \"cuckoo\"\n*/\n" + rule("r"), true},
    };
    for (const auto& c : cases) {
        test::TempFolder tmp;
        tmp.write("rules/one.yar", c.source);
        YaraEngine engine(tmp / "rules");
        EXPECT_EQ(engine.skippedFiles.empty(), c.kept) << c.source;
        EXPECT_EQ(engine.ruleCount, c.kept ? 1 : 0) << c.source;
    }
    // imports() returns module names in source order and looks past a block comment that comes
    // before an import on the same line.
    EXPECT_EQ(YaraEngine::imports("import \"pe\"\n/* x */ import \"math\"\nrule a { condition: true }"),
              (Names{"pe", "math"}));
}

// extension keeps its leading dot and its case and is empty when the name has none; filepath is
// the folder holding the file; filetype and owner stay empty on a plain scan.
TEST(YaraEngine, ExternalsDescribeTheScannedFile) {
    test::TempFolder tmp;
    tmp.write("rules/ext.yar", rule("exe", "extension == \".exe\"") + rule("noExtension", "extension == \"\"") +
                                   rule("named", "filename == \"SETUP.EXE\"") +
                                   rule("inFolder", "filepath == \"" + (tmp / "files").native() + "\"") +
                                   rule("blank", "filetype == \"\" and owner == \"\""));
    YaraEngine engine(tmp / "rules");
    // Matches follow the order of the rules in the source, not the order of the externals they
    // test.
    EXPECT_EQ(ruleNames(engine.scan(tmp.write("files/SETUP.EXE", "MZ"), 20)), (Names{"exe", "named", "inFolder", "blank"}));
    EXPECT_EQ(ruleNames(engine.scan(tmp.write("files/README", "text"), 20)), (Names{"noExtension", "inFolder", "blank"}));
}

TEST(YaraEngine, AReusedScannerSeesEachFilesOwnExternals) {
    // One scanner from file to file, as the pass's workers use it: a value that
    // changes is seen, one that changes back is seen again, and given values
    // stand in for the file's own only for the scans given them.
    test::TempFolder tmp;
    tmp.write("rules/ext.yar", rule("exe", "extension == \".exe\"") + rule("named", "filename == \"SETUP.EXE\"") +
                                   rule("inFolder", "filepath == \"" + (tmp / "files").native() + "\"") +
                                   rule("owned", "owner == \"root\""));
    YaraEngine engine(tmp / "rules");
    YaraEngine::Scanner scanner(engine);
    const auto setup = tmp.write("files/SETUP.EXE", "MZ");
    const auto readme = tmp.write("files/README", "text");
    const auto elsewhere = tmp.write("other/SETUP.EXE", "MZ");
    // With these values, readme matches named and owned but not exe or inFolder: the given
    // filename and owner win, the folder differs, and the empty fields give no extension.
    const YaraEngine::Externals given{"SETUP.EXE", "/nowhere", "", "", "root"};
    struct Case {
        URL file;
        std::optional<YaraEngine::Externals> values;
        Names expected;
    };
    // setup comes back after elsewhere to show that a value changing back is seen again, and
    // readme is scanned without values after being scanned with them to show that given values
    // last for one scan only.
    const std::vector<Case> cases{
        {setup, std::nullopt, {"exe", "named", "inFolder"}},
        {readme, std::nullopt, {"inFolder"}},
        {elsewhere, std::nullopt, {"exe", "named"}},
        {setup, std::nullopt, {"exe", "named", "inFolder"}},
        {readme, given, {"named", "owned"}},
        {readme, std::nullopt, {"inFolder"}},
        {readme, given, {"named", "owned"}},
        {elsewhere, std::nullopt, {"exe", "named"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The overload without Externals takes the values from the file being scanned.
        const auto found = c.values ? scanner.scan(c.file, 20, *c.values) : scanner.scan(c.file, 20);
        EXPECT_EQ(ruleNames(found), c.expected) << "scan " << i << " of " << c.file.native();
    }
}

// Only a string entry whose key is exactly author or description counts, and the last one wins, so
// "B" is chosen; a numeric author or a key in another case gives nullopt. Match is built in the
// order rule, author, description, file.
TEST(YaraEngine, AuthorAndDescriptionComeFromTheLastStringEntryOfTheirName) {
    test::TempFolder tmp;
    tmp.write("rules/meta.yar",
              rule("twoAuthors", "true", "    author = \"A\"\n    author = \"B\"\n    description = \"D\"\n") +
                  rule("numberAuthor", "true", "    author = 7\n    Author = \"other case\"\n"));
    YaraEngine engine(tmp / "rules");
    auto target = tmp.write("t", "x");
    EXPECT_EQ(engine.scan(target, 20),
              (std::vector<YaraEngine::Match>{{"twoAuthors", "B", "D", target.native()},
                                              {"numberAuthor", std::nullopt, std::nullopt, target.native()}}));
}

// The second argument of scan is the time limit, here 1. The 15-second bound only shows that the
// scan was cut off; running out of time must not throw.
TEST(YaraEngine, AScanThatRunsOutOfTimeEndsWithoutAnError) {
    test::TempFolder tmp;
    // Quadratic in the file's size: far beyond a second for 200 kB.
    tmp.write("rules/slow.yar",
              rule("slow", "for all i in (0..filesize) : (for all j in (0..filesize) : (uint8(i) + uint8(j) >= 0))"));
    YaraEngine engine(tmp / "rules");
    auto target = tmp.write("big", std::string(200'000, 'a'));
    auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(engine.scan(target, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// The scan runs on another thread so that a blocking open makes the ten-second wait fail instead
// of hanging the test. A FIFO, a folder and a missing path each raise Failure.
TEST(YaraEngine, OnlyRegularFilesAreRead) {
    test::TempFolder tmp;
    tmp.write("rules/any.yar", rule("any"));
    YaraEngine engine(tmp / "rules");
    auto fifo = tmp / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading would wait for a writer that never comes.
    auto scan = std::async(std::launch::async, [&] {
        try {
            engine.scan(fifo, 20);
        } catch (const YaraEngine::Failure& failure) {
            return std::string(failure.what());
        }
        return std::string("scanned");
    });
    ASSERT_EQ(scan.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(scan.get(), "YARA: scan error 3");
    EXPECT_THROW(engine.scan(tmp.folder("folder"), 20), YaraEngine::Failure);
    EXPECT_THROW(engine.scan(tmp / "missing", 20), YaraEngine::Failure);
}

TEST(YaraEngine, AReusedScannerReadsEveryFileWholeWhateverItsSize) {
    // Small files are read into the scanner's buffer, which grows from file to
    // file; large ones are mapped. Either way the rules see every byte and no
    // byte of an earlier file.
    test::TempFolder tmp;
    tmp.write("rules/ends.yar",
              "rule head {\n strings:\n  $a = \"HEAD\"\n condition:\n  $a at 0\n}\n"
              "rule tail {\n strings:\n  $a = \"TAIL\"\n condition:\n  $a at filesize - 4\n}\n"
              "rule stale {\n strings:\n  $a = \"STALE\"\n condition:\n  $a\n}\n");
    YaraEngine engine(tmp / "rules");
    YaraEngine::Scanner scanner(engine);
    // The cases sit on both sides of readLimit (limit and limit + 1) and alternate small and large
    // sizes, so the scanner keeps switching between its buffer and a mapping.
    const std::size_t limit = YaraEngine::Scanner::readLimit;
    struct Case {
        std::size_t size;
        std::string filler;
    };
    // The 100,000-byte STALE file is followed by an 8-byte one; if that scan still reported stale,
    // bytes left in the buffer from the earlier file would be visible to the rules.
    const Case cases[] = {{0, "."},         {8, "."},    {100'000, "STALE"}, {8, "."},         {300'000, "."},
                          {limit, "."},     {1000, "."}, {limit + 1, "."},   {9'000'000, "."}, {100'000, "."},
                          {0, "."}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        std::string bytes;
        while (bytes.size() < c.size) bytes += c.filler;
        bytes.resize(c.size);
        // Files of 8 bytes or more get HEAD at offset 0 and TAIL in their last 4 bytes; an 8-byte
        // file is exactly "HEADTAIL". In the STALE file the copies of STALE between the two ends
        // survive.
        if (c.size >= 8) bytes.replace(0, 4, "HEAD").replace(c.size - 4, 4, "TAIL");
        const auto file = tmp.write("files/" + std::to_string(i), bytes);
        // An empty file matches nothing, because no string fits in it.
        const Names expected = c.size == 0              ? Names{}
                               : c.filler == "STALE" ? Names{"head", "tail", "stale"}
                                                       : Names{"head", "tail"};
        EXPECT_EQ(ruleNames(scanner.scan(file, 20)), expected) << "file " << i << " of " << c.size << " bytes";
    }
}

// Eight threads each own a Scanner over one shared engine and make 200 scans each. The offset t
// staggers hits and misses, so threads scan different files at the same time. Errors are counted
// in an atomic because EXPECT calls stay on the main thread.
TEST(YaraEngine, ScannersOfOneRuleSetRunInParallel) {
    test::TempFolder tmp;
    tmp.write("rules/m.yar", "rule marker {\n strings:\n  $a = \"MARKER\"\n condition:\n  $a\n}\n");
    YaraEngine engine(tmp / "rules");
    auto hit = tmp.write("hit", "xxMARKERxx");
    auto miss = tmp.write("miss", "xxxxxxxx");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            YaraEngine::Scanner scanner(engine);
            for (int i = 0; i < 200; ++i) {
                bool expectHit = (i + t) % 2 == 0;
                auto found = scanner.scan(expectHit ? hit : miss, 20);
                if (found.size() != (expectHit ? 1u : 0u)) ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// The first folder in the list that holds this subfolder wins even when a later one also holds it;
// a list with no such folder, or an empty list, gives nullopt.
TEST(YaraEngine, TheBundledFolderIsTheYaraFolderOfSignatureBaseInTheFirstResourceFolderHoldingIt) {
    test::TempFolder tmp;
    tmp.folder("second/signature-base/yara");
    tmp.folder("third/signature-base/yara");
    EXPECT_EQ(YaraEngine::bundledRulesFolder({tmp / "first", tmp / "second", tmp / "third"}),
              tmp / "second/signature-base/yara");
    EXPECT_EQ(YaraEngine::bundledRulesFolder({tmp / "first"}), std::nullopt);
    EXPECT_EQ(YaraEngine::bundledRulesFolder({}), std::nullopt);
}

// The cache holds one folder at a time: asking for "two" replaces "one", so asking for "one" again
// compiles a new engine, and clear() does the same.
TEST(YaraRules, TheCacheCompilesAFolderOnceUntilClearedOrReplaced) {
    test::TempFolder tmp;
    tmp.write("one/a.yar", rule("a"));
    tmp.write("two/b.yar", rule("b"));
    YaraRules::clear();
    auto first = YaraRules::shared(tmp / "one");
    EXPECT_EQ(YaraRules::shared(tmp / "one"), first);
    auto other = YaraRules::shared(tmp / "two");
    EXPECT_NE(other, first);
    EXPECT_NE(YaraRules::shared(tmp / "one"), first);
    auto again = YaraRules::shared(tmp / "one");
    YaraRules::clear();
    EXPECT_NE(YaraRules::shared(tmp / "one"), again);
    // A failing build leaves the cache as it was.
    tmp.write("bad/x.yar", rule("same"));
    tmp.write("bad/x.yara", rule("same"));
    auto kept = YaraRules::shared(tmp / "one");
    // The duplicate rule across x.yar and x.yara makes the build throw, and the engine cached for
    // "one" stays in place.
    EXPECT_THROW(YaraRules::shared(tmp / "bad"), YaraEngine::Failure);
    EXPECT_EQ(YaraRules::shared(tmp / "one"), kept);
    YaraRules::clear();
}

// Six callers start at once on a cleared cache; they all get the same pointer, so they share one
// engine instead of each building its own.
TEST(YaraRules, ConcurrentCallersOfOneFolderShareOneCompile) {
    test::TempFolder tmp;
    tmp.write("rules/a.yar", rule("a"));
    YaraRules::clear();
    std::vector<std::future<std::shared_ptr<const YaraEngine>>> callers;
    for (int i = 0; i < 6; ++i)
        callers.push_back(std::async(std::launch::async, [&] { return YaraRules::shared(tmp / "rules"); }));
    auto first = callers.front().get();
    for (std::size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
    YaraRules::clear();
}

// --- the compiled set kept between runs ------------------------------------------

namespace {

// The fixture has one good rule that matches only t.bin and one broken file, so every load must
// give back both the match and the skipped name. The kept folder is not created here; the engine
// makes it.
struct KeptRules : ::testing::Test {
    test::TempFolder tmp;
    fs::path rules = tmp / "rules";
    fs::path kept = tmp / "cache" / "yara-rules";
    fs::path target;

    void SetUp() override {
        tmp.write("rules/a.yar", rule("a_rule", "filename == \"t.bin\""));
        tmp.write("rules/broken.yar", "rule broken { condition: ");
        target = tmp.write("files/t.bin", "anything");
    }
    // The tests expect exactly one file in the kept folder; when there is none, this records a
    // failure and returns an empty path.
    fs::path keptFile() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(kept)) files.push_back(entry.path());
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? fs::path() : files.front();
    }
    std::string keptBytes() const {
        std::ifstream in(keptFile(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Overwrites the kept file under its own name, so the next construction reads the altered
    // bytes.
    void replaceKept(const std::string& bytes) const {
        const auto file = keptFile();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    // One construction, checked to give what compiling gives.
    bool loads() const {
        YaraEngine engine(rules, kept);
        EXPECT_EQ(engine.skippedFiles, Names{"broken.yar"});
        EXPECT_EQ(ruleNames(engine.scan(target, 20)), Names{"a_rule"});
        // True only when this construction loaded the kept set instead of compiling; the checks
        // above show that a loaded set keeps the skipped names and gives the same matches.
        return engine.loadedKeptRules;
    }
};

} // namespace

// The first construction compiles and writes the set: folder mode 0700, file mode 0600.
// Constructions after that load it.
TEST_F(KeptRules, TheFirstRunCompilesAndKeepsTheSetWhichLaterRunsLoad) {
    EXPECT_FALSE(loads());
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(keptFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(loads());
    EXPECT_TRUE(loads());
    // Without a kept folder nothing is loaded or written.
    EXPECT_FALSE(YaraEngine(tmp / "rules").loadedKeptRules);
}

// Editing, adding or removing a rule file causes one compile that rewrites the set, and the
// construction after that loads it again; the loaded set has both rules while b.yar exists.
TEST_F(KeptRules, AChangedAddedOrRemovedRuleFileRecompiles) {
    ASSERT_FALSE(loads());
    tmp.write("rules/a.yar", rule("a_rule", "filename == \"t.bin\" and filesize > 0"));
    EXPECT_FALSE(loads());
    EXPECT_TRUE(loads());
    tmp.write("rules/b.yar", rule("b_rule", "false"));
    EXPECT_FALSE(loads());
    {
        YaraEngine engine(rules, kept);
        EXPECT_TRUE(engine.loadedKeptRules);
        EXPECT_EQ(engine.ruleCount, 2);
    }
    fs::remove(rules / "b.yar");
    EXPECT_FALSE(loads());
    EXPECT_TRUE(loads());
}

// The second line of the kept file starts with "libyara " followed by the version. After that
// version is rewritten, the set is compiled again and the file is replaced, so its bytes differ
// from the edited ones.
TEST_F(KeptRules, ASetSavedByAnotherLibraryVersionIsCompiledAgainAndReplaced) {
    ASSERT_FALSE(loads());
    std::string bytes = keptBytes();
    // Index just past the first newline, where the second line starts.
    const auto first = bytes.find('\n') + 1;
    const auto versionEnd = bytes.find('\n', first);
    ASSERT_EQ(bytes.substr(first, 8), "libyara ");
    bytes.replace(first, versionEnd - first, "libyara 0.0.1");
    replaceKept(bytes);
    EXPECT_FALSE(loads());
    EXPECT_NE(keptBytes(), bytes);
    EXPECT_TRUE(loads());
}

// For every kind of damage the engine falls back to compiling and rewrites exactly the earlier
// bytes, so the same rules always give the same file.
TEST_F(KeptRules, ADamagedOrForeignKeptFileIsIgnoredAndRewritten) {
    ASSERT_FALSE(loads());
    const std::string good = keptBytes();
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
    };
    const Case cases[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"cut short", [](std::string b) { return b.substr(0, b.size() / 2); }},
        {"last byte changed", [](std::string b) { b.back() ^= 0x55; return b; }},
        {"a byte of the skipped names changed", [](std::string b) {
             std::size_t at = 0;
             // Skips four newlines to reach the start of the fifth line, then flips one bit 8
             // bytes into it.
             for (int line = 0; line < 4; ++line) at = b.find('\n', at) + 1;
             b[at + 8] ^= 0x01;
             return b;
         }},
        {"garbage", [](std::string b) { return std::string(b.size(), '\x7f'); }},
    };
    for (const auto& c : cases) {
        replaceKept(c.damage(good));
        EXPECT_FALSE(loads()) << c.what;
        EXPECT_EQ(keptBytes(), good) << c.what;
    }
    // A file others may write is not trusted.
    fs::permissions(keptFile(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(loads());
    EXPECT_TRUE(loads());
}

// Kept sets are named per rules folder: the set written for "other" is removed when "rules"
// compiles. A hand-made .rules file is removed on load. A non-.rules file and a folder named
// .rules are left alone.
TEST_F(KeptRules, OnlyTheSetInUseStaysKept) {
    // Another build reads its rules from a folder of its own, and so keeps a set
    // under a name of its own: compiling here drops it, and so does loading.
    tmp.write("other/a.yar", rule("other_rule"));
    { YaraEngine other(tmp / "other", kept); }
    ASSERT_FALSE(loads());
    const fs::path current = keptFile(); // the only file left
    EXPECT_TRUE(loads());
    const fs::path stale = tmp.write("cache/yara-rules/0123abcd.rules", "an old set");
    EXPECT_TRUE(loads());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(keptFile(), current);
    // Only kept sets go: anything else in the folder is none of them.
    tmp.write("cache/yara-rules/notes.txt", "x");
    tmp.folder("cache/yara-rules/folder.rules");
    EXPECT_TRUE(loads());
    EXPECT_TRUE(fs::exists(current));
    EXPECT_TRUE(fs::exists(kept / "notes.txt"));
    EXPECT_TRUE(fs::is_directory(kept / "folder.rules"));
}

// A plain file at "cache" makes the kept folder impossible to create; construction still succeeds,
// compiling every time, and writes nothing.
TEST_F(KeptRules, AKeptFolderThatCannotBeMadeOnlyCostsTheCompile) {
    tmp.write("cache", "a file where the folder would be");
    EXPECT_FALSE(loads());
    EXPECT_FALSE(loads());
}

// shared() keeps its set in the user's cache folder, so a second build after clear() loads it. The
// folder is removed at the end so the real cache holds nothing from this test.
TEST(YaraRules, TheSharedEngineIsKeptInTheUsersCacheFolder) {
    test::TempFolder tmp;
    tmp.write("rules/a.yar", rule("a"));
    YaraRules::clear();
    EXPECT_EQ(YaraEngine::keptRulesFolder(), platform::Paths::current().cacheHome / "Orvo Clean" / "yara-rules");
    auto first = YaraRules::shared(tmp / "rules");
    YaraRules::clear();
    auto second = YaraRules::shared(tmp / "rules");
    YaraRules::clear();
    EXPECT_FALSE(first->loadedKeptRules);
    EXPECT_TRUE(second->loadedKeptRules);
    EXPECT_EQ(second->ruleCount, 1);
    fs::remove_all(YaraEngine::keptRulesFolder());
}

// --- the shipped rule set ------------------------------------------------------

namespace {

// Built once for every test of the shipped set: compiling it takes seconds.
std::shared_ptr<const YaraEngine> shippedRules() {
    // Built once, on first use, by the static initializer; nullptr when no bundled folder is
    // found, which each test asserts before use.
    static auto engine = [] {
        auto folder = YaraEngine::bundledRulesFolder();
        return folder ? std::make_shared<const YaraEngine>(*folder) : nullptr;
    }();
    return engine;
}

} // namespace

// The count of .yar and .yara files is fixed, and all of them must compile, with none skipped.
TEST(ShippedRules, EveryFileOfTheShippedSetCompiles) {
    auto folder = YaraEngine::bundledRulesFolder();
    ASSERT_TRUE(folder);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(*folder))
        if (entry.path().extension() == ".yar" || entry.path().extension() == ".yara") ++files;
    EXPECT_EQ(files, 741u);
    ASSERT_TRUE(shippedRules());
    EXPECT_EQ(shippedRules()->skippedFiles, Names{});
    EXPECT_GT(shippedRules()->ruleCount, 3000);
    // The licence travels with the rules.
    EXPECT_TRUE(fs::exists(folder->parent_path() / "LICENSE"));
}

// The one-line sample must be found by this named rule; on failure the number of matches is
// printed.
TEST(ShippedRules, AGenericWebShellRuleFindsOurTinySampleWithItsAuthor) {
    test::TempFolder tmp;
    // One line of PHP that runs whatever a web request hands it; inert as a file.
    auto sample = tmp.write("upload/shell.php", "<?php @eval($_POST[\"cmd\"]); ?>");
    ASSERT_TRUE(shippedRules());
    auto matches = shippedRules()->scan(sample, 20);
    auto found = std::find_if(matches.begin(), matches.end(),
                              [](const auto& match) { return match.rule == "WEBSHELL_PHP_Generic_Eval"; });
    ASSERT_NE(found, matches.end()) << matches.size();
    // Author and description come from the rule's own meta entries, as in the metadata test above.
    EXPECT_EQ(found->author, "Arnim Rupp (https://github.com/ruppde)");
    EXPECT_EQ(found->description, "Generic PHP webshell which uses any eval/exec function in the same line with user input");
    EXPECT_EQ(found->file, sample.native());
}

namespace {

// The smallest whole x86-64 program: one loaded segment whose code exits with status 0.
std::string tinyProgram() {
    // The bytes are given by the trailing comment.
    const unsigned char code[] = {0xb8, 0x3c, 0, 0, 0, 0x31, 0xff, 0x0f, 0x05}; // exit(0)
    Elf64_Ehdr header{};
    Elf64_Phdr segment{};
    // size is the whole file, the two headers plus the code, which the single segment loads
    // starting at base.
    const std::uint64_t base = 0x400000, size = sizeof header + sizeof segment + sizeof code;
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    // The segment maps file offset 0 at base, so the code, which sits right after both headers,
    // runs at base plus their sizes.
    header.e_entry = base + sizeof header + sizeof segment;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof segment;
    header.e_phnum = 1;
    segment.p_type = PT_LOAD;
    segment.p_flags = PF_R | PF_X;
    segment.p_vaddr = segment.p_paddr = base;
    segment.p_filesz = segment.p_memsz = size;
    segment.p_align = 0x1000;
    std::string program(reinterpret_cast<const char*>(&header), sizeof header);
    program.append(reinterpret_cast<const char*>(&segment), sizeof segment);
    program.append(reinterpret_cast<const char*>(code), sizeof code);
    return program;
}

} // namespace

// A rule that fires on ordinary files would bury the real finds: everyday programs, scripts in the
// languages the web-shell and dropper rules read, documents, and every file the tests ship.
TEST(ShippedRules, NoRuleMatchesOrdinaryProgramsScriptsAndDocuments) {
    ASSERT_TRUE(shippedRules());
    test::TempFolder tmp;
    std::vector<fs::path> files{
        tmp.write("bin/tiny", tinyProgram()),
        tmp.write("bin/backup.sh", "#!/bin/sh\nset -eu\n# Keeps the last seven nightly copies.\n"
                                   "dest=\"${BACKUP_DIR:-$HOME/backups}\"\nmkdir -p \"$dest\"\n"
                                   "tar -czf \"$dest/home-$(date +%F).tar.gz\" -C \"$HOME\" Documents\n"
                                   "ls -1t \"$dest\"/home-*.tar.gz | tail -n +8 | xargs -r rm --\n"),
        tmp.write("bin/rename-photos.py",
                  "#!/usr/bin/env python3\nimport os, sys\nfrom datetime import datetime\n\n"
                  "for name in sorted(os.listdir(sys.argv[1])):\n"
                  "    path = os.path.join(sys.argv[1], name)\n"
                  "    stamp = datetime.fromtimestamp(os.stat(path).st_mtime).strftime('%Y-%m-%d')\n"
                  "    os.rename(path, os.path.join(sys.argv[1], stamp + '-' + name))\n"),
        tmp.write("site/index.php", "<?php\n$name = htmlspecialchars($_GET['name'] ?? 'world', ENT_QUOTES);\n"
                                    "echo \"<p>Hello, $name!</p>\";\n"),
        tmp.write("site/app.js", "document.querySelector('form').addEventListener('submit', async (event) => {\n"
                                 "  event.preventDefault();\n"
                                 "  const reply = await fetch('/api/notes', {method: 'POST', body: new FormData(event.target)});\n"
                                 "  document.querySelector('#status').textContent = reply.ok ? 'Saved' : 'Not saved';\n"
                                 "});\n"),
        tmp.write("site/index.html", "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                                     "<title>Notes</title><script src=\"app.js\"></script></head>\n"
                                     "<body><form><textarea name=\"text\"></textarea><button>Save</button></form>"
                                     "<p id=\"status\"></p></body></html>\n"),
        tmp.write("notes/settings.json", R"({"theme": "dark", "recent": ["/home/ada/notes.txt"], "autosave": 30})"),
    };
    // Adds every regular file under ORVO_FIXTURES, at any depth.
    for (const auto& entry : fs::recursive_directory_iterator(ORVO_FIXTURES))
        if (entry.is_regular_file()) files.push_back(entry.path());

    Names hits;
    for (const auto& file : files)
        for (const auto& match : shippedRules()->scan(file, 20)) hits.push_back(file.native() + ": " + match.rule);
    // Comparing with an empty list makes a failure print every file-and-rule pair that matched.
    EXPECT_EQ(hits, Names{});
}

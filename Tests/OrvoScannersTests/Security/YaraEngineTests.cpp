#include "OrvoScanners/Security/YaraEngine.hpp"
#include "OrvoScanners/Security/YaraRules.hpp"

#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace orvo;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

std::string rule(const std::string& name, const std::string& condition = "true", const std::string& meta = "") {
    return "rule " + name + " {\n" + (meta.empty() ? "" : "  meta:\n" + meta) + "  condition:\n    " + condition +
           "\n}\n";
}

Names ruleNames(const std::vector<YaraEngine::Match>& matches) {
    Names names;
    for (const auto& match : matches) names.push_back(match.rule);
    return names;
}

std::string failureOf(const fs::path& folder) {
    try {
        YaraEngine engine(folder);
    } catch (const YaraEngine::Failure& failure) {
        return failure.what();
    }
    return "";
}

} // namespace

TEST(YaraEngine, CompilesOnlyYarAndYaraFilesInNameOrderAndSkipsFilesThatDoNotCompile) {
    test::TempFolder tmp;
    tmp.write("rules/b.yara", rule("b_rule"));
    tmp.write("rules/a.yar", rule("a_rule"));
    tmp.write("rules/c.txt", rule("c_rule"));
    tmp.write("rules/D.YAR", rule("d_rule"));
    tmp.write("rules/broken.yar", "rule broken { condition: ");
    tmp.write("rules/latin1.yar", "// caf\xe9\n" + rule("latin1_rule"));
    auto target = tmp.write("target.bin", "anything");

    YaraEngine engine(tmp / "rules");
    EXPECT_EQ(engine.ruleCount, 2);
    EXPECT_EQ(engine.skippedFiles, (Names{"broken.yar", "latin1.yar"}));
    auto matches = engine.scan(target, 20);
    EXPECT_EQ(ruleNames(matches), (Names{"a_rule", "b_rule"}));
    EXPECT_EQ(matches.front().file, target.native());
}

TEST(YaraEngine, AMissingOrEmptyFolderGivesAnEmptyRuleSet) {
    test::TempFolder tmp;
    tmp.write("only-broken/x.yar", "rule {");
    for (const auto& folder : {tmp / "missing", tmp.folder("empty"), tmp / "only-broken"}) {
        YaraEngine engine(folder);
        EXPECT_EQ(engine.ruleCount, 0) << folder;
        EXPECT_TRUE(engine.scan(tmp.write("t", "x"), 20).empty());
    }
}

TEST(YaraEngine, TheSameRuleInTwoFilesOfOneNamespaceBreaksTheSet) {
    test::TempFolder tmp;
    tmp.write("rules/x.yar", rule("twice"));
    tmp.write("rules/x.yara", rule("twice"));
    EXPECT_EQ(failureOf(tmp / "rules"), "YARA: rule set broke at x.yara");
}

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
    EXPECT_EQ(YaraEngine::imports("import \"pe\"\n/* x */ import \"math\"\nrule a { condition: true }"),
              (Names{"pe", "math"}));
}

TEST(YaraEngine, ExternalsDescribeTheScannedFile) {
    test::TempFolder tmp;
    tmp.write("rules/ext.yar", rule("exe", "extension == \".exe\"") + rule("noExtension", "extension == \"\"") +
                                   rule("named", "filename == \"SETUP.EXE\"") +
                                   rule("inFolder", "filepath == \"" + (tmp / "files").native() + "\"") +
                                   rule("blank", "filetype == \"\" and owner == \"\""));
    YaraEngine engine(tmp / "rules");
    EXPECT_EQ(ruleNames(engine.scan(tmp.write("files/SETUP.EXE", "MZ"), 20)), (Names{"exe", "named", "inFolder", "blank"}));
    EXPECT_EQ(ruleNames(engine.scan(tmp.write("files/README", "text"), 20)), (Names{"noExtension", "inFolder", "blank"}));
}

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

TEST(YaraEngine, TheBundledFolderIsTheYaraFolderOfSignatureBaseInTheFirstResourceFolderHoldingIt) {
    test::TempFolder tmp;
    tmp.folder("second/signature-base/yara");
    tmp.folder("third/signature-base/yara");
    EXPECT_EQ(YaraEngine::bundledRulesFolder({tmp / "first", tmp / "second", tmp / "third"}),
              tmp / "second/signature-base/yara");
    EXPECT_EQ(YaraEngine::bundledRulesFolder({tmp / "first"}), std::nullopt);
    EXPECT_EQ(YaraEngine::bundledRulesFolder({}), std::nullopt);
}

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
    EXPECT_THROW(YaraRules::shared(tmp / "bad"), YaraEngine::Failure);
    EXPECT_EQ(YaraRules::shared(tmp / "one"), kept);
    YaraRules::clear();
}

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

// --- the shipped rule set ------------------------------------------------------

namespace {

// Built once for every test of the shipped set: compiling it takes seconds.
std::shared_ptr<const YaraEngine> shippedRules() {
    static auto engine = [] {
        auto folder = YaraEngine::bundledRulesFolder();
        return folder ? std::make_shared<const YaraEngine>(*folder) : nullptr;
    }();
    return engine;
}

} // namespace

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

TEST(ShippedRules, AGenericWebShellRuleFindsOurTinySampleWithItsAuthor) {
    test::TempFolder tmp;
    // One line of PHP that runs whatever a web request hands it; inert as a file.
    auto sample = tmp.write("upload/shell.php", "<?php @eval($_POST[\"cmd\"]); ?>");
    ASSERT_TRUE(shippedRules());
    auto matches = shippedRules()->scan(sample, 20);
    auto found = std::find_if(matches.begin(), matches.end(),
                              [](const auto& match) { return match.rule == "WEBSHELL_PHP_Generic_Eval"; });
    ASSERT_NE(found, matches.end()) << matches.size();
    EXPECT_EQ(found->author, "Arnim Rupp (https://github.com/ruppde)");
    EXPECT_EQ(found->description, "Generic PHP webshell which uses any eval/exec function in the same line with user input");
    EXPECT_EQ(found->file, sample.native());
}

TEST(ShippedRules, NothingInThisSystemsProgramFolderMatches) {
    ASSERT_TRUE(shippedRules());
    std::vector<fs::path> programs;
    for (const auto& entry : fs::directory_iterator("/usr/bin"))
        if (entry.is_regular_file()) programs.push_back(entry.path());
    ASSERT_FALSE(programs.empty());
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    Names hits;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t)
        workers.emplace_back([&] {
            YaraEngine::Scanner scanner(*shippedRules());
            for (std::size_t i; (i = next++) < programs.size();) {
                try {
                    for (const auto& match : scanner.scan(programs[i], 20)) {
                        std::lock_guard guard(lock);
                        hits.push_back(programs[i].native() + ": " + match.rule);
                    }
                } catch (const YaraEngine::Failure&) {
                }
            }
        });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(hits, Names{});
}

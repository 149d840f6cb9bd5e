// The most a reading holds on the heap at once, counted by the allocator of
// this program alone, which replaces every operator new and delete (see
// Support/HeapCount.hpp): the other test programs keep the ones they were
// built with, so the sanitizers see their blocks as their libraries made them.

#include "Platform/CommandLine.hpp"
#include "Platform/UnitFile.hpp"
#include "Support/HeapCount.hpp"
#include "Support/MegabyteText.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stop_token>

using namespace orvo;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using test::bytesOf;
using test::megabyteOf;

namespace {

struct Home {
    test::TempFolder temp;
    fs::path path = temp.folder("home");
};

} // namespace

// Lines of a megabyte in the shapes that make the most of little text:
// settings one after another, list items, env -S's settings, a folder
// changed again and again, "/=" over and over, "${" never closed, "$a" words
// by the ten thousand. Each is read with work that
// grows with its text: what it makes, keeps and holds in memory at once a small multiple of it, its
// looks at the disk bounded; what it tells is what the same line tells when
// short, or, past a bound, that it doesn't tell and why. A stop asked part
// way through any of them ends it there, untold.
TEST(CommandLine, ALineOfAnyShapeIsReadInWorkThatGrowsWithItsText) {
    Home h;
    auto wordsOf = [](const std::string& word) {
        Words words{"prog"};
        for (std::size_t made = 0; made < (1u << 20); made += word.size() + 1) words.push_back(word);
        return words;
    };
    Words changes{"env", "-C", "/x"};
    for (std::size_t size = 0; size < (1u << 20); size += 4) changes.push_back("-Ca");
    changes.push_back("./run");
    struct Form {
        std::string name;
        Words words;
        bool told;
        std::string program = {};
        Words paths = {};
        // Its shell words alone take more memory than the reading allows: it says so.
        bool pastBounds = false;
    };
    const std::vector<Form> forms{
        {"settings in a shell's line", {"sh", "-c", megabyteOf("x=/a ") + "exec /opt/x/run"}, true, "/opt/x/run",
         {"/a", "/opt/x/run"}},
        {"list items in a shell's line", {"sh", "-c", megabyteOf("x:/a ")}, true, "x:/a", {"/a"}},
        // Each value may be a path with a blank up to the next setting: past a few, more than any line holds.
        {"env -S settings", {"env", "-S", megabyteOf("A=/d ", true) + "/usr/bin/true"}, false, {}, {}, true},
        {"a folder changed again and again in one word", {"sh", "-c", "cd /x " + megabyteOf("cd a ")}, false, {}, {}, true},
        {"a folder changed again and again, each run", {"sh", "-c", "cd /x" + megabyteOf(" && cd a") + " && ./run"}, false,
         {}, {}, true},
        // Each -C from the folder env starts in, which the line doesn't name.
        {"env -C again and again, the last one winning", changes, true, "./run", {"/x/run"}},
        {"/= over and over", {"prlimit", megabyteOf("/=")}, true, "prlimit", {"/", "/="}},
        {"a list whose items end in a blank", {"prlimit", "LIST=" + megabyteOf("/a :")}, true, "prlimit", {"/a"}},
        // A "${" never closed, again and again: the word as written. A shell's text of it is no line the shell runs.
        {"a word of unclosed variables", {"prog", "x" + megabyteOf("${")}, true, "prog"},
        {"a shell's line of unclosed variables", {"sh", "-c", "true x" + megabyteOf("${")}, false},
        {"one quoted word of unclosed variables", {"sh", "-c", "true \"x" + megabyteOf("${") + "\""}, false},
        {"words of a variable", wordsOf("$a"), true, "prog"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        std::size_t steps = 0;
        platform::CommandReading reading(h.path, {}, [&](const platform::ReadingWork&) { ++steps; });
        Words given = form.words;
        const std::size_t before = orvo::heap::restart();
        const auto found = reading.read(std::move(given));
        const std::size_t held = orvo::heap::grownSince(before);
        ASSERT_TRUE(found.has_value());
        const platform::ReadingWork work = reading.work();
        // What it held at once, counted by the allocator: a small multiple of its text, as what it makes is.
        EXPECT_LE(held, platform::textMadeFactor * work.textGiven) << held << " bytes held at once";
        EXPECT_EQ(work.textGiven, bytesOf(form.words));
        EXPECT_LE(work.textMade, platform::textMadeFactor * work.textGiven + platform::textMadeBase);
        EXPECT_LE(work.diskLooks, platform::diskLooksLimit);
        EXPECT_EQ(found->told, form.told);
        EXPECT_EQ(found->pastBounds, form.pastBounds);
        if (form.told) {
            EXPECT_EQ(found->program, form.program);
        }
        if (!form.paths.empty()) {
            EXPECT_EQ(found->paths, form.paths);
        }
        // What the reading keeps is no more than the text it was given.
        std::size_t kept = 0;
        for (const auto& path : found->paths) kept += path.size();
        for (const auto& name : found->named) kept += name.size();
        EXPECT_LE(kept, work.textGiven);

        // Stopped half way, wherever that falls.
        std::stop_source stop;
        std::size_t taken = 0;
        platform::CommandReading stopped(h.path, stop.get_token(), [&](const platform::ReadingWork&) {
            if (++taken == steps / 2) stop.request_stop();
        });
        const auto cut = stopped.read(form.words);
        ASSERT_TRUE(cut.has_value());
        EXPECT_FALSE(cut->told);
        EXPECT_FALSE(cut->pastBounds) << "a stop is no bound";
        EXPECT_EQ(cut->program, "");
        EXPECT_LE(taken, steps / 2 + 1) << "no step is taken once the stop is heard";
    }
}

// A unit's variables are substituted within a bound on what the line grows
// to, and a stop ends the substitution; either says so.
TEST(UnitFile, VariablesMentionedAgainAndAgainStopAtTheBound) {
    const std::map<std::string, std::optional<std::string>> variables{{"A", std::string(500'000, 'a')}, {"B", "x y"}};
    Words words{"/usr/bin/true"};
    for (int i = 0; i < 600; ++i) words.push_back(i % 2 ? "${A}" : "$A");
    bool bounded = false;
    const std::size_t before = orvo::heap::restart();
    EXPECT_EQ(platform::UnitFile::substituteVariables(words, variables, 1u << 20, {}, &bounded), std::nullopt);
    EXPECT_TRUE(bounded);
    // Refused before the line was made: never more held than the bound.
    EXPECT_LT(orvo::heap::grownSince(before), std::size_t{1} << 20);
    bounded = false;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(platform::UnitFile::substituteVariables({"/usr/bin/true", "$B"}, variables, 1u << 20, stop.get_token(), &bounded),
              std::nullopt);
    EXPECT_TRUE(bounded);
    const auto within = platform::UnitFile::substituteVariables({"/usr/bin/true", "$B", "-${B}-"}, variables, 256);
    EXPECT_EQ(within, (Words{"/usr/bin/true", "x", "y", "-x y-"}));
}

// An environment file's pattern that goes on for 64 KB after a "*": the
// names after it are carried on once for each path the "*" matched, never
// again for each of them, and a path the kernel would refuse as too long
// names no file. Read with what it makes, holds and looks at bounded by its
// text, as a unit of that size is; beside it a pattern of the same kind
// that names a file, read for its settings. A stop asked part way is heard
// at the next step.
TEST(CommandReading, APatternGoingOnAfterAStarIsReadInWorkThatGrowsWithItsText) {
    Home h;
    for (int i = 0; i < 300; ++i) h.temp.folder("full/f" + std::to_string(i));
    h.temp.write("full/f7/x/a.env", "LD_PRELOAD=/tmp/.x/e.so\n");
    auto longPattern = [](std::string start, const std::string& piece) {
        while (start.size() + piece.size() <= 64 * 1024) start += piece;
        return start;
    };
    const std::string full = (h.temp / "full").native();
    struct Form {
        std::string name;
        std::string pattern;
        Words paths;
    };
    const std::vector<Form> forms{
        {"after a star in the root", longPattern("/*", "/a"), {}},
        {"after a star in a folder of 300 folders", longPattern(full + "/*", "/a"), {}},
        {"after a star, the runtime folder again and again", longPattern("/*", "/run/user/1000"), {}},
        {"a pattern that names a file", full + "/*/x/*.env", {full + "/f7/x/a.env", "/tmp/.x/e.so"}},
        // Too long for the kernel: it names no file, and so sets nothing.
        {"no pattern, as long", longPattern("/x", "/a"), {longPattern("/x", "/a")}},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        // The unit's text, as a unit's reading is given it.
        const std::size_t text = form.pattern.size() + 64;
        std::size_t steps = 0;
        platform::CommandReading reading(h.path, {}, [&](const platform::ReadingWork&) { ++steps; });
        reading.given(text);
        const std::size_t before = orvo::heap::restart();
        const auto read = reading.settings({}, {{form.pattern, true}});
        const std::size_t held = orvo::heap::grownSince(before);
        const platform::ReadingWork work = reading.work();
        EXPECT_TRUE(read.told);
        EXPECT_EQ(read.paths, form.paths);
        EXPECT_LE(held, platform::textMadeFactor * text + platform::textMadeBase) << held << " bytes held at once";
        EXPECT_LE(work.textMade, platform::textMadeFactor * text + platform::textMadeBase);
        // A folder listed a look, each entry a step; the names carried on once for each path reached.
        EXPECT_LE(work.diskLooks, 302u);
        EXPECT_LE(steps, 4u * 4096);

        std::stop_source stop;
        std::size_t taken = 0;
        const std::size_t half = std::max<std::size_t>(steps / 2, 1);
        platform::CommandReading stopped(h.path, stop.get_token(), [&](const platform::ReadingWork&) {
            if (++taken == half) stop.request_stop();
        });
        stopped.given(text);
        const auto cut = stopped.settings({}, {{form.pattern, true}});
        EXPECT_FALSE(cut.told);
        EXPECT_FALSE(cut.pastBounds) << "a stop is no bound";
        EXPECT_LE(taken, half + 1) << "no step is taken once the stop is heard";
    }
}

// A unit's drop-in folders: the manager comes to one name by many ways (an
// instance's prefix's template is its template's prefix), and each name is
// tried once in each folder of its manager. "a", 240 dashes and an instance
// make 719 names, a few a dash, where following every way made 29,160 and
// held hundreds of megabytes. A stop asked part way is heard at the next
// folder tried.
TEST(UnitFile, EachDropInFolderNameIsTriedOnceInEachFolder) {
    test::TempFolder temp;
    const fs::path home = temp / "home";
    const auto folders = platform::UnitFolders::under(temp.path(), home / ".config", home / ".local/share", temp / "run");
    const fs::path user = home / ".config/systemd/user";
    const std::size_t searched = folders.of(user / "x.service").size();
    ASSERT_GT(searched, 4u);
    struct Form {
        std::string name;
        std::size_t names; // distinct, the type's own ("service.d") not counted
    };
    const std::vector<Form> forms{
        {"plain.service", 1},
        {"a-b-c.service", 3},
        // Its own, its template's, "a-b-", "a-", "a-b-@i", "a-b-@", "a-@i", "a-@".
        {"a-b-c@i.service", 8},
        {"a" + std::string(240, '-') + "@b.service", 719},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name.substr(0, 40));
        const fs::path unit = temp.write((user / form.name).lexically_relative(temp.path()), "[Service]\nExecStart=/usr/bin/true\n");
        std::size_t steps = 0;
        const std::size_t before = orvo::heap::restart();
        const auto read = platform::UnitFile::read(unit, platform::UnitFile::defaultLimit, folders, {}, [&] { ++steps; });
        const std::size_t held = orvo::heap::grownSince(before);
        ASSERT_TRUE(read);
        EXPECT_EQ(steps, (form.names + 1) * searched);
        // Each folder tried holds its path and little more, beside what the
        // reading keeps of its manager's folders whatever the name.
        EXPECT_LE(held, steps * (user.native().size() + form.name.size() + 256) + 8192) << held << " bytes held at once";

        std::stop_source stop;
        std::size_t taken = 0;
        const auto cut = platform::UnitFile::read(unit, platform::UnitFile::defaultLimit, folders, stop.get_token(), [&] {
            if (++taken == steps / 2) stop.request_stop();
        });
        EXPECT_FALSE(cut);
        EXPECT_LE(taken, steps / 2 + 1) << "no folder is tried once the stop is heard";
    }
}

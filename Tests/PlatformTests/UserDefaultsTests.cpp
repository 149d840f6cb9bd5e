/*
 * Checks the settings store. It holds a dictionary of typed values, kept in memory or backed by a
 * property-list file, and its getters give an empty optional unless the stored kind matches
 * exactly. A file store reads the file when it is opened and writes on set and remove. Every
 * write's outcome shows in lastWriteError and goes to an optional observer, and a value that can't
 * be written is refused. A file that can't be read acts as an empty store and is moved aside under
 * a numbered .unreadable name, on request or at the next write. One test runs a writer, kills it
 * mid-save, and checks that the file is still whole.
 */
#include "Platform/UserDefaults.hpp"
#include "Support/KilledRun.hpp"
#include "Support/TempFolder.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using platform::UserDefaults;
using Value = UserDefaults::Value;
namespace fs = std::filesystem;

namespace {

// One value of every kind the store holds, nested kinds included.
UserDefaults::Dictionary everyKind() {
    // Edge values for each kind: the int64 maximum, an inexact real, a whole real that must stay
    // real, text with XML-special and non-ASCII characters, an empty string, a negative date, data
    // with zero bytes at both ends, and empty nested containers.
    return {
        {"integer", Value(int64_t{-42})},
        {"largest", Value(std::numeric_limits<int64_t>::max())},
        {"real", Value(0.1)},
        {"wholeReal", Value(3.0)},
        {"false", Value(false)},
        {"true", Value(true)},
        {"string", Value("a <b> & \"c\" é 日本")},
        {"empty", Value("")},
        {"date", Value(Date{736257600})},
        {"before2001", Value(Date{-86400.0 * 365})},
        {"data", Value(UserDefaults::Data{0, 1, 0xff, 0})},
        {"array", Value(UserDefaults::Array{Value(1), Value("two"), Value(UserDefaults::Array{})})},
        {"dictionary", Value(UserDefaults::Dictionary{{"x", Value(1.5)}, {"y", Value(UserDefaults::Dictionary{})}})},
    };
}

} // namespace

TEST(UserDefaults, ReadsAreStrictAboutTypes) {
    auto store = UserDefaults::inMemory();
    store->set("int", 5);
    store->set("real", 2.5);
    store->set("flag", true);
    store->set("text", "5");
    store->set("strings", UserDefaults::Array{Value("a"), Value("b")});
    store->set("mixed", UserDefaults::Array{Value("a"), Value(1)});

    EXPECT_EQ(store->integer("int"), 5);
    // number widens an integer, but integer never narrows a real.
    EXPECT_EQ(store->number("int"), 5.0);
    EXPECT_FALSE(store->boolean("int"));
    EXPECT_FALSE(store->string("int"));

    EXPECT_FALSE(store->integer("real")) << "a real is no integer";
    EXPECT_EQ(store->number("real"), 2.5);

    EXPECT_EQ(store->boolean("flag"), true);
    EXPECT_FALSE(store->integer("flag")) << "a Boolean is no integer";
    EXPECT_FALSE(store->number("flag"));

    EXPECT_FALSE(store->integer("text")) << "a number stored as text is no number";
    EXPECT_EQ(store->string("text"), "5");
    // A lone string is not a one-element array.
    EXPECT_FALSE(store->stringArray("text"));

    EXPECT_EQ(store->stringArray("strings"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(store->stringArray("mixed"));
    // array accepts any mix of kinds; stringArray is empty unless every element is a string.
    EXPECT_EQ(store->array("mixed")->size(), 2u);

    EXPECT_FALSE(store->object("missing"));
    store->remove("int");
    EXPECT_FALSE(store->integer("int"));
}

TEST(UserDefaults, EveryKindSurvivesAReloadFromDisk) {
    test::TempFolder temp;
    // Neither folder exists yet, so the first write has to make them.
    auto file = temp / "config" / "orvo-clean" / "settings.plist";
    {
        auto store = UserDefaults::atFile(file);
        EXPECT_FALSE(fs::exists(file)) << "reading writes nothing";
        for (const auto& [key, value] : everyKind()) store->set(key, value);
        // A key set and then removed must not reach the file.
        store->set("gone", 1);
        store->remove("gone");
        EXPECT_FALSE(store->lastWriteError());
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The settings file is readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(test::readFile(file).find("<plist version=\"1.0\">"), std::string::npos) << "an XML property list";

    auto reloaded = UserDefaults::atFile(file);
    for (const auto& [key, value] : everyKind()) EXPECT_EQ(reloaded->object(key), value) << key;
    EXPECT_FALSE(reloaded->object("gone"));
    // The key count matches, so the reload added no keys.
    EXPECT_EQ(reloaded->keys().size(), everyKind().size());
}

TEST(UserDefaults, DatesAreWholeSecondsWithinTheStorableYears) {
    auto store = UserDefaults::inMemory();
    store->set("late", Date{100.75});
    // Dates are floored to whole seconds: 100.75 becomes 100, and -100.25 becomes -101, not -100.
    EXPECT_EQ(store->date("late"), Date{100});
    store->set("early", Date{-100.25});
    EXPECT_EQ(store->date("early"), Date{-101});

    // Beyond what the file can hold: refused as a whole, nothing changes.
    store->set("late", UserDefaults::Array{Value(Date::distantFuture())});
    EXPECT_EQ(store->date("late"), Date{100});
    EXPECT_TRUE(store->lastWriteError());
    EXPECT_FALSE(UserDefaults::isStorable(Date::distantFuture()));
    EXPECT_TRUE(UserDefaults::isStorable(Date::fromUnix(3092601600.0)));  // 2068-01-01
    EXPECT_FALSE(UserDefaults::isStorable(Date::fromUnix(3155760000.0))); // 2070-01-01
}

TEST(UserDefaults, ADateTheFileCannotHoldIsLeftOutAndTheRestIsWrittenBack) {
    // A binary list written by another program: {"Name": "x", "Stamp": <date>}.
    // The property-list library hands a date far beyond its years out as a number
    // of seconds below them, which writing back cast to 32 bits.
    auto listWithDate = [](double seconds) {
        std::string bytes = "bplist00";
        std::vector<std::size_t> offsets;
        auto object = [&](const std::string& content) {
            offsets.push_back(bytes.size());
            bytes += content;
        };
        object("\xd2\x01\x02\x03\x04");
        object("\x54Name");
        object("\x55Stamp");
        object("\x51x");
        uint64_t bits = 0;
        // Copies the double's bits unchanged; the loop below writes them most significant byte
        // first.
        std::memcpy(&bits, &seconds, sizeof bits);
        std::string date = "\x33";
        for (int shift = 56; shift >= 0; shift -= 8) date += static_cast<char>(bits >> shift & 0xff);
        object(date);
        const std::size_t table = bytes.size();
        // One byte per offset, so the whole list must stay under 256 bytes.
        for (std::size_t at : offsets) bytes += static_cast<char>(at);
        std::string trailer(32, '\0');
        trailer[6] = trailer[7] = 1;
        trailer[15] = static_cast<char>(offsets.size());
        trailer[31] = static_cast<char>(table);
        return bytes + trailer;
    };
    test::TempFolder temp;
    auto file = temp.write("settings.plist", listWithDate(1e300));
    auto store = UserDefaults::atFile(file);
    // The out-of-range date is left out of the store, while the key next to it is still read.
    EXPECT_EQ(store->date("Stamp"), std::nullopt);
    EXPECT_EQ(store->string("Name"), "x");

    store->set("a", 1);
    EXPECT_EQ(store->lastWriteError(), std::nullopt);
    // The write-back holds only the readable key and the new one; the dropped date is not written.
    EXPECT_EQ(UserDefaults::atFile(file)->keys(), (std::vector<std::string>{"Name", "a"}));

    // A date within the years is kept.
    store = UserDefaults::atFile(temp.write("settings.plist", listWithDate(736257600)));
    // A date within range is read back exactly.
    EXPECT_EQ(store->date("Stamp"), Date{736257600});
}

TEST(UserDefaults, AnUnreadableFileIsAnEmptyStoreAndIsKeptAside) {
    test::TempFolder temp;
    // XML cut off partway through, so it can't be parsed.
    auto file = temp.write("settings.plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    auto store = UserDefaults::atFile(file);
    EXPECT_TRUE(store->keys().empty());
    EXPECT_EQ(test::readFile(file), "<?xml version=\"1.0\"?><plist><dict><key>a</key>") << "untouched until a write";

    // The write moves the damaged file aside first and then writes a fresh one in its place.
    store->set("a", 1);
    EXPECT_EQ(test::readFile(temp / "settings.plist.unreadable"), "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    EXPECT_EQ(UserDefaults::atFile(file)->integer("a"), 1);

    // A list at the top is no store either.
    auto list = temp.write("list.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    // The file parses, but its top level is an array, not a dictionary.
    EXPECT_TRUE(UserDefaults::atFile(list)->keys().empty());
}

TEST(UserDefaults, AnUnreadableFileIsNamedAndKeptAsideUnderANameNoEarlierOneHolds) {
    test::TempFolder temp;
    const auto file = temp / "settings.plist";
    // A missing file is simply empty, not unreadable.
    EXPECT_EQ(UserDefaults::atFile(temp / "missing.plist")->unreadable(), std::nullopt) << "missing is not unreadable";
    temp.write("settings.plist", "first damage");
    auto store = UserDefaults::atFile(file);
    EXPECT_EQ(store->unreadable(), (UserDefaults::Unreadable{file, std::nullopt, std::nullopt}));
    store->keepUnreadableAside();
    // Moving aside fills in where the file went.
    EXPECT_EQ(store->unreadable(), (UserDefaults::Unreadable{file, temp / "settings.plist.unreadable", std::nullopt}));
    EXPECT_FALSE(fs::exists(file));

    // A second damaged file does not take the place of the first.
    temp.write("settings.plist", "second damage");
    store = UserDefaults::atFile(file);
    // The plain .unreadable name is already taken, so this write moves the damaged file to the
    // next number.
    store->set("a", 1);
    EXPECT_EQ(store->lastWriteError(), std::nullopt);
    EXPECT_EQ(store->unreadable()->keptAt, temp / "settings.plist.unreadable-2");
    EXPECT_EQ(test::readFile(temp / "settings.plist.unreadable"), "first damage");
    EXPECT_EQ(test::readFile(temp / "settings.plist.unreadable-2"), "second damage");
    EXPECT_EQ(UserDefaults::atFile(file)->integer("a"), 1);
    // The file now parses, so nothing is reported unreadable.
    EXPECT_EQ(UserDefaults::atFile(file)->unreadable(), std::nullopt);
}

TEST(UserDefaults, EveryWriteTellsItsObserverWhetherItReachedTheFile) {
    test::TempFolder temp;
    // A folder in its place makes every write fail until it is removed.
    temp.folder("settings.plist"); // a folder where the file belongs
    auto store = UserDefaults::atFile(temp / "settings.plist");
    std::vector<std::optional<std::string>> told;
    store->setWriteObserver([&](const std::optional<std::string>& error) {
        // Told without the store's lock: it may be read from here.
        EXPECT_EQ(store->lastWriteError(), error);
        told.push_back(error);
    });
    store->set("a", 1);
    store->remove("a");
    // With the folder gone, the next write reaches the file and reports no error.
    fs::remove(temp / "settings.plist");
    store->set("b", 2);
    ASSERT_EQ(told.size(), 3u);
    ASSERT_TRUE(told[0] && told[1]);
    // The error message names the file it failed to write.
    EXPECT_NE(told[0]->find("settings.plist"), std::string::npos) << *told[0];
    EXPECT_EQ(told[2], std::nullopt);
    EXPECT_EQ(UserDefaults::atFile(temp / "settings.plist")->integer("b"), 2);
}

TEST(UserDefaults, AFileNestedFarDeeperThanAnySettingIsUnreadable) {
    test::TempFolder temp;
    auto nested = [](int depth) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer><key>k</key>";
        // Opens depth arrays under key k and closes them again.
        for (int i = 0; i < depth; ++i) text += "<array>";
        for (int i = 0; i < depth; ++i) text += "</array>";
        return text + "</dict></plist>";
    };
    // Reading a value recursed once per level, past the end of the stack.
    EXPECT_TRUE(UserDefaults::atFile(temp.write("deep.plist", nested(100000)))->keys().empty());
    // Eight levels of nesting read normally.
    auto shallow = UserDefaults::atFile(temp.write("shallow.plist", nested(8)));
    EXPECT_EQ(shallow->integer("a"), 1);
    EXPECT_TRUE(shallow->array("k"));
}

TEST(UserDefaults, AFailedWriteKeepsTheValueAndSaysWhy) {
    test::TempFolder temp;
    temp.folder("settings.plist"); // a folder where the file belongs
    auto store = UserDefaults::atFile(temp / "settings.plist");
    store->set("a", 1);
    // The value stays in memory although the write failed.
    EXPECT_EQ(store->integer("a"), 1);
    ASSERT_TRUE(store->lastWriteError());
    EXPECT_NE(store->lastWriteError()->find("settings.plist"), std::string::npos);
    // The failed write leaves the folder where it was.
    EXPECT_TRUE(fs::is_directory(temp / "settings.plist"));
}

// A writer killed at any moment leaves the old file or the new one, never a torn one.
TEST(UserDefaults, AWriterKilledMidwayLeavesAWholeFile) {
    test::TempFolder temp;
    auto file = temp / "settings.plist";
    const std::string small = "short";
    const std::string large(20000, 'x');
    // Seeds the file, so a kill before the first save still leaves a whole file.
    UserDefaults::atFile(file)->set("value", small);

    for (int round = 0; round < 5; ++round) {
        // Let it get through a few saves (more each round), then kill it mid-flight.
        const int64_t saves = round * 2 + 1;
        const auto run = test::runAndKill(
            [&](const auto& report) {
                auto store = UserDefaults::atFile(file);
                for (int i = 0;; ++i) {
                    store->set("value", i % 2 ? small : large);
                    store->set("count", i);
                    // Reports the number of completed rounds of sets; the predicate below decides
                    // when the writer is killed.
                    report(i + 1);
                }
            },
            [saves](int64_t saved) { return saved >= saves; });
        // The writer must reach the target before it is killed, not stop early for some other
        // reason.
        ASSERT_GE(run.lastReport, saves) << "round " << round << ": the writer stopped with status " << run.status;

        auto reloaded = UserDefaults::atFile(file);
        auto value = reloaded->string("value");
        ASSERT_TRUE(value) << "round " << round << ": the file must be whole";
        // The file holds one whole value, either the old or the new, never a mixture.
        EXPECT_TRUE(*value == small || *value == large);
    }
}

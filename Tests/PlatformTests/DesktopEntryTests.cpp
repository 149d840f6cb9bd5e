#include "Platform/DesktopEntry.hpp"
#include "Platform/UnitFile.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using platform::DesktopEntry;
using platform::UnitFile;
using Strings = std::vector<std::string>;

namespace {

constexpr std::string_view main = DesktopEntry::mainGroup;

const std::string sample = "# written by hand\n"
                           "Stray=before any group\n"
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name = Notes \n"
                           "Name[de]=Notizen\n"
                           "Name[de_AT]=Notizen (AT)\n"
                           "Name[sr@latin]=Beleške\n"
                           "Comment=Line one\\nline two\\ttabbed\\\\ \\sspaced\n"
                           "Keywords=note;memo\\;pad;back\\\\;\n"
                           "Hidden=false\n"
                           "Terminal=True\n"
                           "Exec=/usr/bin/notes --start\r\n"
                           "Hidden=true\n"
                           "\n"
                           "# the actions\n"
                           "[Desktop Action new]\n"
                           "Name=New note\n"
                           "[Broken group\n"
                           "Name=in no group\n";

} // namespace

TEST(DesktopEntry, ReadsGroupsKeysLocalesAndEscapes) {
    const DesktopEntry entry = DesktopEntry::parse(sample);
    EXPECT_TRUE(entry.hasGroup(main));
    EXPECT_TRUE(entry.hasGroup("Desktop Action new"));
    EXPECT_FALSE(entry.hasGroup("Broken group"));
    EXPECT_FALSE(entry.rawValue(main, "Stray")) << "keys before the first group belong to none";

    EXPECT_EQ(entry.string(main, "Name"), "Notes");
    EXPECT_EQ(entry.string("Desktop Action new", "Name"), "New note");
    EXPECT_EQ(entry.string(main, "Comment"), "Line one\nline two\ttabbed\\  spaced");
    EXPECT_EQ(entry.rawValue(main, "Comment"), "Line one\\nline two\\ttabbed\\\\ \\sspaced");
    EXPECT_EQ(entry.string(main, "Exec"), "/usr/bin/notes --start") << "a CR before the line end is no part of it";
    EXPECT_EQ(entry.strings(main, "Keywords"), (Strings{"note", "memo;pad", "back\\"}));
    EXPECT_EQ(entry.boolean(main, "Hidden"), true) << "the later line counts";
    EXPECT_EQ(entry.boolean(main, "Terminal"), std::nullopt) << "only true and false are Booleans";
    EXPECT_EQ(entry.string(main, "Missing"), std::nullopt);

    struct Case {
        const char* locale;
        const char* name;
    };
    const Case cases[] = {
        {"de_AT.UTF-8", "Notizen (AT)"},
        {"de_DE.UTF-8@euro", "Notizen"},
        {"de", "Notizen"},
        {"sr_RS@latin", "Beleške"},
        {"sr_RS", "Notes"},
        {"fr_FR", "Notes"},
        {"", "Notes"},
        {"C", "Notes"},
    };
    for (const auto& c : cases) EXPECT_EQ(entry.localeString(main, "Name", c.locale), c.name) << c.locale;
}

TEST(DesktopEntry, ASetRewritesOneLineAndKeepsTheRest) {
    DesktopEntry entry = DesktopEntry::parse(sample);
    entry.set(main, "Hidden", "false");
    entry.set(main, "X-Note", " leading blank, back\\slash\nnew line");
    entry.set("Desktop Action new", "Exec", "notes --new");
    entry.set("Added", "Key", "value");

    const std::string expected = "# written by hand\n"
                                 "Stray=before any group\n"
                                 "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name = Notes \n"
                                 "Name[de]=Notizen\n"
                                 "Name[de_AT]=Notizen (AT)\n"
                                 "Name[sr@latin]=Beleške\n"
                                 "Comment=Line one\\nline two\\ttabbed\\\\ \\sspaced\n"
                                 "Keywords=note;memo\\;pad;back\\\\;\n"
                                 "Hidden=false\n"
                                 "Terminal=True\n"
                                 "Exec=/usr/bin/notes --start\r\n"
                                 "Hidden=false\n"
                                 "X-Note=\\sleading blank, back\\\\slash\\nnew line\n"
                                 "\n"
                                 "# the actions\n"
                                 "[Desktop Action new]\n"
                                 "Name=New note\n"
                                 "Exec=notes --new\n"
                                 "[Broken group\n"
                                 "Name=in no group\n"
                                 "\n"
                                 "[Added]\n"
                                 "Key=value\n";
    EXPECT_EQ(entry.text(), expected);
    const DesktopEntry reread = DesktopEntry::parse(entry.text());
    EXPECT_EQ(reread.boolean(main, "Hidden"), false);
    EXPECT_EQ(reread.string(main, "X-Note"), " leading blank, back\\slash\nnew line");

    // Untouched, a file comes back byte for byte, with or without a last line end.
    EXPECT_EQ(DesktopEntry::parse(sample).text(), sample);
    EXPECT_EQ(DesktopEntry::parse("[A]\nB=c").text(), "[A]\nB=c");
    DesktopEntry empty = DesktopEntry::parse("");
    empty.set(main, "Hidden", "true");
    EXPECT_EQ(empty.text(), "[Desktop Entry]\nHidden=true\n");
}

TEST(DesktopEntry, ExecArgumentsFollowTheQuotingRules) {
    struct Case {
        const char* exec;
        std::optional<Strings> arguments;
    };
    const Case cases[] = {
        {"/usr/bin/notes --start %U", Strings{"/usr/bin/notes", "--start", "%U"}},
        {"  spaced\t out  ", Strings{"spaced", "out"}},
        {"\"/opt/My App/run\" -x", Strings{"/opt/My App/run", "-x"}},
        {"\"say \\\"hi\\\" \\$HOME \\`x\\` \\\\\"", Strings{"say \"hi\" $HOME `x` \\"}},
        {"pre\"fix and\"post", Strings{"prefix andpost"}},
        {"\"\"", Strings{""}},
        {"", Strings{}},
        {"\"open", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntry::execArguments(c.exec), c.arguments) << c.exec;
}

TEST(DesktopEntry, ReadingIsCappedInSize) {
    test::TempFolder temp;
    auto file = temp.write("big.desktop", "[Desktop Entry]\nName=" + std::string(200, 'x') + "\n");
    EXPECT_TRUE(DesktopEntry::read(file));
    EXPECT_FALSE(DesktopEntry::read(file, 100));
    EXPECT_FALSE(DesktopEntry::read(temp / "missing.desktop"));
    EXPECT_FALSE(UnitFile::read(file, 100));
    EXPECT_TRUE(UnitFile::read(file));
}

TEST(UnitFile, ReadsSectionsRepeatedKeysAndContinuedLines) {
    const UnitFile unit = UnitFile::parse("# a comment\n"
                                          "Orphan=no section\n"
                                          "[Unit]\n"
                                          "Description = Sync \\\n"
                                          "  # skipped inside the continuation\n"
                                          "  daemon\n"
                                          "; another comment\n"
                                          "[Service]\n"
                                          "ExecStart=/usr/bin/first\n"
                                          "ExecStart=\n"
                                          "ExecStart=-/usr/bin/sync --watch\n"
                                          "ExecStart=/usr/bin/second\n"
                                          "Restart=on-failure\n"
                                          "[Install]\n"
                                          "WantedBy=default.target\n");
    EXPECT_EQ(unit.sections(), (Strings{"Unit", "Service", "Install"}));
    EXPECT_EQ(unit.value("Unit", "Description"), "Sync  daemon");
    EXPECT_EQ(unit.values("Service", "ExecStart"),
              (Strings{"/usr/bin/first", "", "-/usr/bin/sync --watch", "/usr/bin/second"}));
    EXPECT_EQ(unit.list("Service", "ExecStart"), (Strings{"-/usr/bin/sync --watch", "/usr/bin/second"}));
    EXPECT_EQ(unit.value("Service", "Restart"), "on-failure");
    EXPECT_EQ(unit.value("Unit", "Orphan"), std::nullopt);
    EXPECT_FALSE(unit.hasSection("Timer"));
    EXPECT_TRUE(UnitFile::parse("").sections().empty());
}

TEST(UnitFile, ExecProgramIsTheFirstWordWithoutPrefixes) {
    struct Case {
        const char* command;
        std::optional<std::string> program;
    };
    const Case cases[] = {
        {"/usr/bin/sync --watch", "/usr/bin/sync"},
        {"-/usr/bin/optional", "/usr/bin/optional"},
        {"@/usr/bin/real argv0 arg", "/usr/bin/real"},
        {"!!+:/usr/bin/privileged", "/usr/bin/privileged"},
        {"\"/opt/My App/run\" now", "/opt/My App/run"},
        {"'/opt/quoted' x", "/opt/quoted"},
        {"/opt/escaped\\ name arg", "/opt/escaped name"},
        {"relative-name", "relative-name"},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"\"/opt/open", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(UnitFile::execProgram(c.command), c.program) << c.command;
}

/*
 * Tests two key-file readers: DesktopEntry for desktop entry files and UnitFile for systemd unit
 * files. DesktopEntry is checked for groups, escapes, lists, Booleans and locale fallback, for
 * rewriting that keeps every untouched byte, for Exec quoting and for a size cap on reading.
 * UnitFile is checked for sections, repeated keys and continued lines, and for drop-ins gathered
 * across a manager's folders, which UnitRoot builds below a fresh temporary folder per test.
 * Further UnitFile cases trace which file set each value, environment files, Exec prefixes and C
 * escapes, specifier expansion from a UnitSpecifiers set, and variable substitution.
 */
#include "Platform/DesktopEntry.hpp"
#include "Platform/UnitFile.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace orvo;
using platform::DesktopEntry;
using platform::UnitFile;
using Strings = std::vector<std::string>;

namespace {

// The name of the main group; an entry that gets a key set in it with no such group yet gains a
// "[Desktop Entry]" header.
constexpr std::string_view main = DesktopEntry::mainGroup;

// Packs the edge cases into one text: a key before any group, blanks around the "=" and the value,
// locale suffixes with country and with modifier, escapes, a list with an escaped ";" and a
// trailing backslash, a capitalised "True", a CRLF line end, a key given twice, comments, and a
// header missing its "]".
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
    // "[Broken group" has no closing bracket, so it opens no group and its "Name" line belongs to
    // none.
    EXPECT_FALSE(entry.hasGroup("Broken group"));
    EXPECT_FALSE(entry.rawValue(main, "Stray")) << "keys before the first group belong to none";

    // The blanks on both sides of "=" and after the value are trimmed off.
    EXPECT_EQ(entry.string(main, "Name"), "Notes");
    EXPECT_EQ(entry.string("Desktop Action new", "Name"), "New note");
    EXPECT_EQ(entry.string(main, "Comment"), "Line one\nline two\ttabbed\\  spaced");
    EXPECT_EQ(entry.rawValue(main, "Comment"), "Line one\\nline two\\ttabbed\\\\ \\sspaced");
    EXPECT_EQ(entry.string(main, "Exec"), "/usr/bin/notes --start") << "a CR before the line end is no part of it";
    // ";" separates items, "\;" is a literal semicolon, "\\" is one backslash, and the final ";"
    // ends the last item without adding an empty one.
    EXPECT_EQ(entry.strings(main, "Keywords"), (Strings{"note", "memo;pad", "back\\"}));
    EXPECT_EQ(entry.boolean(main, "Hidden"), true) << "the later line counts";
    EXPECT_EQ(entry.boolean(main, "Terminal"), std::nullopt) << "only true and false are Booleans";
    EXPECT_EQ(entry.string(main, "Missing"), std::nullopt);

    struct Case {
        const char* locale;
        const char* name;
    };
    // "de_AT.UTF-8" finds Name[de_AT] once the encoding is dropped; "de_DE.UTF-8@euro" falls back
    // to Name[de]; "sr_RS@latin" finds Name[sr@latin] by dropping the country; "sr_RS" has no "sr"
    // entry, so it, "fr_FR", an empty locale and "C" all get the plain Name.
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
    // Hidden appears twice, and only its later line, the one that counts, is rewritten; the first
    // stays "Hidden=false" as it was.
    entry.set(main, "Hidden", "false");
    entry.set(main, "X-Note", " leading blank, back\\slash\nnew line");
    // The "[Broken group" line opens no group, so the action group reaches past it, yet the new
    // key still goes right after "Name=New note".
    entry.set("Desktop Action new", "Exec", "notes --new");
    // A group that doesn't exist yet is appended at the end, after one blank line.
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
    // Reading the rewritten text back gives the set values unescaped, which shows that set() and
    // parse() agree on escaping.
    const DesktopEntry reread = DesktopEntry::parse(entry.text());
    EXPECT_EQ(reread.boolean(main, "Hidden"), false);
    EXPECT_EQ(reread.string(main, "X-Note"), " leading blank, back\\slash\nnew line");

    // Untouched, a file comes back byte for byte, with or without a last line end.
    EXPECT_EQ(DesktopEntry::parse(sample).text(), sample);
    // Text without a final line end keeps that form when nothing is changed.
    EXPECT_EQ(DesktopEntry::parse("[A]\nB=c").text(), "[A]\nB=c");
    DesktopEntry empty = DesktopEntry::parse("");
    empty.set(main, "Hidden", "true");
    // Setting a key in empty text adds the header with no blank line before it.
    EXPECT_EQ(empty.text(), "[Desktop Entry]\nHidden=true\n");
}

TEST(DesktopEntry, ExecArgumentsFollowTheQuotingRules) {
    struct Case {
        const char* exec;
        std::optional<Strings> arguments;
    };
    // Blanks and tabs split words; double quotes group a word and may start or end mid-word;
    // inside quotes a backslash escapes ", $, ` and \; "" is one empty word, empty text gives no
    // words, and an unclosed quote gives nullopt. A field code such as %U is passed through
    // unchanged.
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
    // The file is 222 bytes: a 16-byte header, "Name=", 200 characters and a line end.
    auto file = temp.write("big.desktop", "[Desktop Entry]\nName=" + std::string(200, 'x') + "\n");
    EXPECT_TRUE(DesktopEntry::read(file));
    // With a 100-byte cap the 222-byte file is refused, as is a file that doesn't exist;
    // UnitFile::read takes its cap in the same place.
    EXPECT_FALSE(DesktopEntry::read(file, 100));
    EXPECT_FALSE(DesktopEntry::read(temp / "missing.desktop"));
    EXPECT_FALSE(UnitFile::read(file, 100));
    EXPECT_TRUE(UnitFile::read(file));
}

TEST(UnitFile, ReadsSectionsRepeatedKeysAndContinuedLines) {
    // "Orphan" comes before any section and so is in none; a "#" line within the continuation adds
    // nothing to the value, and ";" also starts a comment.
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
    // The value is expected to hold two blanks between "Sync" and "daemon": the one written before
    // the backslash and one more where the lines are joined.
    EXPECT_EQ(unit.value("Unit", "Description"), "Sync  daemon");
    // values() keeps every assignment as written, empty one included, while list() treats an empty
    // assignment as a reset, so only the entries after it remain.
    EXPECT_EQ(unit.values("Service", "ExecStart"),
              (Strings{"/usr/bin/first", "", "-/usr/bin/sync --watch", "/usr/bin/second"}));
    EXPECT_EQ(unit.list("Service", "ExecStart"), (Strings{"-/usr/bin/sync --watch", "/usr/bin/second"}));
    EXPECT_EQ(unit.value("Service", "Restart"), "on-failure");
    EXPECT_EQ(unit.value("Unit", "Orphan"), std::nullopt);
    EXPECT_FALSE(unit.hasSection("Timer"));
    // Empty text gives a unit with no sections at all.
    EXPECT_TRUE(UnitFile::parse("").sections().empty());
}

namespace {

// A user's manager's folders and the system's below a test's root.
struct UnitRoot {
    test::TempFolder temp;
    std::filesystem::path home = temp / "home";
    // Every folder the managers read lies under the temporary root, with the user's config, data
    // and runtime folders given explicitly.
    platform::UnitFolders folders = platform::UnitFolders::under(temp.path(), home / ".config",
                                                                 home / ".local/share", temp / "run/user/1000");
    // The user's own unit folder, read before the shipped one below the root.
    std::filesystem::path user = home / ".config/systemd/user";
    std::filesystem::path shipped = temp / "usr/lib/systemd/user";
    // Takes a full path under the root and hands temp.write() the path relative to it; returns the
    // path written, for comparing with files().
    std::filesystem::path write(const std::filesystem::path& at, const std::string& text) const {
        return temp.write(at.lexically_relative(temp.path()), text);
    }
    // A link to /dev/null masks the drop-in of that name in every folder read after this one.
    void mask(const std::filesystem::path& at) const {
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::create_symlink("/dev/null", at);
    }
};

} // namespace

// A unit is its file and its drop-ins from every folder of its manager:
// the ".conf" files of its name's, its template's and its prefixes' folders,
// then of its type's, each name once from the folder read first (a link to
// /dev/null hiding one), all applied in the order of their names; a drop-in
// may empty a list. Other names, hidden files and the other manager's
// folders are none of its.
TEST(UnitFile, ADropInIsReadFromEveryFolderOfItsManagerAsTheManagerReadsIt) {
    UnitRoot root;
    // The instance unit lives in the shipped folder; each drop-in below sits in a different folder
    // of the same manager.
    const auto unit = root.write(root.shipped / "dunst-notify@home.service",
                                 "[Service]\nExecStart=/usr/bin/dunst\nEnvironment=A=1\n");
    const auto own = root.write(root.user / "dunst-notify@home.service.d/20-own.conf",
                                "[Service]\nExecStartPre=/tmp/.x/upd\n");
    // Shadowed by the user folder's drop-in of the same name, which is read first.
    root.write(root.shipped / "dunst-notify@home.service.d/20-own.conf", "[Service]\nExecStartPre=/hidden\n");
    // Empties ExecStart and sets a new one, so the unit's own ExecStart drops out.
    const auto reset = root.write(root.shipped / "dunst-notify@home.service.d/30-reset.conf",
                                  "[Service]\nExecStart=\nExecStart=/usr/bin/dunst --new\n");
    // A drop-in for the template "dunst-notify@", in the /etc user-unit folder.
    const auto templated = root.write(root.temp / "etc/systemd/user/dunst-notify@.service.d/40-template.conf",
                                      "[Service]\nExecStopPost=/template\n");
    // A drop-in for the name's prefix up to a dash; it hides the type-wide file of the same name
    // written just below.
    const auto prefix = root.write(root.user / "dunst-.service.d/50-prefix.conf", "[Service]\nExecStop=/prefix\n");
    // A drop-in for every service; as the first by name it is applied right after the unit.
    const auto type = root.write(root.home / ".local/share/systemd/user/service.d/10-type.conf",
                                 "[Service]\nEnvironment=B=2\n");
    // The type's own of a name a more particular folder has is hidden by it.
    root.write(root.user / "service.d/50-prefix.conf", "[Service]\nExecStop=/hidden\n");
    // Masks the shipped 60-masked.conf, which therefore never appears.
    root.mask(root.user / "dunst-notify@home.service.d/60-masked.conf");
    root.write(root.shipped / "dunst-notify@home.service.d/60-masked.conf", "[Service]\nExecStop=/hidden\n");
    // A hidden file, a name not ending in ".conf" and a system-manager folder: none of these
    // belongs to this unit.
    root.write(root.user / "dunst-notify@home.service.d/.70-hidden.conf", "[Service]\nExecStop=/hidden\n");
    root.write(root.user / "dunst-notify@home.service.d/70-notes.txt", "[Service]\nExecStop=/hidden\n");
    root.write(root.temp / "etc/systemd/system/dunst-notify@home.service.d/80-system.conf",
               "[Service]\nExecStop=/hidden\n");

    const auto read = UnitFile::read(unit, UnitFile::defaultLimit, root.folders);
    ASSERT_TRUE(read);
    // The unit comes first, then drop-ins in order of file name (10 to 50), whatever folder each
    // came from.
    EXPECT_EQ(read->files(), (std::vector<std::filesystem::path>{unit, type, own, reset, templated, prefix}));
    EXPECT_EQ(read->list("Service", "ExecStart"), (Strings{"/usr/bin/dunst --new"}));
    EXPECT_EQ(read->list("Service", "ExecStartPre"), (Strings{"/tmp/.x/upd"}));
    EXPECT_EQ(read->list("Service", "ExecStop"), (Strings{"/prefix"}));
    EXPECT_EQ(read->list("Service", "ExecStopPost"), (Strings{"/template"}));
    // The unit's and the type drop-in's Environment lines both stay, since neither resets the
    // list.
    EXPECT_EQ(read->list("Service", "Environment"), (Strings{"A=1", "B=2"}));
    EXPECT_TRUE(read->unread().empty());

    // A link in the unit folders is its target's unit too, and a unit in a
    // folder of neither manager has its own folder's drop-ins alone.
    std::filesystem::create_symlink(unit, root.user / "notify.service");
    root.write(root.user / "notify.service.d/10-alias.conf", "[Service]\nExecStartPost=/alias\n");
    const auto aliased = UnitFile::read(root.user / "notify.service", UnitFile::defaultLimit, root.folders);
    ASSERT_TRUE(aliased);
    EXPECT_EQ(aliased->list("Service", "ExecStartPost"), (Strings{"/alias"}));
    EXPECT_EQ(aliased->list("Service", "ExecStartPre"), (Strings{"/tmp/.x/upd"}));
    // A folder neither manager reads: only the unit's own "loose.service.d" applies.
    const auto loose = root.write(root.temp / "units/loose.service", "[Service]\nExecStart=/usr/bin/true\n");
    root.write(root.temp / "units/loose.service.d/x.conf", "[Service]\nExecStartPre=/tmp/.x/upd\n");
    EXPECT_EQ(UnitFile::read(loose, UnitFile::defaultLimit, root.folders)->list("Service", "ExecStartPre"),
              (Strings{"/tmp/.x/upd"}));
}

// Each value keeps the file that sets it: a drop-in that empties a list
// leaves only its own values, and a variable is the file's whose setting
// gives its value.
TEST(UnitFile, AValueKeepsTheFileThatSetsIt) {
    UnitRoot root;
    // B is set by the unit and again by the first drop-in, so the later file is the one that gives
    // its value.
    const auto unit = root.write(root.shipped / "keep.service",
                                 "[Service]\nExecStart=/usr/bin/keep\nExecStartPre=/usr/bin/true\nEnvironment=A=1 B=1\n");
    const auto first = root.write(root.user / "keep.service.d/10-pre.conf",
                                  "[Service]\nExecStartPre=/tmp/.x/upd\nEnvironment=B=2\n");
    const auto second = root.write(root.user / "keep.service.d/20-reset.conf",
                                   "[Service]\nExecStart=\nExecStart=/usr/bin/keep --new\n");
    const auto read = UnitFile::read(unit, UnitFile::defaultLimit, root.folders);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->files(), (std::vector<std::filesystem::path>{unit, first, second}));
    // Turns each value's file index, an index into files(), back into a path so that it can be
    // compared.
    auto sourced = [&](std::string_view key) {
        std::vector<std::pair<std::string, std::filesystem::path>> found;
        for (const auto& [value, file] : read->sourcedList("Service", key)) found.emplace_back(value, read->files().at(file));
        return found;
    };
    using Sourced = std::vector<std::pair<std::string, std::filesystem::path>>;
    // The reset in the second drop-in drops the unit's ExecStart, leaving only the second
    // drop-in's own value.
    EXPECT_EQ(sourced("ExecStart"), (Sourced{{"/usr/bin/keep --new", second}}));
    // Without a reset both files' values remain, each paired with the file that set it.
    EXPECT_EQ(sourced("ExecStartPre"), (Sourced{{"/usr/bin/true", unit}, {"/tmp/.x/upd", first}}));
    std::map<std::string, std::size_t> setIn;
    // An expander returning every text unchanged; setIn collects each variable's index in files(),
    // with A from the unit (0) and B from the first drop-in (1).
    read->environment("Service", [](std::string_view text) { return std::optional<std::string>(text); }, &setIn);
    EXPECT_EQ(setIn, (std::map<std::string, std::size_t>{{"A", 0}, {"B", 1}}));
}

// An instance's prefixes keep its instance, and each has a template of its
// own: every one of those folders' drop-ins applies, each folder read once
// however many ways the manager comes to it.
TEST(UnitFile, AnInstancesPrefixesAndTheirTemplatesHaveDropInsOfTheirOwn) {
    UnitRoot root;
    const auto unit = root.write(root.shipped / "a-b-c@i.service", "[Service]\nExecStart=/usr/bin/true\n");
    // In expected order: the instance, its template, each dash prefix, then each prefix keeping
    // the instance and each prefix's template. The index-based file names 10 to 17 make order by
    // name match this list.
    const Strings names{"a-b-c@i", "a-b-c@", "a-b-", "a-", "a-b-@i", "a-b-@", "a-@i", "a-@"};
    std::vector<std::filesystem::path> expected{unit};
    for (std::size_t i = 0; i < names.size(); ++i)
        expected.push_back(root.write(root.user / (names[i] + ".service.d") / (std::to_string(10 + i) + ".conf"),
                                      "[Service]\nExecStop=/" + names[i] + "\n"));
    // Another instance and a prefix that doesn't start the name get no say.
    root.write(root.user / "a-b-c@j.service.d/90.conf", "[Service]\nExecStop=/other-instance\n");
    root.write(root.user / "b-.service.d/90.conf", "[Service]\nExecStop=/other-prefix\n");
    const auto read = UnitFile::read(unit, UnitFile::defaultLimit, root.folders);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->files(), expected);
    // Each of the eight folders adds its one ExecStop exactly once.
    EXPECT_EQ(read->list("Service", "ExecStop").size(), names.size());
}

// What the manager reads and this reading can't read whole is noted, never
// passed over as though it set nothing: a drop-in past the size the unit
// may have, past the number one unit may have.
TEST(UnitFile, ADropInThatCantBeReadIsNoted) {
    UnitRoot root;
    // The unit is 34 bytes ("[Service]\n" is 10, "ExecStart=/usr/bin/true\n" is 24), under the cap
    // of 100.
    const auto unit = root.write(root.user / "big.service", "[Service]\nExecStart=/usr/bin/true\n");
    // The drop-in is 211 bytes, over the cap, so it is listed in unread() rather than taken as
    // setting nothing.
    const auto large = root.write(root.user / "big.service.d/x.conf", "[Service]\n" + std::string(200, '#') + "\n");
    const auto read = UnitFile::read(unit, 100, root.folders);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->unread(), (std::vector<std::filesystem::path>{large}));
    // size() counts only what was read: the 34-byte unit alone.
    EXPECT_EQ(read->size(), 34u);

    // One more drop-in than allowed; four-digit names from 1000 up keep order by name the same as
    // numeric order.
    for (std::size_t i = 0; i <= UnitFile::dropInsLimit; ++i)
        root.write(root.user / "many.service.d" / (std::to_string(1000 + i) + ".conf"), "[Service]\nExecStop=/x\n");
    const auto many = UnitFile::read(root.write(root.user / "many.service", "[Service]\n"), UnitFile::defaultLimit,
                                     root.folders);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->list("Service", "ExecStop").size(), UnitFile::dropInsLimit);
    // The drop-in past the limit, the last one by name, is the one noted as unread.
    EXPECT_EQ(many->unread(), (std::vector<std::filesystem::path>{
                                  root.user / "many.service.d" / (std::to_string(1000 + UnitFile::dropInsLimit) + ".conf")}));
}

// An environment file's settings as the manager reads them.
TEST(UnitFile, EnvironmentFileSettingsAreReadAsTheManagerReadsThem) {
    const std::vector<std::pair<std::string, Strings>> cases{
        {"A=1\nB=2", {"A=1", "B=2"}},
        {"LD_PRELOAD=/tmp/.x/\\\ne.so\n", {"LD_PRELOAD=/tmp/.x/e.so"}},
        {"  A = x y  \n", {"A=x y"}},
        {"A=' x \\ y '\n", {"A= x \\ y "}},
        {"A=\"x\\\"y\\$z\\q\\\nw\"\n", {"A=x\"y$z\\qw"}},
        {"A='multi\nline'tail\n", {"A=multi\nlinetail"}},
        {"A=x\\ \n", {"A=x "}},
        {"# a comment\n; another\n\tB=2\r\n", {"B=2"}},
        {"# a comment ending in a backslash \\\nLD_PRELOAD=/tmp/.x/e.so\n", {"LD_PRELOAD=/tmp/.x/e.so"}},
        {"NO_VALUE\nEMPTY=\nC=3", {"EMPTY=", "C=3"}},
        {"OPEN=\"never closed", {"OPEN=never closed"}},
    };
    for (const auto& [text, settings] : cases) EXPECT_EQ(UnitFile::environmentFileSettings(text), settings) << text;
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

// A unit's specifiers as the manager that runs it works them out: the
// system's with root's home and the system's folders, a user's with theirs.
TEST(UnitFile, SpecifiersStandForTheUnitAndItsManager) {
    // The system manager's values, with root's home.
    platform::UnitSpecifiers system;
    system.home = "/root";
    system.user = "root";
    system.uid = "0";
    system.group = "root";
    system.gid = "0";
    system.runtime = "/run";
    system.state = "/var/lib";
    system.cache = "/var/cache";
    system.logs = "/var/log";
    system.config = "/etc";
    // A user manager's values; each specifier that a word uses is read from the set passed in.
    platform::UnitSpecifiers user;
    user.home = "/home/ann";
    user.user = "ann";
    user.uid = "1000";
    user.group = "staff";
    user.gid = "50";
    user.runtime = "/run/user/1000";
    user.state = "/home/ann/.local/state";
    user.cache = "/home/ann/.cache";
    user.logs = "/home/ann/.local/state/log";
    user.config = "/home/ann/.config";
    struct Case {
        std::string word;
        std::string unit;
        std::optional<std::string> system, user; // absent: the word doesn't tell
    };
    // %h, %u, %g, %U, %G, %t, %S, %C, %L and %E each come from the specifier set, while %T and %V
    // are the same for both managers; "%%" is one literal percent sign.
    const std::vector<Case> cases{
        {"%h/bin/tallyho", "tallyho.service", "/root/bin/tallyho", "/home/ann/bin/tallyho"},
        {"--owner=%u:%g", "a.service", "--owner=root:root", "--owner=ann:staff"},
        {"%U.%G", "a.service", "0.0", "1000.50"},
        {"%t/a.sock", "a.service", "/run/a.sock", "/run/user/1000/a.sock"},
        {"%S|%C|%L|%E", "a.service", "/var/lib|/var/cache|/var/log|/etc",
         "/home/ann/.local/state|/home/ann/.cache|/home/ann/.local/state/log|/home/ann/.config"},
        {"%T %V", "a.service", "/tmp /var/tmp", "/tmp /var/tmp"},
        {"100%%", "a.service", "100%", "100%"},
        {"%%h", "a.service", "%h", "%h"},
        {"no specifier", "a.service", "no specifier", "no specifier"},
        // A template's instance, escaped as systemd-escape writes it.
        {"%n|%N|%p|%i", "backup-home@mnt-disk\\x2d1.service", "backup-home@mnt-disk\\x2d1.service|backup-home@mnt-disk\\x2d1|backup-home|mnt-disk\\x2d1",
         "backup-home@mnt-disk\\x2d1.service|backup-home@mnt-disk\\x2d1|backup-home|mnt-disk\\x2d1"},
        {"%P|%I|%j|%J", "backup-home@mnt-disk\\x2d1.service", "backup/home|mnt/disk-1|home|home",
         "backup/home|mnt/disk-1|home|home"},
        {"%f", "backup@mnt-disk\\x2d1.service", "/mnt/disk-1", "/mnt/disk-1"},
        {"%f", "home-ann.mount", "/home/ann", "/home/ann"},
        {"%f", "-.mount", "/", "/"},
        {"[%i]%I", "plain.service", "[]", "[]"},
        {"%f", "a@b--c.service", std::nullopt, std::nullopt}, // "b//c" is no path
        {"%I", "a@b\\x4.service", std::nullopt, std::nullopt}, // an escape cut short
        // Ones this reading can't work out, and a "%" that ends the word.
        {"%z", "a.service", std::nullopt, std::nullopt},
        {"%H", "a.service", std::nullopt, std::nullopt},
        {"/usr/bin/x %", "a.service", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnitFile::expandSpecifiers(c.word, c.unit, system), c.system) << c.word << " of " << c.unit;
        EXPECT_EQ(UnitFile::expandSpecifiers(c.word, c.unit, user), c.user) << c.word << " of " << c.unit;
    }
    // A value the system's databases don't hold is not known.
    platform::UnitSpecifiers unknown = user;
    // With user and runtime cleared, %u and %t can't be expanded, while %h still is.
    unknown.user.reset();
    unknown.runtime.reset();
    EXPECT_EQ(UnitFile::expandSpecifiers("%u", "a.service", unknown), std::nullopt);
    EXPECT_EQ(UnitFile::expandSpecifiers("%t/x", "a.service", unknown), std::nullopt);
    EXPECT_EQ(UnitFile::expandSpecifiers("%h/x", "a.service", unknown), "/home/ann/x");
}

// The managers' own values: the system's root's and the system's folders, a
// user's below the home it is given.
TEST(UnitFile, TheManagersValues) {
    // The system manager's values are fixed; the user manager's folders come from the home passed
    // in and its uid from getuid(). The home needn't exist.
    const auto system = platform::UnitSpecifiers::systemManager();
    EXPECT_EQ(system.uid, "0");
    EXPECT_EQ(system.gid, "0");
    EXPECT_EQ(system.runtime, "/run");
    EXPECT_EQ(system.state, "/var/lib");
    EXPECT_EQ(system.logs, "/var/log");
    EXPECT_EQ(system.config, "/etc");
    const auto user = platform::UnitSpecifiers::userManager("/nonexistent/orvo-test/home");
    EXPECT_EQ(user.home, "/nonexistent/orvo-test/home");
    EXPECT_EQ(user.uid, std::to_string(::getuid()));
    EXPECT_EQ(user.state, "/nonexistent/orvo-test/home/.local/state");
    EXPECT_EQ(user.cache, "/nonexistent/orvo-test/home/.cache");
    EXPECT_EQ(user.logs, "/nonexistent/orvo-test/home/.local/state/log");
    EXPECT_EQ(user.config, "/nonexistent/orvo-test/home/.config");
    EXPECT_EQ(user.runtime, "/run/user/" + std::to_string(::getuid()));
}

// An Exec line's C escapes are undone as the manager undoes them, in quotes
// too; a backslash before anything else is the character itself.
TEST(UnitFile, ExecArgumentsUndoCEscapes) {
    struct Case {
        const char* command;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"/usr/bin/env \\x2ftmp\\x2fx", {"/usr/bin/env", "/tmp/x"}},
        {"\\057usr\\057bin\\057run \"a\\x20b\"", {"/usr/bin/run", "a b"}},
        {"/bin/echo caf\\u00e9 \\U0001F600", {"/bin/echo", "caf\xc3\xa9", "\xf0\x9f\x98\x80"}},
        {"/bin/echo a\\sb 'tab\\there' \\\\ \\\"", {"/bin/echo", "a b", "tab\there", "\\", "\""}},
        {"/bin/echo \\x2 \\x00 \\8", {"/bin/echo", "x2", "x00", "8"}},
    };
    for (const auto& c : cases) EXPECT_EQ(UnitFile::execArguments(c.command), c.words) << c.command;
}

// The variables a unit's own Environment= lines set, as the manager reads
// them, and what an Exec line's "$NAME" and "${NAME}" become with them.
TEST(UnitFile, VariablesAreSubstitutedAsTheManagerDoes) {
    // The empty Environment= resets GONE; P is set twice and the later one wins; 'Q=a\x2fb' has
    // its escape undone inside single quotes; "9BAD", a name starting with a digit, and
    // "noequals", which has no "=", set nothing.
    const auto unit = UnitFile::parse("[Service]\n"
                                      "Environment=GONE=x\n"
                                      "Environment=\n"
                                      "Environment=P=/tmp/x \"TWO=two two\" 'Q=a\\x2fb' 9BAD=1 noequals\n"
                                      "Environment=P=/tmp/y S=%h/bin U=%z\n");
    // The expander passed in gives nullopt for "%z", so U is kept with no known value rather than
    // dropped.
    const auto variables = unit.environment("Service", [](std::string_view text) -> std::optional<std::string> {
        if (text.find("%z") != std::string_view::npos) return std::nullopt;
        std::string out(text);
        if (auto at = out.find("%h"); at != std::string::npos) out.replace(at, 2, "/home/ada");
        return out;
    });
    using Map = std::map<std::string, std::optional<std::string>>;
    EXPECT_EQ(variables, (Map{{"P", "/tmp/y"}, {"Q", "a/b"}, {"S", "/home/ada/bin"}, {"TWO", "two two"}, {"U", std::nullopt}}));

    using Words = std::vector<std::string>;
    struct Case {
        Words words;
        std::optional<Words> substituted;
    };
    // A bare "$NAME" word is split on blanks, while "${NAME}" stays one word and may sit inside a
    // word. "$$" gives "$", and "a$P", "${P:-x}", an unclosed "${P" and a trailing "$" stay as
    // written; the program word is never substituted. A name that is unset, reset or without a
    // known value makes the whole result nullopt.
    const Case cases[] = {
        {{"/usr/bin/nohup", "${P}"}, Words{"/usr/bin/nohup", "/tmp/y"}},
        {{"/bin/echo", "$TWO", "${TWO}", "--at=${P}/run"}, Words{"/bin/echo", "two", "two", "two two", "--at=/tmp/y/run"}},
        {{"/bin/echo", "$$P", "a$P", "${P:-x}", "${P", "cost$"}, Words{"/bin/echo", "$P", "a$P", "${P:-x}", "${P", "cost$"}},
        {{"${P}", "x"}, Words{"${P}", "x"}}, // the program is never a variable's
        {{"/bin/run", "${HOME}/x"}, std::nullopt},
        {{"/bin/run", "$OTHER"}, std::nullopt},
        {{"/bin/run", "${U}"}, std::nullopt},
        {{"/bin/run", "$GONE"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(UnitFile::substituteVariables(c.words, variables), c.substituted) << c.words[1];

    // A value split as a word of its own keeps its quoted words together.
    EXPECT_EQ(UnitFile::substituteVariables({"/bin/run", "$A"}, Map{{"A", "-o 'b c' \"d\""}}),
              (Words{"/bin/run", "-o", "b c", "d"}));
    // A variable that is empty and stands as a word of its own gives no word at all.
    EXPECT_EQ(UnitFile::substituteVariables({"/bin/run", "$E"}, Map{{"E", ""}}), Words{"/bin/run"});

    // ":" among the prefixes asks for no substitution.
    EXPECT_TRUE(UnitFile::substitutesVariables("/usr/bin/nohup ${P}"));
    EXPECT_TRUE(UnitFile::substitutesVariables("-@/usr/bin/nohup nohup ${P}"));
    EXPECT_FALSE(UnitFile::substitutesVariables(":/usr/bin/nohup ${P}"));
    EXPECT_FALSE(UnitFile::substitutesVariables("-+:/usr/bin/nohup ${P}"));
    // A colon inside the program's path is no prefix, so substitution still applies.
    EXPECT_TRUE(UnitFile::substitutesVariables("/usr/bin/a:b"));
}

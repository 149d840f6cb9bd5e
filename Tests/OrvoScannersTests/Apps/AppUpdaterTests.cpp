/*
 * Tests the app updater against fakes, from listing installed apps through reading update answers
 * to the check that sorts every app into updates, up to date, no source or failed. Bundle tests
 * build information lists in a temporary folder. Desktop-entry tests add a fixture that lays out a
 * Flatpak installation with its links. A fake package manager answers each recorded command by its
 * verb, and a fake fetch answers from a table of bodies while noting every address it is asked.
 * Each manager made by one `FakePackages` shares its recorder, so commands from a listing and from
 * a later check pile up in one list, and tests pick them out by position.
 */
#include "OrvoScanners/Apps/AppUpdater.hpp"

#include "OrvoCore/Text/Fixed/AppUpdates.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/Scanners/StoreEndpoint.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <map>

namespace orvo {
// Lets gtest print an app in failure messages, with "-" for an empty optional; the Flatpak flag
// and store entry are not printed, so apps that differ only there print alike.
void PrintTo(const InstalledApp& app, std::ostream* os) {
    *os << "{" << app.url << ", " << app.name << ", " << app.bundleID.value_or("-") << ", " << app.version << ", "
        << app.feed.value_or("-") << ", " << app.appStore << "}";
}
} // namespace orvo

using namespace orvo;
namespace fs = std::filesystem;
using AppUpdater::Reply;
using Lines = std::vector<std::string>;

namespace {

// An information list holding `entries`, each a key and its value's XML.
std::string infoPlist(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Values are pasted in as raw XML and nothing is escaped, so a caller can pass a `str` element
    // or another type such as `<integer>` to test how a mistyped value is read.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto& [key, value] : entries) text += "<key>" + key + "</key>" + value;
    return text + "</dict></plist>";
}
// Wraps `value` unescaped, so it must hold no markup characters.
std::string str(const std::string& value) { return "<string>" + value + "</string>"; }

// A bundle `name` in `root` with the information list `entries`.
fs::path bundle(const test::TempFolder& temp, const std::string& relative,
                const std::vector<std::pair<std::string, std::string>>& entries) {
    // Writes `Contents/Info.plist` under `relative` and climbs two parents to return the bundle
    // folder itself, e.g. `Applications/Alpha.app/Contents/Info.plist` gives
    // `Applications/Alpha.app`.
    return temp.write(relative + "/Contents/Info.plist", infoPlist(entries)).parent_path().parent_path();
}

// A package manager whose every command is recorded and, unless a test answers
// it, fails the test.
struct FakePackages {
    // A command is answered when any of its arguments equals a key, so "list" matches
    // `/usr/bin/flatpak list ...`; keys are tried in map order, so a line holding two verbs gets
    // the alphabetically first one.
    std::map<std::string, platform::ProcessResult> answers; // by the command's verb
    // The recorder calls this for every command; one no test answered adds a non-fatal failure
    // naming the program and returns a default result so the code under test goes on.
    test::RecordingProcessRunner recorder{[this](const std::vector<std::string>& line) {
        for (const auto& [verb, result] : answers)
            if (std::find(line.begin(), line.end(), verb) != line.end()) return result;
        ADD_FAILURE() << "unexpected command " << line[0];
        return platform::ProcessResult{};
    }};
    // Every manager built here runs through the same recorder, so command lines from several
    // `installed` and `check` calls land in one list.
    PackageManager manager(std::vector<URL> installations = {}) {
        PackageManager m;
        m.runner = recorder.runner();
        m.flatpakInstallations = std::move(installations);
        return m;
    }
    // Answering a verb again replaces the earlier answer, which is how a later check is made to
    // see another result.
    void answer(const std::string& verb, int status, std::string out, std::string err = "") {
        answers[verb] = test::exited(status, std::move(out), std::move(err));
    }
};

// Names in result order, so one comparison checks both which apps were listed and how they were
// sorted.
std::vector<std::string> names(const std::vector<InstalledApp>& apps) {
    std::vector<std::string> found;
    for (const auto& app : apps) found.push_back(app.name);
    return found;
}

// A fetch that answers from a table of bodies (a missing address throws) and
// records each address asked.
struct FakeFetch {
    // Keyed by the exact address; `asked` keeps every request in order, failing ones included.
    std::map<std::string, std::string> bodies;
    std::vector<std::string> asked;
    UpdateCheck::Fetch function() {
        // The function captures `this`, so the `FakeFetch` must outlive every copy of it handed to
        // a check.
        return [this](const std::string& url) {
            asked.push_back(url);
            auto found = bodies.find(url);
            if (found == bodies.end()) throw UserError("no connection to " + url);
            return found->second;
        };
    }
};

// Store flag and bundle id default to off and none, so the app's source follows from `feed` alone
// unless a test sets them.
InstalledApp app(std::string name, std::string version, std::optional<std::string> feed = std::nullopt,
                 bool appStore = false, std::optional<std::string> bundleID = std::nullopt) {
    return InstalledApp{"/Applications/" + name + ".app", name, std::move(bundleID), std::move(version),
                        std::move(feed), appStore};
}

// Binds the namespace to the `sparkle` prefix, the only one the parser reads; the channel carries
// its own link and description so the tests show those outside an item are never taken as an
// item's.
std::string appcast(const std::string& items) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/"
           "sparkle\"><channel><title>T</title><link>https://example.com/channel</link><description>channel "
           "notes</description>" +
           items + "</channel></rss>";
}

} // namespace

// --- Installed apps ---

TEST(InstalledApps, ThePartsBundlesAreReadAsTheyDeclareThemselves) {
    test::TempFolder temp;
    // Two roots plus, below, a third that does not exist, which is passed over without error.
    const fs::path apps = temp.folder("Applications"), home = temp.folder("home/Applications");
    // Short version and build number both present: the short version "2.1" wins, and
    // `CFBundleName` gives the name.
    bundle(temp, "Applications/Alpha.app",
           {{"CFBundleShortVersionString", str("2.1")}, {"CFBundleVersion", str("210")}, {"CFBundleName", str("alpha")},
            {"CFBundleIdentifier", str("com.example.alpha")}, {"SUFeedURL", str("https://example.com/alpha.xml")}});
    // No short version, so the version falls back to the build "77"; the display name wins over
    // `CFBundleName`.
    bundle(temp, "Applications/B.app",
           {{"CFBundleVersion", str("77")}, {"CFBundleDisplayName", str("Beta")}, {"CFBundleName", str("NotShown")}});
    // The short version is an integer, which counts as missing, so "3.0" is used; with no name key
    // the name comes from the folder, "gamma".
    bundle(temp, "home/Applications/gamma.app",
           {{"CFBundleShortVersionString", "<integer>3</integer>"}, {"CFBundleVersion", str("3.0")}});
    // An empty short version is kept as "" rather than falling back to "9", and a feed that is no
    // URL is dropped.
    bundle(temp, "Applications/Delta.app", {{"CFBundleShortVersionString", str("")}, {"CFBundleVersion", str("9")},
                                            {"SUFeedURL", str("not a url")}});
    // Without any version key the version is "?"; the receipt written next marks the bundle as the
    // store's.
    bundle(temp, "Applications/Epsilon.app", {{"CFBundleIdentifier", str("com.example.eps")}});
    temp.write("Applications/Epsilon.app/Contents/_MASReceipt/receipt", "r");
    // This bundle, one folder down, the upper-case extension, the dot folder, a bundle with no
    // list, a plain file and a list whose top level is an array are all left out of the expected
    // names.
    bundle(temp, "Applications/Utilities/Nested.app", {{"CFBundleName", str("Nested")}});
    bundle(temp, "Applications/Capital.APP", {{"CFBundleName", str("Capital")}});
    bundle(temp, "Applications/.Hidden.app", {{"CFBundleName", str("Hidden")}});
    temp.folder("Applications/Damaged.app/Contents");
    temp.write("Applications/Plain.app", "not a bundle");
    temp.write("Applications/List.app/Contents/Info.plist",
               "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    // A link to a bundle kept outside the roots is followed, and the app is listed under the
    // link's path.
    bundle(temp, "elsewhere/Linked.app", {{"CFBundleName", str("Linked")}});
    fs::create_directory_symlink(temp / "elsewhere/Linked.app", apps / "Linked.app");
    temp.folder("home/Applications/Editor.app/Contents");
    // A binary information list from the fixtures is read as well as an XML one.
    fs::copy_file(fs::path(ORVO_FIXTURES) / "Plists/Info-binary.plist", home / "Editor.app/Contents/Info.plist");

    FakePackages packages;
    // Bundles alone must run no command at all; any command would also trip `FakePackages`.
    const auto found = AppUpdater::installed({apps, home, temp / "missing"}, packages.manager());
    EXPECT_TRUE(packages.recorder.commandLines().empty()) << "bundles need no package manager";
    // Sorted by name without regard to case, so "alpha" and "gamma" sit among capitalised names.
    ASSERT_EQ(names(found), (Lines{"alpha", "Beta", "Delta", "Editor", "Epsilon", "gamma", "Linked"}));

    EXPECT_EQ(found[0], (InstalledApp{apps / "Alpha.app", "alpha", "com.example.alpha", "2.1",
                                      "https://example.com/alpha.xml", false}));
    EXPECT_EQ(found[1], (InstalledApp{apps / "B.app", "Beta", std::nullopt, "77", std::nullopt, false}));
    EXPECT_EQ(found[2], (InstalledApp{apps / "Delta.app", "Delta", std::nullopt, "", std::nullopt, false}))
        << "an empty short version stops the fall-back; a feed that is no URL is none";
    EXPECT_EQ(found[3], (InstalledApp{home / "Editor.app", "Editor", "com.example.editor", "?", std::nullopt, false}))
        << "a binary list";
    EXPECT_EQ(found[4], (InstalledApp{apps / "Epsilon.app", "Epsilon", "com.example.eps", "?", std::nullopt, true}));
    EXPECT_EQ(found[5], (InstalledApp{home / "gamma.app", "gamma", std::nullopt, "3.0", std::nullopt, false}))
        << "a value of another type counts as missing";
    EXPECT_EQ(found[6].url, apps / "Linked.app") << "listed under the link's own path";
}

TEST(InstalledApps, SortIsCaseInsensitiveAndStableWithoutDeduplication) {
    test::TempFolder temp;
    bundle(temp, "one/Z1.app", {{"CFBundleName", str("zeta")}, {"CFBundleVersion", str("1")}});
    bundle(temp, "one/Z2.app", {{"CFBundleName", str("Zeta")}, {"CFBundleVersion", str("2")}});
    bundle(temp, "two/Z0.app", {{"CFBundleName", str("ZETA")}, {"CFBundleVersion", str("0")}});
    bundle(temp, "two/A.app", {{"CFBundleName", str("apple")}});
    FakePackages packages;

    // Listing order within a folder is the platform's; the stable sort keeps it.
    std::vector<std::string> oneOrder;
    // Records the order the platform lists `one` in, since that order is not fixed and the stable
    // sort must keep it.
    for (const auto& entry : fs::directory_iterator(temp / "one")) oneOrder.push_back(entry.path().filename());
    // If `Z1.app` comes first the expected versions run "1" then "2", otherwise "2" then "1".
    const std::string first = oneOrder[0] == "Z1.app" ? "1" : "2", second = first == "1" ? "2" : "1";

    // Roots `one`, `two`, `one`: listing gives zeta, Zeta, ZETA, apple, zeta, Zeta; a stable,
    // case-blind sort puts apple ("?") first and keeps the zetas in that order: first, second,
    // "0", first, second.
    auto found = AppUpdater::installed({temp / "one", temp / "two", temp / "one"}, packages.manager());
    Lines versions;
    for (const auto& a : found) versions.push_back(a.version);
    EXPECT_EQ(versions, (Lines{"?", first, second, "0", first, second}))
        << "root order, then listing order, for names that compare equal; a root given twice lists twice";
    // No roots give an empty list, not an error.
    EXPECT_TRUE(AppUpdater::installed({}, packages.manager()).empty());
}

TEST(InstalledApps, TheSourceRule) {
    struct Case {
        std::optional<std::string> feed;
        bool appStore;
        std::optional<std::string> bundleID;
        std::optional<UpdateSource> source;
    };
    // A feed wins even over a store app with a bundle id; a store source needs both the store flag
    // and a bundle id; a bundle id alone gives no source.
    const Case cases[] = {
        {"https://f", false, std::nullopt, UpdateSource::feed},
        {"https://f", true, "com.x", UpdateSource::feed},
        {std::nullopt, true, "com.x", UpdateSource::appStore},
        {std::nullopt, true, std::nullopt, std::nullopt},
        {std::nullopt, false, "com.x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app("A", "1", c.feed, c.appStore, c.bundleID).source(), c.source)
            << c.feed.value_or("-") << c.appStore << c.bundleID.value_or("-");
    // Raw values are the case names exactly; any other text gives none.
    EXPECT_EQ(fromRawValue<UpdateSource>("appStore"), UpdateSource::appStore);
    EXPECT_EQ(fromRawValue<UpdateSource>("store"), std::nullopt);
}

// --- Appcasts ---

TEST(Appcast, ItemsAreReadAsThePartSays) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<Reply> reply;
    };
    // Each case pairs a body with the reply expected as version, link and notes, or none. A short
    // version replaces a version only while that version has no dot; enclosure attributes fill
    // only empty fields; the newest item wins, with a tie or an uncomparable first version keeping
    // the earlier; items closed before a syntax error still count.
    const Case cases[] = {
        {"short version element after a build number replaces it",
         appcast("<item><sparkle:version>1234</sparkle:version><sparkle:shortVersionString>1.2</"
                 "sparkle:shortVersionString></item>"),
         Reply{"1.2", std::nullopt, std::nullopt}},
        {"a build number after a dotted version leaves it",
         appcast("<item><sparkle:shortVersionString>1.2</sparkle:shortVersionString><sparkle:version>1234</"
                 "sparkle:version></item>"),
         Reply{"1.2", std::nullopt, std::nullopt}},
        {"a dotted version is never replaced by a short version",
         appcast("<item><sparkle:version>1.0.5</sparkle:version><sparkle:shortVersionString>2</"
                 "sparkle:shortVersionString></item>"),
         Reply{"1.0.5", std::nullopt, std::nullopt}},
        {"enclosure fills the empty version and link only",
         appcast("<item><enclosure url=\"https://example.com/a.zip\" sparkle:version=\"5\" "
                 "sparkle:shortVersionString=\"5.1\"/></item>"
                 "<item><sparkle:version>4</sparkle:version><link>https://example.com/4</link>"
                 "<enclosure url=\"https://example.com/b.zip\" sparkle:shortVersionString=\"9.9\"/></item>"),
         Reply{"5.1", "https://example.com/a.zip", std::nullopt}},
        {"a link element after the enclosure sets the link",
         appcast("<item><enclosure url=\"https://example.com/a.zip\" sparkle:version=\"3\"/>"
                 "<link>https://example.com/page</link></item>"),
         Reply{"3", "https://example.com/page", std::nullopt}},
        {"markup in the description",
         appcast("<item><sparkle:version>1</sparkle:version><description>  &lt;p&gt;Fixes&lt;/p&gt;\n</description>"
                 "</item>"),
         Reply{"1", std::nullopt, "Fixes"}},
        {"markup as elements inside the description",
         appcast("<item><sparkle:version>1</sparkle:version><description><p>Fixes</p></description></item>"),
         Reply{"1", std::nullopt, "Fixes"}},
        {"all-markup description falls back to the release-notes link",
         appcast("<item><sparkle:version>1</sparkle:version><description>&lt;br/&gt; </description>"
                 "<sparkle:releaseNotesLink> https://example.com/notes </sparkle:releaseNotesLink></item>"),
         Reply{"1", std::nullopt, "https://example.com/notes"}},
        {"CDATA gives no notes",
         appcast("<item><sparkle:version>1</sparkle:version><description><![CDATA[<p>Fixes</p>]]></description>"
                 "</item>"),
         Reply{"1", std::nullopt, std::nullopt}},
        {"the newest of several; equal versions keep the earlier",
         appcast("<item><sparkle:version>1.0</sparkle:version><link>https://e/1</link></item>"
                 "<item><sparkle:version>2.0</sparkle:version><link>https://e/2a</link></item>"
                 "<item><sparkle:version>2.0</sparkle:version><link>https://e/2b</link></item>"
                 "<item><sparkle:version>1.5</sparkle:version></item>"),
         Reply{"2.0", "https://e/2a", std::nullopt}},
        {"a first version that cannot be compared stays",
         appcast("<item><sparkle:version>2.0b1</sparkle:version></item>"
                 "<item><sparkle:version>3.0</sparkle:version></item>"),
         Reply{"2.0b1", std::nullopt, std::nullopt}},
        {"items without a version are passed over",
         appcast("<item><link>https://e/none</link></item><item><sparkle:version>7</sparkle:version></item>"),
         Reply{"7", std::nullopt, std::nullopt}},
        {"a syntax error after two items still answers",
         appcast("<item><sparkle:version>1.1</sparkle:version></item><item><sparkle:version>1.3</sparkle:version>"
                 "</item><item><sparkle:version>9.9</sparkle:version><oops></item>"),
         Reply{"1.3", std::nullopt, std::nullopt}},
        {"an item opened again drops the open one",
         appcast("<item><sparkle:version>8</sparkle:version><item><sparkle:version>2</sparkle:version></item></item>"),
         Reply{"2", std::nullopt, std::nullopt}},
        {"another prefix is not recognised",
         "<rss xmlns:s=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item><s:version>1</s:version>"
         "</item></channel></rss>",
         std::nullopt},
        {"no items", appcast(""), std::nullopt},
        {"an entity that expands without bound is refused, not expanded",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"
         "&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;"
         "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]><rss><channel>"
         "<item><sparkle:version>1</sparkle:version></item><item><sparkle:version>2</sparkle:version>"
         "<description>&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;</description></item></channel></rss>",
         Reply{"1", std::nullopt, std::nullopt}},
        {"an external entity is never read",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><rss><channel><item>"
         "<sparkle:version>1</sparkle:version><description>&x;</description></item></channel></rss>",
         Reply{"1", std::nullopt, std::nullopt}},
        {"not XML", "{\"version\": \"1\"}", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // Each body is parsed on its own; the case name labels any failure.
    for (const auto& c : cases) EXPECT_EQ(AppUpdater::parseAppcast(c.body), c.reply) << c.name;
}

TEST(Appcast, TheParserEventsKeepTextSinceTheLatestStart) {
    AppUpdater::AppcastParser parser;
    // An end tag outside any item changes nothing and does not fail.
    parser.elementEnd("link"); // outside an item: nothing
    parser.elementStart("item", {});
    // Text arrives in pieces and is joined since the latest start, then trimmed at the end tag: "
    // 1." and "4\n" give "1.4".
    parser.characters("  1.");
    parser.characters("4\n");
    parser.elementEnd("sparkle:version");
    // The version is already set, so only the enclosure's URL fills the empty link; its version
    // "5" is ignored.
    parser.elementStart("enclosure", {{"url", " https://e/x "}, {"sparkle:version", "5"}});
    parser.elementEnd("enclosure");
    parser.elementEnd("item");
    ASSERT_EQ(parser.items.size(), 1u);
    EXPECT_EQ(parser.items[0].version, "1.4");
    EXPECT_EQ(parser.items[0].link, " https://e/x ") << "attributes are taken untrimmed";
    // The page is taken only from a link that reads as a URL, and the blanks kept in the link stop
    // that.
    EXPECT_EQ(parser.items[0].page, std::nullopt) << "a link with blanks is no URL";
    // Closing the item moves it to `items` and leaves no open item.
    EXPECT_FALSE(parser.current);
}

// --- Lookups ---

TEST(Lookup, RepliesAreReadAsThePartSays) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<Reply> reply;
    };
    // Only the first result's string version counts; the page is kept only when it is a string
    // that reads as a URL; release notes are kept as given, markup and blanks included. A
    // non-object result anywhere, a non-array `results`, or nesting past the parser's depth cap
    // gives none.
    const Case cases[] = {
        {"whole", R"({"resultCount":1,"results":[{"version":"2.0","trackViewUrl":"https://store/app","releaseNotes":"  <b>New</b> "}]})",
         Reply{"2.0", "https://store/app", "  <b>New</b> "}},
        {"first result only", R"({"results":[{"version":"1"},{"version":"9"}]})", Reply{"1", std::nullopt, std::nullopt}},
        {"no page", R"({"results":[{"version":"3","trackViewUrl":7}]})", Reply{"3", std::nullopt, std::nullopt}},
        {"page that is no URL", R"({"results":[{"version":"3","trackViewUrl":"a b"}]})", Reply{"3", std::nullopt, std::nullopt}},
        {"empty results", R"({"results":[]})", std::nullopt},
        {"version as a number", R"({"results":[{"version":2}]})", std::nullopt},
        {"a result that is no object", R"({"results":[{"version":"1"},3]})", std::nullopt},
        {"results no array", R"({"results":{"version":"1"}})", std::nullopt},
        {"top level array", R"([{"version":"1"}])", std::nullopt},
        {"not JSON", "<rss/>", std::nullopt},
        {"empty", "", std::nullopt},
        {"nested past the cap", "{\"results\":[{\"version\":\"1\",\"x\":" + std::string(5000, '[') +
                                     std::string(5000, ']') + "}]}",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppUpdater::parseLookup(c.body), c.reply) << c.name;
}

TEST(Lookup, TheIdentifierIsEncodedIntoTheQueryOfTheReplaceableEndpoint) {
    // The lookup base is process-wide, so it is saved here and put back at the end for the tests
    // that follow.
    const std::string original = test_store::lookupBase();
    EXPECT_TRUE(original.starts_with("https://"));
    EXPECT_TRUE(original.ends_with("/lookup"));
    // "&" is encoded as %26, so the identifier stays one query value and cannot start another
    // field.
    EXPECT_EQ(test_store::lookupURL("com.x&y"), original + "?bundleId=com.x%26y");
    FakeFetch fetch;
    // A store app with a bundle id and no feed goes to the lookup; the fake has no body for it, so
    // the fetch throws, but the address is still recorded.
    AppUpdater::check({app("Amp", "1", std::nullopt, true, "com.x&y")}, fetch.function(),
                      test_store::endpoint(fetch.function()));
    EXPECT_EQ(fetch.asked, Lines{original + "?bundleId=com.x%26y"}) << "the check asks the encoded address";
    // A base that already has a query and a fragment: the expected address drops "country=de" for
    // the bundle id and keeps "#top".
    test_store::setLookupBase("https://store.example/lookup?country=de#top");
    // Space, slash, equals and plus are percent-encoded, and the non-ASCII letter as its UTF-8
    // bytes.
    EXPECT_EQ(test_store::lookupURL("a b/c=d+é"), "https://store.example/lookup?bundleId=a%20b%2Fc%3Dd%2B%C3%A9#top");
    test_store::setLookupBase(original);
}

// --- The check ---

TEST(UpdateCheckOfApps, EveryAppLandsInOneListInOrder) {
    const std::string feedA = "https://a.example/appcast.xml", feedB = "https://b.example/appcast.xml";
    const std::string storeURL = test_store::lookupURL("com.store.app");
    FakeFetch fetch;
    fetch.bodies[feedA] = appcast("<item><sparkle:version>2.0</sparkle:version><link>https://a.example/2</link>"
                                  "<description>Faster</description></item>");
    fetch.bodies[feedB] = appcast("<item><sparkle:version>1.0</sparkle:version></item>");
    fetch.bodies[storeURL] = R"({"results":[{"version":"5.1","trackViewUrl":"https://store/app"}]})";
    fetch.bodies[test_store::lookupURL("com.store.same")] = R"({"results":[{"version":"5.1"}]})";
    fetch.bodies[test_store::lookupURL("com.store.none")] = R"({"results":[]})";
    fetch.bodies["https://c.example/beta.xml"] = appcast("<item><sparkle:version>3.0-beta</sparkle:version></item>");

    // Expected sorting: "Unknown" with version "?" and "Beta" offered "3.0-beta" count as up to
    // date; "NoSource" has the store flag but no bundle id; "Both" uses its unreachable feed and
    // never the store; "StoreEmpty" gets empty results and so fails.
    const std::vector<InstalledApp> apps{
        app("Newer", "1.0", feedA),
        app("Same", "1.0", feedB),
        app("Unknown", "?", feedA),
        app("NoSource", "1.0", std::nullopt, true),
        app("Store", "5.0", std::nullopt, true, "com.store.app"),
        app("Both", "1.0", "https://down.example/feed", true, "com.store.app"),
        app("StoreSame", "5.1", std::nullopt, true, "com.store.same"),
        app("StoreEmpty", "1", std::nullopt, true, "com.store.none"),
        app("Beta", "2.0", "https://c.example/beta.xml"),
        app("Plain", "1.0", "https://a.example/missing.xml"),
    };
    const auto result = AppUpdater::check(apps, fetch.function(), test_store::endpoint(fetch.function()));

    // Updates, up to date, no source and failed each keep the order of the input apps.
    ASSERT_EQ(result.updates.size(), 2u);
    EXPECT_EQ(result.updates[0], (AppUpdate{apps[0], "2.0", "https://a.example/2", "Faster", UpdateSource::feed}));
    EXPECT_EQ(result.updates[1], (AppUpdate{apps[4], "5.1", "https://store/app", std::nullopt, UpdateSource::appStore}));
    EXPECT_EQ(result.upToDate, (std::vector<InstalledApp>{apps[1], apps[2], apps[6], apps[8]}));
    EXPECT_EQ(result.noSource, (std::vector<InstalledApp>{apps[3]}));
    using Failed = std::vector<std::pair<InstalledApp, std::string>>;
    // A fetch error's message is the reason as thrown; a reply without a version gets the fixed
    // no-version text.
    EXPECT_EQ(result.failed, (Failed{{apps[5], "no connection to https://down.example/feed"},
                                     {apps[7], std::string(S::updaterNoVersion)},
                                     {apps[9], "no connection to https://a.example/missing.xml"}}));
    // Requests follow the app order with no caching: feedA is asked again for "Unknown".
    EXPECT_EQ(fetch.asked, (Lines{feedA, feedB, feedA, storeURL, "https://down.example/feed",
                                  test_store::lookupURL("com.store.same"), test_store::lookupURL("com.store.none"),
                                  "https://c.example/beta.xml", "https://a.example/missing.xml"}))
        << "one request per app with a source, the feed unchanged, never the store for an app with a feed";

    FakeFetch none;
    // No apps give an empty result and no requests.
    EXPECT_EQ(AppUpdater::check({}, none.function(), test_store::endpoint(none.function())),
              UpdateCheckResult{});
    EXPECT_TRUE(none.asked.empty());
}

TEST(UpdateCheckOfApps, OnlyWebFeedsAreFetched) {
    // A file address reads nothing, whatever the fetch: it fails as a server that didn't answer.
    const std::vector<InstalledApp> apps{app("Local", "1.0", "file:///etc/passwd"), app("Ftp", "1.0", "ftp://e/f"),
                                         app("Relative", "1.0", "feed.xml")};
    FakeFetch fetch;
    fetch.bodies["file:///etc/passwd"] = appcast("<item><sparkle:version>9</sparkle:version></item>");
    auto result = AppUpdater::check(apps, fetch.function(), test_store::endpoint(fetch.function()));
    EXPECT_TRUE(fetch.asked.empty());
    ASSERT_EQ(result.failed.size(), 3u);
    // All three fail with the unreachable text, not a fetch error message.
    for (const auto& [failedApp, reason] : result.failed) EXPECT_EQ(reason, S::updateUnreachable) << failedApp.name;

    // The default fetch as well.
    result = AppUpdater::check({apps[0]}, UpdateCheck::live, test_store::endpoint(UpdateCheck::live));
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].second, S::updateUnreachable);
}

// --- This system's layout: desktop entries and the package manager ---

TEST(DebianVersions, OrderAsDpkgOrdersThem) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Expected sign of comparing `a` with `b`: a tilde sorts before the end of a version, an epoch
    // outweighs the rest, a missing epoch is 0, numbers compare by value so "1.01" equals "1.1",
    // and letters sort before other symbols, e.g. "1.0a" after "1.0" but before "1.0+".
    const Case cases[] = {
        {"1.0", "1.0", 0},          {"1.0", "1.1", -1},         {"1.10", "1.9", 1},
        {"1.0~rc1", "1.0", -1},     {"1.0", "1.0+deb12u1", -1}, {"1:0.9", "2.0", 1},
        {"0:1.0", "1.0", 0},        {"1.0-1", "1.0-2", -1},     {"1.0-10", "1.0-9", 1},
        {"1.0a", "1.0", 1},         {"1.0a", "1.0+", -1},       {"5.2.15-2+b8", "5.2.15-2+b13", -1},
        {"1.01", "1.1", 0},         {"2:9.0.1378-2+deb12u2", "2:9.0.1378-2", 1},
        {"1.0~~", "1.0~", -1},
    };
    for (const auto& c : cases) {
        const int got = compareDebianVersions(c.a, c.b);
        // The comparison may return any magnitude, so it is folded to -1, 0 or 1 before checking.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which checks both directions with one table.
        const int back = compareDebianVersions(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
    for (const char* good : {"1", "2:1.0-1", "115.5.0esr-1~deb12u1", "1.0+git20230101"})
        EXPECT_TRUE(isDebianVersion(good)) << good;
    // Rejected here: empty text, "?", a leading letter, a non-numeric or empty epoch, blanks, an
    // underscore, and a colon inside the revision.
    for (const char* bad : {"", "?", "a1.0", "x:1.0", ":1.0", "1.0 beta", "1.0_1", "1.0-r:1"})
        EXPECT_FALSE(isDebianVersion(bad)) << bad;
}

namespace {

// Desktop entries of a user and a system applications folder and one Flatpak
// installation, as a session lists them.
struct DesktopFixture {
    // The roots a session lists: user entries, system entries and the Flatpak export folder, plus
    // the installation the package manager is told about.
    test::TempFolder temp;
    fs::path user = temp.folder("home/.local/share/applications");
    fs::path system = temp.folder("usr/share/applications");
    fs::path flatpak = temp.folder("var/lib/flatpak");
    fs::path exports = temp.folder("var/lib/flatpak/exports/share/applications");

    // A minimal application entry; `more` appends extra keys such as `Hidden=true`.
    static std::string entry(const std::string& name, const std::string& more = "") {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/usr/bin/true\n" + more;
    }
    // Lays out an installed Flatpak app the way the installation keeps it: a deployment folder
    // with a deploy file naming its remote, relative `active` and `current` links, the entry under
    // the active export, and a link to it in the exports folder.
    void flatpakApp(const std::string& id, const std::string& name) {
        const fs::path deployment = temp.folder("var/lib/flatpak/app/" + id + "/x86_64/stable/abc123");
        // The deploy file holds the remote name followed by a NUL byte.
        temp.write("var/lib/flatpak/app/" + id + "/x86_64/stable/abc123/deploy", std::string("flathub") + '\0');
        fs::create_directory_symlink("abc123", deployment.parent_path() / "active");
        fs::create_directory_symlink("x86_64/stable", deployment.parent_path().parent_path().parent_path() / "current");
        // The path runs through `current` and `active`, so both links must exist before this
        // write.
        const fs::path file = temp.write("var/lib/flatpak/app/" + id + "/current/active/export/share/applications/" +
                                             id + ".desktop",
                                         entry(name));
        fs::create_symlink(file, exports / (id + ".desktop"));
    }
};

} // namespace

TEST(DesktopApps, EntriesAreListedWithTheirPackagesVersions) {
    DesktopFixture f;
    f.temp.write("usr/share/applications/vim.desktop", DesktopFixture::entry("Vim"));
    f.temp.write("usr/share/applications/bash-shell.desktop", DesktopFixture::entry("Bash"));
    f.temp.write("usr/share/applications/hidden.desktop", DesktopFixture::entry("Gone", "Hidden=true\n"));
    f.temp.write("usr/share/applications/nodisplay.desktop", DesktopFixture::entry("Helper", "NoDisplay=true\n"));
    f.temp.write("usr/share/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://e\n");
    f.temp.write("usr/share/applications/.dot.desktop", DesktopFixture::entry("Dot"));
    f.temp.write("usr/share/applications/Upper.DESKTOP", DesktopFixture::entry("Upper"));
    f.temp.write("usr/share/applications/sub/nested.desktop", DesktopFixture::entry("Nested"));
    f.temp.write("usr/share/applications/mine.desktop", DesktopFixture::entry("System Mine"));
    // The user's own copy of an entry overrides the system's, and a hidden copy hides it.
    f.temp.write("home/.local/share/applications/mine.desktop", DesktopFixture::entry("My Own"));
    f.temp.write("home/.local/share/applications/nodisplay.desktop", DesktopFixture::entry("Shown again"));
    // The user's hidden copy of vim hides the system's vim entry, so no "Vim" is listed.
    f.temp.write("home/.local/share/applications/vim.desktop", DesktopFixture::entry("Vim", "Hidden=true\n"));
    f.temp.write("usr/share/applications/gvim.desktop", DesktopFixture::entry("GVim"));
    f.flatpakApp("org.example.Paint", "Paint");

    FakePackages packages;
    const std::string sys = f.system.string();
    // The search exits 1, yet its lines are still read; the diversion line names no owner, and of
    // "vim-gui, vim-common" only the first package is asked about.
    packages.answer("--search", 1,
                    "bash: " + sys + "/bash-shell.desktop\nvim-gui, vim-common: " + sys + "/gvim.desktop\n"
                    "diversion by foo from: " + sys + "/bash-shell.desktop\n");
    packages.answer("--show", 0, "bash\t5.2.15-2+b8\nvim-gui\t2:9.0.1378-2\n");
    // Flatpak's list may name apps with no entry here, such as org.example.Other; they are not
    // listed.
    packages.answer("list", 0, "org.example.Other\t9\norg.example.Paint\t1.4.2\n");
    const auto found =
        AppUpdater::installed({f.user, f.system, f.exports}, packages.manager({f.flatpak}));

    ASSERT_EQ(names(found), (Lines{"Bash", "GVim", "My Own", "Paint", "Shown again"}));
    // The bundle id is the entry's file name without ".desktop"; an entry a package owns counts as
    // a store app with that package's version.
    EXPECT_EQ(found[0], (InstalledApp{f.system / "bash-shell.desktop", "Bash", "bash-shell", "5.2.15-2+b8",
                                      std::nullopt, true}));
    EXPECT_EQ(found[1].version, "2:9.0.1378-2");
    EXPECT_EQ(found[2], (InstalledApp{f.user / "mine.desktop", "My Own", "mine", "?", std::nullopt, false}))
        << "no package installed the user's own entry";
    // A Flatpak export is a store app that is also marked as Flatpak, with Flatpak's version.
    EXPECT_EQ(found[3], (InstalledApp{f.exports / "org.example.Paint.desktop", "Paint", "org.example.Paint", "1.4.2",
                                      std::nullopt, true, true}))
        << "Flatpak's app, not the package manager's";
    EXPECT_FALSE(found[0].flatpak);
    EXPECT_FALSE(found[4].appStore);

    const auto lines = packages.recorder.commandLines();
    // Owners, their versions and Flatpak's versions each take one batched call.
    ASSERT_EQ(lines.size(), 3u) << "one call each: owners, their versions, Flatpak's versions";
    // Versions are asked only for the owners found, in the order the search named them.
    EXPECT_EQ(lines[1], (Lines{"/usr/bin/dpkg-query", "--show", "--showformat=${binary:Package}\\t${Version}\\n",
                               "bash", "vim-gui"}));
    EXPECT_EQ(lines[2], (Lines{"/usr/bin/flatpak", "list", "--app", "--columns=application,version"}));
    // Every entry but the Flatpak export is asked about, the user's own
    // included, and the entries those hide, at once.
    EXPECT_EQ(lines[0].size(), 8u);
    EXPECT_NE(std::find(lines[0].begin(), lines[0].end(), sys + "/mine.desktop"), lines[0].end());
}

// The user's copy of an entry a store installed hides that entry: the menu
// shows one app for the id, and it is the store's app, as the apps tool calls
// it, with the package's version, asked about as that package. A copy of an
// entry nobody's store installed, or of one that is no application, has no
// update source.
TEST(DesktopApps, TheUsersCopyOfAStoresEntryIsThatStoresApp) {
    DesktopFixture f;
    f.temp.write("usr/share/applications/gvim.desktop", DesktopFixture::entry("GVim"));
    // The user's copy of an entry a package owns: its store entry is the system file it hides, and
    // its version is that package's.
    f.temp.write("home/.local/share/applications/gvim.desktop", DesktopFixture::entry("GVim, mine", "Comment=With my options\n"));
    f.flatpakApp("org.example.Paint", "Paint");
    // A user copy of a Flatpak export, tied to it by its id, is listed with Flatpak's version and
    // the export as its store entry.
    f.temp.write("home/.local/share/applications/org.example.Paint.desktop",
                 DesktopFixture::entry("Paint, mine", "X-Flatpak=org.example.Paint\n"));
    f.temp.write("usr/share/applications/mine.desktop", DesktopFixture::entry("Theirs"));
    f.temp.write("home/.local/share/applications/mine.desktop", DesktopFixture::entry("Mine"));
    // The system entry is a link a package owns, but the user's copy is an application; it gets no
    // source, since the hidden entry is no application.
    f.temp.write("usr/share/applications/site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://e\n");
    f.temp.write("home/.local/share/applications/site.desktop", DesktopFixture::entry("Site, mine"));
    const std::string sys = f.system.string();

    FakePackages packages;
    // The search names only system files, so the user copies get owners only through the entries
    // they hide.
    packages.answer("--search", 1, "vim-gui: " + sys + "/gvim.desktop\nweb: " + sys + "/site.desktop\n");
    packages.answer("--show", 0, "vim-gui\t2:9.0.1378-2\n");
    packages.answer("list", 0, "org.example.Paint\t1.4.2\n");
    const auto apps = AppUpdater::installed({f.user, f.system, f.exports}, packages.manager({f.flatpak}));
    ASSERT_EQ(names(apps), (Lines{"GVim, mine", "Mine", "Paint, mine", "Site, mine"}));
    EXPECT_EQ(apps[0], (InstalledApp{f.user / "gvim.desktop", "GVim, mine", "gvim", "2:9.0.1378-2", std::nullopt, true,
                                     false, f.system / "gvim.desktop"}));
    EXPECT_EQ(apps[0].source(), UpdateSource::appStore);
    EXPECT_EQ(apps[2], (InstalledApp{f.user / "org.example.Paint.desktop", "Paint, mine", "org.example.Paint", "1.4.2",
                                     std::nullopt, true, true, f.exports / "org.example.Paint.desktop"}));
    for (const std::size_t nobodys : {1u, 3u}) {
        SCOPED_TRACE(apps[nobodys].name);
        EXPECT_EQ(apps[nobodys].source(), std::nullopt);
        EXPECT_EQ(apps[nobodys].version, "?");
        EXPECT_EQ(apps[nobodys].storeEntry, std::nullopt);
    }

    // The policy offers a newer candidate for vim-gui, so the user's copy gets an update.
    packages.answer("policy", 0, "vim-gui:\n  Installed: 2:9.0.1378-2\n  Candidate: 2:9.0.1378-2+deb12u2\n");
    // Empty remote-ls output offers no Flatpak updates, so Paint stays up to date.
    packages.answer("remote-ls", 0, "");
    const auto result =
        AppUpdater::check(apps, UpdateCheck::live, AppUpdater::StoreLookup::packages(packages.manager({f.flatpak})));
    ASSERT_EQ(result.updates.size(), 1u);
    EXPECT_EQ(result.updates[0],
              (AppUpdate{apps[0], "2:9.0.1378-2+deb12u2", std::nullopt, std::nullopt, UpdateSource::appStore}));
    EXPECT_EQ(result.upToDate, (std::vector<InstalledApp>{apps[2]}));
    EXPECT_EQ(result.noSource, (std::vector<InstalledApp>{apps[1], apps[3]}));
    EXPECT_TRUE(result.failed.empty());
    const auto lines = packages.recorder.commandLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Lines{"/usr/bin/flatpak", "remote-ls", "--updates", "--app", "--columns=application,version"}));
    EXPECT_EQ(lines[lines.size() - 2], (Lines{"/usr/bin/env", "LC_ALL=C", "/usr/bin/apt-cache", "policy", "vim-gui"}))
        << "the package of the entry the copy hides";
}

// Glob characters in an entry's path are escaped so the search can match only that literal path.
TEST(DesktopApps, SearchPatternsMatchOnlyThePathItself) {
    test::TempFolder temp;
    temp.write("apps/we*ird[1]?.desktop", DesktopFixture::entry("Weird"));
    FakePackages packages;
    // Empty output means nothing is owned; with no Flatpak installations given, no list is asked
    // either.
    packages.answer("--search", 1, "");
    AppUpdater::installed({temp / "apps"}, packages.manager());
    const auto lines = packages.recorder.commandLines();
    ASSERT_EQ(lines.size(), 1u) << "nothing owned: no versions asked";
    // Each of `*`, `[`, `]` and `?` gets a backslash, e.g. "we*ird[1]?" becomes "we\*ird\[1\]\?".
    EXPECT_EQ(lines[0].back(), (temp / "apps").string() + "/we\\*ird\\[1\\]\\?.desktop");
}

TEST(DesktopApps, TheCheckComparesInstalledVersionsWithThePackageManagersOffers) {
    DesktopFixture f;
    f.temp.write("usr/share/applications/bash.desktop", DesktopFixture::entry("Bash"));
    f.temp.write("usr/share/applications/coreutils.desktop", DesktopFixture::entry("Core"));
    f.temp.write("usr/share/applications/libc.desktop", DesktopFixture::entry("Libc"));
    f.temp.write("usr/share/applications/orphan.desktop", DesktopFixture::entry("Orphan"));
    f.temp.write("usr/share/applications/held.desktop", DesktopFixture::entry("Held"));
    f.flatpakApp("org.example.Paint", "Paint");
    f.flatpakApp("org.example.Write", "Write");
    const std::string sys = f.system.string();

    FakePackages packages;
    // The owner "libc6:amd64" carries its architecture, and the show call and later policy call
    // keep that name.
    packages.answer("--search", 1,
                    "bash: " + sys + "/bash.desktop\ncoreutils: " + sys + "/coreutils.desktop\nlibc6:amd64: " + sys +
                        "/libc.desktop\nheld: " + sys + "/held.desktop\n");
    packages.answer("--show", 0, "bash\t5.2.15-2+b8\ncoreutils\t9.1-1\nlibc6:amd64\t2.36-9+deb12u14\nheld\t2.0\n");
    packages.answer("list", 0, "org.example.Paint\t1.4.2\norg.example.Write\t3.0\n");
    const auto apps = AppUpdater::installed({f.system, f.exports}, packages.manager({f.flatpak}));
    ASSERT_EQ(names(apps), (Lines{"Bash", "Core", "Held", "Libc", "Orphan", "Paint", "Write"}));

    // The policy prints libc6 bare but is matched to "libc6:amd64"; coreutils' candidate equals
    // its installed version; held's candidate "(none)" gives no version.
    packages.answer("policy", 0,
                    "bash:\n  Installed: 5.2.15-2+b8\n  Candidate: 5.2.15-2+b13\n  Version table:\n"
                    "     5.2.15-2+b13 500\n        500 http://deb.debian.org/debian bookworm/main amd64 Packages\n"
                    " *** 5.2.15-2+b8 100\n        100 /var/lib/dpkg/status\n"
                    "coreutils:\n  Installed: 9.1-1\n  Candidate: 9.1-1\n  Version table:\n *** 9.1-1 500\n"
                    "libc6:\n  Installed: 2.36-9+deb12u14\n  Candidate: 2.36-9+deb12u15\n"
                    "held:\n  Installed: 2.0\n  Candidate: (none)\n");
    // Only Paint is offered a newer version; Write, not named, counts as up to date.
    packages.answer("remote-ls", 0, "org.example.Paint\t1.5\n");
    auto result = AppUpdater::check(apps, UpdateCheck::live, AppUpdater::StoreLookup::packages(packages.manager({f.flatpak})));

    ASSERT_EQ(result.updates.size(), 3u);
    // "b13" is newer than "b8" because numbers compare by value, not as text.
    EXPECT_EQ(result.updates[0], (AppUpdate{apps[0], "5.2.15-2+b13", std::nullopt, std::nullopt, UpdateSource::appStore}))
        << "Debian versions are ordered as dpkg orders them";
    EXPECT_EQ(result.updates[1].available, "2.36-9+deb12u15") << "apt names its own architecture's package bare";
    EXPECT_EQ(result.updates[2].available, "1.5");
    EXPECT_EQ(result.upToDate, (std::vector<InstalledApp>{apps[1], apps[6]}));
    // Orphan has no owning package and so no source.
    EXPECT_EQ(result.noSource, (std::vector<InstalledApp>{apps[4]}));
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0], (std::pair<InstalledApp, std::string>{apps[2], std::string(S::updaterNoVersion)}));

    auto lines = packages.recorder.commandLines();
    ASSERT_EQ(lines.size(), 6u);
    // All packages go in one call, sorted, with LC_ALL=C so the "Installed:" and "Candidate:"
    // labels are not translated.
    EXPECT_EQ(lines[4], (Lines{"/usr/bin/env", "LC_ALL=C", "/usr/bin/apt-cache", "policy", "bash", "coreutils", "held",
                               "libc6:amd64"}))
        << "one call for every package, in the C locale";
    EXPECT_EQ(lines[5], (Lines{"/usr/bin/flatpak", "remote-ls", "--updates", "--app", "--columns=application,version"}));

    // Offline, the remotes cannot be asked: each Flatpak app fails with the reason.
    packages.answer("remote-ls", 1, "", "Looking for updates…\nerror: Unable to load summary from remote flathub\n");
    // The same recorder keeps collecting, so only the results are checked here.
    result = AppUpdater::check(apps, UpdateCheck::live, AppUpdater::StoreLookup::packages(packages.manager({f.flatpak})));
    using Failed = std::vector<std::pair<InstalledApp, std::string>>;
    EXPECT_EQ(result.failed, (Failed{{apps[2], std::string(S::updaterNoVersion)},
                                     {apps[5], "error: Unable to load summary from remote flathub"},
                                     {apps[6], "error: Unable to load summary from remote flathub"}}));
    // Paint's update is lost with the remotes, leaving bash and libc6.
    EXPECT_EQ(result.updates.size(), 2u);
}

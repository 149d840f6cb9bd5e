/*
 * Tests the two permission backends: a macOS privacy database read through SQLite and reset
 * through tccutil, and a Flatpak portal store listed and reset through the flatpak tool. Each
 * database is built from SQL statements in a temporary folder. Tool calls go through a recording
 * process runner, so each test checks both the parsed result and the exact command lines run. A
 * read returns either a full listing of grants or a fallback that carries only a reason text.
 */
#include "OrvoCore/System/AppPermissions.hpp"

#include "OrvoCore/Services/SQLiteReader.hpp"
#include "Support/Core/MacOSPermissions.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

using namespace orvo;
namespace fs = std::filesystem;
using Listing = PermissionReader::Listing;

namespace {

// Callers pass only ids the catalog holds, because the looked-up optional is dereferenced without
// a check.
PermissionService service(const char* id) { return *MacOSPermissions::service(id); }

// Builds an expected grant field by field. A null `allowed` stands for an answer that is neither
// yes nor no, and `modified` stays empty unless the row had a usable date.
PermissionGrant grant(const char* serviceID, std::string client, bool isBundleID, std::optional<bool> allowed,
                      std::optional<Date> modified = std::nullopt) {
    return PermissionGrant{service(serviceID), std::move(client), isBundleID, allowed, modified};
}

// A privacy database made of `setup` statements, in a fresh file.
fs::path database(const test::TempFolder& tmp, const std::vector<std::string>& setup) {
    auto path = tmp.write("TCC.db");
    // The setup statements run in order on a writable handle, and the path is then handed to the
    // reader under test.
    SQLiteReader(SQLiteReader::WritablePath{path}).exec(setup);
    return path;
}

// Simulates a tool that never ran, with the given errno: ENOENT for a missing program and EACCES
// for one that may not be run.
test::RecordingProcessRunner::Answer notStarted(int error) {
    return [=](const std::vector<std::string>&) {
        return platform::ProcessResult{.started = false, .startError = error};
    };
}

using CommandLines = std::vector<std::vector<std::string>>;

} // namespace

TEST(MacOSPermissionCatalog, ServicesPanesAndLookup) {
    const auto& services = MacOSPermissions::services();
    // ASSERT rather than EXPECT, so `front()` and `back()` are never called on an empty catalog.
    ASSERT_EQ(services.size(), 20u);
    EXPECT_EQ(services.front().id, "kTCCServiceCamera");
    EXPECT_EQ(services.back().id, "kTCCServiceDeveloperTool");

    const auto& panes = MacOSPermissions::panes();
    ASSERT_EQ(panes.size(), 16u);
    int filesAndFolders = 0;
    // There are 20 services but only 16 panes, and the title appears exactly once. So several
    // folder services fold into a single "Files and Folders" pane entry.
    for (const auto& s : panes) filesAndFolders += s.title == "Files and Folders" ? 1 : 0;
    EXPECT_EQ(filesAndFolders, 1);
    EXPECT_EQ(panes[5].id, "kTCCServiceSystemPolicyDesktopFolder");
    EXPECT_EQ(panes[6].id, "kTCCServiceAddressBook");

    // MediaLibrary is outside the catalog, which is why the reader test below drops its row.
    EXPECT_EQ(MacOSPermissions::service("kTCCServiceMediaLibrary"), std::nullopt);
    EXPECT_EQ(service("kTCCServiceLocation").pane, "LocationServices");
    // A grant id is the service id and the client joined by "|".
    EXPECT_EQ(grant("kTCCServiceCamera", "com.example.app", true, true).id(), "kTCCServiceCamera|com.example.app");
}

TEST(MacOSPermissionReader, ReadsTheCurrentLayoutSortedByServiceThenClient) {
    test::TempFolder tmp;
    const auto db = database(tmp, {
        "CREATE TABLE access (service TEXT, client TEXT, client_type INTEGER, auth_value INTEGER, "
        "auth_reason INTEGER, indirect_object_identifier TEXT, last_modified INTEGER)",
        "INSERT INTO access VALUES ('kTCCServiceMicrophone', 'com.c.app', NULL, 2, 1, 'UNUSED', 'soon')",
        "INSERT INTO access VALUES ('kTCCServiceCamera', 'com.b.app', 0, 2, 1, 'UNUSED', 1700000000)",
        "INSERT INTO access VALUES ('kTCCServiceCamera', 'com.a.app', 0, 0, 1, 'UNUSED', NULL)",
        "INSERT INTO access VALUES ('kTCCServiceCamera', '/usr/local/bin/tool', 1, 3, 1, 'UNUSED', 1700000001)",
        "INSERT INTO access VALUES ('kTCCServiceCamera', 'Zed.app', 0, 'x', 1, 'UNUSED', NULL)",
        "INSERT INTO access VALUES ('kTCCServiceMediaLibrary', 'com.a.app', 0, 2, 1, 'UNUSED', NULL)",
        "INSERT INTO access VALUES (NULL, 'com.a.app', 0, 2, 1, 'UNUSED', NULL)",
        "INSERT INTO access VALUES ('kTCCServiceCamera', NULL, 0, 2, 1, 'UNUSED', NULL)",
        "INSERT INTO access VALUES ('kTCCServiceAppleEvents', 'com.a.app', 0, 2, 1, 'com.apple.finder', NULL)",
        "INSERT INTO access VALUES ('kTCCServiceAppleEvents', 'com.a.app', 0, 0, 1, 'com.apple.mail', NULL)",
    });
    // Rows traced: MediaLibrary, a NULL service and a NULL client are all dropped. An auth_value
    // of 2 gives true, 0 gives false, and 3 or 'x' give null. A client_type of 0 marks a bundle
    // id, while 1 or NULL do not. A last_modified of 1700000000 becomes
    // Date::fromUnix(1700000000), and 'soon' or NULL give no date.
    const auto listing = MacOSPermissions::read(db);
    // Streaming the reason means a fallback result prints why it was returned.
    ASSERT_EQ(listing.kind, Listing::Kind::full) << listing.reason;
    // Service ids then clients in the database's byte order, not catalog order:
    // AppleEvents before Camera, "/" and "Z" before "c". The automation rows of
    // one app for two targets are two grants with one id.
    const std::vector<PermissionGrant> expected{
        grant("kTCCServiceAppleEvents", "com.a.app", true, true),
        grant("kTCCServiceAppleEvents", "com.a.app", true, false),
        grant("kTCCServiceCamera", "/usr/local/bin/tool", false, std::nullopt, Date::fromUnix(1700000001)),
        grant("kTCCServiceCamera", "Zed.app", true, std::nullopt),
        grant("kTCCServiceCamera", "com.a.app", true, false),
        grant("kTCCServiceCamera", "com.b.app", true, true, Date::fromUnix(1700000000)),
        grant("kTCCServiceMicrophone", "com.c.app", false, true),
    };
    EXPECT_EQ(listing.grants, expected);
    // indirect_object_identifier is not part of the id, so Finder and Mail targets share
    // "kTCCServiceAppleEvents|com.a.app".
    EXPECT_EQ(listing.grants[0].id(), listing.grants[1].id());
}

TEST(MacOSPermissionReader, OlderLayoutsAndFallbacks) {
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        Listing expected;
    };
    // One reason text covers every unexpected layout, including a file that isn't a database at
    // all.
    const auto layout = Listing::fallback("the privacy list isn't in the layout this version expects");
    // With the `allowed` column, 1 and 5 give true, 0 gives false and NULL gives null. When both
    // answer columns exist, auth_value 3 gives null even though allowed is 1. An empty table is a
    // full listing of nothing, while a missing client_type column, answer column or table gives
    // the layout fallback.
    const std::vector<Case> cases{
        {"an allowed column in place of auth_value, without last_modified",
         {"CREATE TABLE access (service TEXT, client TEXT, client_type INTEGER, allowed INTEGER)",
          "INSERT INTO access VALUES ('kTCCServicePhotos', 'com.a', 0, 1)",
          "INSERT INTO access VALUES ('kTCCServicePhotos', 'com.b', 0, 0)",
          "INSERT INTO access VALUES ('kTCCServicePhotos', 'com.c', 0, 5)",
          "INSERT INTO access VALUES ('kTCCServicePhotos', 'com.d', 0, NULL)"},
         Listing::full({grant("kTCCServicePhotos", "com.a", true, true),
                        grant("kTCCServicePhotos", "com.b", true, false),
                        grant("kTCCServicePhotos", "com.c", true, true),
                        grant("kTCCServicePhotos", "com.d", true, std::nullopt)})},
        {"auth_value is preferred when both are there",
         {"CREATE TABLE access (service TEXT, client TEXT, client_type INTEGER, allowed INTEGER, auth_value INTEGER)",
          "INSERT INTO access VALUES ('kTCCServicePhotos', 'com.a', 0, 1, 3)"},
         Listing::full({grant("kTCCServicePhotos", "com.a", true, std::nullopt)})},
        {"an empty table is a full listing of nothing",
         {"CREATE TABLE access (service TEXT, client TEXT, client_type INTEGER, auth_value INTEGER, "
          "last_modified INTEGER)"},
         Listing::full({})},
        {"no client_type column",
         {"CREATE TABLE access (service TEXT, client TEXT, auth_value INTEGER)",
          "INSERT INTO access VALUES ('kTCCServicePhotos', 'com.a', 2)"},
         layout},
        {"no answer column", {"CREATE TABLE access (service TEXT, client TEXT, client_type INTEGER)"}, layout},
        {"no access table", {"CREATE TABLE other (service TEXT)"}, layout},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder, so every TCC.db starts fresh.
        test::TempFolder tmp;
        EXPECT_EQ(MacOSPermissions::read(database(tmp, c.setup)), c.expected) << c.name;
    }

    test::TempFolder tmp;
    // A file that exists but holds text reports a layout problem. A missing file instead reports
    // the Full Disk Access reason.
    const auto notADatabase = tmp.write("TCC.db", "not a database, only text that goes on for a while");
    EXPECT_EQ(MacOSPermissions::read(notADatabase), layout);
    EXPECT_EQ(MacOSPermissions::read(tmp / "missing.db"),
              Listing::fallback("reading the privacy list needs Full Disk Access"));
}

TEST(MacOSPermissionReader, ResetRunsTccutilForOneServiceAndApp) {
    test::RecordingProcessRunner recorder(
        test::RecordingProcessRunner::exits(0, "Successfully reset Camera approval status for com.example.app\n"));
    const auto run = SnapshotLister::toolRunner(recorder.runner());
    // The service's short name, "Camera", goes to tccutil, and the tool's stdout comes back
    // verbatim with its newline.
    EXPECT_EQ(MacOSPermissions::reset(service("kTCCServiceCamera"), "com.example.app", run),
              "Successfully reset Camera approval status for com.example.app\n");
    EXPECT_EQ(recorder.commandLines(), (CommandLines{{"/usr/bin/tccutil", "reset", "Camera", "com.example.app"}}));

    // The tool's failure passes through.
    test::RecordingProcessRunner failing(
        test::RecordingProcessRunner::exits(70, "", "tccutil: No such bundle identifier \"com.x\"\n"));
    // On exit 70, stderr becomes the SnapshotError message with its trailing newline trimmed.
    try {
        MacOSPermissions::reset(service("kTCCServicePhotos"), "com.x", SnapshotLister::toolRunner(failing.runner()));
        FAIL() << "no error";
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "tccutil: No such bundle identifier \"com.x\"");
    }

    // No identifier would reset every app; a leading "-" would be an option.
    test::RecordingProcessRunner untouched;
    for (std::string client : {"", "-all"}) {
        EXPECT_THROW(MacOSPermissions::reset(service("kTCCServiceCamera"), client,
                                             SnapshotLister::toolRunner(untouched.runner())),
                     UserError)
            << client;
    }
    // Both bad clients are rejected before any process is started.
    EXPECT_TRUE(untouched.commandLines().empty());
}

// A grant of the portal store: its table and object, the app, the answer.
PermissionGrant storeGrant(const char* table, const char* object, std::string app, std::optional<bool> allowed,
                           std::optional<std::string> answer = std::nullopt) {
    // Store grants always count as bundle ids and carry no date. `answer` is set separately,
    // holding the store's own text when it isn't a plain yes or no.
    PermissionGrant made{PortalPermissions::storeEntry(table, object), std::move(app), true, allowed, std::nullopt};
    made.answer = std::move(answer);
    return made;
}

TEST(PortalPermissions, ListingKeepsTheStoresOwnTablesAndAnswers) {
    // `flatpak permissions` into a pipe: no heading, tab-separated, trailing
    // empty fields cut off.
    const std::string listing =
        "devices\tcamera\torg.gnome.Cheese\tyes\t0x00\n"
        "devices\tcamera\tcom.example.Denied\tno\t0x00\n"
        "devices\tmicrophone\torg.gnome.Cheese\task\t0x00\n"
        "devices\tspeakers\torg.gnome.Cheese\tyes\t0x00\n"
        "location\tlocation\torg.gnome.Maps\tEXACT,1234567\t0x00\n"
        "location\tlocation\torg.gnome.Polari\tNONE,0\t0x00\n"
        "location\tlocation\tcom.example.Odd\tFAR,0\t0x00\n"
        "notifications\tnotification\torg.gnome.Maps\tyes\t0x00\n"
        "background\tbackground\torg.gnome.Maps\tyes\t0x00\n"
        "screenshot\tscreenshot\tcom.example.Shot\tyes\t0x00\n"
        "screenshot\tscreenshot\tcom.example.Bare\n"
        "documents\tAbCdEf\torg.gnome.Maps\tread,write\t['/home/ana/x.txt']\n"
        "devices\tcamera\t\tyes\t0x00\n"   // no app: the entry itself, not a grant
        "\tcamera\torg.x.Y\tyes\n";          // no table
    // Sorted by table, then object, then app in byte order. "yes" and "EXACT,…" give true, "no"
    // and "NONE,0" give false, and any other answer gives null with its text kept, commas followed
    // by a space. A row with no answer field gives null with no text, and rows without an app or a
    // table are dropped.
    const std::vector<PermissionGrant> expected{
        storeGrant("background", "background", "org.gnome.Maps", true),
        storeGrant("devices", "camera", "com.example.Denied", false),
        storeGrant("devices", "camera", "org.gnome.Cheese", true),
        storeGrant("devices", "microphone", "org.gnome.Cheese", std::nullopt, "ask"),
        storeGrant("devices", "speakers", "org.gnome.Cheese", true),
        storeGrant("documents", "AbCdEf", "org.gnome.Maps", std::nullopt, "read, write"),
        storeGrant("location", "location", "com.example.Odd", std::nullopt, "FAR, 0"),
        storeGrant("location", "location", "org.gnome.Maps", true),
        storeGrant("location", "location", "org.gnome.Polari", false),
        storeGrant("notifications", "notification", "org.gnome.Maps", true),
        storeGrant("screenshot", "screenshot", "com.example.Bare", std::nullopt),
        storeGrant("screenshot", "screenshot", "com.example.Shot", true),
    };
    EXPECT_EQ(PortalPermissions::parse(listing), expected);
    EXPECT_TRUE(PortalPermissions::parse("").empty());
    // Nothing of the store is taken for a kind of the other system's catalog.
    for (const auto& grant : PortalPermissions::parse(listing)) {
        // Store ids take the form "table/object", so none of them can match a macOS catalog id.
        EXPECT_FALSE(MacOSPermissions::service(grant.service.id)) << grant.service.id;
        EXPECT_TRUE(PortalPermissions::isStoreEntry(grant.service));
    }
    // An entry's id is table and object joined by "/", its title is the object and its pane is the
    // table.
    const auto camera = PortalPermissions::storeEntry("devices", "camera");
    EXPECT_EQ(camera.id, "devices/camera");
    EXPECT_EQ(camera.title, "camera");
    EXPECT_EQ(camera.pane, "devices");
    EXPECT_FALSE(PortalPermissions::isStoreEntry(service("kTCCServiceCamera")));
    // A known table gets a display title, while an unknown one is shown as it stands.
    EXPECT_EQ(PortalPermissions::tableTitle("devices"), "Devices");
    EXPECT_EQ(PortalPermissions::tableTitle("some-new-table"), "some-new-table");

    test::RecordingProcessRunner recorder(test::RecordingProcessRunner::exits(0, listing));
    // read runs `flatpak permissions` once and wraps the parsed grants in a full listing.
    EXPECT_EQ(PortalPermissions::read(SnapshotLister::toolRunner(recorder.runner())), Listing::full(expected));
    EXPECT_EQ(recorder.commandLines(), (CommandLines{{"/usr/bin/flatpak", "permissions"}}));
}

TEST(PortalPermissions, ReadWithoutAStore) {
    auto read = [](test::RecordingProcessRunner::Answer a) {
        test::RecordingProcessRunner recorder(std::move(a));
        return PortalPermissions::read(SnapshotLister::toolRunner(recorder.runner()));
    };
    const auto missing = Listing::fallback(
        "Not available on this system: Flatpak isn't installed, so there is no permission store to read.");
    // A missing program gives the not-installed reason. A non-zero exit puts the tool's stderr,
    // trimmed, after a fixed prefix. Any other start error still gives a fallback, whatever its
    // text.
    EXPECT_EQ(read(notStarted(ENOENT)), missing);
    EXPECT_EQ(read(test::RecordingProcessRunner::exits(1, "",
                                                     "error: Cannot autolaunch D-Bus without X11 $DISPLAY\n")),
              Listing::fallback("The permission store couldn't be read: error: Cannot autolaunch D-Bus without X11 $DISPLAY"));
    EXPECT_EQ(read(notStarted(EACCES)).kind, Listing::Kind::fallback);

    // Guarded so the live check runs only where flatpak is absent from its fixed path; elsewhere
    // the live source would read a real store.
    if (!fs::exists(PortalPermissions::flatpak)) {
        EXPECT_EQ(PermissionSource::live().read(), missing);
    }
}

TEST(PortalPermissions, ResetForgetsOneEntryForOneApp) {
    test::RecordingProcessRunner recorder;
    const auto source = PermissionSource::portal(SnapshotLister::toolRunner(recorder.runner()));
    // Each reset runs permission-remove with the entry's table, its object and the app, in that
    // order.
    source.reset(PortalPermissions::storeEntry("devices", "camera"), "org.gnome.Cheese");
    source.reset(PortalPermissions::storeEntry("location", "location"), "org.gnome.Maps");
    source.reset(PortalPermissions::storeEntry("documents", "AbCdEf"), "org.gnome.Maps");
    EXPECT_EQ(recorder.commandLines(),
              (CommandLines{{"/usr/bin/flatpak", "permission-remove", "devices", "camera", "org.gnome.Cheese"},
                            {"/usr/bin/flatpak", "permission-remove", "location", "location", "org.gnome.Maps"},
                            {"/usr/bin/flatpak", "permission-remove", "documents", "AbCdEf", "org.gnome.Maps"}}));

    // Kinds of the other system's catalog, and apps a reset refuses, run nothing.
    EXPECT_THROW(source.reset(service("kTCCServiceAddressBook"), "org.gnome.Contacts"), NotAvailableOnThisSystemError);
    EXPECT_THROW(source.reset(service("kTCCServiceCamera"), "org.gnome.Cheese"), NotAvailableOnThisSystemError);
    EXPECT_THROW(source.reset(PortalPermissions::storeEntry("devices", "camera"), "--help"), UserError);
    EXPECT_THROW(source.reset(PortalPermissions::storeEntry("devices", "camera"), ""), UserError);
    // The count is still three, proving that none of the refused resets started a process.
    EXPECT_EQ(recorder.commandLines().size(), 3u);
}

TEST(MacOSPermissionReader, AsASourceItReadsAndResetsTheDatabaseLayout) {
    test::TempFolder tmp;
    const auto db = database(tmp, {"CREATE TABLE access (service TEXT, client TEXT, client_type INTEGER, "
                                   "auth_value INTEGER)",
                                   "INSERT INTO access VALUES ('kTCCServiceCamera', 'com.a', 0, 2)"});
    test::RecordingProcessRunner recorder;
    // A source built from a database path and a runner reads from that file and resets through
    // tccutil.
    const auto source = MacOSPermissions::source(db, SnapshotLister::toolRunner(recorder.runner()));
    EXPECT_EQ(source.read(), Listing::full({grant("kTCCServiceCamera", "com.a", true, true)}));
    source.reset(service("kTCCServiceCamera"), "com.a");
    EXPECT_EQ(recorder.commandLines(), (CommandLines{{"/usr/bin/tccutil", "reset", "Camera", "com.a"}}));
}

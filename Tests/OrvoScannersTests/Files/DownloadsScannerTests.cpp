/*
 * Tests the Downloads scanner, which lists the visible top level of a downloads folder and labels
 * each entry with a site, an app, a kind and a date taken from extended attributes. The fixture
 * keeps attributes in a nested map, read back through a DownloadAttributes lambda, so only the
 * last test touches real attributes. File facts default to the live layer and can be swapped for a
 * fake before `scanner()` is called. Each run goes through ScanEngine with the downloads folder as
 * the default scope. The cases cover quarantine and where-from parsing, registered domains, ignore
 * rules, installer badges, facets and state shared between scanner copies.
 */
#include "OrvoScanners/Files/DownloadsScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "Platform/Calendar.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/PinnedLocale.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sys/xattr.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// The expected reason for an entry with no attributes: it names the missing source and says the
// creation date was used.
const std::string noSourceReason =
    "In Downloads; macOS recorded no source for it. The date is the file’s creation date (no download date recorded).";

// Builds a property-list array of strings, the form the where-from attribute is read in. Addresses
// go in unescaped, so they must hold no XML special characters.
std::string whereFroms(const std::vector<std::string>& addresses) {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>)";
    for (const auto& address : addresses) xml += "<string>" + address + "</string>";
    return xml + "</array></plist>";
}

struct Fixture {
    test::TempFolder tmp;
    URL downloads = tmp.folder("Downloads");
    URL apps = tmp.folder("applications");
    // Keyed by `url.string()`, since the reader receives the path as a string and looks it up
    // verbatim.
    std::map<std::string, std::map<std::string, std::string>> attributes; // path -> name -> bytes
    // Rules of the form "site:domain" or "app:name".
    std::set<std::string> ignored;
    // scanner() copies the current value, so a fake layer must be assigned before the scanner is
    // built.
    platform::FileFacts facts = platform::FileFacts::live();

    URL download(const std::string& name, std::size_t size = 100) {
        // The content is `size` 'd' characters, so a default download has logicalSize 100.
        return tmp.write(fs::path("Downloads") / name, std::string(size, 'd'));
    }
    void attribute(const URL& url, std::string_view name, std::string bytes) {
        attributes[url.string()][std::string(name)] = std::move(bytes);
    }
    DownloadAttributes reader() const {
        // An unknown path or attribute yields nullopt, the same as a file with no such attribute.
        return DownloadAttributes{[this](const std::string& path, const std::string& name) -> std::optional<std::string> {
            auto file = attributes.find(path);
            if (file == attributes.end()) return std::nullopt;
            auto value = file->second.find(name);
            if (value == file->second.end()) return std::nullopt;
            return value->second;
        }};
    }
    // `apps` is the folder searched for installed applications. `ignored` is copied when the
    // scanner is built, which is why run() builds a new scanner each time.
    DownloadsScanner scanner() const { return DownloadsScanner(DownloadsOptions{{apps}, ignored}, reader(), facts); }
    ScanResult run(const DownloadsScanner& scanner, std::vector<URL> places = {}) const {
        // Empty means the downloads folder alone, so callers can add extra places, including
        // missing ones.
        if (places.empty()) places = {downloads};
        return ScanEngine(std::make_shared<ActivityGate>()).run(scanner, Scope(places), Exclusions{});
    }
    ScanResult run() const { return run(scanner()); }
};

const ScanItem& itemNamed(const ScanResult& result, const std::string& name) {
    for (const auto& item : result.items)
        if (item.url.filename() == name) return item;
    // Throws instead of returning, so a missing item fails the test with its name.
    throw std::runtime_error("not listed: " + name);
}

std::vector<std::string> names(const ScanResult& result) {
    std::vector<std::string> out;
    for (const auto& item : result.items) out.push_back(item.url.filename().string());
    return out;
}

} // namespace

TEST(DownloadsScanner, AnEntryWithoutAttributesHasNoSourceAndItsCreationDate) {
    Fixture f;
    const URL url = f.download("notes.txt");
    auto result = f.run();
    ASSERT_EQ(result.items.size(), 1u);
    const ScanItem& item = result.items[0];
    EXPECT_EQ(item.category, "Unknown site");
    EXPECT_EQ(item.tags.at("site"), "Unknown site");
    EXPECT_EQ(item.tags.at("app"), "Unknown app");
    EXPECT_EQ(item.tags.at("kind"), "Documents");
    EXPECT_EQ(item.tags.at("dateSource"), "created");
    EXPECT_EQ(item.reason, noSourceReason);
    // With no quarantine date, `created` falls back to the creation date that FileWalker reads.
    EXPECT_EQ(item.created, FileWalker::values(url)->creationDate);
    EXPECT_FALSE(item.badge);
    // With neither a site nor an app known, no ignore rules are offered.
    EXPECT_TRUE(f.scanner().ignorableSources(item).empty());
}

TEST(DownloadsScanner, TheQuarantineRecordGivesAppAndDateAndTheWhereFromListTheSite) {
    Fixture f;
    const URL url = f.download("report.pdf");
    // Fields are split on ';'. The second is a hex Unix time and the third the app name; as
    // QuarantineRecordFields shows, the fourth plays no part.
    f.attribute(url, DownloadsScanner::quarantineAttribute, "0083;65f0a1b2;Firefox;6C1E3E62-1D5A");
    f.attribute(url, DownloadsScanner::whereFromsAttribute,
                whereFroms({"file:///Users/me/page.html", "https://a.b.example.co.uk/report.pdf"}));

    const auto source = DownloadsScanner::source(url, f.reader());
    EXPECT_EQ(source, (DownloadsScanner::Source{"example.co.uk", "Firefox", Date::fromUnix(0x65f0a1b2)}));

    auto result = f.run();
    const ScanItem& item = itemNamed(result, "report.pdf");
    EXPECT_EQ(item.created, Date::fromUnix(0x65f0a1b2));
    EXPECT_EQ(item.tags.at("dateSource"), "download");
    EXPECT_EQ(item.reason,
              "Downloaded with Firefox from example.co.uk. The date is the download date macOS recorded.");
    // Rules are offered site first, then app, each keyed like the ignore list.
    EXPECT_EQ(f.scanner().ignorableSources(item),
              (std::vector<SourceRule>{{"Ignore downloads from example.co.uk", "site:example.co.uk"},
                                       {"Ignore downloads from Firefox", "app:Firefox"}}));
}

TEST(DownloadsScanner, ThisSystemsOriginAndReferrerAttributesGiveTheSite) {
    Fixture f;
    const URL fromOrigin = f.download("a.zip");
    // The origin wins when it has a host, so a.zip gets example.co.uk although the referrer names
    // other.org.
    f.attribute(fromOrigin, DownloadsScanner::originAttribute, "https://a.b.example.co.uk/a.zip");
    f.attribute(fromOrigin, DownloadsScanner::referrerAttribute, "https://www.other.org/");
    const URL fromReferrer = f.download("b.zip");
    // A data: URL has no host, so b.zip falls back to the referrer and gets other.org, with "www"
    // dropped.
    f.attribute(fromReferrer, DownloadsScanner::originAttribute, "data:application/zip;base64,AAAA");
    f.attribute(fromReferrer, DownloadsScanner::referrerAttribute, "https://www.other.org/downloads");

    // These attributes carry no app and no date, so both stay empty and the reason falls back to
    // the creation date.
    EXPECT_EQ(DownloadsScanner::source(fromOrigin, f.reader()), (DownloadsScanner::Source{"example.co.uk", {}, {}}));
    EXPECT_EQ(DownloadsScanner::source(fromReferrer, f.reader()), (DownloadsScanner::Source{"other.org", {}, {}}));
    const auto result = f.run();
    const ScanItem& item = itemNamed(result, "a.zip");
    EXPECT_EQ(item.reason, "Downloaded from example.co.uk. The date is the file’s creation date (no download date recorded).");
    EXPECT_EQ(item.tags.at("kind"), "Archives & disk images");
}

TEST(DownloadsScanner, RegisteredDomains) {
    // Hosts are lowercased and cut to a registered domain: the last two labels, or three when a
    // short second-level label such as "co" or "com" sits before a country code. An IPv4 address
    // is cut like any host ("1.20"). An IPv6 literal, a single-label host, a file URL, a missing
    // scheme and empty input all give nullopt.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://a.b.example.co.uk/x", "example.co.uk"},
        {"https://BBC.CO.UK/news", "bbc.co.uk"},
        {"https://x.y.example.com.au", "example.com.au"},
        {"https://downloads.example.com/file.dmg", "example.com"},
        {"https://a.b.example.de", "example.de"},
        {"https://a.example.info.uk", "info.uk"}, // "info" is no second-level label
        {"http://192.168.1.20:8080/", "1.20"},
        {"https://me@files.example.com/x", "example.com"}, // the user part is no host
        {"https://[2001:db8::1]/x", std::nullopt},
        {"https://example.org", "example.org"},
        {"https://localhost/file", std::nullopt},
        {"file:///home/me/file", std::nullopt},
        {"example.com/no-scheme", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    // Streaming the URL names the failing case in the output.
    for (const auto& [url, domain] : cases) EXPECT_EQ(DownloadsScanner::registeredDomain(url), domain) << url;
}

TEST(DownloadsScanner, QuarantineRecordFields) {
    struct Case {
        std::string record;
        std::optional<std::string> app;
        std::optional<Date> date;
    };
    // The app is taken only when its field is non-empty. The date is taken only when the hex field
    // parses to a nonzero time that fits the calendar. A one-field record gives neither, and
    // invalid UTF-8 drops both fields, even a valid date.
    const std::vector<Case> cases{
        {"0083;65f0a1b2", std::nullopt, Date::fromUnix(0x65f0a1b2)},
        {"0083;65f0a1b2;;id", std::nullopt, Date::fromUnix(0x65f0a1b2)},
        {"0083;0;Safari", "Safari", std::nullopt},
        {"0083;zz;Safari", "Safari", std::nullopt},
        {"0083;;Safari", "Safari", std::nullopt},
        {"0083;ffffffffffffffff;Safari", "Safari", std::nullopt}, // past any calendar
        {"0083", std::nullopt, std::nullopt},
        {"0083;65f0a1b2;Saf\xff", std::nullopt, std::nullopt}, // not UTF-8
    };
    Fixture f;
    const URL url = f.download("file.bin");
    // The same file is reused, and each case overwrites the quarantine attribute, so no case sees
    // an earlier record.
    for (const auto& c : cases) {
        f.attribute(url, DownloadsScanner::quarantineAttribute, c.record);
        const auto source = DownloadsScanner::source(url, f.reader());
        EXPECT_EQ(source.app, c.app) << c.record;
        EXPECT_EQ(source.date, c.date) << c.record;
    }
}

TEST(DownloadsScanner, IgnoredSitesAndAppsAreHiddenAndCountedOnce) {
    Fixture f;
    const URL a = f.download("a.pdf"), b = f.download("b.pdf"), c = f.download("c.pdf"), d = f.download("d.pdf");
    f.attribute(a, DownloadsScanner::originAttribute, "https://cdn.example.com/a.pdf");
    f.attribute(b, DownloadsScanner::originAttribute, "https://www.example.com/b.pdf");
    f.attribute(c, DownloadsScanner::quarantineAttribute, "0083;65f0a1b2;Chromium;x");
    f.attribute(d, DownloadsScanner::originAttribute, "https://example.net/d.pdf");

    f.ignored = {"site:example.com"};
    auto result = f.run();
    EXPECT_EQ(names(result), (std::vector<std::string>{"c.pdf", "d.pdf"}));
    EXPECT_EQ(result.counts.at(ScanCount::hiddenByIgnoreList), 2);

    // "site:example" matches nothing because rules compare whole registered domains, so only c.pdf
    // is hidden, by its app.
    f.ignored = {"app:Chromium", "site:example"}; // only whole domains match
    result = f.run();
    EXPECT_EQ(names(result), (std::vector<std::string>{"a.pdf", "b.pdf", "d.pdf"}));
    EXPECT_EQ(result.counts.at(ScanCount::hiddenByIgnoreList), 1);
}

TEST(DownloadsScanner, InstallersOfInstalledAppsAreBadgedAndQuickSelected) {
    Fixture f;
    // Editor and the Viewer (by its desktop file id) count as installed, and so do the Painter.app
    // folder and the Player AppImage. Gone is marked Hidden=true, so its installer gets no badge.
    f.tmp.write("applications/editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n");
    f.tmp.write("applications/org.example.Viewer.desktop", "[Desktop Entry]\nName=Image Viewer\n");
    f.tmp.write("applications/gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\n");
    f.tmp.folder("applications/Painter.app");
    f.tmp.write("applications/Player-1.2-x86_64.AppImage", "elf");
    // The expected badges show installers matched by app name whatever the case, version or
    // separator, e.g. "editor_2.1_amd64.deb". Player-2.0 matches the installed Player-1.2.
    // Editor.txt is no installer, and Unknown matches no app.
    for (const char* name : {"Editor 2.1.deb", "editor_2.1_amd64.deb", "Editor-2.1.rpm", "Editor.txt",
                             "org.example.Viewer.flatpakref", "Painter 3.dmg", "Player-2.0.AppImage",
                             "Gone-1.0.deb", "Unknown-1.0.deb"})
        f.download(name);
    // A .pkg folder is listed as one bundle whose size is its payload, 900 bytes.
    f.tmp.write("Downloads/Painter.pkg/Contents/payload", std::string(900, 'p'));

    auto result = f.run();
    std::set<std::string> installed;
    const auto selection = f.scanner().quickSelections();
    ASSERT_EQ(selection.size(), 1u);
    EXPECT_EQ(selection[0].title, "Select Installers Already Installed");
    for (const auto& item : result.items) {
        if (item.badge == "installed") installed.insert(item.url.filename().string());
        // The single quick selection matches exactly the badged items.
        EXPECT_EQ(selection[0].matches(item), item.badge == "installed");
    }
    EXPECT_EQ(installed, (std::set<std::string>{"Editor 2.1.deb", "editor_2.1_amd64.deb", "Editor-2.1.rpm",
                                                "org.example.Viewer.flatpakref", "Painter 3.dmg",
                                                "Player-2.0.AppImage", "Painter.pkg"}));
    const ScanItem& package = itemNamed(result, "Painter.pkg");
    EXPECT_EQ(package.kind, ItemKind::bundle);
    EXPECT_EQ(package.tags.at("kind"), "Installers");
    EXPECT_EQ(package.logicalSize, 900);
    EXPECT_EQ(itemNamed(result, "Editor.txt").tags.at("kind"), "Documents");
}

TEST(DownloadsScanner, OnlyTheVisibleTopLevelIsListed) {
    Fixture f;
    // The fake makes Locked unreadable with EACCES without changing real permissions.
    test::FakeFileFacts fake;
    f.download(".partial.crdownload");
    f.download("b.mp3");
    f.tmp.write("Downloads/Album/track.flac", std::string(500, 'a'));
    f.tmp.write("Downloads/Album/cover.jpg", std::string(200, 'a'));
    const URL locked = f.tmp.folder("Downloads/Locked");
    fake.unreadable[locked.string()] = EACCES;
    fs::create_symlink(f.downloads / "b.mp3", f.downloads / "link.mp3");
    f.tmp.folder("Downloads/.Trashes");
    f.facts = fake.layer();

    auto result = f.run(f.scanner(), {f.downloads, f.tmp / "Missing"});
    // Dot files, .Trashes, the symlink and the unreadable folder are left out, and Album's
    // contents are not listed on their own.
    EXPECT_EQ(names(result), (std::vector<std::string>{"Album", "b.mp3"}));
    const ScanItem& album = itemNamed(result, "Album");
    EXPECT_EQ(album.kind, ItemKind::folder);
    EXPECT_EQ(album.tags.at("kind"), "Other");
    // A folder's size is the sum of its files: 500 + 200 = 700.
    EXPECT_EQ(album.logicalSize, 700);
    EXPECT_EQ(itemNamed(result, "b.mp3").tags.at("kind"), "Audio");
    // A missing place is reported once, by the scan engine.
    EXPECT_EQ(result.notChecked, (std::vector<NotChecked>{{f.tmp / "Missing", NotCheckedReason::volumeUnavailable()},
                                                          {locked, NotCheckedReason::permissionDenied()}}));
    // With no ignore rules the count is absent rather than zero.
    EXPECT_FALSE(result.counts.contains(ScanCount::hiddenByIgnoreList));
}

TEST(DownloadsScanner, AgeFacetBoundariesAndKindBuckets) {
    // A fixed date keeps the month arithmetic reproducible. addingMonths returns an optional,
    // which is dereferenced here.
    const Date now = *Date::fromISO8601("2026-03-31T12:00:00Z");
    const Date m1 = *platform::addingMonths(now, -1), m6 = *platform::addingMonths(now, -6),
               m12 = *platform::addingMonths(now, -12);
    Fixture f;
    const auto facets = f.scanner().facets(now);
    ASSERT_EQ(facets.size(), 3u);
    EXPECT_EQ(facets[0].title, "By app");
    EXPECT_EQ(facets[1].title, "By kind");
    std::vector<std::string> kinds;
    for (const auto& bucket : facets[1].buckets) kinds.push_back(bucket.id);
    EXPECT_EQ(kinds, (std::vector<std::string>{"kind.Installers", "kind.Documents", "kind.Images", "kind.Video",
                                               "kind.Audio", "kind.Archives & disk images", "kind.Apps",
                                               "kind.Other"}));
    const ReviewFacet& age = facets[2];
    EXPECT_EQ(age.title, "By age");
    auto bucketOf = [&](std::optional<Date> created) {
        ScanItem item;
        item.created = created;
        std::vector<std::string> in;
        for (const auto& bucket : age.buckets)
            if (bucket.contains(item)) in.push_back(bucket.id);
        return in;
    };
    using Ids = std::vector<std::string>;
    // Each cutoff is inclusive: exactly one month old is still m1 and one second older is m6, and
    // the same holds at six months. Anything past twelve months is old, and no date gives unknown.
    EXPECT_EQ(bucketOf(now), Ids{"age.m1"});
    EXPECT_EQ(bucketOf(m1), Ids{"age.m1"});
    EXPECT_EQ(bucketOf(m1.addingSeconds(-1)), Ids{"age.m6"});
    EXPECT_EQ(bucketOf(m6), Ids{"age.m6"});
    EXPECT_EQ(bucketOf(m6.addingSeconds(-1)), Ids{"age.m12"});
    EXPECT_EQ(bucketOf(m12.addingSeconds(-1)), Ids{"age.old"});
    EXPECT_EQ(bucketOf(std::nullopt), Ids{"age.unknown"});
}

TEST(DownloadsScanner, TheByAppFacetRemembersEveryAppThisScannerSaw) {
    Fixture f;
    const URL a = f.download("a.pdf"), b = f.download("b.pdf");
    f.attribute(a, DownloadsScanner::quarantineAttribute, "0083;65f0a1b2;Firefox;x");
    f.attribute(b, DownloadsScanner::quarantineAttribute, "0083;65f0a1b2;Chromium;x");
    auto scanner = f.scanner();
    f.run(scanner);
    fs::remove(a);
    // The copy shares the set of apps seen, so the second run adds to what the original scanner
    // reports.
    auto copy = scanner; // copies share what was seen
    const auto result = f.run(copy);
    ASSERT_EQ(result.items.size(), 1u);

    const ReviewFacet byApp = scanner.facets(Date::now())[0];
    std::vector<std::string> ids;
    for (const auto& bucket : byApp.buckets) ids.push_back(bucket.id);
    // Both apps stay, though a.pdf with the Firefox record was removed before the second run.
    EXPECT_EQ(ids, (std::vector<std::string>{"app.Chromium", "app.Firefox"}));
    EXPECT_TRUE(byApp.buckets[0].contains(result.items[0]));
    EXPECT_FALSE(byApp.buckets[1].contains(result.items[0]));
    // A newly built scanner has seen no apps, so its by-app facet has no buckets.
    EXPECT_TRUE(f.scanner().facets(Date::now())[0].buckets.empty()); // a new scanner starts afresh
}

// The live reader on a real file, where the file system keeps user attributes.
TEST(DownloadsScanner, ReadsARealOriginAttribute) {
    Fixture f;
    const URL url = f.download("tool.tar.gz");
    const std::string origin = "https://releases.example.co.uk/tool.tar.gz";
    // setxattr returns nonzero and sets errno where user attributes are not kept, and the test is
    // then skipped rather than failed.
    if (::setxattr(url.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes (" << std::strerror(errno) << ")";
    EXPECT_EQ(DownloadAttributes::live().read(url.string(), "user.xdg.origin.url"), origin);
    // An attribute the file does not have reads as nullopt.
    EXPECT_EQ(DownloadAttributes::live().read(url.string(), "user.xdg.referrer.url"), std::nullopt);

    // Default options mean no applications folder and no ignore rules. The site here comes from
    // the real attribute written above, read by the live reader.
    const auto result = f.run(DownloadsScanner(DownloadsOptions{}), {f.downloads});
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].category, "example.co.uk");
    EXPECT_EQ(result.items[0].reason,
              "Downloaded from example.co.uk. The date is the file’s creation date (no download date recorded).");
}

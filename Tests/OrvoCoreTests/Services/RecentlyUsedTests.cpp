/*
 * Tests `RecentlyUsed::read`, which turns a desktop recently-used record (XBEL) into a lookup from
 * a file to the date it was last used. The first test builds a record whose one good entry names
 * its file through a directory link, with a percent-encoded space. Beside it are entries that must
 * be passed over, and a broken file and a missing one that must yield nothing. The second test
 * checks that a record of very long paths is read within a time bound and that those paths get no
 * date.
 */
#include "OrvoCore/Services/RecentlyUsed.hpp"

#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace orvo;
namespace fs = std::filesystem;

TEST(RecentlyUsed, ReadsTheDesktopRecordOfRecentlyUsedFiles) {
    test::TempFolder tmp;
    const URL real = tmp.write("docs/report final.pdf", "x");
    // The record names the file through this link, so a lookup by the real path and one by the
    // linked path must both find it.
    fs::create_directory_symlink(tmp / "docs", tmp / "linked");
    const std::string uri = "file://" + (tmp / "linked").string() + "/report%20final.pdf";
    // The web URL, the href with an encoded NUL and the entry dated "yesterday" must be skipped
    // without failing the read, since the first bookmark still resolves.
    tmp.write("recently-used.xbel",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n"
              "  <bookmark href=\"" + uri + "\" added=\"2025-01-01T10:00:00.5Z\" modified=\"2025-02-01T10:00:00Z\""
              " visited=\"2025-01-15T10:00:00Z\">\n"
              "    <info><metadata owner=\"http://freedesktop.org\"><bookmark:applications>\n"
              "      <bookmark:application name=\"viewer\" exec=\"viewer %u\" modified=\"2025-03-01T08:00:00.250000Z\" count=\"2\"/>\n"
              "    </bookmark:applications></metadata></info>\n"
              "  </bookmark>\n"
              "  <bookmark href=\"https://example.com/x\" added=\"2025-05-01T10:00:00Z\"/>\n"
              "  <bookmark href=\"file:///bad%00name\" added=\"2025-05-01T10:00:00Z\"/>\n"
              "  <bookmark href=\"file:///nodate\" added=\"yesterday\"/>\n"
              "</xbel>\n");
    auto lastUsed = RecentlyUsed::read(tmp / "recently-used.xbel");
    // The expected date is the viewer application's modified stamp, not the bookmark's own stamps:
    // its ".250000" fraction is the 0.25 added to the whole-second date.
    const auto expected = Date::fromISO8601("2025-03-01T08:00:00Z")->addingSeconds(0.25);
    EXPECT_EQ(lastUsed(real), expected);                                   // by its real path
    EXPECT_EQ(lastUsed(tmp / "linked/report final.pdf"), expected);        // as the record names it
    // This entry's only date, "yesterday", is not ISO 8601, so it gets no date.
    EXPECT_EQ(lastUsed(URL("/nodate")), std::nullopt);
    EXPECT_EQ(lastUsed(tmp / "docs/other"), std::nullopt);

    // An unclosed record and a missing file both give a lookup that answers nullopt, not an
    // exception.
    tmp.write("broken.xbel", "<xbel><bookmark href=\"" + uri + "\" added=\"2025-01-01T10:00:00Z\">");
    EXPECT_EQ(RecentlyUsed::read(tmp / "broken.xbel")(real), std::nullopt);
    EXPECT_EQ(RecentlyUsed::read(tmp / "missing.xbel")(real), std::nullopt);
}

TEST(RecentlyUsed, ARecordOfHugePathsIsReadQuicklyAndNamesNoneOfThem) {
    test::TempFolder tmp;
    const URL real = tmp.write("docs/report.pdf", "x");
    std::string deep = tmp.path().string();
    // Each pass adds two characters, so 10000 passes make about 20 KB, and the 50 bookmarks below
    // make about 1 MB of hrefs.
    for (int i = 0; i < 10000; ++i) deep += "/d"; // 20 KB
    std::string text = "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n";
    for (int i = 0; i < 50; ++i)
        text += "<bookmark href=\"file://" + deep + "/" + std::to_string(i) + "\" added=\"2025-01-01T10:00:00Z\"/>\n";
    text += "<bookmark href=\"file://" + real.string() + "\" added=\"2025-02-01T10:00:00Z\"/>\n</xbel>\n";
    tmp.write("recently-used.xbel", text);

    const auto start = std::chrono::steady_clock::now();
    auto lastUsed = RecentlyUsed::read(tmp / "recently-used.xbel");
    // The five-second bound catches a read whose cost grows badly with path length.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_EQ(lastUsed(real), Date::fromISO8601("2025-02-01T10:00:00Z"));
    // These deep paths are in the record but do not exist, and the lookup is expected to give them
    // no date.
    EXPECT_EQ(lastUsed(URL(deep + "/0")), std::nullopt);
}

/*
 * Tests FileInsight::prompt, which puts a fixed instruction before one labelled line per fact
 * about a scan item. Name, kind with content kind, size, home-relative location, listing and
 * reason always come first, then the group, app, modified and last-opened lines when set. The
 * helpers build a fixed item and split the prompt on newlines, so tests can check single lines by
 * position.
 */
#include "OrvoCore/Services/FileInsight.hpp"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

// Must equal the prompt's first line byte for byte; having no newline, it counts as one line.
const std::string instruction =
    "You help a Mac user decide whether a file found by a cleaning app can be removed. Answer in three short "
    "sentences, plain words, no headings: what it probably is, what removing it would change, and whether it is "
    "safe to remove. Say so when unsure.";

// A fixed "now" keeps the day counts independent of the clock.
const Date now = Date{800000000};

ScanItem item(URL url, ItemKind kind = ItemKind::file) {
    // A logicalSize of 1234567 shows as "1.2 MB" in the first test. allocatedSize would round to a
    // different figure, so that test also shows which size is used.
    return ScanItem{.url = std::move(url), .kind = kind, .logicalSize = 1234567, .allocatedSize = 2000000,
                    .reason = "Cache that apps rebuild"};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // Splits at every newline and always adds the text after the last one. So n newlines give n +
    // 1 parts, and a trailing newline gives an empty last part.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    out.push_back(text.substr(start));
    return out;
}

} // namespace

TEST(FileInsight, SevenLinesWithoutOptionalFields) {
    auto text = FileInsight::prompt(item("/Users/a/Library/Caches/com.x/data.zip"), "Junk", "/Users/a", now);
    EXPECT_EQ(text, instruction +
                        "\nName: data.zip"
                        "\nKind: file (archive)"
                        "\nSize: 1.2 MB"
                        "\nLocation: ~/Library/Caches/com.x/data.zip"
                        "\nListed by: Junk"
                        "\nReason given: Cache that apps rebuild");
    // Without optional fields the prompt is the instruction plus six fact lines.
    EXPECT_EQ(lines(text).size(), 7u);
}

TEST(FileInsight, OptionalLinesFollowInOrder) {
    auto full = item("/Users/a/Downloads/IMG_1.JPG");
    full.title = "Holiday photo";
    full.category = "Downloads";
    full.appBundleID = "com.example.viewer";
    full.modified = now.addingSeconds(-36 * 3600);
    full.lastOpened = now.addingSeconds(-600);
    full.created = now.addingSeconds(-90 * 86400); // not part of the prompt
    auto l = lines(FileInsight::prompt(full, "Large & old", "/Users/a", now));
    // Seven fixed lines plus four optional ones. The title replaces the file name on the Name
    // line.
    ASSERT_EQ(l.size(), 11u);
    EXPECT_EQ(l[1], "Name: Holiday photo");
    EXPECT_EQ(l[2], "Kind: file (image)");
    EXPECT_EQ(l[5], "Listed by: Large & old");
    EXPECT_EQ(std::vector<std::string>(l.begin() + 7, l.end()),
              (std::vector<std::string>{"Group: Downloads", "Belongs to app: com.example.viewer",
                                        "Modified: 1 days ago", "Last opened: 0 days ago"}));
}

TEST(FileInsight, DaysAreWholeAndDropTheFractionTowardZero) {
    struct Case {
        double secondsAgo;
        const char* days;
    };
    const Case cases[] = {
        {36 * 3600, "1"}, {600, "0"}, {86400, "1"}, {86399, "0"}, {400 * 86400.5, "400"},
        {-12 * 3600, "0"}, {-36 * 3600, "-1"}, {-3 * 86400, "-3"},
    };
    for (const auto& c : cases) {
        auto it = item("/tmp/x");
        // A negative secondsAgo puts modified after now.
        it.modified = now.addingSeconds(-c.secondsAgo);
        EXPECT_EQ(lines(FileInsight::prompt(it, "T", "/Users/a", now)).back(),
                  std::string("Modified: ") + c.days + " days ago")
            << c.secondsAgo;
    }
}

TEST(FileInsight, LocationRelativeToHome) {
    struct Case {
        const char* path;
        const char* home;
        const char* location;
    };
    // Only a path strictly below home, matched by whole component, becomes "~/…". Other paths
    // under /Users show "~/…/" plus their last name, and anything else stays absolute.
    const Case cases[] = {
        {"/Users/a/Documents/report.pdf", "/Users/a", "~/Documents/report.pdf"},
        {"/Users/a/Documents/report.pdf", "/Users/a/", "~/Documents/report.pdf"},
        {"/Users/a", "/Users/a", "~/…/a"},         // the home itself is not below it
        {"/Users/ab/notes.txt", "/Users/a", "~/…/notes.txt"},
        {"/Users/Shared/Stuff/big.mov", "/Users/a", "~/…/big.mov"},
        {"/Applications/Tool.app", "/Users/a", "/Applications/Tool.app"},
        {"/home/u/.cache/thumbnails", "/home/u", "~/.cache/thumbnails"},
        {"/home/other/.cache", "/home/u", "/home/other/.cache"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines(FileInsight::prompt(item(c.path), "T", c.home, now))[4], std::string("Location: ") + c.location)
            << c.path;
}

TEST(FileInsight, KindLineNamesTheContentKindOfTheURL) {
    struct Case {
        const char* path;
        ItemKind kind;
        const char* line;
    };
    // The content kind follows the file extension whatever the ItemKind, so a folder named "Old
    // backup.zip" is an archive.
    const Case cases[] = {
        {"/Users/a/Movies", ItemKind::folder, "Kind: folder (other)"},
        {"/Users/a/Old backup.zip", ItemKind::folder, "Kind: folder (archive)"},
        {"/Applications/Tool.app", ItemKind::bundle, "Kind: bundle (app)"},
        {"/Users/a/song.mp3", ItemKind::file, "Kind: file (audio)"},
        {"/Users/a/README", ItemKind::file, "Kind: file (other)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines(FileInsight::prompt(item(c.path, c.kind), "T", "/Users/a", now))[2], c.line) << c.path;
}

/*
 * Checks that a release tar.xz unpacks into the target folder with file and folder modes and
 * relative links kept. It also checks that extraction throws Refused for entries that escape the
 * target, write through a link, or aren't plain files or folders, including hard links, pipes and
 * set-user programs. Size and entry limits are checked as well. The helpers read modes without
 * following links and list what was unpacked in sorted order.
 */
#include "Platform/ReleaseArchive.hpp"
#include "Support/TempFolder.hpp"
#include "Support/TestArchives.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvo;
using platform::ReleaseArchive::Refused;
using test::TarXzWriter;
namespace fs = std::filesystem;

namespace {

// lstat reports a link's own mode rather than its target's, and the mask keeps the set-user,
// set-group and sticky bits, so a set-user file would show.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Every path below `root`, relative, in order.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> paths;
    // Paths are made relative to `root`, so expected listings don't depend on the temporary
    // folder's name.
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(fs::relative(entry.path(), root));
    // Directory iteration order isn't specified, so the listing is sorted before it is compared.
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

TEST(ReleaseArchive, UnpacksFoldersFilesAndInnerLinksWithTheirPermissions) {
    test::TempFolder tmp;
    const auto archive = tmp / "release.tar.xz";
    // The folders are given modes that differ from one another, so a default or inherited mode
    // would fail the checks below.
    TarXzWriter(archive)
        .folder("OrvoClean.app", 0755)
        .folder("OrvoClean.app/Contents", 0750)
        .file("OrvoClean.app/Contents/Info.plist", "info", 0640)
        .file("OrvoClean.app/Contents/run", "#!/bin/sh\n", 0755)
        .folder("OrvoClean.app/Contents/Frameworks", 0555)
        .file("OrvoClean.app/Contents/Frameworks/lib.so.1", "lib", 0444)
        .symlink("OrvoClean.app/Contents/Frameworks/lib.so", "lib.so.1")
        .symlink("OrvoClean.app/Contents/Current", "../Contents/Frameworks");
    const auto out = tmp.folder("out");
    platform::ReleaseArchive::extract(archive, out);

    const auto app = out / "OrvoClean.app";
    EXPECT_EQ(test::readFile(app / "Contents/Info.plist"), "info");
    EXPECT_EQ(modeOf(app / "Contents"), 0750u);
    EXPECT_EQ(modeOf(app / "Contents/Info.plist"), 0640u);
    EXPECT_EQ(modeOf(app / "Contents/run"), 0755u);
    // A folder's own permissions are set once its contents are in.
    EXPECT_EQ(modeOf(app / "Contents/Frameworks"), 0555u);
    EXPECT_EQ(modeOf(app / "Contents/Frameworks/lib.so.1"), 0444u);
    EXPECT_EQ(fs::read_symlink(app / "Contents/Frameworks/lib.so"), "lib.so.1");
    // The link target is kept as written, relative and unresolved, even where it climbs out
    // through "..".
    EXPECT_EQ(fs::read_symlink(app / "Contents/Current"), "../Contents/Frameworks");
    ::chmod((app / "Contents/Frameworks").c_str(), 0755);
}

TEST(ReleaseArchive, RefusesEveryEntryThatReachesOutsideOrIsNoPlainFile) {
    struct Case {
        const char* name;
        std::function<void(TarXzWriter&)> write;
    };
    const std::vector<Case> cases{
        {"a .. entry", [](TarXzWriter& w) { w.file("../escaped", "x"); }},
        {"a .. inside a path", [](TarXzWriter& w) { w.folder("app").file("app/../../escaped", "x"); }},
        {"an absolute path", [](TarXzWriter& w) { w.file("/tmp/orvo-escaped", "x"); }},
        {"a link up and out", [](TarXzWriter& w) { w.folder("app").symlink("app/out", "../../escaped"); }},
        {"an absolute link", [](TarXzWriter& w) { w.symlink("passwd", "/etc/passwd"); }},
        {"a write through a link", [](TarXzWriter& w) { w.folder("app").symlink("app/in", "..").file("app/in/x", "x"); }},
        {"a hard link", [](TarXzWriter& w) { w.file("a", "x").hardlink("b", "a"); }},
        {"a pipe", [](TarXzWriter& w) { w.fifo("pipe"); }},
        {"a set-user program", [](TarXzWriter& w) { w.file("tool", "x", 04755); }},
    };
    // Each case gets a fresh temporary folder, so an escaped file from one case can't hide or
    // cause a failure in another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder tmp;
        const auto archive = tmp / "release.tar.xz";
        {
            // The block ends the writer's life before the archive is read, just as the chained
            // temporary in the first test ends with its statement.
            TarXzWriter writer(archive);
            c.write(writer);
        }
        // Extraction goes into deep/out, so "../escaped" from out, or "app/../../escaped", lands
        // at tmp/deep/escaped, which the check below looks for.
        const auto out = tmp.folder("deep/out");
        EXPECT_THROW(platform::ReleaseArchive::extract(archive, out), Refused);
        EXPECT_FALSE(fs::exists(tmp / "deep/escaped"));
        EXPECT_FALSE(fs::exists(tmp / "escaped"));
        EXPECT_FALSE(fs::exists("/tmp/orvo-escaped"));
    }
}

TEST(ReleaseArchive, RefusesWhatIsNoArchiveAndWhatExpandsBeyondItsLimits) {
    test::TempFolder tmp;
    auto notArchive = tmp.write("plain.tar.xz", "just some text, no archive");
    EXPECT_THROW(platform::ReleaseArchive::extract(notArchive, tmp.folder("a")), Refused);

    const auto big = tmp / "big.tar.xz";
    // Two entries of 600 bytes each: 1200 bytes of content in total.
    TarXzWriter(big).file("one", std::string(600, 'a')).file("two", std::string(600, 'b'));
    // A 1000-byte cap is exceeded by the second entry; a cap of exactly 1200 passes, so the limit
    // is inclusive.
    EXPECT_THROW(platform::ReleaseArchive::extract(big, tmp.folder("b"), {.totalBytes = 1000, .entries = 10}), Refused);
    EXPECT_NO_THROW(platform::ReleaseArchive::extract(big, tmp.folder("c"), {.totalBytes = 1200, .entries = 10}));
    // One entry allowed against two in the archive is refused, whatever the byte cap.
    EXPECT_THROW(platform::ReleaseArchive::extract(big, tmp.folder("d"), {.totalBytes = 5000, .entries = 1}), Refused);
    // Only the accepted extraction is listed: both files, and nothing else.
    EXPECT_EQ(listing(tmp / "c"), (std::vector<std::string>{"one", "two"}));
}

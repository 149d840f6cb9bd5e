/*
 * Checks small platform services one at a time: UUID text and parsing, bundle identifiers taken
 * from an information list, case-sensitivity answers for volumes, and file reading. Folder
 * creation is also tested for private permissions. Reading that follows or refuses links is
 * checked, along with its refusal of anything but a regular file. Reading in parts must give the
 * same bytes and the same error codes as reading whole.
 */
#include "Platform/Bundle.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/UUID.hpp"
#include "Platform/Volumes.hpp"
#include "Support/TempFolder.hpp"

#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

using namespace orvo;
namespace fs = std::filesystem;

// Text is 36 characters: 32 upper-case hex digits and four dashes.
TEST(UUID, RandomTextIsUpperCaseAndParsingAcceptsEitherCaseOnly) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto text = UUID::random().uuidString();
        ASSERT_EQ(text.size(), 36u);
        for (char c : text) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << text;
        // Fifty calls must give fifty different values, and each must parse back to the same text.
        EXPECT_TRUE(seen.insert(text).second);
        EXPECT_EQ(UUID::fromString(text)->uuidString(), text);
    }
    auto lower = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(lower, UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    // Refused: empty, no dashes, one digit short, one too many, a non-hex letter, a wrong
    // separator, and braces in place of digits.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8+C36C-495A-93FC-0C247A3E6E5F", "{621E1F8-C36C-495A-93FC-0C247A3E6E5}"})
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
}

TEST(Bundle, IdentifierComesFromTheInformationListOnly) {
    test::TempFolder tmp;
    auto list = [](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
    };
    tmp.write("Good.app/Contents/Info.plist",
              list("<key>CFBundleName</key><string>Good</string><key>CFBundleIdentifier</key><string>com.example.good</string>"));
    tmp.write("NoID.app/Contents/Info.plist", list("<key>CFBundleName</key><string>NoID</string>"));
    // The key is present but holds an integer, which counts as no identifier.
    tmp.write("Number.app/Contents/Info.plist", list("<key>CFBundleIdentifier</key><integer>7</integer>"));
    tmp.write("Broken.app/Contents/Info.plist", "not a property list");
    // Info.plist must sit under Contents; one at the bundle's top is not read.
    tmp.write("Flat.app/Info.plist", list("<key>CFBundleIdentifier</key><string>com.example.flat</string>"));
    tmp.folder("Empty.app");

    EXPECT_EQ(platform::bundleIdentifier(tmp / "Good.app"), "com.example.good");
    for (const char* name : {"NoID.app", "Number.app", "Broken.app", "Flat.app", "Empty.app", "Missing.app"})
        EXPECT_FALSE(platform::bundleIdentifier(tmp / name)) << name;
}

TEST(Volumes, AnsweredForExistingPlacesOnly) {
    test::TempFolder tmp;
    auto file = tmp.write("a/file.txt", "x");
    // Whatever the test machine's volume is, an existing place gets an answer and
    // a file is answered like the folder that holds its name.
    auto folderAnswer = platform::volumeSupportsCaseSensitiveNames(tmp / "a");
    ASSERT_TRUE(folderAnswer.has_value());
    // A file gets the same answer as the folder holding it; a missing place gets no answer at all.
    EXPECT_EQ(platform::volumeSupportsCaseSensitiveNames(file), folderAnswer);
    EXPECT_FALSE(platform::volumeSupportsCaseSensitiveNames(tmp / "missing").has_value());
}

TEST(FileIO, CreatesPrivateFoldersAndReadsOnlyRegularFiles) {
    test::TempFolder tmp;
    platform::createFolders(tmp / "x" / "y" / "z");
    struct stat st {};
    ASSERT_EQ(stat((tmp / "x" / "y").c_str(), &st), 0);
    // Intermediate folders are created with mode 0700, not the process's default.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    platform::createFolders(tmp / "x" / "y"); // existing folders are fine
    auto file = tmp.write("file", "bytes");
    // A regular file in the middle of the path makes creation throw UserError.
    EXPECT_THROW(platform::createFolders(tmp / "file" / "sub"), UserError);

    int error = 0;
    EXPECT_EQ(platform::readRegularFile(file, false, error), "bytes");
    fs::create_symlink(file, tmp / "link");
    // Without following, a link is refused with ELOOP; with following, its target's bytes are
    // returned.
    EXPECT_FALSE(platform::readRegularFile(tmp / "link", false, error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_EQ(platform::readRegularFile(tmp / "link", true, error), "bytes");
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
    // A fifo is refused with EINVAL without blocking on a writer that never comes.
    EXPECT_FALSE(platform::readRegularFile(tmp / "fifo", true, error)); // returns at once, never waits
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(platform::readRegularFile(tmp / "missing", true, error));
    EXPECT_EQ(error, ENOENT);
}

TEST(FileIO, ReadingInPartsReadsAndRefusesAsReadingWhole) {
    test::TempFolder tmp;
    // Large enough to be read in several parts; no two stretches alike, so a part
    // read into the wrong place shows.
    std::string large(size_t{40} << 20, '\0');
    uint32_t state = 12345;
    // Each byte is the top byte of a running 32-bit state, so a misplaced part would show as a
    // mismatch.
    for (char& c : large) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    const auto file = tmp.write("large", large);
    tmp.write("empty");
    fs::create_symlink(file, tmp / "link");
    ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
    fs::create_directory(tmp / "folder");
    for (auto [name, follow] : {std::pair{"large", false}, {"empty", false}, {"link", false}, {"link", true},
                                {"fifo", true}, {"folder", true}, {"missing", true}}) {
        SCOPED_TRACE(name);
        int wholeError = 0, partsError = 0;
        const auto whole = platform::readRegularFile(tmp / name, follow, wholeError);
        const auto parts = platform::readRegularFileInParts(tmp / name, follow, partsError);
        // Both readers must agree on success and on the error code for every kind of place, link,
        // fifo, folder and missing name included.
        ASSERT_EQ(parts.has_value(), whole.has_value());
        EXPECT_EQ(partsError, wholeError);
        if (whole) {
            EXPECT_TRUE(parts->view() == *whole);
        }
    }
}

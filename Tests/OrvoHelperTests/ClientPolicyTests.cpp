/*
 * Tests `ClientPolicy`, which reads the set of user ids a helper admits and signals each refusal
 * with a `Refused` exception whose message names the path and the reason. `parse` checks only the
 * text: one decimal id per line, with blank and '#' lines skipped and surrounding whitespace
 * trimmed. `load` first checks the file and its folder: they must be present, not symbolic links,
 * the right kind, small enough, owned by the given user (root by default), and not writable by
 * group or others. The `refusal` helper turns each outcome into a string the tests can compare.
 */
#include "OrvoHelper/ClientPolicy.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Returns the refusal message, or "(accepted)" if the body finishes. Any other exception escapes
// and fails the test.
std::string refusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const ClientPolicy::Refused& refused) {
        return refused.what();
    }
    return "(accepted)";
}

} // namespace

// A repeated id (1000) collapses in the set, and tabs, spaces and "\r" around an id are trimmed. 0
// and 4294967294 are accepted as ids.
TEST(ClientPolicy, ReadsOneUserIdALineAndLeavesOutBlanksAndComments) {
    struct Case {
        const char* text;
        std::set<uid_t> uids;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"1000\n", {1000}},
             {"1000", {1000}},
             {"# written by the installer\n\n  1000 \n\t1001\r\n1000\n", {1000, 1001}},
             {"0\n", {0}},
             {"4294967294\n", {4294967294u}},
         }) {
        auto policy = ClientPolicy::parse(c.text, "/p");
        EXPECT_EQ(policy.uids, c.uids) << c.text;
    }
    // `admits` is true only for ids in the set.
    auto policy = ClientPolicy::parse("1000\n", "/p");
    EXPECT_TRUE(policy.admits(1000));
    EXPECT_FALSE(policy.admits(1001));
}

// Signs, inner spaces, trailing comments and values past the id range are refused with the 1-based
// line number, which counts blank lines too. A text with no id left after skipping gives "names no
// user".
TEST(ClientPolicy, ALineThatIsNotAUserIdOrAPolicyOfNoOneIsRefused) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"1000\nalice\n", "/p, line 2: \"alice\" is not a user id"},
             {"-1\n", "/p, line 1: \"-1\" is not a user id"},
             {"+5\n", "/p, line 1: \"+5\" is not a user id"},
             {"10 00\n", "/p, line 1: \"10 00\" is not a user id"},
             {"4294967295\n", "/p, line 1: \"4294967295\" is not a user id"}, // "no user" to the system
             {"99999999999\n", "/p, line 1: \"99999999999\" is not a user id"},
             {"1000 # me\n", "/p, line 1: \"1000 # me\" is not a user id"},
             {"", "/p names no user"},
             {"# nobody yet\n\n", "/p names no user"},
         }) {
        EXPECT_EQ(refusal([&] { ClientPolicy::parse(c.text, "/p"); }), c.message) << c.text;
    }
}

// Read bits are allowed; any group or other write bit (mask 022, as in 0620 or 0602) is refused.
TEST(ClientPolicy, OnlyAFileNoOneButItsOwnerCanWriteIsTrusted) {
    test::TempFolder folder;
    const uid_t me = ::geteuid();
    struct Case {
        mode_t mode;
        bool trusted;
    };
    for (const Case& c : std::initializer_list<Case>{{0644, true},
                                                     {0600, true},
                                                     {0400, true},
                                                     {0664, false},
                                                     {0646, false},
                                                     {0666, false},
                                                     {0620, false},
                                                     {0602, false}}) {
        auto file = folder.write("helper-clients", "1000\n");
        // The mode must really be set, or the case would test nothing, so a failed `chmod` stops
        // the test.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        std::string expected = c.trusted ? "(accepted)" : file.string() + " is writable by group or others";
        EXPECT_EQ(refusal([&] { ClientPolicy::load(file, me); }), expected) << std::oct << c.mode;
    }
}

TEST(ClientPolicy, AMissingLinkedForeignOrOddFileIsRefused) {
    test::TempFolder folder;
    const uid_t me = ::geteuid();
    auto good = folder.write("good", "1000\n");
    ::chmod(good.c_str(), 0644);
    EXPECT_EQ(ClientPolicy::load(good, me).uids, std::set<uid_t>{1000});

    fs::create_symlink(good, folder / "link");
    folder.folder("folder");
    // 64 KiB of newlines plus an id would parse to {1000}, yet the size alone refuses it.
    auto big = folder.write("big", std::string(64 * 1024, '\n') + "1000\n");
    ::chmod(big.c_str(), 0644);

    EXPECT_EQ(refusal([&] { ClientPolicy::load(folder / "missing", me); }),
              (folder / "missing").string() + " is missing");
    EXPECT_EQ(refusal([&] { ClientPolicy::load(folder / "link", me); }),
              (folder / "link").string() + " is a symbolic link");
    EXPECT_EQ(refusal([&] { ClientPolicy::load(folder / "folder", me); }),
              (folder / "folder").string() + " is not a regular file");
    EXPECT_EQ(refusal([&] { ClientPolicy::load(big, me); }), big.string() + " is too large to be a client policy");
    // An owner other than the expected user is refused, and the message names the expected user.
    EXPECT_EQ(refusal([&] { ClientPolicy::load(good, me + 1); }),
              good.string() + " is not owned by user " + std::to_string(me + 1));
    // Without the uid argument the owner must be root. The check is skipped when the test runs as
    // root, since the file would then be root's.
    if (me != 0) {
        EXPECT_EQ(refusal([&] { ClientPolicy::load(good); }), good.string() + " is not owned by root");
    }
}

// The folder holding the file passes the same write-bit check. 01777 is refused too: the sticky
// bit does not clear its write bits.
TEST(ClientPolicy, ItsFolderIsCheckedAsTheFileIs) {
    test::TempFolder folder;
    const uid_t me = ::geteuid();
    auto file = folder.write("orvoclean/helper-clients", "1000\n");
    ::chmod(file.c_str(), 0644);
    const fs::path place = folder / "orvoclean";
    for (mode_t mode : {0755, 0700, 0775, 0757, 0777, 01777}) {
        ASSERT_EQ(::chmod(place.c_str(), mode), 0);
        std::string expected = (mode & 022) == 0 ? "(accepted)" : place.string() + " is writable by group or others";
        EXPECT_EQ(refusal([&] { ClientPolicy::load(file, me); }), expected) << std::oct << mode;
    }
    ::chmod(place.c_str(), 0755);
    // Reached through a link, the folder is not the one whose owner was checked.
    fs::create_directory_symlink(place, folder / "linked");
    // A folder reached through a symbolic link is refused as "not a folder".
    EXPECT_EQ(refusal([&] { ClientPolicy::load(folder / "linked/helper-clients", me); }),
              (folder / "linked").string() + " is not a folder");
}

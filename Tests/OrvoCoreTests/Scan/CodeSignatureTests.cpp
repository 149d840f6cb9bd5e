/*
 * Tests CodeSignature::check, which judges a file by the dpkg database and the Flatpak
 * installations found under an Environment's root. A file that a package recorded, and that still
 * matches its checksum, gets SignatureStatus::apple(). A changed file gets invalid, with the
 * package named. A file in a Flatpak app's files folder gets other, with the app id. Anything else
 * gets unsigned_. FakeSystem builds such a root in a temporary folder so that each of these cases
 * can be set up.
 */
#include "OrvoCore/Scan/CodeSignature.hpp"
#include "Support/FakeDpkg.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace orvo {
// Lets gtest print a SignatureStatus in failure messages; names is indexed by the kind's integer
// value, so its order must follow the order of the cases in SignatureStatus::Case.
void PrintTo(const SignatureStatus& s, std::ostream* os) {
    static const char* names[] = {"developerID", "other", "invalid", "unsigned", "adHoc", "apple", "revoked"};
    *os << names[static_cast<int>(s.kind)] << "(team: " << s.team.value_or("-") << ", id: " << s.identifier.value_or("-")
        << ", notarized: " << s.notarized << ", reason: " << s.reason << ")";
}
} // namespace orvo

namespace {

// A fake system: /bin links to usr/bin as on a merged-/usr system, a few
// packages, and a Flatpak installation with one app.
struct FakeSystem {
    test::TempFolder root;
    test::FakeDpkg dpkg{root};
    CodeSignature::Environment environment;

    FakeSystem() {
        root.folder("usr/bin");
        // The link makes /bin/ls and /usr/bin/ls one file while coreutils records it only as
        // /bin/ls, so the cases below expect both paths to reach the recorded name.
        fs::create_symlink("usr/bin", root / "bin");
        dpkg.install({.name = "coreutils", .files = {{"/bin/ls", "the ls program"}}, .folders = {"/bin", "/usr/share/coreutils"}});
        root.folder("usr/share/coreutils");
        // The recorded checksum is the MD5 of other text than the file holds, so the file reads as
        // changed since its package installed it.
        dpkg.install({.name = "tampered-tools",
                      .files = {{"/usr/bin/tool", "tool as it is now"}},
                      .checksums = {{"/usr/bin/tool", test::md5Hex("tool as the package shipped it")}}});
        dpkg.install({.name = "daemon", .conffiles = {{"/etc/init.d/daemon", "#!/bin/sh\n"}}});
        // The package is removed with only its config files kept, and its file is expected to
        // count as unsigned.
        dpkg.install({.name = "leftover", .state = "deinstall ok config-files", .files = {{"/usr/bin/leftover", "l"}}});

        root.write("var/lib/flatpak/app/org.example.Editor/x86_64/stable/0123abcd/files/bin/editor", "editor");
        // Only the Editor app gets a deploy file; the Bare app has none, and the cases expect a
        // team for Editor and std::nullopt for Bare.
        root.write("var/lib/flatpak/app/org.example.Editor/x86_64/stable/0123abcd/deploy",
                   std::string("flathub\0\0\0\x12\x34", 12));
        root.write("var/lib/flatpak/app/org.example.Bare/x86_64/stable/feed/files/bin/bare", "bare");

        // The database is loaded once and handed out as this copy on every request, and the only
        // Flatpak installation listed is the root's var/lib/flatpak.
        auto database = platform::PackageDatabase::load(root.path());
        environment = CodeSignature::Environment{
            root.path(),
            [database] { return database; },
            [this] { return std::vector<URL>{root / "var/lib/flatpak"}; },
        };
    }
};

} // namespace

TEST(CodeSignature, OnThisSystemAnInstalledProgramIsVouchedForAndACopyIsNot) {
    // Runs against the real system only where dpkg's status file and /usr/bin/ls exist. A
    // byte-for-byte copy of ls in a temporary folder must come out unsigned, so the verdict rests
    // on the path a package recorded and not on the content alone.
    if (!fs::exists("/var/lib/dpkg/status") || !fs::exists("/usr/bin/ls")) GTEST_SKIP() << "no dpkg here";
    EXPECT_EQ(CodeSignature::check("/usr/bin/ls", false), SignatureStatus::apple());
    EXPECT_EQ(CodeSignature::check("/bin/ls", true), SignatureStatus::apple()); // the recorded name, through the link
    test::TempFolder tmp;
    fs::copy_file("/usr/bin/ls", tmp / "ls");
    EXPECT_EQ(CodeSignature::check(tmp / "ls", false), SignatureStatus::unsigned_());
}

TEST(CodeSignature, AnswersFromThePackageDatabaseAndFlatpak) {
    FakeSystem system;
    const auto& root = system.root;
    struct Case {
        URL url;
        SignatureStatus expected;
    };
    for (const auto& [url, expected] : std::vector<Case>{
             {root / "usr/bin/ls", SignatureStatus::apple()},
             {root / "bin/ls", SignatureStatus::apple()},
             {root / "usr/bin/tool", SignatureStatus::invalid("changed since the package “tampered-tools” installed it")},
             {root / "etc/init.d/daemon", SignatureStatus::apple()},
             {root / "usr/share/coreutils", SignatureStatus::apple()}, // a folder a package made
             {root / "usr/bin/leftover", SignatureStatus::unsigned_()}, // its package is gone
             {root / "usr/bin/nothing-here", SignatureStatus::unsigned_()},
             {root / "var/lib/dpkg/status", SignatureStatus::unsigned_()},
             {root / "var/lib/flatpak/app/org.example.Editor/x86_64/stable/0123abcd/files/bin/editor",
              SignatureStatus::other("flathub", "org.example.Editor")},
             {root / "var/lib/flatpak/app/org.example.Bare/x86_64/stable/feed/files/bin/bare",
              SignatureStatus::other(std::nullopt, "org.example.Bare")},
         }) {
        EXPECT_EQ(CodeSignature::check(url, false, system.environment), expected) << url;
        // Each case is checked with and without the revocation flag, and it expects the same
        // status both times.
        EXPECT_EQ(CodeSignature::check(url, true, system.environment), expected) << url << " (revocation)";
    }
}

TEST(CodeSignature, AChangeIsSeenAtOnceAndAProgramReachedThroughALinkIsJudgedByItsTarget) {
    FakeSystem system;
    auto ls = system.root / "usr/bin/ls";
    fs::create_symlink(ls, system.root / "my-ls");
    EXPECT_EQ(CodeSignature::check(system.root / "my-ls", false, system.environment), SignatureStatus::apple());

    { std::ofstream(ls, std::ios::app) << "appended"; }
    EXPECT_EQ(CodeSignature::check(ls, false, system.environment),
              SignatureStatus::invalid("changed since the package “coreutils” installed it"));
    // Through the link my-ls, the changed target is judged, and it is invalid too.
    EXPECT_EQ(CodeSignature::check(system.root / "my-ls", false, system.environment).kind,
              SignatureStatus::Case::invalid);
}

TEST(CodeSignature, APlaceOutsideTheRootOrWithoutADatabaseIsUnsigned) {
    FakeSystem system;
    test::TempFolder elsewhere;
    auto program = elsewhere.write("usr/bin/ls", "the ls program"); // same content, same name, other system
    // The content and the relative path are the same, but the file lies outside the environment's
    // root, so it is unsigned.
    EXPECT_EQ(CodeSignature::check(program, false, system.environment), SignatureStatus::unsigned_());

    // With no database provider and no Flatpak folders, check answers unsigned_ and does not fail.
    CodeSignature::Environment nothing{system.root.path(), {}, {}};
    EXPECT_EQ(CodeSignature::check(system.root / "usr/bin/ls", false, nothing), SignatureStatus::unsigned_());
}

TEST(CodeSignature, EqualityComparesOnlyThePayloadOfTheCase) {
    EXPECT_EQ(SignatureStatus::developerID("T", true), SignatureStatus::developerID("T", true));
    EXPECT_NE(SignatureStatus::developerID("T", true), SignatureStatus::developerID("T", false));
    // A missing team and an empty team are different payloads.
    EXPECT_NE(SignatureStatus::developerID(std::nullopt, true), SignatureStatus::developerID("", true));
    EXPECT_NE(SignatureStatus::other("T", "a"), SignatureStatus::other("T", "b"));
    EXPECT_NE(SignatureStatus::invalid("x"), SignatureStatus::invalid("y"));
    EXPECT_NE(SignatureStatus::apple(), SignatureStatus::unsigned_());
    EXPECT_EQ(SignatureStatus::adHoc(), SignatureStatus::adHoc());
}

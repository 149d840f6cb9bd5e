/*
 * Exercises the update check from feed to verified bundle. checkRelease takes a feed address, the
 * running version and a fetch function, requires https, and parses the JSON body. It answers up to
 * date, or available with a ReleaseInfo; live is the real fetch over HTTP. Version parsing and
 * comparison, the SHA-256 format check and file hashing are tested on their own. The second half
 * builds a bundle signed with test keys and alters it in ways verifyBundle must refuse. Failures
 * are compared by description text through failureOf, so each test pins the message a user would
 * see.
 */
#include "OrvoCore/System/UpdateCheck.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "Platform/Http.hpp"
#include "Support/TempFolder.hpp"
#include "Support/TestBundles.hpp"
#include "Support/TestHttpServer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvo;
namespace fs = std::filesystem;
using UpdateCheck::ReleaseInfo;
using UpdateCheck::ReleaseOutcome;

namespace {

const std::string feed = "https://updates.example.com/orvoclean/feed.json";
// Sixty-four lowercase hex digits, the only form isValidSHA256 accepts.
const std::string sha = std::string(64, 'a') ;

// A fetch that hands out one body and counts its calls.
struct FakeFetch {
    std::string body;
    int calls = 0;
    // The lambda captures this, so the FakeFetch must outlive every call made through the returned
    // function; each call returns the same body.
    UpdateCheck::Fetch function() {
        return [this](const std::string&) {
            ++calls;
            return body;
        };
    }
};

// The description of the Failure that `run` throws, or "" when it throws none.
template <class F>
std::string failureOf(F&& run) {
    try {
        run();
        return "";
    } catch (const UpdateCheck::Failure& e) {
        // Only Failure is caught; any other exception, such as a transfer error, leaves the test
        // uncaught.
        return e.errorDescription.value_or("(no description)");
    }
}

// A fresh fetch for each check, kept alive on this frame for the whole call.
ReleaseOutcome checkWith(const std::string& body, const std::string& current = "1.0") {
    FakeFetch fetch{body};
    return UpdateCheck::checkRelease(feed, current, fetch.function());
}

} // namespace

TEST(UpdateCheck, AFeedAddressThatIsntHttpsFailsBeforeAnythingIsFetched) {
    for (const char* address : {"http://updates.example.com/feed.json", "updates.example.com/feed.json",
                                       "HTTPS://updates.example.com/feed.json", "ftp://updates.example.com/feed.json"}) {
        FakeFetch fetch{R"({"version":"9","page":"https://example.com"})"};
        EXPECT_EQ(failureOf([&] { UpdateCheck::checkRelease(address, "1.0", fetch.function()); }), S::updateNotSecure)
            << address;
        EXPECT_EQ(fetch.calls, 0) << address;
    }
}

// Each body fails as unreadable: not an object, a missing or non-string field, a page that is not
// an address, an empty dmg, an unversioned or empty version, or nesting too deep. The beta case
// has an http page yet fails as unreadable, so the version is judged before the page.
TEST(UpdateCheck, UnreadableFeeds) {
    for (const std::string& body : {
             std::string("not json"),
             std::string(R"(["version","1.2"])"),
             std::string(R"({"page":"https://example.com/"})"),
             std::string(R"({"version":"2.0"})"),
             std::string(R"({"version":2,"page":"https://example.com/"})"),
             std::string(R"({"version":"2.0","page":"https://example.com/","sha256":5})"),
             std::string(R"({"version":"2.0","page":"not a url"})"),
             std::string(R"({"version":"2.0","page":"https://example.com/","dmg":""})"),
             // An unversioned release fails before its page is looked at.
             std::string(R"({"version":"1.2-beta","page":"http://example.com/"})"),
             std::string(R"({"version":"","page":"https://example.com/"})"),
             // Nested far past any feed: refused before anything walks it.
             R"({"version":"2.0","page":"https://example.com/","notes":)" + std::string(100, '[') +
                 std::string(100, ']') + "}",
         })
        EXPECT_EQ(failureOf([&] { checkWith(body); }), S::updateUnreadable) << body;
}

// The page's scheme is judged even when the version comparison alone would offer the release.
TEST(UpdateCheck, APlainReleasePageFailsEvenForANewerRelease) {
    EXPECT_EQ(failureOf([&] { checkWith(R"({"version":"9.0","page":"http://example.com/release"})"); }),
              S::updateNotSecure);
}

// dmg and sha256 survive together only when both are valid: an https dmg and a checksum of exactly
// 64 hex digits. If either is bad or missing, both are dropped and the release falls back to its
// page.
TEST(UpdateCheck, TheImageAndItsChecksumAreKeptOnlyAsAProvenPair) {
    const std::string page = "https://example.com/release";
    const std::string dmg = "https://example.com/OrvoClean-2.0.tar.xz";
    auto released = [&](const std::string& extra) {
        ReleaseOutcome outcome = checkWith(R"({"version":"2.0","page":")" + page + "\"" + extra + "}");
        EXPECT_EQ(outcome.kind, ReleaseOutcome::Case::available) << extra;
        return outcome.release;
    };
    const ReleaseInfo pageOnly{"2.0", page, std::nullopt, std::nullopt};
    struct Case {
        std::string extra;
        ReleaseInfo expected;
    };
    // In the second case the checksum loses its leading space and trailing newline and is
    // lowercased, so the padded 64 'A' ends as sha. 63 or 65 digits, or a 'g', drop the pair,
    // while nulls and unknown keys are accepted.
    for (const auto& [extra, expected] : std::vector<Case>{
             {R"(,"dmg":")" + dmg + R"(","sha256":")" + sha + "\"", {"2.0", page, dmg, sha}},
             {R"(,"dmg":")" + dmg + R"(","sha256":" )" + std::string(64, 'A') + R"(\n")", {"2.0", page, dmg, sha}},
             {R"(,"dmg":"http://example.com/x.tar.xz","sha256":")" + sha + "\"", pageOnly},
             {R"(,"dmg":")" + dmg + R"(","sha256":")" + std::string(63, 'a') + "\"", pageOnly},
             {R"(,"dmg":")" + dmg + R"(","sha256":")" + std::string(65, 'a') + "\"", pageOnly},
             {R"(,"dmg":")" + dmg + R"(","sha256":")" + std::string(63, 'a') + "g\"", pageOnly},
             {R"(,"dmg":")" + dmg + "\"", pageOnly},
             {R"(,"sha256":")" + sha + "\"", pageOnly},
             {R"(,"dmg":null,"sha256":null,"notes":"unknown keys are ignored")", pageOnly},
         }) {
        ReleaseInfo release = released(extra);
        EXPECT_EQ(release, expected) << extra;
        // Automatic install is possible exactly when the pair was kept.
        EXPECT_EQ(release.canAutoInstall(), expected.dmg.has_value()) << extra;
    }
}

TEST(UpdateCheck, ComparesTheReleaseWithTheRunningVersion) {
    const std::string body = R"({"version":"1.2.0","page":"https://example.com/"})";
    // 1.2.0 equals 1.2, so a missing trailing part counts as zero.
    EXPECT_EQ(checkWith(body, "1.2"), ReleaseOutcome::upToDate("1.2"));
    // Parts compare as numbers, so a current 1.10 is already past 1.2.0.
    EXPECT_EQ(checkWith(body, "1.10"), ReleaseOutcome::upToDate("1.10"));
    // A current version that does not parse is never treated as behind, so the answer is up to
    // date.
    EXPECT_EQ(checkWith(body, "1.2 (build 7)"), ReleaseOutcome::upToDate("1.2 (build 7)"));
    EXPECT_EQ(checkWith(R"({"version":"1.3","page":"https://example.com/"})", "0"),
              ReleaseOutcome::available({"1.3", "https://example.com/", std::nullopt, std::nullopt}));

    FakeFetch fetch{R"({"version":"1.3","page":"https://example.com/r"})"};
    EXPECT_EQ(UpdateCheck::checkRelease(feed, "1.2", fetch.function()),
              ReleaseOutcome::available({"1.3", "https://example.com/r", std::nullopt, std::nullopt}));
    // The same fetch can be reused; upToDate carries the running version string as given.
    EXPECT_EQ(UpdateCheck::checkRelease(feed, "1.3", fetch.function()), ReleaseOutcome::upToDate("1.3"));
}

TEST(UpdateCheck, AFetchErrorIsPassedOnUnchanged) {
    UpdateCheck::Fetch failing = [](const std::string&) -> std::string {
        throw platform::TransferError("The request timed out.");
    };
    // The fetch error escapes as itself instead of being turned into a Failure.
    EXPECT_THROW(UpdateCheck::checkRelease(feed, "1.0", failing), platform::TransferError);
}

TEST(UpdateCheck, VersionsAndTheirOrder) {
    using V = std::vector<int64_t>;
    EXPECT_EQ(UpdateCheck::version("1.10.2"), V({1, 10, 2}));
    // Each part may carry a sign, so +1 reads as 1 and -2 stays negative.
    EXPECT_EQ(UpdateCheck::version("+1.-2"), V({1, -2}));
    EXPECT_EQ(UpdateCheck::version("9223372036854775807"), V({INT64_MAX}));
    EXPECT_EQ(UpdateCheck::version("-9223372036854775808"), V({INT64_MIN}));
    // Rejected are empty parts, letters or spaces, a bare sign, a value one past INT64_MAX and a
    // full-width digit.
    for (const char* unversioned : {"", "1..2", ".1", "1.", "1.2b", "1.2-beta", "1.2 (3)", " 1", "+", "1.x",
                                    "9223372036854775808", "１.2"})
        EXPECT_EQ(UpdateCheck::version(unversioned), std::nullopt) << unversioned;

    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // 1.-1 is not newer than 1 because -1 is below the implied 0. A side that does not parse,
    // candidate or current, makes the answer false.
    for (const auto& [candidate, current, newer] : std::vector<Case>{
             {"1.10", "1.9", true}, {"2", "1.9.9", true}, {"1.2.0", "1.2", false}, {"1.2", "1.2.0", false},
             {"1.2.1", "1.2", true}, {"1.2", "1.2.1", false}, {"1.2b", "1.0", false}, {"9", "1.2-beta", false},
             {"1.0", "1.0", false}, {"0.0.1", "", false}, {"1.-1", "1", false}})
        EXPECT_EQ(UpdateCheck::isNewer(candidate, current), newer) << candidate << " vs " << current;
    EXPECT_TRUE(UpdateCheck::isValidSHA256(sha));
    // Uppercase hex is refused here, so the feed's checksum must be lowercased before it is
    // checked.
    EXPECT_FALSE(UpdateCheck::isValidSHA256(std::string(64, 'A')));
}

TEST(UpdateCheck, TheLiveFetchAcceptsOnlyStatus200) {
    test::TestHttpServer server([](const test::TestHttpServer::Request& request) {
        if (request.target == "/feed.json") return test::TestHttpServer::Reply{200, "the feed", {}};
        if (request.target == "/moved") return test::TestHttpServer::Reply{304, "", {}};
        if (request.target == "/empty") return test::TestHttpServer::Reply{204, "", {}};
        return test::TestHttpServer::Reply{404, "missing", {}};
    });
    // A 200 reply hands back its body unchanged.
    EXPECT_EQ(UpdateCheck::live(server.url("/feed.json")), "the feed");
    for (const char* target : {"/empty", "/moved", "/missing"})
        EXPECT_EQ(failureOf([&] { UpdateCheck::live(server.url(target)); }), S::updateUnreachable) << target;
    auto requests = server.requests();
    // Four calls made four requests, so a failing status is not retried.
    ASSERT_EQ(requests.size(), 4u);
    // Only the first request is checked for the agent header, looked up by its lowercase name.
    EXPECT_EQ(requests[0].headers["user-agent"], "OrvoClean");
}

// Mixed-case schemes, bare names and an empty address all fail the same way, as unreachable.
TEST(UpdateCheck, TheLiveFetchReadsNothingButWebAddresses) {
    // The transfer library would read a file address from the disk; no such
    // address is ever handed to it.
    for (const char* url : {"file:///etc/passwd", "FILE:///etc/hostname", "ftp://example.com/feed", "dict://localhost/",
                            "gopher://localhost/", "feed.xml", ""})
        EXPECT_EQ(failureOf([&] { UpdateCheck::live(url); }), S::updateUnreachable) << url;
}

TEST(UpdateCheck, Sha256HexOfAFile) {
    test::TempFolder tmp;
    // The file is written with no contents, so the expected value is the standard SHA-256 digest
    // of empty input.
    EXPECT_EQ(UpdateCheck::sha256Hex(tmp.write("empty")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A missing file throws UserError, not Failure.
    EXPECT_THROW(UpdateCheck::sha256Hex(tmp / "missing"), UserError);
}

// ---- Bundle verification

namespace {

const std::string bundleID = "com.krellwicklabs.orvoclean";

// Members are built in declaration order, so tmp exists before bundle is made inside it. The
// constructor body then signs the finished bundle with the release key that trusted holds and
// whose fingerprint is team.
struct SignedBundle {
    test::TempFolder tmp;
    fs::path bundle = test::makeBundle(tmp, "OrvoClean.app", bundleID, "2.0");
    std::vector<platform::BundleSignature::PublicKey> trusted{test::testReleaseKey().publicKey()};
    std::string team = test::testReleaseKey().publicKey().fingerprint();

    SignedBundle() { test::signBundle(bundle, test::testReleaseKey()); }

    // Each argument defaults to what the bundle was built with, so a test changes only the one it
    // is about.
    std::string verify(const std::string& version = "2.0", const std::optional<std::string>& expectedTeam = {},
                       const std::string& identifier = bundleID) const {
        return failureOf([&] { UpdateCheck::verifyBundle(bundle, version, identifier, expectedTeam, trusted); });
    }
};

} // namespace

TEST(UpdateCheck, ACorrectlySignedBundlePasses) {
    SignedBundle signedBundle;
    // A matching expected team, no team and an empty team all pass.
    EXPECT_EQ(signedBundle.verify("2.0", signedBundle.team), "");
    EXPECT_EQ(signedBundle.verify("2.0", std::nullopt), "");
    EXPECT_EQ(signedBundle.verify("2.0", ""), "");
    // teamIdentifier reports the fingerprint of the key that signed the bundle.
    EXPECT_EQ(UpdateCheck::teamIdentifier(signedBundle.bundle), signedBundle.team);
}

TEST(UpdateCheck, ABundleThatWasChangedAfterSigningFails) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    // Content, an added file, the mode bits, a removed file, the manifest itself and the whole
    // signature folder are each altered; every one must fail verification.
    for (const auto& [what, change] : std::vector<Case>{
             {"one changed byte",
              [](const fs::path& b) {
                  std::fstream f(b / "Contents/Frameworks/libthing.so.1", std::ios::in | std::ios::out | std::ios::binary);
                  f.seekp(3);
                  f.put('X');
              }},
             {"one extra file", [](const fs::path& b) { std::ofstream(b / "Contents/MacOS/helper") << "extra"; }},
             {"a changed mode", [](const fs::path& b) { ::chmod((b / "Contents/MacOS/OrvoClean").c_str(), 04755); }},
             {"a missing file", [](const fs::path& b) { fs::remove(b / "Contents/Resources/JunkCatalog.json"); }},
             {"a changed manifest", [](const fs::path& b) {
                  std::ofstream(b / "Contents/_CodeSignature/Manifest.json", std::ios::app) << " ";
              }},
             {"no signature", [](const fs::path& b) { fs::remove_all(b / "Contents/_CodeSignature"); }},
         }) {
        // A fresh bundle for each case, so one change never hides behind another.
        SignedBundle signedBundle;
        change(signedBundle.bundle);
        EXPECT_EQ(signedBundle.verify(), S::updateVerifyFailed) << what;
    }
}

TEST(UpdateCheck, ABundleSignedByAnUnknownKeyFailsWhateverTheExpectedTeam) {
    SignedBundle signedBundle;
    // Signing again replaces the release signature with one from a key that is not in trusted.
    test::signBundle(signedBundle.bundle, test::testStrangerKey());
    const std::string strangerTeam = test::testStrangerKey().publicKey().fingerprint();
    // The stranger's fingerprint is still read back, so naming the signer and trusting it are
    // separate steps.
    EXPECT_EQ(UpdateCheck::teamIdentifier(signedBundle.bundle), strangerTeam);
    // Even naming the stranger's own team, or the trusted team, fails, because the signing key
    // must be in the trusted list.
    for (const std::optional<std::string>& team : {std::optional<std::string>(), std::optional<std::string>(""),
                                                   std::optional(strangerTeam), std::optional(signedBundle.team)})
        EXPECT_EQ(signedBundle.verify("2.0", team), S::updateVerifyFailed) << team.value_or("(none)");
    // The app's own key list holds no test key.
    EXPECT_EQ(failureOf([&] { UpdateCheck::verifyBundle(signedBundle.bundle, "2.0", bundleID, std::nullopt); }),
              S::updateVerifyFailed);
}

TEST(UpdateCheck, TheInformationListMustNameTheExpectedBundleAndVersionExactly) {
    SignedBundle signedBundle;
    // The version must match as written; 2.0.0 fails here though isNewer treats it as equal to
    // 2.0.
    EXPECT_EQ(signedBundle.verify("2.0.0"), S::updateVerifyFailed);
    // The bundle identifier comparison is case-sensitive.
    EXPECT_EQ(signedBundle.verify("2.0", std::nullopt, "com.krellwicklabs.OrvoClean"), S::updateVerifyFailed);
    EXPECT_EQ(signedBundle.verify("2.0", std::string(64, '0')), S::updateVerifyFailed); // another team

    // A folder with no bundle in it fails verification, and both it and a missing path have no
    // team.
    test::TempFolder tmp;
    EXPECT_EQ(failureOf([&] { UpdateCheck::verifyBundle(tmp.path(), "2.0", bundleID, std::nullopt, signedBundle.trusted); }),
              S::updateVerifyFailed);
    EXPECT_EQ(UpdateCheck::teamIdentifier(tmp.path()), std::nullopt);
    EXPECT_EQ(UpdateCheck::teamIdentifier(tmp / "nothing"), std::nullopt);
}

TEST(UpdateCheck, NoFeedIsConfiguredForAProgramOutsideABundle) {
    // The test program does not run from inside a bundle, so no feed address is found.
    EXPECT_EQ(UpdateCheck::feedURL(), std::nullopt);
}

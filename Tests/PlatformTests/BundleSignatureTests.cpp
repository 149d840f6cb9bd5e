/*
 * Tests bundle signature checking. decodeManifest parses a format-1 JSON list of file, folder and
 * link entries and returns nothing for any manifest that is malformed or could be read two ways.
 * signer and verify report the 64-character fingerprint of the key whose signature holds, and
 * verify throws a Failure whose message names what differs between the bundle on disk and the
 * signed manifest. The signing tests build a fresh bundle in a temporary folder, sign it with the
 * test release key and then alter it; TheReleaseToolSignsWhatTheVerifierAccepts runs the release
 * script end to end.
 */
#include "Platform/BundleSignature.hpp"
#include "Platform/ProcessRunner.hpp"
#include "Support/TempFolder.hpp"
#include "Support/TestBundles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace orvo;
namespace fs = std::filesystem;
namespace BundleSignature = platform::BundleSignature;

namespace {

// Wraps entries already written as JSON objects in a format-1 manifest; the caller supplies the
// commas between them.
std::string manifestWith(const std::string& files) { return R"({"format":1,"files":[)" + files + "]}"; }

// A file entry in valid form: 64 lowercase hex characters for the digest and a four-digit octal
// mode.
const std::string fileA = R"({"path":"Contents/a","type":"file","mode":"0644","sha256":")" + std::string(64, 'a') + R"("})";

// Returns an empty string when verify accepts the bundle, else the Failure's message, so tests can
// compare exact messages; any other exception propagates and fails the test.
std::string failureOf(const fs::path& bundle, const std::vector<BundleSignature::PublicKey>& trusted) {
    try {
        BundleSignature::verify(bundle, trusted);
        return "";
    } catch (const BundleSignature::Failure& e) {
        return e.what();
    }
}

} // namespace

TEST(BundleSignature, DecodesAWellFormedManifest) {
    auto entries = BundleSignature::decodeManifest(manifestWith(
        fileA + R"(,{"path":"Contents","type":"folder","mode":"0755"},{"path":"Contents/l","type":"link","target":"a"})"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    // The mode string is read as octal: "0644" becomes 0644.
    EXPECT_EQ((*entries)[0].mode, 0644u);
    EXPECT_EQ((*entries)[1].type, BundleSignature::Entry::Type::folder);
    EXPECT_EQ((*entries)[2].target, "a");
}

TEST(BundleSignature, RefusesManifestsThatCouldMeanTwoThings) {
    const std::string sha = std::string(64, 'a');
    // Each text breaks one rule: not JSON, an unknown format, a path listed twice, an absolute
    // path, a .. or empty component, a path under the signature folder, a three-digit mode, an
    // uppercase digest, a file with no digest, an unknown type, and a link with an empty target.
    for (const std::string& text : {
             std::string("not json"),
             std::string(R"({"format":2,"files":[]})"),
             manifestWith(fileA + "," + fileA), // listed twice
             manifestWith(R"({"path":"/etc/passwd","type":"file","mode":"0644","sha256":")" + sha + R"("})"),
             manifestWith(R"({"path":"Contents/../x","type":"file","mode":"0644","sha256":")" + sha + R"("})"),
             manifestWith(R"({"path":"Contents//x","type":"file","mode":"0644","sha256":")" + sha + R"("})"),
             manifestWith(R"({"path":"Contents/_CodeSignature/x","type":"file","mode":"0644","sha256":")" + sha + R"("})"),
             manifestWith(R"({"path":"Contents/a","type":"file","mode":"644","sha256":")" + sha + R"("})"),
             manifestWith(R"({"path":"Contents/a","type":"file","mode":"0644","sha256":")" + std::string(64, 'A') + R"("})"),
             manifestWith(R"({"path":"Contents/a","type":"file","mode":"0644"})"),
             manifestWith(R"({"path":"Contents/a","type":"device","mode":"0644"})"),
             manifestWith(R"({"path":"Contents/l","type":"link","target":""})"),
         })
        EXPECT_FALSE(BundleSignature::decodeManifest(text)) << text;
}

TEST(BundleSignature, TheSignerIsTheFingerprintOfAKeyWhoseSignatureHolds) {
    test::TempFolder tmp;
    auto bundle = test::makeBundle(tmp, "OrvoClean.app", "com.krellwicklabs.orvoclean", "2.0");
    // An unsigned bundle has no signer rather than an error.
    EXPECT_EQ(BundleSignature::signer(bundle), std::nullopt);
    test::signBundle(bundle, test::testReleaseKey());
    const std::string fingerprint = test::testReleaseKey().publicKey().fingerprint();
    EXPECT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(BundleSignature::signer(bundle), fingerprint);
    EXPECT_EQ(BundleSignature::verify(bundle, {test::testReleaseKey().publicKey()}), fingerprint);

    // Another key's public half put in place: the signature no longer holds under it.
    auto stranger = test::testStrangerKey().publicKey();
    // Replaces the stored public key with the stranger's 32 raw key bytes, while the signature is
    // still the release key's.
    std::ofstream(bundle / "Contents/_CodeSignature/PublicKey", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(stranger.bytes.data()), 32);
    EXPECT_EQ(BundleSignature::signer(bundle), std::nullopt);
    // Trusting the stranger does not help: the signature does not hold under its key, so verify
    // still fails.
    EXPECT_NE(failureOf(bundle, {stranger}), "");
}

TEST(BundleSignature, NamesWhatDiffersFromTheSignedManifest) {
    const auto trusted = std::vector{test::testReleaseKey().publicKey()};
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        const char* expected;
    };
    // Each case builds and signs a new bundle, so changes never accumulate; the "nothing" case
    // checks that the untouched bundle verifies.
    for (const auto& [what, change, expected] : std::vector<Case>{
             {"nothing", [](const fs::path&) {}, ""},
             {"a removed file", [](const fs::path& b) { fs::remove(b / "Contents/Resources/JunkCatalog.json"); },
              "“Contents/Resources/JunkCatalog.json” is missing."},
             {"an extra empty folder", [](const fs::path& b) { fs::create_directory(b / "Contents/Plugins"); },
              "“Contents/Plugins” is not part of the signed bundle."},
             {"a file beside the signature", [](const fs::path& b) {
                  // Manifests may not name paths under the signature folder, so any extra file
                  // there is reported as unsigned.
                  std::ofstream(b / "Contents/_CodeSignature/Extra") << "x";
              }, "“Contents/_CodeSignature/Extra” is not part of the signed bundle."},
             {"a retargeted link", [](const fs::path& b) {
                  fs::remove(b / "Contents/Frameworks/libthing.so");
                  // Same name, now a link to an absolute target outside the bundle.
                  fs::create_symlink("/usr/lib/libthing.so", b / "Contents/Frameworks/libthing.so");
              }, "The link “Contents/Frameworks/libthing.so” was changed."},
             {"a file put in a link's place", [](const fs::path& b) {
                  fs::remove(b / "Contents/Frameworks/libthing.so");
                  std::ofstream(b / "Contents/Frameworks/libthing.so") << "library bytes";
              }, "“Contents/Frameworks/libthing.so” is a file but was signed as a link."},
             {"a folder made writable by all", [](const fs::path& b) {
                  ::chmod((b / "Contents/MacOS").c_str(), 0777);
              }, "The permissions of “Contents/MacOS” were changed."},
             {"a named pipe", [](const fs::path& b) { ::mkfifo((b / "Contents/pipe").c_str(), 0644); },
              "“Contents/pipe” is not part of the signed bundle."},
         }) {
        test::TempFolder tmp;
        auto bundle = test::makeBundle(tmp, "OrvoClean.app", "com.krellwicklabs.orvoclean", "2.0");
        test::signBundle(bundle, test::testReleaseKey());
        change(bundle);
        EXPECT_EQ(failureOf(bundle, trusted), expected) << what;
    }
}

TEST(BundleSignature, TheReleaseToolSignsWhatTheVerifierAccepts) {
    // The script needs python3 and openssl, so the test is skipped where either is missing.
    if (std::system("command -v python3 >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 and openssl are needed to run the release tool";
    test::TempFolder tmp;
    auto bundle = test::makeBundle(tmp, "Orvo Clean.app", "com.krellwicklabs.orvoclean", "2.0");
    // The bundle name and this resource name hold spaces and a non-ASCII letter, so the script and
    // the verifier must spell paths alike.
    tmp.write("Orvo Clean.app/Contents/Resources/naïve name with spaces.txt", "text");
    // The script is found relative to the fixtures folder compiled into the test.
    const fs::path tool = fs::path(ORVO_FIXTURES) / ".." / ".." / "scripts" / "sign-release.py";
    const std::string key = test::signingFixture("test-release-key.pem").string();
    // Run from argument vectors: the paths (the test's folder among them) may hold any character.
    auto release = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"/usr/bin/env", "python3", tool.string()});
        return platform::runProcess(arguments);
    };
    const std::vector<std::string> sign{"--key", key, bundle.string()};
    auto signing = release(sign);
    ASSERT_EQ(signing.exitStatus, 0) << signing.errorOutput;
    const auto trusted = std::vector{test::testReleaseKey().publicKey()};
    EXPECT_EQ(failureOf(bundle, trusted), "");

    // It prints the public key to compile into the app.
    const auto print = release({"--public-key", key});
    ASSERT_EQ(print.exitStatus, 0) << print.errorOutput;
    std::string printed = print.output;
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    // The printed hex, with trailing newlines stripped, must decode to the same public key the
    // verifier is given.
    EXPECT_EQ(BundleSignature::PublicKey::fromHex(printed), test::testReleaseKey().publicKey());

    // Signing again after a change makes the bundle verify again.
    ::chmod((bundle / "Contents/MacOS/OrvoClean").c_str(), 0700);
    // A mode change to 0700 breaks verification until the bundle is signed again.
    EXPECT_NE(failureOf(bundle, trusted), "");
    signing = release(sign);
    ASSERT_EQ(signing.exitStatus, 0) << signing.errorOutput;
    EXPECT_EQ(failureOf(bundle, trusted), "");
}

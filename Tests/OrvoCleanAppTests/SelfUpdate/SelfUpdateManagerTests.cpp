/*
 * Tests the self-update manager through a fixture that swaps every outside effect for a lambda
 * reading or recording fixture fields: the feed, bundle version, placement facts, process runs,
 * opened pages and files, termination and the swap launch. Release archives are built on the fly
 * as tar.xz files holding a signed bundle and served by a local HTTPS test server. Main-queue work
 * runs only when a test calls runUntil on the manual executor, so a state read straight after
 * install or check shows what the manager set synchronously. The tests cover checking, install
 * guards, staging and the swap at quit, install failures, the download limit, manual installs and
 * the placement rule.
 */
#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Bundle.hpp"
#include "OrvoCleanAppTests/Support/RecordedDiagnostics.hpp"
#include "Platform/FileDigest.hpp"
#include "Support/TempFolder.hpp"
#include "Support/TestArchives.hpp"
#include "Support/TestBundles.hpp"
#include "Support/TestHttpServer.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace orvo {
// Failures name the state's case and its payload.
void PrintTo(const SelfUpdateManager::State& state, std::ostream* out) {
    *out << "state " << static_cast<int>(state.kind) << " \"" << state.text << "\" " << state.fraction << " "
         << state.release.version;
}
} // namespace orvo

using namespace orvo;
using Manager = SelfUpdateManager;
using State = SelfUpdateManager::State;
using Kind = SelfUpdateManager::State::Kind;
using test::TarXzWriter;
using test::TestHttpServer;
namespace fs = std::filesystem;

namespace {

constexpr const char* bundleID = "com.krellwicklabs.orvoclean";

// Returns the sorted file names of a folder's direct entries; the error_code overload makes a
// missing folder give an empty list instead of throwing.
std::vector<std::string> entriesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh temp folder, certificate, executor and target bundle; the fields below
// are knobs the environment lambdas read at call time, and counters they write.
class SelfUpdateFixture : public ::testing::Test {
protected:
    test::TempFolder temp;
    // The server presents this certificate and the environment passes its file as
    // certificateAuthorities, so HTTPS to the local server verifies.
    test::TestCertificate certificate{temp / "authority.pem"};
    std::shared_ptr<ManualMainExecutor> main = std::make_shared<ManualMainExecutor>();
    // The running copy: version 1.0, signed with the test release key.
    fs::path target = signedBundle("Applications/OrvoClean.app", "1.0");
    // Returned as temporaryDirectory; tests expect it empty after an install to show the
    // download's folder was removed.
    fs::path privateFolder = temp.folder("private");
    fs::path downloads = temp.folder("Downloads");
    // Optional so a test can reset it to act as a system without a Downloads folder.
    std::optional<fs::path> downloadsFolder = downloads;

    // Resetting this makes feedURL return nothing, the "not set up" case.
    std::optional<std::string> feed = "https://updates.example/feed.json";
    std::string feedBody;
    // Resetting this makes currentVersion report "0".
    std::optional<std::string> bundleVersion = "1.0";
    bool packaged = false;
    bool readOnlyMount = false;
    bool launchFails = false;

    // What the manager did outside itself.
    std::mutex mutex;
    // Updated under the mutex, as the isWritable lambda locks it; failing installs expect zero,
    // showing they stopped before the placement check.
    int placementQuestions = 0;
    // Counts every command run through the environment's runner, whatever the command.
    int copies = 0;
    std::vector<std::string> openedPages;
    std::vector<fs::path> openedFiles;
    int terminations = 0;
    std::vector<std::vector<std::string>> launches;

    // Keyed by request target and read by the server handler on each request; an absent target
    // gets a 404.
    std::map<std::string, TestHttpServer::Reply> replies;
    std::unique_ptr<TestHttpServer> server;

    // All bundles share the same identifier; only the default release key is trusted by the
    // environment, so any other key makes verification fail.
    fs::path signedBundle(const std::string& name, const std::string& version,
                          const test::SigningKey& key = test::testReleaseKey()) {
        auto bundle = test::makeBundle(temp, name, bundleID, version);
        test::signBundle(bundle, key);
        return bundle;
    }

    // A release archive holding a signed OrvoClean.app of `version` (or none),
    // with whatever else `extra` writes; returns its bytes.
    std::string archive(const std::string& version, const std::function<void(TarXzWriter&)>& extra = {},
                        bool withBundle = true) {
        // The static counter gives each archive and its staging bundle a distinct name within the
        // temp folder.
        static int made = 0;
        const std::string name = "release-" + std::to_string(++made);
        const auto file = temp / (name + ".tar.xz");
        {
            // The inner scope ends the writer before the file is read back.
            TarXzWriter writer(file);
            // Whatever the staging name, the bundle sits at the archive root as OrvoClean.app.
            if (withBundle) writer.tree(signedBundle(name + "/OrvoClean.app", version), "OrvoClean.app");
            if (extra) extra(writer);
        }
        return test::readFile(file);
    }

    // Serves `bytes` at /release.tar.xz and returns the release that names it.
    UpdateCheck::ReleaseInfo offer(const std::string& bytes, const std::string& version = "2.0") {
        // Replaces any earlier reply; the digest below is taken from exactly these served bytes.
        replies["/release.tar.xz"] = {200, bytes, {}};
        startServer();
        return release(server->url("/release.tar.xz"), digest(bytes), version);
    }

    // Starts once per test; the handler reads replies at request time, so replies added after
    // start are still served.
    void startServer() {
        if (server) return;
        server = std::make_unique<TestHttpServer>(
            [this](const TestHttpServer::Request& request) {
                auto found = replies.find(request.target);
                return found != replies.end() ? found->second : TestHttpServer::Reply{404, "", {}};
            },
            &certificate, std::chrono::seconds(600));
    }

    // Lowercase hex of the SHA-256, high nibble first: a byte 0xA7 becomes "a7", giving 64
    // characters in all.
    static std::string digest(const std::string& bytes) {
        const auto sum = platform::sha256Of(bytes);
        static const char* hex = "0123456789abcdef";
        std::string text;
        for (auto byte : sum) {
            text.push_back(hex[byte >> 4]);
            text.push_back(hex[byte & 15]);
        }
        return text;
    }

    // Version defaults to 2.0, newer than the target's 1.0.
    static UpdateCheck::ReleaseInfo release(const std::string& url, const std::string& sha256,
                                            const std::string& version = "2.0") {
        return {version, "https://updates.example/release", url, sha256};
    }

    Manager::Environment environment() {
        Manager::Environment e;
        e.feedURL = [this] { return feed; };
        e.fetch = [this](const std::string&) { return feedBody; };
        e.bundleVersion = [this] { return bundleVersion; };
        e.runningBundle = [this] { return target; };
        e.temporaryDirectory = [this] { return privateFolder; };
        e.downloadsFolder = [this] { return downloadsFolder; };
        // Only the test release key's public key is trusted.
        e.trustedKeys = {test::testReleaseKey().publicKey()};
        e.placement.isWritable = [this](const fs::path&) {
            std::lock_guard lock(mutex);
            ++placementQuestions;
            return true;
        };
        e.placement.isOnReadOnlyMount = [this](const fs::path&) { return readOnlyMount; };
        e.placement.isInstalledByPackageManager = [this](const fs::path&) { return packaged; };
        // Counts the call, then really runs the process.
        e.run.run = [this](const std::vector<std::string>& commandLine, const platform::ProcessOptions& options) {
            {
                std::lock_guard lock(mutex);
                ++copies;
            }
            return platform::runProcess(commandLine, options);
        };
        e.certificateAuthorities = certificate.certificateFile();
        e.openURL = [this](const std::string& url) { openedPages.push_back(url); };
        e.openFile = [this](const fs::path& file) { openedFiles.push_back(file); };
        e.terminate = [this] { ++terminations; };
        // Records the pid and the three paths as strings; with launchFails set it throws, and the
        // message shows up in the manager's diagnostic line.
        e.launchSwap = [this](int pid, const fs::path& staged, const fs::path& target, const fs::path& backup) {
            if (launchFails) throw UserError("no shell");
            launches.push_back({std::to_string(pid), staged, target, backup});
        };
        // Fixed pid so expected launch lines can contain "4242".
        e.processID = [] { return 4242; };
        return e;
    }

    // Every manager made here shares the same main executor.
    std::shared_ptr<Manager> makeManager() { return Manager::make(environment(), main); }

    // Installs and runs the main queue until the install has ended.
    void installAndWait(Manager& manager, const UpdateCheck::ReleaseInfo& info) {
        // Set by install's completion; the ASSERT fails the test and returns from this helper if
        // runUntil reports false.
        bool ended = false;
        manager.install(info, [&] { ended = true; });
        ASSERT_TRUE(main->runUntil([&] { return ended; }));
    }

    // Records the states the manager passes through from now on.
    void watch(Manager& manager) {
        // Shared with the observer so the recording outlives this call; watching a new manager
        // replaces the recording, so seenStates covers only the latest one.
        auto seen = std::make_shared<std::vector<State>>();
        watched_ = seen;
        manager.observe([seen, &manager](Manager::Field field) {
            // Only state changes are recorded; the observer holds a reference, so the manager must
            // outlive its notifications.
            if (field == Manager::Field::state) seen->push_back(manager.state());
        });
    }
    std::vector<State> seenStates() const { return *watched_; }

private:
    std::shared_ptr<std::vector<State>> watched_ = std::make_shared<std::vector<State>>();
};

} // namespace

// ---- Check ------------------------------------------------------------------

TEST_F(SelfUpdateFixture, WithoutAFeedACheckReturnsNothingAndSaysUpdatesArentSetUp) {
    feed.reset();
    bundleVersion.reset();
    auto manager = makeManager();
    // With no bundle version the current version falls back to "0".
    EXPECT_EQ(manager->currentVersion(), "0");
    bool answered = false;
    manager->check([&](std::optional<UpdateCheck::ReleaseOutcome> outcome) {
        answered = true;
        EXPECT_FALSE(outcome);
    });
    // Without a feed the answer comes synchronously, before any main-queue run.
    EXPECT_TRUE(answered);
    EXPECT_EQ(manager->state(), State::failed(std::string(S::updateNotSetUp)));
}

TEST_F(SelfUpdateFixture, ACheckEndsUpToDateAvailableOrFailedWithTheFeedsText) {
    struct Case {
        std::string body;
        State expected;
    };
    // The feed below gives only a version and page, so the expected release has no archive or
    // digest.
    const UpdateCheck::ReleaseInfo newer{"1.1", "https://updates.example/1.1", std::nullopt, std::nullopt};
    for (const auto& c : std::vector<Case>{
             {R"({"version":"1.0","page":"https://updates.example/1.0"})", State::upToDate("1.0")},
             {R"({"version":"1.1","page":"https://updates.example/1.1"})", State::available(newer)},
             {"not json", State::failed(std::string(S::updateUnreadable))},
         }) {
        SCOPED_TRACE(c.body);
        feedBody = c.body;
        // A fresh manager per case so states don't carry over.
        auto manager = makeManager();
        std::vector<State> seen;
        manager->observe([&](Manager::Field) { seen.push_back(manager->state()); });
        bool answered = false;
        std::optional<UpdateCheck::ReleaseOutcome> outcome;
        manager->check([&](std::optional<UpdateCheck::ReleaseOutcome> o) {
            answered = true;
            outcome = o;
        });
        // The result arrives only after the main queue runs; until then the state is checking.
        EXPECT_EQ(manager->state(), State::checking());
        ASSERT_TRUE(main->runUntil([&] { return answered; }));
        EXPECT_EQ(manager->state(), c.expected);
        // An outcome is passed for upToDate and available, none for failed.
        EXPECT_EQ(outcome.has_value(), c.expected.kind != Kind::failed);
        // Exactly two state notifications: checking, then the result.
        EXPECT_EQ(seen, (std::vector<State>{State::checking(), c.expected}));
    }
}

// ---- Install: the guards --------------------------------------------------------

TEST_F(SelfUpdateFixture, TwoInstallsAtOnceDownloadOnceAndACheckWhileDownloadingDoesNothing) {
    auto info = offer(archive("2.0"));
    auto manager = makeManager();
    bool firstEnded = false, secondEnded = false, checked = false;
    manager->install(info, [&] { firstEnded = true; });
    // Downloading starts synchronously with fraction 0.
    EXPECT_EQ(manager->state(), State::downloading(0));
    // A second install while downloading ends at once; the check likewise answers with no outcome.
    manager->install(info, [&] { secondEnded = true; });
    manager->check([&](std::optional<UpdateCheck::ReleaseOutcome> outcome) {
        checked = true;
        EXPECT_FALSE(outcome);
    });
    // Both returned at once, changing nothing.
    EXPECT_TRUE(secondEnded);
    EXPECT_TRUE(checked);
    EXPECT_EQ(manager->state(), State::downloading(0));
    ASSERT_TRUE(main->runUntil([&] { return firstEnded; }));
    // One request despite two installs, carrying the product's user agent.
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].headers["user-agent"], "OrvoClean");
    // After the download, verification and staging the state rests at installing.
    EXPECT_EQ(manager->state(), State::installing());
}

// Without an archive URL, or with one but no digest, nothing is downloaded: the page opens, the
// state stays idle and the private folder is untouched.
TEST_F(SelfUpdateFixture, AReleaseWithoutArchiveOrDigestOpensItsPageAndLeavesTheState) {
    auto manager = makeManager();
    for (auto info : {UpdateCheck::ReleaseInfo{"2.0", "https://updates.example/a", std::nullopt, std::nullopt},
                      UpdateCheck::ReleaseInfo{"2.0", "https://updates.example/b", "https://x/y.tar.xz", std::nullopt}}) {
        bool ended = false;
        manager->install(info, [&] { ended = true; });
        EXPECT_TRUE(ended);
    }
    EXPECT_EQ(openedPages, (std::vector<std::string>{"https://updates.example/a", "https://updates.example/b"}));
    EXPECT_EQ(manager->state(), State::idle());
    EXPECT_TRUE(entriesIn(privateFolder).empty());
}

// ---- Install: staged and swapped at quit -------------------------------------------

TEST_F(SelfUpdateFixture, AVerifiedReleaseIsStagedBesideTheTargetAndTheQuitIsAskedFor) {
    auto info = offer(archive("2.0"));
    auto manager = makeManager();
    watch(*manager);
    installAndWait(*manager, info);

    EXPECT_EQ(manager->state(), State::installing());
    auto states = seenStates();
    // The last three states are downloading(1), verifying and the final installing; any progress
    // states sit between the first and these.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), State::downloading(0));
    EXPECT_EQ(states[states.size() - 3], State::downloading(1));
    EXPECT_EQ(states[states.size() - 2], State::verifying());

    ASSERT_TRUE(manager->pendingSwap());
    const auto swap = *manager->pendingSwap();
    EXPECT_EQ(swap.target, target);
    EXPECT_EQ(swap.info, info);
    // The staged copy sits in the target's own folder.
    EXPECT_EQ(swap.staged.parent_path(), target.parent_path());
    EXPECT_TRUE(swap.staged.filename().string().starts_with(".OrvoClean-Update-"));
    // The staged name is ".OrvoClean-Update-" plus 36 characters plus ".app"; 36 is the length of
    // a hyphenated UUID text.
    EXPECT_EQ(swap.staged.filename().string().size(), std::string(".OrvoClean-Update-.app").size() + 36);
    EXPECT_TRUE(swap.backup.filename().string().starts_with(".OrvoClean-Prev-"));
    EXPECT_EQ(swap.backup.parent_path(), target.parent_path());
    // The backup is only named here; nothing exists at that path until the swap.
    EXPECT_FALSE(fs::exists(swap.backup));
    // The staged copy passes the same bundle verification against the trusted key.
    EXPECT_NO_THROW(UpdateCheck::verifyBundle(swap.staged, "2.0", bundleID, std::nullopt,
                                              {test::testReleaseKey().publicKey()}));
    EXPECT_EQ(terminations, 1);
    // The download's folder went once the quit was asked for.
    EXPECT_TRUE(entriesIn(privateFolder).empty());
    // The running copy is untouched until the swap.
    EXPECT_EQ(platform::bundleInfoText(target, "CFBundleShortVersionString"), "1.0");
}

TEST_F(SelfUpdateFixture, ACancelledQuitDropsTheStagedCopyAndTheSwapStartsOnlyAtTerminate) {
    auto info = offer(archive("2.0"));
    auto manager = makeManager();
    installAndWait(*manager, info);
    ASSERT_TRUE(manager->pendingSwap());
    const auto first = *manager->pendingSwap();

    // Cancelling removes the staged copy and returns the state to available with the same release.
    manager->cancelPendingSwap();
    EXPECT_FALSE(manager->pendingSwap());
    EXPECT_FALSE(fs::exists(first.staged));
    EXPECT_EQ(manager->state(), State::available(info));
    manager->cancelPendingSwap(); // nothing pending: nothing happens
    // Commit with nothing pending launches nothing.
    manager->commitPendingSwapOnTerminate();
    EXPECT_TRUE(launches.empty());

    // From `available` the install starts again.
    installAndWait(*manager, info);
    ASSERT_TRUE(manager->pendingSwap());
    const auto second = *manager->pendingSwap();
    // Commit hands the pid and the three paths to launchSwap and clears the pending swap.
    manager->commitPendingSwapOnTerminate();
    EXPECT_FALSE(manager->pendingSwap());
    EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{
                            {"4242", second.staged, second.target, second.backup}}));
    EXPECT_TRUE(fs::exists(second.staged)); // the script moves it once the application is gone

    // The application is ending: nothing more starts.
    EXPECT_EQ(manager->state(), State::installing());

    // In a later run, a script that can't be started leaves nothing beside the application.
    manager = makeManager();
    installAndWait(*manager, info);
    ASSERT_TRUE(manager->pendingSwap());
    const auto third = *manager->pendingSwap();
    launchFails = true;
    // Captures diagnostic lines reported while it exists.
    test::RecordedDiagnostics reported;
    manager->commitPendingSwapOnTerminate();
    EXPECT_EQ(reported.lines(), std::vector<std::string>{"update: the update's swap couldn't start: no shell"});
    // A failed launch removes the staged copy; launches still holds only the earlier one.
    EXPECT_FALSE(fs::exists(third.staged));
    EXPECT_EQ(launches.size(), 1u);
}

// ---- Install: what fails, and that it leaves nothing ---------------------------------

TEST_F(SelfUpdateFixture, EveryFailedInstallSaysWhyAndLeavesNoTemporaryFolder) {
    const std::string good = archive("2.0");
    const std::string goodDigest = digest(good);
    std::string wrongDigit = goodDigest;
    // Flips the character at index 17 to another hex digit, keeping the length: '0' becomes '1',
    // anything else '0'.
    wrongDigit[17] = wrongDigit[17] == '0' ? '1' : '0';
    const std::string verifyFailed(S::updateVerifyFailed);

    // Built without the certificate, this server's URLs are the plain-address case and the
    // redirect's destination.
    TestHttpServer plain([&](const TestHttpServer::Request&) { return TestHttpServer::Reply{200, good, {}}; });
    replies["/release.tar.xz"] = {200, good, {}};
    TestHttpServer::Reply overLimit{200, "x", {}};
    // The declared length alone, one byte over the limit, is rejected.
    overLimit.declaredLength = Manager::downloadLimit + 1;
    replies["/declared-over"] = overLimit;
    TestHttpServer::Reply atLimit{200, "x", {}};
    // Declared at the limit but the body is one byte, so the download is cut short; the expected
    // text is anything but the verification failure.
    atLimit.declaredLength = Manager::downloadLimit;
    replies["/declared-at"] = atLimit;
    // Redirects from the HTTPS server to the plain one.
    replies["/to-plain"] = {302, "", {{"Location", plain.url("/release.tar.xz")}}};
    replies["/missing"] = {404, "", {}};
    // Registers the bytes at a target and returns them so their digest can be taken.
    auto serve = [&](const std::string& target, const std::string& bytes) {
        replies[target] = {200, bytes, {}};
        return bytes;
    };
    // An entry climbing out of the unpack folder; the loop checks that "escaped" never appears in
    // the private folder.
    const std::string dotDot = serve("/dot-dot", archive("2.0", [](TarXzWriter& w) { w.file("../escaped", "x"); }));
    const std::string linkOut =
        serve("/link-out", archive("2.0", [](TarXzWriter& w) { w.symlink("OrvoClean.app/Contents/x", "../../../.."); }));
    const std::string noBundle =
        serve("/no-bundle", archive("2.0", [](TarXzWriter& w) { w.folder("Other.app").file("Other.app/x", "x"); }, false));
    // The bundle's 1.5 doesn't match the release's 2.0.
    const std::string oldVersion = serve("/old", archive("1.5"));
    // Signed with a key the environment doesn't trust.
    const std::string stranger = serve("/stranger", [&] {
        const auto file = temp / "stranger.tar.xz";
        TarXzWriter(file).tree(signedBundle("stranger/OrvoClean.app", "2.0", test::testStrangerKey()), "OrvoClean.app");
        return test::readFile(file);
    }());
    startServer();

    struct Case {
        const char* name;
        std::string url;
        std::string digest;
        std::string expected; // empty: anything but the verification text
    };
    const std::vector<Case> cases{
        {"declared one byte over the limit", server->url("/declared-over"), goodDigest, verifyFailed},
        {"declared exactly the limit, then cut short", server->url("/declared-at"), goodDigest, ""},
        {"an https-to-http redirect", server->url("/to-plain"), goodDigest,
         "The server sent the secure (https) request on to an address that isn't secure."},
        {"a missing archive", server->url("/missing"), goodDigest, std::string(S::updateUnreachable)},
        {"a plain address", plain.url("/release.tar.xz"), goodDigest, std::string(S::updateNotSecure)},
        {"one wrong digest digit", server->url("/release.tar.xz"), wrongDigit, verifyFailed},
        {"a .. entry", server->url("/dot-dot"), digest(dotDot), verifyFailed},
        {"a link pointing out", server->url("/link-out"), digest(linkOut), verifyFailed},
        {"no bundle", server->url("/no-bundle"), digest(noBundle), verifyFailed},
        {"another version", server->url("/old"), digest(oldVersion), verifyFailed},
        {"another signer", server->url("/stranger"), digest(stranger), verifyFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counters reset per case; zero placement questions and copies show the failure came
        // before placement and copying.
        placementQuestions = 0;
        copies = 0;
        auto manager = makeManager();
        installAndWait(*manager, release(c.url, c.digest));
        EXPECT_EQ(manager->state().kind, Kind::failed);
        if (c.expected.empty()) {
            EXPECT_NE(manager->state().text, verifyFailed);
        } else {
            EXPECT_EQ(manager->state().text, c.expected);
        }
        EXPECT_TRUE(entriesIn(privateFolder).empty());
        EXPECT_EQ(placementQuestions, 0);
        EXPECT_EQ(copies, 0);
        EXPECT_FALSE(manager->pendingSwap());
        EXPECT_EQ(terminations, 0);
        EXPECT_FALSE(fs::exists(privateFolder / "escaped"));
        // Nothing staged or backed up beside the target.
        EXPECT_EQ(entriesIn(target.parent_path()), std::vector<std::string>{"OrvoClean.app"});
    }
    // The plain server got no request: both the plain address and the redirect to it were refused
    // before any request reached it.
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(SelfUpdateFixture, ARunningCopyWithoutASignerFailsBeforeAnythingIsUnpacked) {
    // Removing the signature folder leaves the running copy without a signer.
    fs::remove_all(target / "Contents/_CodeSignature");
    auto info = offer(archive("2.0"));
    auto manager = makeManager();
    installAndWait(*manager, info);
    EXPECT_EQ(manager->state(), State::failed(std::string(S::updateVerifyFailed)));
    EXPECT_EQ(placementQuestions, 0);
    EXPECT_TRUE(entriesIn(privateFolder).empty());
}

TEST_F(SelfUpdateFixture, TheDownloadLimitIsExactly200MiBForAStreamOfUndeclaredLength) {
    // Both fail on the digest at the latest; only the one within the limit gets that far.
    for (std::uint64_t size : {Manager::downloadLimit, Manager::downloadLimit + 1}) {
        SCOPED_TRACE(size);
        TestHttpServer::Reply stream{200, {}, {}};
        // A body of `size` bytes sent without a length header, so the limit applies to the stream
        // itself.
        stream.largeBody = std::make_shared<const std::string>(size, 'z');
        stream.declareLength = false;
        replies["/stream"] = std::move(stream);
        startServer();
        auto manager = makeManager();
        watch(*manager);
        // A digest of 64 zeros can't match, so both sizes fail with the verification text; only
        // the one within the limit reaches verifying.
        installAndWait(*manager, release(server->url("/stream"), std::string(64, '0')));
        const auto states = seenStates();
        const bool verified = std::find(states.begin(), states.end(), State::verifying()) != states.end();
        EXPECT_EQ(verified, size == Manager::downloadLimit);
        EXPECT_EQ(manager->state(), State::failed(std::string(S::updateVerifyFailed)));
        // No progress without a declared length until the end.
        for (const auto& state : states)
            if (state.kind == Kind::downloading) {
                EXPECT_TRUE(state.fraction == 0 || state.fraction == 1);
            }
        EXPECT_TRUE(entriesIn(privateFolder).empty());
        // Drops the large body before the next size.
        replies.erase("/stream");
    }
}

// ---- Manual install -------------------------------------------------------------

TEST_F(SelfUpdateFixture, WhereTheCopyMayNotBeReplacedTheArchiveGoesToDownloadsAndIsOpened) {
    // A package-managed copy must be installed manually.
    packaged = true;
    const std::string bytes = archive("2.0");
    auto info = offer(bytes);
    auto manager = makeManager();
    installAndWait(*manager, info);
    EXPECT_EQ(manager->state(), State::manualDrag(std::string(S::updateReadOnlyLocation)));
    // The archive is copied to Downloads as OrvoClean-<version>.tar.xz and opened there.
    EXPECT_EQ(openedFiles, std::vector<fs::path>{downloads / "OrvoClean-2.0.tar.xz"});
    EXPECT_EQ(test::readFile(downloads / "OrvoClean-2.0.tar.xz"), bytes);
    // No process is run and nothing is placed beside the target.
    EXPECT_EQ(copies, 0);
    EXPECT_TRUE(entriesIn(privateFolder).empty());
    EXPECT_EQ(entriesIn(target.parent_path()), std::vector<std::string>{"OrvoClean.app"});

    // The name is taken now: the next copy gets eight characters of a UUID.
    installAndWait(*manager, info);
    ASSERT_EQ(openedFiles.size(), 2u);
    const std::string second = openedFiles[1].filename();
    EXPECT_EQ(openedFiles[1].parent_path(), downloads);
    EXPECT_TRUE(second.starts_with("OrvoClean-2.0-")) << second;
    // Eight characters are inserted before the extension, matching the placeholder's length.
    EXPECT_EQ(second.size(), std::string("OrvoClean-2.0-12345678.tar.xz").size()) << second;
    EXPECT_EQ(test::readFile(openedFiles[1]), bytes);

    // Without a Downloads folder the archive is opened where it is, and its folder stays.
    downloadsFolder.reset();
    installAndWait(*manager, info);
    ASSERT_EQ(openedFiles.size(), 3u);
    EXPECT_EQ(openedFiles[2].filename(), "OrvoClean-2.0.tar.xz");
    EXPECT_TRUE(fs::exists(openedFiles[2]));
    // The opened file sits in a subfolder of the private folder, which is kept.
    EXPECT_EQ(openedFiles[2].parent_path().parent_path(), privateFolder);
    EXPECT_EQ(manager->state().kind, Kind::manualDrag);
}

// In this table, manual install is required when the name lacks .app, the path lies under a
// translocation, volume, removable-media or mounted-image folder, the parent isn't writable, the
// mount is read-only or a package manager installed it.
TEST(SelfUpdatePlacement, OnlyABundleInAWritablePlaceOfItsOwnIsReplacedInPlace) {
    struct Case {
        const char* path;
        bool writable = true, readOnly = false, packaged = false;
        bool manual;
    };
    const std::vector<Case> cases{
        {"/Users/me/Applications/OrvoClean.app", true, false, false, false},
        {"/home/me/Applications/OrvoClean.app", true, false, false, false},
        {"/home/me/Applications/OrvoClean", true, false, false, true},
        {"/private/var/folders/x/AppTranslocation/1234/d/OrvoClean.app", true, false, false, true},
        {"/Volumes/OrvoClean/OrvoClean.app", true, false, false, true},
        {"/Applications/OrvoClean.app", false, false, false, true},
        {"/media/me/USB/OrvoClean.app", true, false, false, true},
        {"/run/media/me/USB/OrvoClean.app", true, false, false, true},
        {"/tmp/.mount_OrvoClXyz/OrvoClean.app", true, false, false, true},
        {"/opt/ro/OrvoClean.app", true, true, false, true},
        {"/opt/orvoclean/OrvoClean.app", true, false, true, true},
    };
    for (const auto& c : cases) {
        Manager::PlacementFacts facts;
        // Writability is asked about the bundle's parent folder, the package manager about the
        // bundle itself.
        facts.isWritable = [&](const fs::path& folder) {
            EXPECT_EQ(folder, fs::path(c.path).parent_path());
            return c.writable;
        };
        facts.isOnReadOnlyMount = [&](const fs::path&) { return c.readOnly; };
        facts.isInstalledByPackageManager = [&](const fs::path& bundle) {
            EXPECT_EQ(bundle, fs::path(c.path));
            return c.packaged;
        };
        EXPECT_EQ(Manager::mustInstallManually(c.path, facts), c.manual) << c.path;
    }
}

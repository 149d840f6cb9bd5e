#pragma once
// The application's own updater. It never acts by itself: a command or a screen
// asks it to check the release feed and, when the user accepts a release, to
// install it. An install downloads the release archive, proves its digest,
// unpacks it into a private folder and proves the bundle inside (signature,
// identifier, version, signer), then either stages a copy beside the running
// bundle, to be swapped in by a small script once the application has quit, or,
// where the running copy must not be replaced, leaves the archive in the
// Downloads folder for the user.
//
// Lives on the main thread and is observed there ("state", "pendingSwap"; an
// assignment of the value a field holds tells no one). The feed, the download
// and the proving run on worker threads and report back to the main thread,
// holding the manager weakly. Nothing is thrown to callers: every outcome,
// failures included, is a value of `state`.
//
// No Qt here: the live environment's desktop hooks are the application's.

#include "OrvoCore/System/UpdateCheck.hpp"
#include "Platform/BundleSignature.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/Observable.hpp"
#include "Platform/ProcessRunner.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvo {

namespace SelfUpdateSteps {
struct Proven;
}

// The fields the updater publishes (SelfUpdateManager::Field).
enum class SelfUpdateManagerField { state, pendingSwap };
template <>
struct EnumNames<SelfUpdateManagerField> {
    static constexpr std::array<std::string_view, 2> names{"state", "pendingSwap"};
};

class SelfUpdateManager final : public Observable<SelfUpdateManagerField>,
                                public std::enable_shared_from_this<SelfUpdateManager> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Field = SelfUpdateManagerField;

    using URL = std::filesystem::path;
    using ReleaseInfo = UpdateCheck::ReleaseInfo;

    struct State {
        enum class Kind { upToDate, available, downloading, manualDrag, failed, idle, checking, verifying, installing };
        Kind kind = Kind::idle;
        std::string text;    // upToDate: the installed version; manualDrag, failed: the message
        double fraction = 0; // downloading
        ReleaseInfo release; // available

        static State upToDate(std::string version) { return {Kind::upToDate, std::move(version), 0, {}}; }
        static State available(ReleaseInfo release) { return {Kind::available, {}, 0, std::move(release)}; }
        static State downloading(double fraction) { return {Kind::downloading, {}, fraction, {}}; }
        static State manualDrag(std::string message) { return {Kind::manualDrag, std::move(message), 0, {}}; }
        static State failed(std::string message) { return {Kind::failed, std::move(message), 0, {}}; }
        static State idle() { return {}; }
        static State checking() { return {Kind::checking, {}, 0, {}}; }
        static State verifying() { return {Kind::verifying, {}, 0, {}}; }
        static State installing() { return {Kind::installing, {}, 0, {}}; }

        // Downloading, checking, verifying or installing.
        bool isBusy() const;
        // Equal cases with equal payloads.
        friend bool operator==(const State& a, const State& b);
    };

    // A verified copy staged beside the installed bundle, waiting for the quit.
    struct PendingSwap {
        URL staged;
        URL target;
        URL backup;
        ReleaseInfo info;
        friend bool operator==(const PendingSwap&, const PendingSwap&) = default;
    };

    // What decides whether the installed copy may be replaced in place.
    struct PlacementFacts {
        // Whether this user may make and remove entries in the folder.
        std::function<bool(const URL& folder)> isWritable;
        // Whether the folder lies on a file system mounted read-only.
        std::function<bool(const URL& folder)> isOnReadOnlyMount;
        // Whether the system's package manager put the bundle there.
        std::function<bool(const URL& bundle)> isInstalledByPackageManager;

        static PlacementFacts live();
    };

    // What the manager reaches outside itself; tests pass fakes.
    struct Environment {
        // The release feed's address, when this build names one.
        std::function<std::optional<std::string>()> feedURL;
        UpdateCheck::Fetch fetch;
        // The running bundle's short version text.
        std::function<std::optional<std::string>()> bundleVersion;
        // The running bundle (links resolved), or the running program's folder
        // when it runs from no bundle.
        std::function<URL()> runningBundle;
        // The private folder the install's temporary folder is made in.
        std::function<URL()> temporaryDirectory;
        // The user's Downloads folder, when there is one.
        std::function<std::optional<URL>()> downloadsFolder;
        // The keys a release must be signed with.
        std::vector<platform::BundleSignature::PublicKey> trustedKeys;
        PlacementFacts placement;
        // Runs the copier.
        platform::ProcessRunner run;
        // Certificates to trust for the download instead of the system's.
        std::optional<URL> certificateAuthorities;
        // The desktop: a web page or a file opened with its default handler,
        // and the request to quit the application (which may be refused).
        std::function<void(const std::string& url)> openURL;
        std::function<void(const URL& file)> openFile;
        std::function<void()> terminate;
        // Starts the swap script; throws when it cannot.
        std::function<void(int pid, const URL& staged, const URL& target, const URL& backup)> launchSwap;
        std::function<int()> processID;

        // This system: the feed of the running bundle, the private temporary
        // folder, the XDG Downloads folder, the release keys, the desktop's
        // handlers and the application's quit.
        static Environment live();
    };

    // Fixed values.
    static constexpr std::uint64_t downloadLimit = 209'715'200;
    static constexpr double requestTimeoutSeconds = 30;
    static constexpr double transferTimeoutSeconds = 300;
    static constexpr std::string_view userAgent = "OrvoClean";
    static constexpr std::string_view bundleIdentifier = "com.krellwicklabs.orvoclean";
    static constexpr std::string_view appName = "OrvoClean.app";
    static constexpr std::string_view copier = "/bin/cp";
    static constexpr std::string_view shell = "/bin/sh";
    // The program inside a bundle that the swap starts again.
    static constexpr std::string_view bundleProgram = "Contents/MacOS/OrvoClean";
    // The swap script: arguments 1 to 4 are the process id, the staged copy, the
    // installed bundle and the backup name.
    static const std::string& swapScript();

    // Throws std::invalid_argument when a function of the environment or the executor is missing.
    static std::shared_ptr<SelfUpdateManager> make(Environment environment,
                                                   std::shared_ptr<MainExecutor> mainExecutor = MainExecutor::shared());
    SelfUpdateManager(Passkey, Environment environment, std::shared_ptr<MainExecutor> mainExecutor);
    // Stops a download in flight and waits for the workers; their reports are dropped.
    ~SelfUpdateManager();

    // --- Fields ----------------------------------------------------------------
    const State& state() const { return state_; }
    const std::optional<PendingSwap>& pendingSwap() const { return pendingSwap_; }
    // The running bundle's short version text, else "0".
    std::string currentVersion() const;

    // --- Operations ------------------------------------------------------------
    // Asks the feed whether a newer release exists. `done` gets the feed's
    // outcome, or nothing when busy, when no feed is configured, or on failure
    // (the reason is then in `state`); at once when nothing was started, else
    // later on the main thread.
    void check(std::function<void(std::optional<UpdateCheck::ReleaseOutcome>)> done = {});
    // Downloads, proves and stages `info`, or opens its page when it carries no
    // archive and digest. What happened is the state it leaves (failed,
    // manualDrag, installing, or unchanged); `done` runs when it has ended.
    void install(const ReleaseInfo& info, std::function<void()> done = {});

    // The quit was cancelled: drops a staged update and offers the release again.
    void cancelPendingSwap();
    // The application is about to end: starts the swap of a staged update.
    void commitPendingSwapOnTerminate();

    // Whether the bundle at `target` must be installed by hand rather than
    // replaced in place.
    static bool mustInstallManually(const URL& target, const PlacementFacts& facts);
    // Runs `tool` with `arguments`, its output to nowhere, and waits. A tool that
    // cannot be started throws its own error; a non-zero exit throws
    // UpdateCheck::Failure with the verification text.
    static int run(const platform::ProcessRunner& runner, const std::string& tool,
                   const std::vector<std::string>& arguments);
    // Starts the swap script in a session of its own and returns its process id
    // without waiting; throws when it cannot be started.
    static int launchSwapAndRelaunch(int pid, const URL& staged, const URL& target, const URL& backup);

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    void setState(State state);
    void setPendingSwap(std::optional<PendingSwap> swap);
    void spawn(std::function<void(std::stop_token)> work);
    void finishInstall(const ReleaseInfo& info, const URL& folder, const SelfUpdateSteps::Proven& proven);

    Environment environment_;
    std::shared_ptr<MainExecutor> main_;
    State state_;
    std::optional<PendingSwap> pendingSwap_;
    std::list<Worker> workers_;
};

} // namespace orvo

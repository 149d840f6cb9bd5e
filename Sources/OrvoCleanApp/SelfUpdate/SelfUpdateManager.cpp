/*
 * Carries out the updater's checks and installs. Each operation first tests that nothing is busy
 * and moves the published state to a busy case on the main thread, then hands the slow work (the
 * feed query, or the download and proving) to a worker thread through spawn(). Workers hold the
 * manager weakly and post their results to the main executor, where the results become the next
 * state. A result that arrives after the manager is gone is dropped, and a proven install's files
 * are then discarded. finishInstall turns a proof into a failure, a manual install from Downloads,
 * or a staged swap followed by a quit request.
 */
#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"

#include "OrvoCleanApp/SelfUpdate/SelfUpdateSteps.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Http.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UUID.hpp"

#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace orvo {

namespace {

// The exception's message becomes the text of a failed state.
std::string describe(const std::exception& error) { return error.what(); }

} // namespace

bool SelfUpdateManager::State::isBusy() const {
    return kind == Kind::downloading || kind == Kind::checking || kind == Kind::verifying || kind == Kind::installing;
}

// Only the payload that a kind uses is compared, so fields left over from other cases never
// matter. Idle, checking, verifying and installing are equal whenever their kinds match, and
// downloading(0.5) reported twice counts as one value.
bool operator==(const SelfUpdateManager::State& a, const SelfUpdateManager::State& b) {
    using Kind = SelfUpdateManager::State::Kind;
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Kind::upToDate:
    case Kind::manualDrag:
    case Kind::failed:
        return a.text == b.text;
    case Kind::available:
        return a.release == b.release;
    case Kind::downloading:
        return a.fraction == b.fraction;
    default:
        return true;
    }
}

// Every function is tested here because the manager later calls them without testing. Construction
// goes through this function, so every manager is owned by a shared_ptr, which weak_from_this in
// check and install depends on.
std::shared_ptr<SelfUpdateManager> SelfUpdateManager::make(Environment environment,
                                                           std::shared_ptr<MainExecutor> mainExecutor) {
    const auto& e = environment;
    const auto& p = e.placement;
    if (!e.feedURL || !e.fetch || !e.bundleVersion || !e.runningBundle || !e.temporaryDirectory ||
        !e.downloadsFolder || !p.isWritable || !p.isOnReadOnlyMount || !p.isInstalledByPackageManager || !e.run.run ||
        !e.openURL || !e.openFile || !e.terminate || !e.launchSwap || !e.processID || !mainExecutor)
        throw std::invalid_argument("The self-updater needs every function of its environment and a main executor.");
    return std::make_shared<SelfUpdateManager>(Passkey{}, std::move(environment), std::move(mainExecutor));
}

SelfUpdateManager::SelfUpdateManager(Passkey, Environment environment, std::shared_ptr<MainExecutor> mainExecutor)
    : environment_(std::move(environment)), main_(std::move(mainExecutor)) {}

SelfUpdateManager::~SelfUpdateManager() {
    // A worker's completion may hold the last reference (a caller's callback
    // that keeps the manager), so the manager can end on that worker's own
    // thread, which cannot wait for itself: it is let go, already at its end.
    for (auto& worker : workers_)
        if (worker.thread.get_id() == std::this_thread::get_id()) worker.thread.detach();
    // Each other jthread asks its worker to stop and waits for it as it goes.
    workers_.clear();
}

// "0" gives the feed comparison a version even when the bundle reports none.
std::string SelfUpdateManager::currentVersion() const { return environment_.bundleVersion().value_or("0"); }

void SelfUpdateManager::setState(State state) { assignIfChanged(state_, std::move(state), Field::state); }

void SelfUpdateManager::setPendingSwap(std::optional<PendingSwap> swap) {
    assignIfChanged(pendingSwap_, std::move(swap), Field::pendingSwap);
}

// Finished workers are pruned before a new one is added. Their flag is set only after the work
// returns, so destroying their jthread waits at most for the thread to end. Each flag is shared
// with its thread so it outlives the list entry.
void SelfUpdateManager::spawn(std::function<void(std::stop_token)> work) {
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({finished, std::jthread([work = std::move(work), finished](std::stop_token stop) {
                            work(stop);
                            finished->store(true);
                        })});
}

// ---- Check ------------------------------------------------------------------

void SelfUpdateManager::check(std::function<void(std::optional<UpdateCheck::ReleaseOutcome>)> done) {
    // `done` is captured by reference and used only on the paths that return before it is moved
    // into the worker.
    auto finish = [&done](std::optional<UpdateCheck::ReleaseOutcome> outcome) {
        if (done) done(std::move(outcome));
    };
    if (state_.isBusy()) return finish(std::nullopt);
    auto feed = environment_.feedURL();
    if (!feed) {
        setState(State::failed(std::string(S::updateNotSetUp)));
        return finish(std::nullopt);
    }
    // The busy test and this change happen without a wait in between, so a
    // second call finds the manager busy.
    setState(State::checking());
    // The worker gets copies of fetch, the feed, the version and `done`, so it touches no manager
    // member off the main thread.
    spawn([weak = weak_from_this(), main = main_, fetch = environment_.fetch, feed = *feed,
           current = currentVersion(), done = std::move(done)](std::stop_token) {
        std::optional<UpdateCheck::ReleaseOutcome> outcome;
        std::string failure;
        try {
            outcome = UpdateCheck::checkRelease(feed, current, fetch);
        } catch (const std::exception& error) {
            failure = describe(error);
        }
        main->post([weak, outcome, failure, done] {
            auto self = weak.lock();
            if (!self) return;
            // An exception leaves the outcome empty and the state failed with its message. An
            // available release becomes available(release), and anything else becomes upToDate
            // with the feed's current version.
            if (!outcome)
                self->setState(State::failed(failure));
            else if (outcome->kind == UpdateCheck::ReleaseOutcome::Case::available)
                self->setState(State::available(outcome->release));
            else
                self->setState(State::upToDate(outcome->current));
            if (done) done(outcome);
        });
    });
}

// ---- Install ----------------------------------------------------------------

void SelfUpdateManager::install(const ReleaseInfo& info, std::function<void()> done) {
    // As in check, `done` is used here only before it is moved away.
    auto finish = [&done] {
        if (done) done();
    };
    if (state_.isBusy()) return finish();
    // A release without an archive and digest leaves the state unchanged and only opens its page.
    if (!info.canAutoInstall()) {
        environment_.openURL(info.page);
        return finish();
    }

    // A random name gives each install its own folder. If the folder cannot be made, the state
    // fails before any worker starts.
    URL folder;
    try {
        folder = environment_.temporaryDirectory() / ("OrvoCleanUpdate-" + UUID::random().uuidString());
        platform::ensurePrivateFolder(folder);
    } catch (const std::exception& error) {
        setState(State::failed(describe(error)));
        return finish();
    }
    // Set before the worker is spawned, so a second install call already finds the manager busy.
    setState(State::downloading(0));

    // The job carries copies of everything the proof needs, so the worker reads no manager state.
    SelfUpdateSteps::Job job;
    job.info = info;
    job.folder = folder;
    job.target = environment_.runningBundle();
    job.trustedKeys = environment_.trustedKeys;
    job.placement = environment_.placement;
    job.run = environment_.run;
    job.downloadsFolder = environment_.downloadsFolder;
    job.certificateAuthorities = environment_.certificateAuthorities;

    spawn([weak = weak_from_this(), main = main_, job = std::move(job), done = std::move(done)](std::stop_token stop) {
        SelfUpdateSteps::Reports reports;
        // Each report is its own small main-thread task, applied only while the
        // manager still exists and is still downloading.
        reports.progress = [weak, main](double fraction) {
            main->post([weak, fraction] {
                auto self = weak.lock();
                // The kind test stops a late progress post from pulling a verifying state back to
                // downloading.
                if (self && self->state_.kind == State::Kind::downloading) self->setState(State::downloading(fraction));
            });
        };
        reports.verifying = [weak, main] {
            main->post([weak] {
                auto self = weak.lock();
                if (self && self->state_.kind == State::Kind::downloading) self->setState(State::verifying());
            });
        };
        SelfUpdateSteps::Proven proven = SelfUpdateSteps::prove(job, reports, stop);
        // A cancelled proof posts nothing, so neither the state nor `done` changes.
        if (proven.kind == SelfUpdateSteps::Proven::Kind::cancelled) return;
        main->post([weak, job, proven = std::move(proven), done] {
            auto self = weak.lock();
            // With no manager left, the proven files and the temporary folder are removed here.
            if (!self) {
                SelfUpdateSteps::discard(proven, job.folder);
                return;
            }
            self->finishInstall(job.info, job.folder, proven);
            if (done) done();
        });
    });
}

void SelfUpdateManager::finishInstall(const ReleaseInfo& info, const URL& folder,
                                      const SelfUpdateSteps::Proven& proven) {
    using Proven = SelfUpdateSteps::Proven;
    // Failed and cancelled both end as failed with the proof's message.
    switch (proven.kind) {
    case Proven::Kind::failed:
    case Proven::Kind::cancelled:
        setState(State::failed(proven.message));
        return;
    case Proven::Kind::manual:
        environment_.openFile(proven.location);
        setState(State::manualDrag(std::string(S::updateReadOnlyLocation)));
        return;
    case Proven::Kind::staged:
        break;
    }
    setState(State::installing());
    const URL target = proven.target;
    // A random, dot-prefixed name beside the installed bundle keeps the backup from colliding with
    // existing entries.
    const URL backup = target.parent_path() / (".OrvoClean-Prev-" + UUID::random().uuidString() + ".app");
    // The swap is recorded before the quit is requested, so the application's ending can find it.
    // If the quit is refused, the swap stays pending.
    setPendingSwap(PendingSwap{proven.location, target, backup, info});
    environment_.terminate();
    // Only the temporary download folder is removed; the staged copy lies beside the target.
    SelfUpdateSteps::removeQuietly(folder);
}

} // namespace orvo

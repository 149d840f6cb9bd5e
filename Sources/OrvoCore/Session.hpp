#pragma once
// Everything one scan tool knows, from the places to scan to the report of its
// last action, and the phase its screens follow. A session lives on the main
// thread and is observed there; its scans run on worker tasks that hand every
// progress report and their outcome back to the main thread as small jobs,
// holding the session only weakly, so a session that is gone simply drops them.

#include "OrvoCore/ActionLog.hpp"
#include "OrvoCore/ActivityGate.hpp"
#include "OrvoCore/ConfirmationPlan.hpp"
#include "OrvoCore/Executor.hpp"
#include "OrvoCore/IgnoreList.hpp"
#include "OrvoCore/ModuleScanner.hpp"
#include "OrvoCore/ReviewModel.hpp"
#include "OrvoCore/ScanEngine.hpp"
#include "OrvoCore/Scope.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/Observable.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/UUID.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo {

// Made only through Session::make, as a shared object: its scans reach it through
// weak references. Every member is used on the main thread.
class Session final : public Observable, public std::enable_shared_from_this<Session> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    enum class Phase { idle, scanning, results, acting, completed };

    struct ActionProgress {
        int64_t done = 0;
        int64_t total = 0;
        friend bool operator==(const ActionProgress&, const ActionProgress&) = default;
    };

    // `mainExecutor` is the main thread the scans report back to (tests pass a
    // manual one). Throws std::invalid_argument when the scanner or the executor
    // is missing.
    static std::shared_ptr<Session> make(std::shared_ptr<const ModuleScanner> scanner, std::shared_ptr<ActionLog> log,
                                         std::shared_ptr<ActivityGate> gate, ExecutorEnvironment environment,
                                         RemovalSettings settings,
                                         std::shared_ptr<MainExecutor> mainExecutor = MainExecutor::shared());
    Session(Passkey, std::shared_ptr<const ModuleScanner> scanner, std::shared_ptr<ActionLog> log,
            std::shared_ptr<ActivityGate> gate, ExecutorEnvironment environment, RemovalSettings settings,
            std::shared_ptr<MainExecutor> mainExecutor);
    // Asks a running scan or action to stop and waits for its worker to finish.
    ~Session();

    // --- Published fields; observers are told the field's name ---------------
    // Assigned from outside: scanner, scope, exclusions, settings, ignoreList,
    // includeNoTrashItems; the review is changed in place through changeReview.
    const std::shared_ptr<const ModuleScanner>& scanner() const { return scanner_; }
    void setScanner(std::shared_ptr<const ModuleScanner> scanner);
    const std::vector<URL>& scope() const { return scope_; }
    void setScope(std::vector<URL> scope);
    const Exclusions& exclusions() const { return exclusions_; }
    void setExclusions(Exclusions exclusions);
    const RemovalSettings& settings() const { return settings_; }
    void setSettings(RemovalSettings settings);
    // Absent when the application could not open the list.
    const std::shared_ptr<IgnoreList>& ignoreList() const { return ignoreList_; }
    void setIgnoreList(std::shared_ptr<IgnoreList> ignoreList);

    Phase phase() const { return phase_; }
    // The last report of the running or the last scan.
    const std::optional<ScanProgress>& progress() const { return progress_; }
    const std::optional<ScanResult>& result() const { return result_; }
    const std::optional<ReviewModel>& review() const { return review_; }
    // Changes the review in place (selection, opt-ins) and tells observers;
    // returns false, telling no one, when there is no review.
    bool changeReview(const std::function<void(ReviewModel&)>& change);
    const std::optional<ConfirmationPlan>& plan() const { return plan_; }
    bool includeNoTrashItems() const { return includeNoTrashItems_; }
    void setIncludeNoTrashItems(bool include);
    ActionProgress actionProgress() const { return actionProgress_; }
    // The report of the last confirmed action, and of the last Put Back.
    const std::optional<ActionReport>& report() const { return report_; }
    const std::optional<ActionReport>& putBackReport() const { return putBackReport_; }
    // The message of the last failed scan, action or Put Back; cleared only when a
    // scan starts.
    const std::optional<std::string>& lastError() const { return lastError_; }
    bool isPuttingBack() const { return isPuttingBack_; }
    // How many scans have ended with a result; read-only.
    int64_t resultsNumber() const { return resultsNumber_; }

    // --- Constants, not observed ---------------------------------------------
    const ScanEngine& engine() const { return engine_; }
    const std::shared_ptr<ActionLog>& log() const { return log_; }
    const std::shared_ptr<ActivityGate>& gate() const { return gate_; }
    const ExecutorEnvironment& environment() const { return environment_; }

    // Its own scan, action or Put Back is running. Other sessions' work shows
    // only through the gate.
    bool isBusy() const;
    // A fresh executor over the shared log, gate and environment and the current
    // settings and exclusions.
    Executor executor() const;

    // --- The scan cycle ------------------------------------------------------
    // Starts a scan of `scope` and returns at once; does nothing while busy or
    // with an empty scope. Its outcome arrives later on the main thread: results
    // (also after stop(), with a partial result) or idle with lastError set.
    void startScan();
    // Asks the scan or action that ran last to stop, cooperatively.
    void stop();
    // Drops the result, its review, the plan and the report and returns to idle;
    // does nothing while busy.
    void reset();

private:
    // What the scan's and action's callbacks hold: the session, weakly, so they
    // neither keep it alive nor reach one that is gone.
    struct WeakSession {
        std::weak_ptr<Session> value;
    };

    // The inputs of the last custom plan, kept to rebuild it.
    struct CustomPlan {
        std::vector<ScanItem> items;
        std::vector<ScanItem> stays;
        std::set<URL> lockedOptIns;
    };

    // What a finished scan task hands back to the main thread.
    struct ScanOutcome {
        std::optional<ScanResult> result;
        std::optional<ReviewModel> review;
        std::string error; // used when there is no result
    };

    void setPhase(Phase phase);
    void finishScan(ScanOutcome outcome);
    // The review of a result; the recommendation score of an item is its "score"
    // tag read as a number, 0 when absent or not a number. Safe on any thread.
    static ReviewModel makeReview(const ScanResult& result, SizeMeasure measure);

    // Published fields, in their order.
    std::shared_ptr<const ModuleScanner> scanner_;
    std::vector<URL> scope_;
    Exclusions exclusions_;
    RemovalSettings settings_;
    std::shared_ptr<IgnoreList> ignoreList_;
    Phase phase_ = Phase::idle;
    std::optional<ScanProgress> progress_;
    std::optional<ScanResult> result_;
    std::optional<ReviewModel> review_;
    std::optional<ConfirmationPlan> plan_;
    bool includeNoTrashItems_ = false;
    std::optional<CustomPlan> customPlan_;
    ActionProgress actionProgress_;
    std::optional<ActionReport> report_;
    std::optional<ActionReport> putBackReport_;
    std::optional<std::string> lastError_;
    const ScanEngine engine_;
    const std::shared_ptr<ActionLog> log_;
    const std::shared_ptr<ActivityGate> gate_;
    const ExecutorEnvironment environment_;
    std::shared_ptr<Task> task_; // the scan or action in flight; replaced, never cleared
    bool isPuttingBack_ = false;
    Destination destinationChosen_ = Destination::trash;
    bool trashOnly_ = false;
    int64_t resultsNumber_ = 0;
    std::set<UUID> undoable_;

    const std::shared_ptr<MainExecutor> main_;
};

} // namespace orvo

#pragma once
// Everything one scan tool knows, from the places to scan to the report of its
// last action, and the phase its screens follow. A session lives on the main
// thread and is observed there; its scans run on worker tasks that hand every
// progress report and their outcome back to the main thread as small jobs,
// holding the session only weakly, so a session that is gone simply drops them.

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Scan/ActivityGate.hpp"
#include "OrvoCore/Removal/ConfirmationPlan.hpp"
#include "OrvoCore/Removal/Executor.hpp"
#include "OrvoCore/Scan/IgnoreEntry.hpp"
#include "OrvoCore/Scan/IgnoreList.hpp"
#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/Observable.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/UUID.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo {

// The fields a session publishes, in the order they are declared (Session::Field).
enum class SessionField {
    scanner, scope, exclusions, settings, ignoreList, phase, progress, result, review, plan, includeNoTrashItems,
    customPlan, actionProgress, report, putBackReport, lastError, task, isPuttingBack, destinationChosen, trashOnly,
    resultsNumber, undoable
};
template <>
struct EnumNames<SessionField> {
    static constexpr std::array<std::string_view, 22> names{"scanner", "scope", "exclusions", "settings",
                                                            "ignoreList", "phase", "progress", "result", "review",
                                                            "plan", "includeNoTrashItems", "customPlan",
                                                            "actionProgress", "report", "putBackReport", "lastError",
                                                            "task", "isPuttingBack", "destinationChosen",
                                                            "trashOnly", "resultsNumber", "undoable"};
};

// Made only through Session::make, as a shared object: its scans reach it through
// weak references. Every member is used on the main thread. The action side
// (plans, confirm, quit-and-continue, Put Back, back to results, ignore and its
// undo) is in SessionActions.cpp.
class Session final : public Observable<SessionField>, public std::enable_shared_from_this<Session> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Field = SessionField;

    enum class Phase { idle, scanning, results, acting, completed };

    struct ActionProgress {
        int64_t done = 0;
        int64_t total = 0;
        // How far the item at hand has got inside, while it takes long.
        std::optional<Executor::Inside> inside;
        friend bool operator==(const ActionProgress&, const ActionProgress&) = default;
    };

    // What ignore() took away, so that undoIgnore() can bring it back once.
    struct IgnoreUndo {
        UUID id;
        std::vector<IgnoreEntry> entries; // the rules the ignore list really added
        std::vector<ScanItem> items;      // the items taken out of the review and the result
        int64_t results = 0;              // the session's resultsNumber when the undo was made
        friend bool operator==(const IgnoreUndo&, const IgnoreUndo&) = default;
    };

    // An application that runs and must quit before planned items can go.
    struct RunningApp {
        std::string id; // bundle identifier
        std::string name;
        friend bool operator==(const RunningApp&, const RunningApp&) = default;
    };

    // The last-moment test the executor applies to each item: a text is the
    // reason the item is skipped as changed since the scan. Safe on any thread.
    using Recheck = std::function<std::optional<std::string>(const ScanItem&)>;
    // Called on the main thread when an asynchronous operation has ended.
    using Done = std::function<void()>;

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

    // --- Published fields; observers are told the Field assigned ------------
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
    // Every assignment, also of the value it holds, rebuilds the plan (with a new id).
    void setIncludeNoTrashItems(bool include);
    ActionProgress actionProgress() const { return actionProgress_; }
    // The report of the last confirmed action, and of the last Put Back.
    const std::optional<ActionReport>& report() const { return report_; }
    const std::optional<ActionReport>& putBackReport() const { return putBackReport_; }
    // The message of the last failed scan, action or Put Back; cleared only when a
    // scan starts.
    const std::optional<std::string>& lastError() const { return lastError_; }
    bool isPuttingBack() const { return isPuttingBack_; }
    // The items an action since the last scan took out of the result and a Put
    // Back brought back: on the disk again, but in the result only after a new
    // scan. Changes only together with the result, whose observers see it.
    const std::vector<ScanItem>& putBackSinceScan() const { return putBackSinceScan_; }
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
    // Seconds between two reports of the work inside one long item (Executor::insideInterval).
    void setInsideInterval(double seconds) { insideInterval_ = seconds; }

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

    // --- Actions (SessionActions.cpp) -----------------------------------------
    // An ordinary plan over the review's selection; does nothing without a review.
    void preparePlan(Destination destination);
    // A custom plan over `items`, to the Trash unless the rules delete at once;
    // with `trashOnly` no regenerable cache is deleted at once. `stays` is shown
    // in the plan as what remains. Needs no review.
    void preparePlan(std::vector<ScanItem> items, std::vector<ScanItem> stays, std::set<URL> lockedOptIns,
                     bool trashOnly);
    void cancelPlan();
    // Starts the planned action on a worker and returns at once; does nothing
    // without a plan, with an empty one or while busy. It ends on the main thread
    // in completed (with the report) or in results (with lastError).
    void confirm();
    // The running applications that the planned items belong to, each once.
    std::vector<RunningApp> runningAppsInPlan() const;
    // Asks those applications to quit, looks every 0.2 s (on the main executor's
    // clock) until none runs or `timeoutSeconds` have passed, then confirms the
    // plan, unless it was cancelled or replaced meanwhile or deletes items at once
    // (the user confirms that on the sheet). `done` runs when it has ended.
    void quitAndContinue(double timeoutSeconds, Done done = {});
    // Puts back what the last action moved, on a worker; `done` runs on the main
    // thread when it has ended (at once when refused: no report, or busy).
    void putBackAll(Done done = {});
    // Leaves the completion screen: scans again after toggles or for a scanner
    // that rescans after actions, otherwise drops the removed items from the
    // result and reviews it afresh.
    void backToResults();
    // Hides the items at `urls` through the ignore list and takes them (and the
    // items that belong to them) out of the review and the result. Absent when
    // there is no ignore list or the session is busy. Throws the list's errors.
    std::optional<IgnoreUndo> ignore(const std::vector<URL>& urls, IgnoreEntry::Kind kind, bool allModules);
    // Removes the undo's rules, and while no scan has ended since, brings its items
    // back. Each undo works once. Throws the list's errors.
    void undoIgnore(const IgnoreUndo& undo);

    // The executor's test for one action: the scanner's own recheck first, then,
    // for a copy, that a copy of its group stays (one that is kept and still
    // there, the very object the scan saw and unchanged (AsScanned), with the
    // content the scanner's recheck of it finds, and is another file than the
    // one about to go, or the user allowed every copy to go). The kept copies are looked at on disk
    // before each removal; `files` answers for them, and must outlive the test.
    static Recheck recheck(std::shared_ptr<const ModuleScanner> scanner, const std::vector<ScanItem>& kept,
                           std::set<std::string> allCopiesAllowed,
                           const platform::FileFacts& files = platform::FileFacts::live());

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

    // What the scanner said of each kept copy (by path), with the facts the copy
    // had then: a copy whose facts are the same is not read through again, so a
    // group's copies are compared with their scan once however many copies go,
    // while whether they still stand is looked at before every removal. Shared
    // by the executor's threads.
    struct Memo {
        struct Look {
            platform::ResourceValues facts;
            bool unchanged = false;
        };
        std::mutex lock;
        std::map<std::string, Look> values;
    };

    // What a finished action or Put Back hands back to the main thread.
    struct ActionOutcome {
        std::optional<ActionReport> report;
        std::string error; // used when there is no report
    };

    // One wait of quitAndContinue.
    struct QuitWait {
        std::vector<std::string> ids;
        std::optional<UUID> planID;
        double deadline = 0;
        Done done;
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
    // The text lastError takes for a failure caught as `failure`.
    static std::string failureText(const std::exception_ptr& failure);

    std::pair<std::vector<ScanItem>, std::set<URL>> actionItems(const ReviewModel& review) const;
    void buildCustomPlan(std::vector<ScanItem> items, std::vector<ScanItem> stays, std::set<URL> lockedOptIns);
    void rebuildPlan();
    void updateResult(int64_t adding, const std::function<void(std::vector<ScanItem>&)>& change);
    void finishAction(ActionOutcome outcome);
    void finishPutBack(ActionOutcome outcome, const Done& done);
    void waitForQuit(const std::shared_ptr<QuitWait>& wait);
    void setUndoable(std::set<UUID> undoable);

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
    double insideInterval_ = Executor::defaultInsideInterval;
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
    std::vector<ScanItem> putBackSinceScan_;

    const std::shared_ptr<MainExecutor> main_;
    std::shared_ptr<Task> putBackTask_; // owns the Put Back worker; not published
};

} // namespace orvo

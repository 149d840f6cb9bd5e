#pragma once
// What the administrator helper does for the user, owned for as long as the
// application runs: moves of system junk into the holding area and their put
// back, emptying and measuring the holding area, snapshot deletions and
// maintenance runs (with the rebuilds the application runs itself, as the
// user, beside the helper's tasks). Screens start them and draw what this
// object holds; the answer lands here and every record goes to the action log
// whatever screen is shown by then, also none.
//
// Every action root may take goes through one record rule (HelperRecords):
// written to the log as "asked" before it is asked for (AskedActions.hpp), and
// settled by its answer. One that got no answer stays open ("not confirmed"):
// moves and put backs are the system junk page's owner's to list with Put Back
// by their id and to settle with what the helper says it holds of them
// (SystemJunkActions); this object reads the log's open actions at start-up
// and hands them over, with the moves whose items a Put Back the user asked
// for didn't bring back.
//
// It also asks the helper, once the client first reads it as on, to remove the
// user's held actions past their seven days: start-up makes it with the client.
//
// Lives on the main thread and is observed there, a field per screen; each
// change tells. No Qt: the application state holds it.

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/Helper/HelperRecords.hpp"
#include "OrvoCleanApp/Helper/SystemJunkActions.hpp"
#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Removal/AskedActions.hpp"
#include "OrvoCore/Scan/MaintenanceTask.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/Observable.hpp"
#include "Platform/UUID.hpp"

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvo {

enum class HelperActionsField { systemJunk, snapshots, maintenance };
template <>
struct EnumNames<HelperActionsField> {
    static constexpr std::array<std::string_view, 3> names{"systemJunk", "snapshots", "maintenance"};
};

class HelperActions final : public Observable<HelperActionsField>, public std::enable_shared_from_this<HelperActions> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Field = HelperActionsField;
    template <class T>
    using Completion = HelperClient::Completion<T>;

    using Unconfirmed = SystemJunkActions::Unconfirmed;
    using SystemJunk = SystemJunkActions::State;
    // The local snapshots screen's deletions.
    struct Snapshots {
        int deleting = 0;                      // deletions on their way
        std::vector<std::string> deletingNames; // the snapshots they delete, as listed
        std::optional<std::string> lastResult; // the last one's result, or why it got none
    };
    // The maintenance screen's runs, each under its row's key.
    struct Maintenance {
        std::optional<std::string> running; // the row whose run is on its way
        std::map<std::string, std::vector<CommandResult>> results; // each row's last results
        std::optional<std::string> error; // why the last run got no answer; cleared by the next
    };

    // Throws std::invalid_argument when the client, the log or the executor is missing.
    static std::shared_ptr<HelperActions> make(std::shared_ptr<HelperClient> helper, std::shared_ptr<ActionLog> log,
                                               std::shared_ptr<MainExecutor> main);
    HelperActions(Passkey, std::shared_ptr<HelperClient> helper, std::shared_ptr<ActionLog> log,
                  std::shared_ptr<MainExecutor> main);
    // Stops the rebuilds run as the user (their process groups are killed),
    // waits for them at most `userRunStopWait` and logs what they were cut
    // short in; then waits for the log writes under way, each bounded by the
    // log's own lock wait.
    ~HelperActions();
    static constexpr std::chrono::milliseconds userRunStopWait{2000};

    const std::shared_ptr<HelperClient>& helper() const { return helper_; }
    const std::shared_ptr<ActionLog>& log() const { return log_; }
    const SystemJunk& systemJunk() const { return systemJunk_->state(); }
    // The system junk page's owner; the calls below are its.
    SystemJunkActions& systemJunkActions() const { return *systemJunk_; }
    const Snapshots& snapshots() const { return snapshots_; }
    const Maintenance& maintenance() const { return maintenance_; }

    // Actions asked of the helper whose answer has not come. A rebuild run as
    // the user is none of them: the quit stops it.
    int inFlight() const { return inFlight_ + systemJunk_->inFlight(); }
    // What a quit waits for, and asks about first: those, and the put backs
    // waiting for the helper to confirm their move.
    int unfinished() const { return inFlight() + systemJunk_->putBacksWaiting(); }
    // Of those, the moves into the holding area (no put back among them);
    // and the put backs, out or waiting for their move. The asked lines of
    // both are settled the next time the helper answers, after a restart too.
    // The others (snapshot deletions, maintenance tasks) stay not confirmed.
    int movesInFlight() const { return systemJunk_->inFlight() - systemJunk_->putBacksInFlight(); }
    int putBacksUnfinished() const { return systemJunk_->putBacksInFlight() + systemJunk_->putBacksWaiting(); }
    // Those, the rebuilds run as the user, the action-log writes not yet ended
    // and the questions about what is held (the start-up reading of the log among them).
    int pending() const { return inFlight() + userRunning_ + records_->writing() + asking_ + systemJunk_->asking(); }

    // --- System junk: its owner's (SystemJunkActions) -------------------------
    void hold(std::vector<SystemJunkItem> items, Completion<std::vector<HoldOutcome>> done = {}) {
        systemJunk_->hold(std::move(items), std::move(done));
    }
    void putBack(Completion<std::vector<HoldOutcome>> done = {}) { systemJunk_->putBack(std::move(done)); }
    void putBackUnconfirmed(const UUID& id, Completion<std::vector<HoldOutcome>> done = {}) {
        systemJunk_->putBackUnconfirmed(id, std::move(done));
    }
    void dismissOutcome() { systemJunk_->dismissOutcome(); }
    void measureHeld() { systemJunk_->measureHeld(); }
    void expire() { systemJunk_->expire(); }
    void emptyHolding(Completion<int64_t> done = {}) { systemJunk_->emptyHolding(std::move(done)); }

    // --- Local snapshots -----------------------------------------------------
    // Deletes the snapshot `request` names on `volume`; the answer is logged
    // under `recordName`.
    void deleteSnapshot(const std::string& volume, const std::string& request, const std::string& recordName,
                        Completion<CommandResult> done = {});

    // --- Maintenance ---------------------------------------------------------
    // Runs one of the helper's tasks as the row `key`, one run at a time;
    // each command's result is logged.
    void runTask(const std::string& key, MaintenanceTask task);
    // Runs `work` (command lines the application runs itself) on a worker
    // as the row `key`; the results are logged as the helper's are. The
    // worker's stop token is current while `work` runs (currentStopToken()):
    // the owner's end asks it to stop, and commands run through runCommand
    // with a time limit are then killed with their process group.
    void runAsUser(const std::string& key, std::function<std::vector<CommandResult>()> work);

private:
    struct UserRun;
    // Appends `entries` after those queued before; `then` (optional) is told
    // on the main thread whether they were written.
    void append(std::vector<LogEntry> entries, std::function<void(bool written)> then = {}) {
        records_->append(std::move(entries), std::move(then));
    }
    // The start-up reading of the action log's open asked actions and Put
    // Backs that didn't bring their items back.
    void loaded(AskedActions::Reading reading);
    void finishRun(const std::string& key, std::vector<CommandResult> results, const UUID& id);
    // Settles a snapshot deletion with the helper's answer: its result, its
    // log line and the one who asked. `alreadyGone`: the helper found nothing
    // to delete and a listing since shows the snapshot gone.
    void snapshotAnswered(const UUID& id, const std::string& volume, const std::string& recordName,
                          const HelperClient::Answer<CommandResult>& answer, bool alreadyGone,
                          const Completion<CommandResult>& done);
    // The start-up expiry, once the client first reads the helper as on.
    void expireOnceOn();

    std::shared_ptr<HelperClient> helper_;
    std::shared_ptr<ActionLog> log_;
    std::shared_ptr<MainExecutor> main_;
    uint64_t helperToken_ = 0;
    bool expiryAsked_ = false;
    std::shared_ptr<HelperRecords> records_;
    std::shared_ptr<SystemJunkActions> systemJunk_;
    Snapshots snapshots_;
    Maintenance maintenance_;
    int inFlight_ = 0;
    int userRunning_ = 0; // rebuilds run as the user whose results the main thread has not taken
    int asking_ = 0; // the start-up reading
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::list<Worker> workers_;
    std::list<std::pair<std::shared_ptr<UserRun>, std::jthread>> userRuns_;
};

} // namespace orvo

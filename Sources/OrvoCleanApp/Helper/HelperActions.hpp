#pragma once
// What the administrator helper does for the user, owned for as long as the
// application runs: moves of system junk into the holding area and their put
// back, snapshot deletions and maintenance runs (with the rebuilds the
// application runs itself, as the user, beside the helper's tasks). Screens
// start them and draw what this object holds; the answer lands here and every
// record goes to the action log whatever screen is shown by then, also none.
//
// It also asks the helper, once the client first reads it as on, to remove the
// user's held actions past their seven days: start-up makes it with the client.
//
// Lives on the main thread and is observed there, a field per screen; each
// change tells. No Qt: the application state holds it.

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Scan/MaintenanceTask.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/Observable.hpp"
#include "Platform/UUID.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

    // The system junk screen's moves.
    struct SystemJunk {
        bool acting = false;      // a move is on its way
        bool puttingBack = false; // a put back is on its way
        // The last move the helper answered; what Put Back All puts back.
        std::optional<UUID> lastAction;
        // Its outcomes, shown until the screen is done with them.
        std::optional<std::vector<HoldOutcome>> outcome;
        // The items it asked for, as they were listed.
        std::vector<SystemJunkItem> asked;
        // The outcomes of putting it back.
        std::optional<std::vector<HoldOutcome>> putBackDone;
    };
    // The local snapshots screen's deletions.
    struct Snapshots {
        int deleting = 0;                      // deletions on their way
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
    // Waits for the log writes under way.
    ~HelperActions();

    const std::shared_ptr<HelperClient>& helper() const { return helper_; }
    const std::shared_ptr<ActionLog>& log() const { return log_; }
    const SystemJunk& systemJunk() const { return systemJunk_; }
    const Snapshots& snapshots() const { return snapshots_; }
    const Maintenance& maintenance() const { return maintenance_; }

    // Actions asked for whose answer has not come: what quitting now would
    // leave unrecorded.
    int inFlight() const { return inFlight_; }
    // Those, and the action-log writes not yet ended.
    int pending() const { return inFlight_ + writing_->load(); }

    // The bytes a move's outcome stands for: what the helper measured, or,
    // from a helper that doesn't say, the size the item was listed with.
    static int64_t sizeOf(const HoldOutcome& outcome, const std::vector<SystemJunkItem>& asked);

    // --- System junk ---------------------------------------------------------
    // Moves `items` into the holding area as one new action; each outcome is
    // logged. `done` (optional) is told the answer after that.
    void hold(std::vector<SystemJunkItem> items, Completion<std::vector<HoldOutcome>> done = {});
    // Puts the last move back, once; each outcome is logged.
    void putBack(Completion<std::vector<HoldOutcome>> done = {});
    // The screen is done with the last move's outcome; it can no longer be
    // put back from there, though lastAction stays.
    void dismissOutcome();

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
    // as the row `key`; the results are logged as the helper's are.
    void runAsUser(const std::string& key, std::function<std::vector<CommandResult>()> work);

private:
    void append(std::vector<LogEntry> entries);
    void finishRun(const std::string& key, std::vector<CommandResult> results);
    // The start-up expiry, once the client first reads the helper as on.
    void expireOnceOn();

    std::shared_ptr<HelperClient> helper_;
    std::shared_ptr<ActionLog> log_;
    std::shared_ptr<MainExecutor> main_;
    uint64_t helperToken_ = 0;
    bool expiryAsked_ = false;
    SystemJunk systemJunk_;
    Snapshots snapshots_;
    Maintenance maintenance_;
    int inFlight_ = 0;
    std::shared_ptr<std::atomic<int>> writing_ = std::make_shared<std::atomic<int>>(0);
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::list<Worker> workers_;
};

} // namespace orvo

#pragma once
// What the administrator helper does for the user, owned for as long as the
// application runs: moves of system junk into the holding area and their put
// back, emptying and measuring the holding area, snapshot deletions and
// maintenance runs (with the rebuilds the application runs itself, as the
// user, beside the helper's tasks). Screens start them and draw what this
// object holds; the answer lands here and every record goes to the action log
// whatever screen is shown by then, also none.
//
// Each action root may take is written to the log as "asked" before it is
// asked for (AskedActions.hpp), and its answer settles that record. One that
// got no answer stays open ("not confirmed"): moves and put backs are listed
// for the system junk page with Put Back by their id, and settled with what the
// helper says it holds of them the next time it answers, start-up included.
//
// It also asks the helper, once the client first reads it as on, to remove the
// user's held actions past their seven days: start-up makes it with the client.
//
// Lives on the main thread and is observed there, a field per screen; each
// change tells. No Qt: the application state holds it.

#include "OrvoCleanApp/Helper/HelperClient.hpp"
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

    // A move or put back of the system junk page whose answer never came: its
    // asked lines are open in the action log. Put Back asks the helper for
    // whatever it holds of the action by its id.
    struct Unconfirmed {
        UUID id;
        std::vector<LogEntry> asked; // its asked lines, in order
        // What the helper said it holds of it, once it answered that; absent
        // while nobody knows.
        std::optional<std::vector<HoldOutcome>> held;
        bool settling = false;    // the helper is being asked what it holds of it
        bool puttingBack = false; // its put back is on its way
        // Put backs asked of it so far: the answer to a question about what is
        // held, asked before the last of them, is out of date.
        int putBacksAsked = 0;
        // The items, once each, at the size they were listed with.
        int64_t count() const;
        int64_t size() const;
        friend bool operator==(const Unconfirmed&, const Unconfirmed&) = default;
    };
    // The system junk screen's moves.
    struct SystemJunk {
        bool acting = false;      // a move is on its way
        bool puttingBack = false; // a put back is on its way
        // The items of the move on its way, as they were listed.
        std::vector<SystemJunkItem> moving;
        // The last move the helper answered; what Put Back All puts back.
        std::optional<UUID> lastAction;
        // Its outcomes, shown until the screen is done with them.
        std::optional<std::vector<HoldOutcome>> outcome;
        // The items it asked for, as they were listed.
        std::vector<SystemJunkItem> asked;
        // The outcomes of putting it back.
        std::optional<std::vector<HoldOutcome>> putBackDone;
        // Why the last move or put back got no answer, or wasn't asked; kept
        // for the page until the screen is done with it, whether or not a page
        // was open when it came.
        std::optional<std::string> error;
        // The moves and put backs nobody knows the end of, this run's and those
        // the action log held open at start-up, oldest first.
        std::vector<Unconfirmed> unconfirmed;
        // The holding area's size as last measured after an answer; absent
        // while the helper, which alone can measure it, didn't answer.
        std::optional<int64_t> held = 0;
        // How many measures the helper answered: each says it answers again.
        uint64_t heldAnswers = 0;
    };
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
    const SystemJunk& systemJunk() const { return systemJunk_; }
    const Snapshots& snapshots() const { return snapshots_; }
    const Maintenance& maintenance() const { return maintenance_; }

    // Actions asked of the helper whose answer has not come: what a quit waits
    // for, and asks about first. A rebuild run as the user is none of them:
    // the quit stops it.
    int inFlight() const { return inFlight_; }
    // Of those, the moves into the holding area and back: their asked lines
    // are settled the next time the helper answers, after a restart too. The
    // others (snapshot deletions, maintenance tasks) stay not confirmed.
    int movesInFlight() const { return movesInFlight_; }
    // Those, the rebuilds run as the user, the action-log writes not yet ended
    // and the questions about what is held (the start-up reading of the log among them).
    int pending() const { return inFlight_ + userRunning_ + writing_->load() + asking_; }

    // The bytes a move's outcome stands for: what the helper measured, or,
    // from a helper that doesn't say, the size the item was listed with.
    static int64_t sizeOf(const HoldOutcome& outcome, const std::vector<SystemJunkItem>& asked);

    // --- System junk ---------------------------------------------------------
    // Moves `items` into the holding area as one new action; each outcome is
    // logged. `done` (optional) is told the answer after that.
    void hold(std::vector<SystemJunkItem> items, Completion<std::vector<HoldOutcome>> done = {});
    // Puts the last move back, once; each outcome is logged.
    void putBack(Completion<std::vector<HoldOutcome>> done = {});
    // Puts back whatever the helper holds of the unconfirmed action `id`; each
    // outcome is logged, and settles the action.
    void putBackUnconfirmed(const UUID& id);
    // The screen is done with the last move's outcome and error; it can no
    // longer be put back from there, though lastAction stays.
    void dismissOutcome();
    // Measures the holding area (the helper's answer, or a test root's own
    // measure); the answers of moves, put backs and emptying ask it themselves.
    void measureHeld();
    // Asks the helper to remove the held actions past their days, then measures.
    void expire();
    // Empties the holding area for good; `done` is told the answer.
    void emptyHolding(Completion<int64_t> done = {});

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
    struct Writer;
    struct UserRun;
    // Appends `entries` after those queued before, on the writer thread; `then`
    // (optional) is told on the main thread whether they were written.
    void append(std::vector<LogEntry> entries, std::function<void(bool written)> then = {});
    void holdAnswered(const UUID& id, const std::vector<SystemJunkItem>& items,
                      const HelperClient::Answer<std::vector<HoldOutcome>>& answer);
    void putBackAnswered(const UUID& id, const std::vector<LogEntry>& asked,
                         const HelperClient::Answer<std::vector<HoldOutcome>>& answer);
    // Asks the helper what it holds of each unconfirmed action not yet asked;
    // after any answer of the helper and when it comes on.
    void settle();
    void settled(const UUID& id, int putBacksAsked, const HelperClient::Answer<std::vector<HoldOutcome>>& answer);
    Unconfirmed* unconfirmed(const UUID& id);
    // The start-up reading of the action log's open asked actions.
    void loaded(std::vector<AskedAction> open);
    void finishRun(const std::string& key, std::vector<CommandResult> results, const UUID& id);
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
    int movesInFlight_ = 0;
    int userRunning_ = 0; // rebuilds run as the user whose results the main thread has not taken
    int asking_ = 0; // questions about what is held, and the start-up reading
    uint64_t heldAsked_ = 0; // the latest question of the held size
    std::set<UUID> askedHere_; // actions this run asked for: the start-up reading passes them by
    std::shared_ptr<std::atomic<int>> writing_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Writer> writer_;
    std::jthread writerThread_;
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::list<Worker> workers_;
    std::list<std::pair<std::shared_ptr<UserRun>, std::jthread>> userRuns_;
};

} // namespace orvo

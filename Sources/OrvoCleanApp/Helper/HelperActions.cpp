#include "OrvoCleanApp/Helper/HelperActions.hpp"

#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Tasks.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace orvo {

namespace {

// A task that found nothing to act on answers so with status 0; it is no failure.
bool nothingToDo(const CommandResult& result) {
    return result.status == 0 && result.output == MaintenanceTasks::nothingToFlush;
}

// The log's lines for a maintenance run's results, under its one action id.
// A run that ran nothing says so, or its asked line would stay open; one that
// quitting cut short says so on each failure and once for the task.
std::vector<LogEntry> runLines(const std::string& key, const std::vector<CommandResult>& results, const UUID& id,
                               bool cutShort) {
    auto line = [&](const std::string& command, Outcome outcome, std::optional<std::string> reason) {
        return LogEntry(id, Date::now(), std::string(S::maintenanceTool), Destination::reset, command, 0, std::nullopt,
                        outcome, std::move(reason), std::nullopt);
    };
    std::vector<LogEntry> records;
    for (const auto& result : results) {
        std::optional<std::string> reason;
        if (result.status != 0 && cutShort)
            reason = std::string(S::cutShortByQuit) + (result.output.empty() ? "" : " ") + result.output;
        else if (result.status != 0 || nothingToDo(result))
            reason = result.output;
        records.push_back(line(result.command, result.status == 0 ? Outcome::ran : Outcome::failed, std::move(reason)));
    }
    if (cutShort)
        records.push_back(line(key, Outcome::failed, std::string(S::cutShortByQuit)));
    else if (results.empty())
        records.push_back(line(key, Outcome::failed, std::string(S::ranNothing)));
    return records;
}

} // namespace

// A rebuild run as the user: what its worker got, and whether the main thread
// took it (only the main thread sets or reads `taken`).
struct HelperActions::UserRun {
    std::string key;
    UUID id = UUID::random(); // its lines' action
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool cutShort = false; // it was still running when the owner went
    std::vector<CommandResult> results;
    bool taken = false;
};

std::shared_ptr<HelperActions> HelperActions::make(std::shared_ptr<HelperClient> helper, std::shared_ptr<ActionLog> log,
                                                   std::shared_ptr<MainExecutor> main) {
    if (!helper || !log || !main) throw std::invalid_argument("HelperActions: a client, a log and an executor are needed");
    auto made = std::make_shared<HelperActions>(Passkey(), std::move(helper), std::move(log), std::move(main));
    std::weak_ptr<HelperActions> weak = made;
    made->systemJunk_ = SystemJunkActions::make(made->helper_, made->records_, made->main_, [weak] {
        if (auto self = weak.lock()) self->notify(Field::systemJunk);
    });
    made->helperToken_ = made->helper_->observe([weak](HelperClient::Field field) {
        auto self = weak.lock();
        if (self && field == HelperClient::Field::state) self->expireOnceOn();
    });
    made->expireOnceOn();
    // What earlier runs asked for and never heard the end of, and the Put
    // Backs they asked for that didn't bring their items back, read off the
    // main thread.
    ++made->asking_;
    made->workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    made->workers_.push_back({finished, std::jthread([weak, log = made->log_, main = made->main_,
                                                      finished](std::stop_token stop) {
                                  auto reading = AskedActions::read(*log, stop);
                                  main->post([weak, reading = std::move(reading)]() mutable {
                                      if (auto self = weak.lock()) self->loaded(std::move(reading));
                                  });
                                  finished->store(true);
                              })});
    return made;
}

HelperActions::HelperActions(Passkey, std::shared_ptr<HelperClient> helper, std::shared_ptr<ActionLog> log,
                             std::shared_ptr<MainExecutor> main)
    : helper_(std::move(helper)), log_(std::move(log)), main_(std::move(main)),
      records_(std::make_shared<HelperRecords>(log_, main_)) {}

HelperActions::~HelperActions() {
    helper_->removeObserver(helperToken_);
    // A reading of the log still under way ends before its next block of the
    // file, leaves the log's expiry rewrite for a later run, and lets the writer
    // have the log.
    for (auto& worker : workers_) worker.thread.request_stop();
    // The rebuilds run as the user: their commands are killed, and what they
    // were cut short in is logged here, as the event loop that would have
    // taken their results has ended.
    for (auto& entry : userRuns_) {
        {
            std::lock_guard lock(entry.first->lock);
            entry.first->cutShort = !entry.first->done;
        }
        entry.second.request_stop();
    }
    const auto until = std::chrono::steady_clock::now() + userRunStopWait;
    for (auto& entry : userRuns_) {
        const std::shared_ptr<UserRun>& run = entry.first;
        bool done = false;
        std::vector<CommandResult> results;
        {
            std::unique_lock lock(run->lock);
            done = run->ended.wait_until(lock, until, [&] { return run->done; });
            results = run->results;
        }
        if (!run->taken) append(runLines(run->key, results, run->id, !done || run->cutShort));
        // One that still doesn't end (a child that left its group holds its
        // output) is left to end on its own: it holds nothing of this object.
        if (!done) entry.second.detach();
    }
    userRuns_.clear();
    systemJunk_.reset();
    records_.reset(); // the records queued are written
    workers_.clear();
}

void HelperActions::expireOnceOn() {
    if (expiryAsked_ || helper_->state().kind != HelperClient::State::Kind::on) return;
    expiryAsked_ = true;
    // Through the system junk actions, so that the held size is measured
    // again once it is done: a screen that measured while this expiry was
    // still removing an action would otherwise keep showing its bytes.
    systemJunk_->expire();
}

// ---- System junk -------------------------------------------------------------

void HelperActions::loaded(AskedActions::Reading reading) {
    --asking_;
    systemJunk_->loaded(std::move(reading));
}

// ---- Local snapshots ---------------------------------------------------------

namespace {

// Whether a fresh listing shows that `name` is no longer on `volume`: the volume
// is listed, the tool whose name form it has listed without failing, and the
// snapshot isn't among those listed there.
bool noLongerListed(const SnapshotListing& listing, const std::string& volume, const std::string& name) {
    std::optional<SnapshotTool> tool;
    for (SnapshotTool each : {SnapshotTool::timeshift, SnapshotTool::snapper})
        if (SnapshotLister::isSnapshotName(each, name)) tool = each;
    if (!tool) return false;
    for (const auto& failure : listing.failures)
        if (failure.tool == *tool) return false;
    const bool listed = std::any_of(listing.volumes.begin(), listing.volumes.end(),
                                    [&](const SnapshotVolume& each) { return each.path == volume; });
    return listed && !SnapshotLister::find(listing, volume, name);
}

} // namespace

void HelperActions::deleteSnapshot(const std::string& volume, const std::string& request, const std::string& recordName,
                                   Completion<CommandResult> done) {
    const UUID id = UUID::random();
    ++snapshots_.deleting;
    snapshots_.deletingNames.push_back(recordName);
    ++inFlight_;
    notify(Field::snapshots);
    std::weak_ptr<HelperActions> weak = weak_from_this();
    auto answered = [weak, id, volume, request, recordName, done](const HelperClient::Answer<CommandResult>& answer) {
        auto self = weak.lock();
        if (!self) return;
        // The helper refuses a snapshot its own fresh listing doesn't hold, and
        // runs nothing. This snapshot was listed when the user chose it: where
        // a listing now still shows its volume but not it, someone else
        // deleted it meanwhile, and the result says so.
        const auto named = SnapshotLister::readRequest(request);
        if (answer.ok() && answer.value().status == -1 && answer.value().output == S::rHelperBadArguments && named) {
            self->helper_->listSnapshots(
                [weak, id, volume, name = named->name, recordName, done, answer](
                    const HelperClient::Answer<SnapshotListing>& listing) {
                    if (auto self = weak.lock())
                        self->snapshotAnswered(id, volume, recordName, answer,
                                               listing.ok() && noLongerListed(listing.value(), volume, name), done);
                });
            return;
        }
        self->snapshotAnswered(id, volume, recordName, answer, false, done);
    };
    records_->call<CommandResult>(
        {AskedAction::line(id, std::string(S::snapshotsTool), Destination::permanentlyDelete, recordName, 0, volume)},
        [weak, volume, request](Completion<CommandResult> answered) {
            if (auto self = weak.lock()) self->helper_->deleteSnapshot(volume, request, std::move(answered));
        },
        answered);
}

void HelperActions::snapshotAnswered(const UUID& id, const std::string& volume, const std::string& recordName,
                                     const HelperClient::Answer<CommandResult>& answer, bool alreadyGone,
                                     const Completion<CommandResult>& done) {
    --inFlight_;
    --snapshots_.deleting;
    auto& names = snapshots_.deletingNames;
    if (auto at = std::find(names.begin(), names.end(), recordName); at != names.end()) names.erase(at);
    auto record = [&](Outcome outcome, std::optional<std::string> reason) {
        append({LogEntry(id, Date::now(), std::string(S::snapshotsTool), Destination::permanentlyDelete, recordName, 0,
                         volume, outcome, std::move(reason), std::nullopt)});
    };
    switch (HelperRecords::endingOf(answer)) {
    case HelperRecords::Ending::answered: {
        const CommandResult& result = answer.value();
        const bool deleted = result.status == 0;
        if (alreadyGone) {
            // Logged as the file tools log an item gone before its removal.
            snapshots_.lastResult = S::snapshotAlreadyGone(recordName);
            record(Outcome::skippedChangedSinceScan, std::string(S::rGone));
            break;
        }
        snapshots_.lastResult =
            deleted ? S::snapshotDeleted(recordName, result.seconds) : S::maintenanceFailed(result.status, result.output);
        record(deleted ? Outcome::permanentlyDeleted : Outcome::failed,
               deleted ? std::nullopt : std::optional<std::string>(result.output));
        break;
    }
    case HelperRecords::Ending::notReached:
        snapshots_.lastResult = answer.errorDescription();
        record(Outcome::failed, answer.errorDescription());
        break;
    case HelperRecords::Ending::refused:
        // The helper said it did nothing of it: no line says it failed.
        snapshots_.lastResult = answer.errorDescription();
        record(Outcome::notProcessed, answer.errorDescription());
        break;
    case HelperRecords::Ending::unanswered:
        // Its asked line stays open in the log: not confirmed.
        snapshots_.lastResult = S::snapshotNotConfirmed(recordName, answer.errorDescription());
        break;
    }
    notify(Field::snapshots);
    if (done) done(answer);
}

// ---- Maintenance -------------------------------------------------------------

void HelperActions::runTask(const std::string& key, MaintenanceTask task) {
    if (maintenance_.running) return;
    const UUID id = UUID::random();
    maintenance_.running = key;
    maintenance_.error.reset();
    ++inFlight_;
    notify(Field::maintenance);
    std::weak_ptr<HelperActions> weak = weak_from_this();
    auto answered = [weak, id, key](const HelperClient::Answer<std::vector<CommandResult>>& answer) {
        auto self = weak.lock();
        if (!self) return;
        --self->inFlight_;
        if (answer.ok()) {
            self->finishRun(key, answer.value(), id);
            return;
        }
        if (!HelperRecords::mayHaveActed(answer.error())) {
            // Refused, the helper ran nothing of it: no line says it failed.
            const Outcome outcome = HelperRecords::refused(answer.error()) ? Outcome::notProcessed : Outcome::failed;
            self->maintenance_.error = answer.errorDescription();
            self->append({LogEntry(id, Date::now(), std::string(S::maintenanceTool), Destination::reset, key, 0,
                                   std::nullopt, outcome, answer.errorDescription(), std::nullopt)});
        } else {
            // Its asked line stays open in the log: not confirmed.
            self->maintenance_.error = S::helperNotConfirmed(answer.errorDescription());
        }
        self->maintenance_.running.reset();
        self->notify(Field::maintenance);
    };
    records_->call<std::vector<CommandResult>>(
        {AskedAction::line(id, std::string(S::maintenanceTool), Destination::reset, key, 0, std::nullopt)},
        [weak, task](Completion<std::vector<CommandResult>> answered) {
            if (auto self = weak.lock()) self->helper_->maintenance(task, std::move(answered));
        },
        answered);
}

void HelperActions::runAsUser(const std::string& key, std::function<std::vector<CommandResult>()> work) {
    if (maintenance_.running) return;
    maintenance_.running = key;
    maintenance_.error.reset();
    ++userRunning_;
    notify(Field::maintenance);
    userRuns_.remove_if([](const auto& entry) {
        std::lock_guard lock(entry.first->lock);
        return entry.first->done && entry.first->taken;
    });
    auto run = std::make_shared<UserRun>();
    run->key = key;
    // Run to its end, or until the owner goes: the stop kills the command under way.
    std::jthread thread([weak = weak_from_this(), main = main_, run, work = std::move(work)](std::stop_token stop) {
        CancellationScope scope(stop);
        std::vector<CommandResult> results;
        try {
            results = work();
        } catch (const std::exception& error) {
            results = {{run->key, -1, 0, error.what()}};
        }
        {
            std::lock_guard lock(run->lock);
            run->results = results;
            run->done = true;
        }
        run->ended.notify_all();
        main->post([weak, run, results = std::move(results)]() mutable {
            if (auto self = weak.lock()) {
                run->taken = true;
                --self->userRunning_;
                self->finishRun(run->key, std::move(results), run->id);
            }
        });
    });
    userRuns_.emplace_back(std::move(run), std::move(thread));
}

void HelperActions::finishRun(const std::string& key, std::vector<CommandResult> results, const UUID& id) {
    auto records = runLines(key, results, id, false);
    maintenance_.results[key] = std::move(results);
    maintenance_.running.reset();
    append(std::move(records));
    notify(Field::maintenance);
}

} // namespace orvo

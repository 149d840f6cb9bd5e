#include "OrvoCleanApp/Helper/HelperActions.hpp"

#include "OrvoCleanApp/Helper/HoldingExpiry.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"

#include <stdexcept>

namespace orvo {

namespace {

// A task that found nothing to act on answers so with status 0; it is no failure.
bool nothingToDo(const CommandResult& result) {
    return result.status == 0 && result.output == MaintenanceTasks::nothingToFlush;
}

} // namespace

std::shared_ptr<HelperActions> HelperActions::make(std::shared_ptr<HelperClient> helper, std::shared_ptr<ActionLog> log,
                                                   std::shared_ptr<MainExecutor> main) {
    if (!helper || !log || !main) throw std::invalid_argument("HelperActions: a client, a log and an executor are needed");
    auto made = std::make_shared<HelperActions>(Passkey(), std::move(helper), std::move(log), std::move(main));
    std::weak_ptr<HelperActions> weak = made;
    made->helperToken_ = made->helper_->observe([weak](HelperClient::Field field) {
        if (auto self = weak.lock(); self && field == HelperClient::Field::state) self->expireOnceOn();
    });
    made->expireOnceOn();
    return made;
}

HelperActions::HelperActions(Passkey, std::shared_ptr<HelperClient> helper, std::shared_ptr<ActionLog> log,
                             std::shared_ptr<MainExecutor> main)
    : helper_(std::move(helper)), log_(std::move(log)), main_(std::move(main)) {}

HelperActions::~HelperActions() {
    helper_->removeObserver(helperToken_);
    workers_.clear(); // joins each: a record being written is finished
}

void HelperActions::expireOnceOn() {
    if (expiryAsked_ || helper_->state().kind != HelperClient::State::Kind::on) return;
    expiryAsked_ = true;
    expireHolding(*helper_);
}

int64_t HelperActions::sizeOf(const HoldOutcome& outcome, const std::vector<SystemJunkItem>& asked) {
    if (outcome.size) return *outcome.size;
    for (const auto& item : asked)
        if (item.path == outcome.path) return item.size;
    return 0;
}

void HelperActions::append(std::vector<LogEntry> entries) {
    if (entries.empty()) return;
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    ++*writing_;
    workers_.push_back({finished, std::jthread([log = log_, entries = std::move(entries), finished, writing = writing_] {
                            try {
                                log->append(entries);
                            } catch (const std::exception& error) {
                                // Nothing a screen could do about it; the diagnostics keep it.
                                diagnostics::warning("helperActions",
                                                     std::string("the action log couldn't be written: ") + error.what());
                            }
                            --*writing;
                            finished->store(true);
                        })});
}

// ---- System junk -------------------------------------------------------------

void HelperActions::hold(std::vector<SystemJunkItem> items, Completion<std::vector<HoldOutcome>> done) {
    const UUID actionID = UUID::random();
    systemJunk_.acting = true;
    ++inFlight_;
    notify(Field::systemJunk);
    std::weak_ptr<HelperActions> weak = weak_from_this();
    helper_->hold(items, actionID,
                  [weak, items, actionID, done](const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
                      auto self = weak.lock();
                      if (!self) return;
                      --self->inFlight_;
                      self->systemJunk_.acting = false;
                      if (answer.ok()) {
                          const auto& outcomes = answer.value();
                          self->systemJunk_.lastAction = actionID;
                          self->systemJunk_.outcome = outcomes;
                          self->systemJunk_.asked = items;
                          self->systemJunk_.putBackDone.reset();
                          std::vector<LogEntry> records;
                          for (const auto& o : outcomes)
                              records.emplace_back(actionID, Date::now(), std::string(S::systemJunkTool),
                                                   Destination::trash, o.path, sizeOf(o, items), o.heldPath,
                                                   o.ok ? Outcome::held : Outcome::failed, o.reason, std::nullopt);
                          self->append(std::move(records));
                      }
                      self->notify(Field::systemJunk);
                      if (done) done(answer);
                  });
}

void HelperActions::putBack(Completion<std::vector<HoldOutcome>> done) {
    if (!systemJunk_.lastAction || systemJunk_.puttingBack || systemJunk_.putBackDone) return;
    systemJunk_.puttingBack = true;
    ++inFlight_;
    notify(Field::systemJunk);
    std::weak_ptr<HelperActions> weak = weak_from_this();
    const UUID action = *systemJunk_.lastAction;
    helper_->putBack(action, [weak, action, done](const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
        auto self = weak.lock();
        if (!self) return;
        --self->inFlight_;
        self->systemJunk_.puttingBack = false;
        if (answer.ok()) {
            const auto& outcomes = answer.value();
            // A later move meanwhile has outcomes of its own to show; this put back's are still logged.
            if (self->systemJunk_.lastAction == action) self->systemJunk_.putBackDone = outcomes;
            std::vector<LogEntry> records;
            for (const auto& o : outcomes)
                records.emplace_back(UUID::random(), Date::now(), std::string(S::systemJunkTool), Destination::trash,
                                     o.path, 0, o.path, o.ok ? Outcome::putBack : Outcome::putBackFailed, o.reason,
                                     std::nullopt);
            self->append(std::move(records));
        }
        self->notify(Field::systemJunk);
        if (done) done(answer);
    });
}

void HelperActions::dismissOutcome() {
    systemJunk_.outcome.reset();
    systemJunk_.putBackDone.reset();
    notify(Field::systemJunk);
}

// ---- Local snapshots ---------------------------------------------------------

void HelperActions::deleteSnapshot(const std::string& volume, const std::string& request, const std::string& recordName,
                                   Completion<CommandResult> done) {
    ++snapshots_.deleting;
    ++inFlight_;
    notify(Field::snapshots);
    std::weak_ptr<HelperActions> weak = weak_from_this();
    helper_->deleteSnapshot(volume, request, [weak, volume, recordName, done](const HelperClient::Answer<CommandResult>& answer) {
        auto self = weak.lock();
        if (!self) return;
        --self->inFlight_;
        --self->snapshots_.deleting;
        if (answer.ok()) {
            const CommandResult& result = answer.value();
            const bool deleted = result.status == 0;
            self->snapshots_.lastResult =
                deleted ? S::maintenanceOK(result.seconds) : S::maintenanceFailed(result.status, result.output);
            self->append({LogEntry(UUID::random(), Date::now(), std::string(S::snapshotsTool),
                                   Destination::permanentlyDelete, recordName, 0, volume,
                                   deleted ? Outcome::permanentlyDeleted : Outcome::failed,
                                   deleted ? std::nullopt : std::optional<std::string>(result.output), std::nullopt)});
        } else {
            self->snapshots_.lastResult = answer.errorDescription();
        }
        self->notify(Field::snapshots);
        if (done) done(answer);
    });
}

// ---- Maintenance -------------------------------------------------------------

void HelperActions::runTask(const std::string& key, MaintenanceTask task) {
    if (maintenance_.running) return;
    maintenance_.running = key;
    maintenance_.error.reset();
    ++inFlight_;
    notify(Field::maintenance);
    std::weak_ptr<HelperActions> weak = weak_from_this();
    helper_->maintenance(task, [weak, key](const HelperClient::Answer<std::vector<CommandResult>>& answer) {
        auto self = weak.lock();
        if (!self) return;
        --self->inFlight_;
        if (!answer.ok()) {
            self->maintenance_.error = answer.errorDescription();
            self->maintenance_.running.reset();
            self->notify(Field::maintenance);
            return;
        }
        self->finishRun(key, answer.value());
    });
}

void HelperActions::runAsUser(const std::string& key, std::function<std::vector<CommandResult>()> work) {
    if (maintenance_.running) return;
    maintenance_.running = key;
    maintenance_.error.reset();
    ++inFlight_;
    notify(Field::maintenance);
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // A command once started runs to its end, and its results come back here.
    workers_.push_back({finished, std::jthread([weak = weak_from_this(), main = main_, key, work = std::move(work), finished] {
                            std::vector<CommandResult> results;
                            try {
                                results = work();
                            } catch (const std::exception& error) {
                                results = {{key, -1, 0, error.what()}};
                            }
                            main->post([weak, key, results = std::move(results)]() mutable {
                                if (auto self = weak.lock()) {
                                    --self->inFlight_;
                                    self->finishRun(key, std::move(results));
                                }
                            });
                            finished->store(true);
                        })});
}

void HelperActions::finishRun(const std::string& key, std::vector<CommandResult> results) {
    std::vector<LogEntry> records;
    for (const auto& result : results)
        records.emplace_back(UUID::random(), Date::now(), std::string(S::maintenanceTool), Destination::reset,
                             result.command, 0, std::nullopt, result.status == 0 ? Outcome::ran : Outcome::failed,
                             result.status == 0 && !nothingToDo(result) ? std::nullopt
                                                                        : std::optional<std::string>(result.output),
                             std::nullopt);
    maintenance_.results[key] = std::move(results);
    maintenance_.running.reset();
    append(std::move(records));
    notify(Field::maintenance);
}

} // namespace orvo

// The action side of a session: plans, the confirmed action, quitting running
// applications first, Put Back, the way back to the results, and hiding items
// through the ignore list with a one-step undo.

#include "OrvoCore/Session/Session.hpp"
#include "OrvoCore/Scan/AsScanned.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"


#include <algorithm>
#include <unordered_set>

namespace orvo {

namespace {

// How often quitAndContinue looks whether the applications have ended.
constexpr double quitPollInterval = 0.2;

std::optional<std::string> tag(const ScanItem& item, const std::string& name) {
    auto found = item.tags.find(name);
    if (found == item.tags.end()) return std::nullopt;
    return found->second;
}

} // namespace

// MARK: - Plans

std::pair<std::vector<ScanItem>, std::set<URL>> Session::actionItems(const ReviewModel& review) const {
    auto items = scanner_->actionItems(review.selectedItems());
    // An opt-in for a folder covers the items inside it.
    std::vector<std::string> optIns;
    for (const auto& url : review.lockedOptIns()) optIns.push_back(url.native());
    std::set<URL> lockedOptIns;
    for (const auto& item : items) {
        const std::string& path = item.url.native();
        bool covered = std::any_of(optIns.begin(), optIns.end(),
                                   [&](const std::string& optIn) { return isAtOrUnder(path, optIn); });
        if (covered) lockedOptIns.insert(item.url);
    }
    return {std::move(items), std::move(lockedOptIns)};
}

void Session::preparePlan(Destination destination) {
    if (!review_) return;
    assign(plan_, std::nullopt, Field::plan);
    setIncludeNoTrashItems(false); // its rebuild finds no plan
    assign(customPlan_, std::nullopt, Field::customPlan);
    assignIfChanged(destinationChosen_, destination, Field::destinationChosen);
    auto [items, lockedOptIns] = actionItems(*review_);
    assign(plan_, ConfirmationPlan::make(items, lockedOptIns, settings_, false, environment_, destination),
           Field::plan);
}

void Session::preparePlan(std::vector<ScanItem> items, std::vector<ScanItem> stays, std::set<URL> lockedOptIns,
                          bool trashOnly) {
    assign(plan_, std::nullopt, Field::plan);
    setIncludeNoTrashItems(false);
    assignIfChanged(trashOnly_, trashOnly, Field::trashOnly);
    buildCustomPlan(std::move(items), std::move(stays), std::move(lockedOptIns));
}

void Session::buildCustomPlan(std::vector<ScanItem> items, std::vector<ScanItem> stays, std::set<URL> lockedOptIns) {
    RemovalSettings settings = settings_;
    if (trashOnly_) settings.permanentlyDeleteRegenerableCaches = false;
    auto plan = ConfirmationPlan::make(items, lockedOptIns, settings, includeNoTrashItems_, environment_,
                                       Destination::trash);
    plan.stays = stays;
    assign(plan_, std::move(plan), Field::plan);
    assign(customPlan_, CustomPlan{std::move(items), std::move(stays), std::move(lockedOptIns)}, Field::customPlan);
}

void Session::rebuildPlan() {
    if (!plan_) return;
    if (customPlan_) {
        CustomPlan inputs = *customPlan_;
        buildCustomPlan(std::move(inputs.items), std::move(inputs.stays), std::move(inputs.lockedOptIns));
    } else if (review_) {
        auto [items, lockedOptIns] = actionItems(*review_);
        assign(plan_,
               ConfirmationPlan::make(items, lockedOptIns, settings_, includeNoTrashItems_, environment_,
                                      destinationChosen_),
               Field::plan);
    }
}

void Session::cancelPlan() {
    assign(plan_, std::nullopt, Field::plan);
    setIncludeNoTrashItems(false);
    assignIfChanged(trashOnly_, false, Field::trashOnly);
}

// MARK: - The action

void Session::confirm() {
    if (!plan_ || plan_->actions().empty() || isBusy()) return;
    auto actions = plan_->actions();
    setPhase(Phase::acting);
    assign(actionProgress_, ActionProgress{0, static_cast<int64_t>(actions.size())}, Field::actionProgress);

    // Everything the run needs is taken now: later changes of the settings, the
    // scanner or the review do not reach an action that has started.
    std::vector<ScanItem> kept;
    std::set<std::string> allowed;
    if (review_) {
        kept = review_->keptCopies();
        allowed.insert(review_->allCopiesAllowed().begin(), review_->allCopiesAllowed().end());
    }
    const auto scanner = scanner_;
    Executor executor = this->executor();
    Executor::Hooks hooks{
        .recheck = recheck(scanner, kept, std::move(allowed), *executor.files),
        .prepare = [scanner, journal = executor.journal](const ScanItem& item) {
            return scanner->prepareRecordedRemoval(item, *journal);
        },
        .setEnabled = [scanner](const ScanItem& item, bool enable) { return scanner->setEnabled(item, enable); },
        .after = [scanner, journal = executor.journal](const ScanItem& item) {
            return scanner->afterRecordedRemoval(item, *journal);
        },
        .sideFiles = [scanner](const ScanItem& item) { return scanner->sideFiles(item); },
        .companions = [scanner](const ScanItem& item) { return scanner->companions(item); },
        .abandoned = [scanner](const ScanItem& item) { scanner->abandonRemoval(item); },
    };

    assign(plan_, std::nullopt, Field::plan);
    setIncludeNoTrashItems(false);
    assign(putBackReport_, std::nullopt, Field::putBackReport);

    auto weak = std::make_shared<const WeakSession>(WeakSession{weak_from_this()});
    auto body = [weak, main = main_, executor = std::move(executor), actions = std::move(actions),
                 module = scanner->name(), hooks = std::move(hooks)] {
        auto onProgress = [weak, main](int64_t done, int64_t total) {
            main->post([weak, done, total] {
                if (auto session = weak->value.lock())
                    session->assign(session->actionProgress_, ActionProgress{done, total}, Field::actionProgress);
            });
        };
        auto onInside = [weak, main](const Executor::Inside& inside) {
            main->post([weak, inside] {
                if (auto session = weak->value.lock()) {
                    ActionProgress now = session->actionProgress_;
                    now.inside = inside;
                    session->assign(session->actionProgress_, std::move(now), Field::actionProgress);
                }
            });
        };
        auto outcome = std::make_shared<ActionOutcome>();
        try {
            outcome->report = executor.run(actions, module, hooks, onProgress, onInside);
        } catch (...) {
            outcome->error = failureText(std::current_exception());
        }
        main->post([weak, outcome] {
            if (auto session = weak->value.lock()) session->finishAction(std::move(*outcome));
        });
    };
    assignIfChanged(task_, std::make_shared<Task>(std::move(body)), Field::task);
}

void Session::finishAction(ActionOutcome outcome) {
    if (outcome.report) {
        assign(report_, std::move(outcome.report), Field::report);
        setPhase(Phase::completed);
    } else {
        assignIfChanged(lastError_, std::move(outcome.error), Field::lastError);
        setPhase(Phase::results);
    }
}

Session::Recheck Session::recheck(std::shared_ptr<const ModuleScanner> scanner, const std::vector<ScanItem>& kept,
                                  std::set<std::string> allCopiesAllowed, const platform::FileFacts& files) {
    std::map<std::string, std::vector<ScanItem>> keptByGroup;
    for (const auto& item : kept)
        if (item.copyGroup) keptByGroup[*item.copyGroup].push_back(item);
    auto memo = std::make_shared<Memo>();
    return [scanner = std::move(scanner), keptByGroup = std::move(keptByGroup),
            allCopiesAllowed = std::move(allCopiesAllowed), memo,
            files = &files](const ScanItem& item) -> std::optional<std::string> {
        if (auto answer = scanner->recheck(item)) return answer;
        if (!item.copyGroup) return std::nullopt;
        const std::string& group = *item.copyGroup;
        auto copies = keptByGroup.find(group);
        if (copies == keptByGroup.end()) {
            if (allCopiesAllowed.contains(group)) return std::nullopt;
            return std::string(S::rNoCopyStays);
        }
        // Asked now, not at the start of the action: whatever went before this
        // item (or went on beside the action) may have taken the copy away.
        const auto going = FileWalker::values(item.url, *files);
        bool onlyThisFile = false;
        for (const ScanItem& copy : copies->second) {
            const auto facts = FileWalker::values(copy.url, *files);
            // A file or folder stands there; a link does not count as the copy.
            if (!facts || facts->isSymbolicLink || !(facts->isRegularFile || facts->isDirectory)) continue;
            std::optional<bool> unchanged;
            {
                std::lock_guard lock(memo->lock);
                if (auto known = memo->values.find(copy.url.native());
                    known != memo->values.end() && known->second.facts == *facts)
                    unchanged = known->second.unchanged;
            }
            if (!unchanged) {
                // The object the scan saw, whichever tool found it: a file
                // rewritten or renamed over the copy is no copy that stays. Its
                // content is read again where the tool compared contents.
                // Read without the lock: two items of one group at the same time
                // may both look, and both store the same answer.
                unchanged = AsScanned::unchanged(copy, *facts) && !scanner->recheck(copy);
                std::lock_guard lock(memo->lock);
                memo->values[copy.url.native()] = Memo::Look{*facts, *unchanged};
            }
            if (!*unchanged) continue;
            // The same file by another path (a second link, a folder mounted
            // twice) goes with this item: it is no copy that stays.
            if (going && going->volume.device == facts->volume.device && going->inode == facts->inode) {
                onlyThisFile = true;
                continue;
            }
            return std::nullopt;
        }
        return std::string(onlyThisFile ? S::rNoCopyStays : S::rKeptCopyChanged);
    };
}

// MARK: - Running applications

std::vector<Session::RunningApp> Session::runningAppsInPlan() const {
    std::vector<RunningApp> apps;
    if (!plan_) return apps;
    std::set<std::string> listed;
    for (const auto& action : plan_->actions()) {
        const ScanItem& item = action.item;
        std::optional<std::string> id;
        std::string name;
        if (!item.relatedTo && item.url.extension() == ".app") {
            id = item.appBundleID;
            if (id) name = item.title ? *item.title : item.url.filename().string();
        } else {
            id = tag(item, "needsQuit");
            if (id) name = tag(item, "app").value_or(*id);
        }
        if (!id || listed.contains(*id) || !environment_.isRunning(*id)) continue;
        listed.insert(*id);
        apps.push_back({*id, std::move(name)});
    }
    return apps;
}

void Session::quitAndContinue(double timeoutSeconds, Done done) {
    auto wait = std::make_shared<QuitWait>();
    for (auto& app : runningAppsInPlan()) wait->ids.push_back(std::move(app.id));
    if (plan_) wait->planID = plan_->id;
    wait->done = std::move(done);
    for (const auto& id : wait->ids) environment_.quit(id);
    wait->deadline = main_->monotonicNow() + timeoutSeconds;
    waitForQuit(wait);
}

void Session::waitForQuit(const std::shared_ptr<QuitWait>& wait) {
    const bool running = std::any_of(wait->ids.begin(), wait->ids.end(),
                                     [&](const std::string& id) { return environment_.isRunning(id); });
    if (running && main_->monotonicNow() < wait->deadline) {
        // The main thread stays free meanwhile; a session that is gone ends the wait.
        main_->postAfter(quitPollInterval, [weak = weak_from_this(), wait] {
            if (auto session = weak.lock()) session->waitForQuit(wait);
        });
        return;
    }
    // Applications still running now do not hold the action up: the executor
    // skips the items they use. A plan that deletes at once is confirmed by the
    // user on the sheet, and a plan replaced or cancelled meanwhile not at all.
    const bool deletesAtOnce = plan_ && !plan_->permanentlyDelete.empty();
    const std::optional<UUID> planID = plan_ ? std::optional<UUID>(plan_->id) : std::nullopt;
    if (!deletesAtOnce && planID == wait->planID) confirm();
    if (wait->done) wait->done();
}

// MARK: - Put Back

void Session::putBackAll(Done done) {
    if (!report_ || isBusy()) {
        if (done) done();
        return;
    }
    assignIfChanged(isPuttingBack_, true, Field::isPuttingBack);
    auto weak = std::make_shared<const WeakSession>(WeakSession{weak_from_this()});
    auto body = [weak, main = main_, executor = executor(), report = *report_, done = std::move(done)] {
        auto outcome = std::make_shared<ActionOutcome>();
        try {
            outcome->report = executor.putBackAll(report);
        } catch (...) {
            outcome->error = failureText(std::current_exception());
        }
        main->post([weak, outcome, done] {
            if (auto session = weak->value.lock()) session->finishPutBack(std::move(*outcome), done);
        });
    };
    putBackTask_ = std::make_shared<Task>(std::move(body));
}

void Session::finishPutBack(ActionOutcome outcome, const Done& done) {
    if (outcome.report)
        assign(putBackReport_, std::move(outcome.report), Field::putBackReport);
    else
        assignIfChanged(lastError_, std::move(outcome.error), Field::lastError);
    assignIfChanged(isPuttingBack_, false, Field::isPuttingBack);
    if (done) done();
}

// MARK: - Back to the results

void Session::backToResults() {
    // Leaving acting or scanning while the work goes on would let a second scan or
    // action start on this session, so a busy session stays where it is.
    if (isBusy()) return;

    const bool toggled = report_ && std::any_of(report_->entries.begin(), report_->entries.end(), [](const LogEntry& e) {
                             return e.outcome == Outcome::disabled || e.outcome == Outcome::enabled;
                         });
    if (toggled || (report_ && scanner_->rescansAfterAction())) {
        assign(report_, std::nullopt, Field::report);
        assign(putBackReport_, std::nullopt, Field::putBackReport);
        setPhase(Phase::idle);
        startScan();
        return;
    }

    if (report_ && result_) {
        // Items put back since still go: the trimming follows the action's report.
        std::set<std::string> removed;
        // A path whose file went with another path's move comes back with it.
        std::map<std::string, std::vector<std::string>> wentWith; // the move's destination -> those paths
        for (const auto& entry : report_->entries)
            if (entry.outcome == Outcome::movedToTrash || entry.outcome == Outcome::permanentlyDeleted ||
                entry.outcome == Outcome::quarantined || entry.outcome == Outcome::evicted ||
                entry.outcome == Outcome::goneWithAnotherPath) {
                removed.insert(entry.originalPath);
                if (entry.outcome == Outcome::goneWithAnotherPath && entry.destination)
                    wentWith[*entry.destination].push_back(entry.originalPath);
            }
        ScanResult trimmed = *result_;
        std::erase_if(trimmed.items, [&](const ScanItem& item) { return removed.contains(item.url.native()); });
        // A payload describes the disk itself (a storage map's tree of sizes):
        // what came back to its place is in it again, so only what stays away leaves it.
        std::set<std::string> away = removed;
        if (putBackReport_) {
            std::map<std::string, std::string> movedTo; // of the moves others went with
            if (!wentWith.empty())
                for (const auto& entry : report_->entries)
                    if (entry.destination && entry.outcome != Outcome::goneWithAnotherPath &&
                        wentWith.contains(*entry.destination))
                        movedTo[entry.originalPath] = *entry.destination;
            for (const auto& entry : putBackReport_->entries) {
                if (entry.outcome != Outcome::putBack) continue;
                away.erase(entry.originalPath);
                if (auto moved = movedTo.find(entry.originalPath); moved != movedTo.end())
                    for (const auto& path : wentWith[moved->second]) away.erase(path);
            }
        }
        for (const auto& item : result_->items)
            if (removed.contains(item.url.native()) && !away.contains(item.url.native()))
                putBackSinceScan_.push_back(item);
        if (trimmed.payload) trimmed.payload->itemsRemoved(away);
        auto review = makeReview(trimmed, scanner_->sizeMeasure());
        // The results keep leaving out what came back, this time or after an
        // earlier action, so they no longer match the disk.
        if (!putBackSinceScan_.empty()) review.markOutOfDate();
        assign(result_, std::move(trimmed), Field::result);
        assign(review_, std::move(review), Field::review);
    }
    assign(report_, std::nullopt, Field::report);
    assign(putBackReport_, std::nullopt, Field::putBackReport);
    setPhase(result_ ? Phase::results : Phase::idle);
}

// MARK: - Ignoring

void Session::updateResult(int64_t adding, const std::function<void(std::vector<ScanItem>&)>& change) {
    if (!result_) return;
    ScanResult copy = *result_;
    change(copy.items);
    copy.counts[ScanCount::hiddenByIgnoreList] += adding;
    assign(result_, std::move(copy), Field::result);
}

void Session::setUndoable(std::set<UUID> undoable) { assignIfChanged(undoable_, std::move(undoable), Field::undoable); }

std::optional<Session::IgnoreUndo> Session::ignore(const std::vector<URL>& urls, IgnoreEntry::Kind kind,
                                                   bool allModules) {
    if (!ignoreList_ || isBusy()) return std::nullopt;
    const std::string module = scanner_->moduleID();
    std::vector<IgnoreEntry> entries;
    entries.reserve(urls.size());
    for (const auto& url : urls)
        entries.push_back(
            IgnoreEntry::make(kind, url, allModules ? std::nullopt : std::optional<std::string>(module), module));
    auto added = ignoreList_->add(entries);

    const IgnoreMatcher matcher(added);
    std::vector<ScanItem> taken;
    changeReview([&](ReviewModel& review) {
        taken = review.remove([&](const ScanItem& item) { return matcher.match(item.url) != IgnoreMatch::none; });
    });
    std::unordered_set<std::string> takenURLs;
    for (const auto& item : taken) takenURLs.insert(item.url.native());
    updateResult(static_cast<int64_t>(taken.size()), [&](std::vector<ScanItem>& items) {
        std::erase_if(items, [&](const ScanItem& item) { return takenURLs.contains(item.url.native()); });
    });

    IgnoreUndo undo{UUID::random(), std::move(added), std::move(taken), resultsNumber_};
    auto undoable = undoable_;
    undoable.insert(undo.id);
    setUndoable(std::move(undoable));
    return undo;
}

void Session::undoIgnore(const IgnoreUndo& undo) {
    if (!undoable_.contains(undo.id)) return;
    auto undoable = undoable_;
    undoable.erase(undo.id);
    setUndoable(std::move(undoable));

    if (ignoreList_) {
        std::set<UUID> ids;
        for (const auto& entry : undo.entries) ids.insert(entry.id);
        ignoreList_->remove(ids);
    }
    // After another scan has ended, the items belong to a result that is gone.
    if (undo.results != resultsNumber_) return;
    changeReview([&](ReviewModel& review) { review.restore(undo.items); });
    updateResult(-static_cast<int64_t>(undo.items.size()), [&](std::vector<ScanItem>& items) {
        std::unordered_set<std::string> present;
        for (const auto& item : items) present.insert(item.url.native());
        for (const auto& item : undo.items)
            if (present.insert(item.url.native()).second) items.push_back(item);
    });
}

} // namespace orvo

#include "OrvoCleanApp/Helper/HelperActions.hpp"

#include "OrvoCleanApp/Helper/HoldingExpiry.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Tasks.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace orvo {

namespace {

// A task that found nothing to act on answers so with status 0; it is no failure.
bool nothingToDo(const CommandResult& result) {
    return result.status == 0 && result.output == MaintenanceTasks::nothingToFlush;
}

// Whether the helper may have acted on a call that ended in `error`: only a
// request that never reached it whole surely did nothing.
bool mayHaveActed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HelperClient::Failure& failure) {
        return failure.requestSent;
    } catch (const HelperClient::EncodingError&) {
        return false;
    } catch (...) {
        return true;
    }
}

// Why a call was not made: the action log couldn't record it first. Told as a
// request that never reached the helper, which surely did nothing of it.
std::exception_ptr notAsked() {
    return std::make_exception_ptr(HelperClient::Failure(std::string(S::notAskedUnlogged), false));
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

// The helper's answer that a hold of the action is still under way: one
// refused outcome without a path.
std::optional<std::string> stillMoving(const std::vector<HoldOutcome>& outcomes) {
    if (outcomes.size() == 1 && !outcomes[0].ok && outcomes[0].path.empty())
        return outcomes[0].reason.value_or(std::string());
    return std::nullopt;
}

const HoldOutcome* outcomeFor(const std::vector<HoldOutcome>& outcomes, const std::string& path) {
    for (const auto& o : outcomes)
        if (o.path == path) return &o;
    return nullptr;
}

LogEntry systemJunkLine(const UUID& id, const std::string& path, int64_t size, std::optional<std::string> destination,
                        Outcome outcome, std::optional<std::string> reason) {
    return LogEntry(id, Date::now(), std::string(S::systemJunkTool), Destination::trash, path, size,
                    std::move(destination), outcome, std::move(reason), std::nullopt);
}

} // namespace

// The one thread that writes this object's records, in the order they were
// made: an action's asked lines always land before the lines that settle them.
struct HelperActions::Writer {
    struct Batch {
        std::vector<LogEntry> entries;
        std::function<void(bool)> then;
    };
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Batch> queue;
    bool closing = false;
};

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

int64_t HelperActions::Unconfirmed::count() const {
    std::set<std::string> paths;
    for (const auto& line : asked) paths.insert(line.originalPath);
    return static_cast<int64_t>(paths.size());
}

int64_t HelperActions::Unconfirmed::size() const {
    std::map<std::string, int64_t> sizes;
    for (const auto& line : asked) sizes[line.originalPath] = std::max(sizes[line.originalPath], line.size);
    int64_t total = 0;
    for (const auto& [path, bytes] : sizes) total += bytes;
    return total;
}

std::shared_ptr<HelperActions> HelperActions::make(std::shared_ptr<HelperClient> helper, std::shared_ptr<ActionLog> log,
                                                   std::shared_ptr<MainExecutor> main) {
    if (!helper || !log || !main) throw std::invalid_argument("HelperActions: a client, a log and an executor are needed");
    auto made = std::make_shared<HelperActions>(Passkey(), std::move(helper), std::move(log), std::move(main));
    std::weak_ptr<HelperActions> weak = made;
    made->helperToken_ = made->helper_->observe([weak](HelperClient::Field field) {
        auto self = weak.lock();
        if (!self || field != HelperClient::Field::state) return;
        self->expireOnceOn();
        self->settle();
    });
    made->expireOnceOn();
    // What earlier runs asked for and never heard the end of, read off the main thread.
    ++made->asking_;
    made->workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    made->workers_.push_back({finished, std::jthread([weak, log = made->log_, main = made->main_,
                                                      finished](std::stop_token stop) {
                                  auto open = AskedActions::in(*log, stop);
                                  main->post([weak, open = std::move(open)]() mutable {
                                      if (auto self = weak.lock()) self->loaded(std::move(open));
                                  });
                                  finished->store(true);
                              })});
    return made;
}

HelperActions::HelperActions(Passkey, std::shared_ptr<HelperClient> helper, std::shared_ptr<ActionLog> log,
                             std::shared_ptr<MainExecutor> main)
    : helper_(std::move(helper)), log_(std::move(log)), main_(std::move(main)), writer_(std::make_shared<Writer>()) {
    writerThread_ = std::jthread([writer = writer_, log = log_, main = main_, writing = writing_] {
        for (;;) {
            Writer::Batch batch;
            {
                std::unique_lock lock(writer->lock);
                writer->wake.wait(lock, [&] { return writer->closing || !writer->queue.empty(); });
                if (writer->queue.empty()) return;
                batch = std::move(writer->queue.front());
                writer->queue.pop_front();
            }
            bool written = true;
            try {
                log->append(batch.entries);
            } catch (const std::exception& error) {
                // Nothing a screen could do about it; the diagnostics keep it.
                written = false;
                diagnostics::warning("helperActions", std::string("the action log couldn't be written: ") + error.what());
            }
            --*writing;
            if (batch.then) main->post([then = std::move(batch.then), written] { then(written); });
        }
    });
}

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
    {
        std::lock_guard lock(writer_->lock);
        writer_->closing = true;
    }
    writer_->wake.notify_all();
    if (writerThread_.joinable()) writerThread_.join(); // the records queued are written
    workers_.clear();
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

void HelperActions::append(std::vector<LogEntry> entries, std::function<void(bool)> then) {
    if (entries.empty()) {
        if (then) main_->post([then = std::move(then)] { then(true); });
        return;
    }
    ++*writing_;
    {
        std::lock_guard lock(writer_->lock);
        writer_->queue.push_back({std::move(entries), std::move(then)});
    }
    writer_->wake.notify_one();
}

// ---- System junk -------------------------------------------------------------

void HelperActions::hold(std::vector<SystemJunkItem> items, Completion<std::vector<HoldOutcome>> done) {
    const UUID id = UUID::random();
    askedHere_.insert(id);
    systemJunk_.acting = true;
    systemJunk_.moving = items;
    systemJunk_.error.reset();
    ++inFlight_;
    ++movesInFlight_;
    notify(Field::systemJunk);
    std::vector<LogEntry> asked;
    for (const auto& item : items)
        asked.push_back(AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash, item.path, item.size,
                                          std::nullopt));
    std::weak_ptr<HelperActions> weak = weak_from_this();
    // Asked only once the record of asking is on the disk.
    append(std::move(asked), [weak, items, id, done](bool written) {
        auto self = weak.lock();
        if (!self) return;
        auto answered = [weak, items, id, done](const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
            if (auto self = weak.lock()) {
                self->holdAnswered(id, items, answer);
                if (done) done(answer);
            }
        };
        if (written)
            self->helper_->hold(items, id, answered);
        else
            answered(notAsked());
    });
}

void HelperActions::holdAnswered(const UUID& id, const std::vector<SystemJunkItem>& items,
                                 const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
    --inFlight_;
    --movesInFlight_;
    systemJunk_.acting = false;
    systemJunk_.moving.clear();
    if (answer.ok()) {
        const auto& outcomes = answer.value();
        systemJunk_.lastAction = id;
        systemJunk_.outcome = outcomes;
        systemJunk_.asked = items;
        systemJunk_.putBackDone.reset();
        std::vector<LogEntry> records;
        for (const auto& o : outcomes)
            records.push_back(systemJunkLine(id, o.path, sizeOf(o, items), o.heldPath,
                                             o.ok ? Outcome::held : Outcome::failed, o.reason));
        append(std::move(records));
        measureHeld();
        settle();
    } else if (!mayHaveActed(answer.error())) {
        // Nothing reached the helper: the record ends here, with why.
        systemJunk_.error = answer.errorDescription();
        std::vector<LogEntry> records;
        for (const auto& item : items)
            records.push_back(systemJunkLine(id, item.path, item.size, std::nullopt, Outcome::failed,
                                             answer.errorDescription()));
        append(std::move(records));
    } else {
        systemJunk_.error = S::helperNotConfirmed(answer.errorDescription());
        Unconfirmed open{id, {}, std::nullopt};
        for (const auto& item : items)
            open.asked.push_back(AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash, item.path,
                                                   item.size, std::nullopt));
        systemJunk_.unconfirmed.push_back(std::move(open));
    }
    notify(Field::systemJunk);
}

void HelperActions::putBack(Completion<std::vector<HoldOutcome>> done) {
    // Only what the helper said it holds is asked back, and so recorded first.
    if (!systemJunk_.lastAction || !systemJunk_.outcome || systemJunk_.puttingBack || systemJunk_.putBackDone) return;
    const UUID id = *systemJunk_.lastAction;
    std::vector<LogEntry> asked;
    if (systemJunk_.outcome)
        for (const auto& o : *systemJunk_.outcome)
            if (o.ok) asked.push_back(AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash, o.path,
                                                        sizeOf(o, systemJunk_.asked), o.path));
    systemJunk_.puttingBack = true;
    systemJunk_.error.reset();
    ++inFlight_;
    ++movesInFlight_;
    notify(Field::systemJunk);
    std::weak_ptr<HelperActions> weak = weak_from_this();
    append(asked, [weak, id, asked, done](bool written) {
        auto self = weak.lock();
        if (!self) return;
        auto answered = [weak, id, asked, done](const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
            auto self = weak.lock();
            if (!self) return;
            self->systemJunk_.puttingBack = false;
            if (answer.ok() && !stillMoving(answer.value()) && self->systemJunk_.lastAction == id)
                self->systemJunk_.putBackDone = answer.value();
            self->putBackAnswered(id, asked, answer);
            if (done) done(answer);
        };
        if (written)
            self->helper_->putBack(id, answered);
        else
            answered(notAsked());
    });
}

void HelperActions::putBackUnconfirmed(const UUID& id) {
    Unconfirmed* open = unconfirmed(id);
    if (!open || open->puttingBack || systemJunk_.puttingBack) return;
    // Asked to put back each item the move asked for, or, once the helper
    // said what it holds, each of those.
    std::vector<LogEntry> asked;
    std::set<std::string> paths;
    auto add = [&](const std::string& path, int64_t size) {
        if (paths.insert(path).second)
            asked.push_back(
                AskedAction::line(id, std::string(S::systemJunkTool), Destination::trash, path, size, path));
    };
    if (open->held)
        for (const auto& o : *open->held) add(o.path, o.size.value_or(0));
    else
        for (const auto& line : open->asked) add(line.originalPath, line.size);
    open->puttingBack = true;
    ++open->putBacksAsked;
    systemJunk_.puttingBack = true;
    systemJunk_.error.reset();
    ++inFlight_;
    ++movesInFlight_;
    notify(Field::systemJunk);
    std::weak_ptr<HelperActions> weak = weak_from_this();
    append(asked, [weak, id, asked](bool written) {
        auto self = weak.lock();
        if (!self) return;
        auto answered = [weak, id, asked](const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
            auto self = weak.lock();
            if (!self) return;
            self->systemJunk_.puttingBack = false;
            if (Unconfirmed* open = self->unconfirmed(id)) open->puttingBack = false;
            self->putBackAnswered(id, asked, answer);
        };
        if (written)
            self->helper_->putBack(id, answered);
        else
            answered(notAsked());
    });
}

// The answer to a put back of the action `id`, whose asked lines are `asked`:
// of the last move, or of one not confirmed (whose hold it settles too).
void HelperActions::putBackAnswered(const UUID& id, const std::vector<LogEntry>& asked,
                                    const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
    --inFlight_;
    --movesInFlight_;
    Unconfirmed* open = unconfirmed(id);
    if (answer.ok() && !stillMoving(answer.value())) {
        const auto& outcomes = answer.value();
        std::vector<LogEntry> records;
        // A move nobody knew the end of is settled by what came back of it.
        const bool holdOpen = open && !open->held &&
                              std::any_of(open->asked.begin(), open->asked.end(), [](const LogEntry& line) {
                                  return AskedAction::kindOf(line) == AskedAction::Kind::hold;
                              });
        if (holdOpen) {
            std::set<std::string> paths;
            for (const auto& line : open->asked) {
                if (!paths.insert(line.originalPath).second) continue;
                if (outcomeFor(outcomes, line.originalPath))
                    records.push_back(systemJunkLine(id, line.originalPath, line.size, std::nullopt, Outcome::held,
                                                     std::nullopt));
                else
                    records.push_back(systemJunkLine(id, line.originalPath, line.size, std::nullopt, Outcome::failed,
                                                     std::string(S::heldNothingOfIt)));
            }
        }
        std::vector<HoldOutcome> stayed;
        for (const auto& o : outcomes) {
            if (o.path.empty()) continue;
            records.push_back(systemJunkLine(id, o.path, 0, o.path, o.ok ? Outcome::putBack : Outcome::putBackFailed,
                                             o.reason));
            if (!o.ok) {
                HoldOutcome still{o.path, true, std::nullopt, std::nullopt, std::nullopt};
                for (const auto& line : asked)
                    if (line.originalPath == o.path) still.size = line.size;
                stayed.push_back(still);
            }
        }
        // Asked to put back and not in the answer: the helper holds nothing of it any more.
        for (const auto& line : asked)
            if (!outcomeFor(outcomes, line.originalPath) && !holdOpen)
                records.push_back(systemJunkLine(id, line.originalPath, 0, line.originalPath, Outcome::putBackFailed,
                                                 std::string(S::heldNothingOfIt)));
        append(std::move(records));
        if (open) {
            // What stayed held is still the user's to put back.
            if (stayed.empty())
                std::erase_if(systemJunk_.unconfirmed, [&](const Unconfirmed& u) { return u.id == id; });
            else
                open->held = std::move(stayed);
        }
        measureHeld();
        settle();
    } else if (answer.ok()) {
        // The move is still under way at the helper: nothing to put back yet.
        systemJunk_.error = *stillMoving(answer.value());
        if (!open) systemJunk_.unconfirmed.push_back({id, asked, std::nullopt});
    } else if (!mayHaveActed(answer.error())) {
        systemJunk_.error = answer.errorDescription();
        std::vector<LogEntry> records;
        for (const auto& line : asked)
            records.push_back(systemJunkLine(id, line.originalPath, 0, line.originalPath, Outcome::putBackFailed,
                                             answer.errorDescription()));
        // The put back's own record ends here; a move still open stays open.
        if (open && !open->held) records.clear();
        append(std::move(records));
    } else {
        systemJunk_.error = S::helperNotConfirmed(answer.errorDescription());
        if (open) {
            open->asked.insert(open->asked.end(), asked.begin(), asked.end());
            open->held.reset();
        } else
            systemJunk_.unconfirmed.push_back({id, asked, std::nullopt});
    }
    notify(Field::systemJunk);
}

HelperActions::Unconfirmed* HelperActions::unconfirmed(const UUID& id) {
    for (auto& open : systemJunk_.unconfirmed)
        if (open.id == id) return &open;
    return nullptr;
}

void HelperActions::loaded(std::vector<AskedAction> open) {
    --asking_;
    // Looked up in a set: tens of thousands of open actions must not each search the list.
    std::set<UUID> listed;
    for (const auto& known : systemJunk_.unconfirmed) listed.insert(known.id);
    for (auto& action : open) {
        if (action.kind != AskedAction::Kind::hold && action.kind != AskedAction::Kind::putBack) continue;
        if (askedHere_.contains(action.id) || !listed.insert(action.id).second) continue;
        systemJunk_.unconfirmed.push_back({action.id, std::move(action.items), std::nullopt});
    }
    notify(Field::systemJunk);
    settle();
}

void HelperActions::settle() {
    if (helper_->state().kind != HelperClient::State::Kind::on) return;
    std::weak_ptr<HelperActions> weak = weak_from_this();
    for (auto& open : systemJunk_.unconfirmed) {
        if (open.settling || open.puttingBack || open.held) continue;
        open.settling = true;
        ++asking_;
        helper_->heldOf(open.id, [weak, id = open.id, putBacks = open.putBacksAsked](
                                     const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
            if (auto self = weak.lock()) self->settled(id, putBacks, answer);
        });
    }
}

void HelperActions::settled(const UUID& id, int putBacksAsked,
                            const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
    --asking_;
    Unconfirmed* open = unconfirmed(id);
    if (!open) return;
    open->settling = false;
    // No answer (a helper older than the question closes on it), or a move
    // still under way: it stays open, and Put Back still reaches it. A put
    // back asked since the question was put answers for itself.
    if (!answer.ok() || stillMoving(answer.value()) || open->puttingBack || open->putBacksAsked != putBacksAsked) {
        if (!answer.ok())
            diagnostics::info("helperActions", "an unconfirmed action stays so: " + answer.errorDescription());
        notify(Field::systemJunk);
        return;
    }
    std::vector<HoldOutcome> held;
    for (const auto& o : answer.value())
        if (o.ok && !o.path.empty()) held.push_back(o);
    // Each item once, by what was asked of it last.
    std::map<std::string, const LogEntry*> last;
    std::vector<std::string> order;
    bool holdAsked = false;
    for (const auto& line : open->asked) {
        if (!last.contains(line.originalPath)) order.push_back(line.originalPath);
        last[line.originalPath] = &line;
        holdAsked = holdAsked || AskedAction::kindOf(line) == AskedAction::Kind::hold;
    }
    std::vector<LogEntry> records;
    for (const auto& path : order) {
        const LogEntry& line = *last[path];
        const HoldOutcome* now = outcomeFor(held, path);
        if (AskedAction::kindOf(line) == AskedAction::Kind::hold || (holdAsked && now))
            records.push_back(now ? systemJunkLine(id, path, now->size.value_or(line.size), now->heldPath,
                                                   Outcome::held, std::nullopt)
                                  : systemJunkLine(id, path, line.size, std::nullopt, Outcome::failed,
                                                   std::string(S::heldNothingOfIt)));
        // Held no more is not yet put back: it may have been emptied or have
        // expired since. Only what stands at its place again counts as back.
        if (AskedAction::kindOf(line) == AskedAction::Kind::putBack) {
            std::error_code ignored;
            const bool back = std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
            records.push_back(now    ? systemJunkLine(id, path, 0, path, Outcome::putBackFailed, std::string(S::stillHeld))
                              : back ? systemJunkLine(id, path, 0, path, Outcome::putBack, std::nullopt)
                                     : systemJunkLine(id, path, 0, path, Outcome::putBackFailed,
                                                      std::string(S::heldNothingOfIt)));
        }
    }
    append(std::move(records));
    if (held.empty())
        std::erase_if(systemJunk_.unconfirmed, [&](const Unconfirmed& u) { return u.id == id; });
    else
        open->held = std::move(held);
    notify(Field::systemJunk);
    measureHeld();
}

void HelperActions::dismissOutcome() {
    systemJunk_.outcome.reset();
    systemJunk_.putBackDone.reset();
    systemJunk_.error.reset();
    notify(Field::systemJunk);
}

void HelperActions::measureHeld() {
    const uint64_t asked = ++heldAsked_;
    std::weak_ptr<HelperActions> weak = weak_from_this();
    auto show = [weak, asked](std::optional<int64_t> size, bool answered) {
        auto self = weak.lock();
        if (!self) return;
        --self->asking_;
        if (answered) ++self->systemJunk_.heldAnswers;
        // Answers can overtake each other; only the latest question's counts.
        if (asked != self->heldAsked_ || (size == self->systemJunk_.held && !answered)) return;
        self->systemJunk_.held = size;
        self->notify(Field::systemJunk);
    };
    ++asking_;
    if (const auto& substitute = helper_->substitute()) {
        // A test root's holding area is measured here, off the main thread.
        workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
        auto finished = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({finished, std::jthread([substitute = *substitute, main = main_, show, finished] {
                                const int64_t size = substitute.heldSize();
                                main->post([show, size] { show(size, false); });
                                finished->store(true);
                            })});
        return;
    }
    // The real holding folder is the helper's alone (0700, root's), so only the helper can measure it.
    if (helper_->state().kind != HelperClient::State::Kind::on) {
        main_->post([show] { show(0, false); });
        return;
    }
    helper_->heldSize([show](const HelperClient::Answer<int64_t>& answer) {
        if (!answer.ok())
            diagnostics::warning("systemJunk", "the holding area's size is not known: " + answer.errorDescription());
        show(answer.ok() ? std::optional<int64_t>(answer.value()) : std::nullopt, answer.ok());
    });
}

void HelperActions::expire() {
    ++asking_;
    std::weak_ptr<HelperActions> weak = weak_from_this();
    expireHolding(*helper_, [weak](bool asked) {
        auto self = weak.lock();
        if (!self) return;
        --self->asking_;
        if (asked) self->measureHeld();
    });
    measureHeld();
}

void HelperActions::emptyHolding(Completion<int64_t> done) {
    ++asking_;
    std::weak_ptr<HelperActions> weak = weak_from_this();
    helper_->emptyHolding(0, [weak, done](const HelperClient::Answer<int64_t>& answer) {
        auto self = weak.lock();
        if (!self) return;
        --self->asking_;
        self->measureHeld();
        if (answer.ok()) self->settle();
        if (done) done(answer);
    });
}

// ---- Local snapshots ---------------------------------------------------------

void HelperActions::deleteSnapshot(const std::string& volume, const std::string& request, const std::string& recordName,
                                   Completion<CommandResult> done) {
    const UUID id = UUID::random();
    askedHere_.insert(id);
    ++snapshots_.deleting;
    snapshots_.deletingNames.push_back(recordName);
    ++inFlight_;
    notify(Field::snapshots);
    std::weak_ptr<HelperActions> weak = weak_from_this();
    auto answered = [weak, id, volume, recordName, done](const HelperClient::Answer<CommandResult>& answer) {
        auto self = weak.lock();
        if (!self) return;
        --self->inFlight_;
        --self->snapshots_.deleting;
        auto& names = self->snapshots_.deletingNames;
        if (auto at = std::find(names.begin(), names.end(), recordName); at != names.end()) names.erase(at);
        auto record = [&](Outcome outcome, std::optional<std::string> reason) {
            self->append({LogEntry(id, Date::now(), std::string(S::snapshotsTool), Destination::permanentlyDelete,
                                   recordName, 0, volume, outcome, std::move(reason), std::nullopt)});
        };
        if (answer.ok()) {
            const CommandResult& result = answer.value();
            const bool deleted = result.status == 0;
            self->snapshots_.lastResult = deleted ? S::snapshotDeleted(recordName, result.seconds)
                                                  : S::maintenanceFailed(result.status, result.output);
            record(deleted ? Outcome::permanentlyDeleted : Outcome::failed,
                   deleted ? std::nullopt : std::optional<std::string>(result.output));
            self->settle();
        } else if (!mayHaveActed(answer.error())) {
            self->snapshots_.lastResult = answer.errorDescription();
            record(Outcome::failed, answer.errorDescription());
        } else {
            // Its asked line stays open in the log: not confirmed.
            self->snapshots_.lastResult = S::helperNotConfirmed(answer.errorDescription());
        }
        self->notify(Field::snapshots);
        if (done) done(answer);
    };
    append({AskedAction::line(id, std::string(S::snapshotsTool), Destination::permanentlyDelete, recordName, 0, volume)},
           [weak, volume, request, answered](bool written) {
               auto self = weak.lock();
               if (!self) return;
               if (written)
                   self->helper_->deleteSnapshot(volume, request, answered);
               else
                   answered(notAsked());
           });
}

// ---- Maintenance -------------------------------------------------------------

void HelperActions::runTask(const std::string& key, MaintenanceTask task) {
    if (maintenance_.running) return;
    const UUID id = UUID::random();
    askedHere_.insert(id);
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
            self->settle();
            return;
        }
        if (!mayHaveActed(answer.error())) {
            self->maintenance_.error = answer.errorDescription();
            self->append({LogEntry(id, Date::now(), std::string(S::maintenanceTool), Destination::reset, key, 0,
                                   std::nullopt, Outcome::failed, answer.errorDescription(), std::nullopt)});
        } else {
            // Its asked line stays open in the log: not confirmed.
            self->maintenance_.error = S::helperNotConfirmed(answer.errorDescription());
        }
        self->maintenance_.running.reset();
        self->notify(Field::maintenance);
    };
    append({AskedAction::line(id, std::string(S::maintenanceTool), Destination::reset, key, 0, std::nullopt)},
           [weak, task, answered](bool written) {
               auto self = weak.lock();
               if (!self) return;
               if (written)
                   self->helper_->maintenance(task, answered);
               else
                   answered(notAsked());
           });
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

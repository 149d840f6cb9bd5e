/*
 * Implements the session's setters and its scan cycle. startScan() checks that the session is
 * free, clears the previous outcome, folds the ignore list into a copy of the exclusions, and
 * gives a worker task copies of everything it needs. The worker runs the engine, builds the
 * review, and posts each progress report and the final outcome back to the main executor through a
 * weak reference. finishScan() applies that outcome on the main thread, and failureText() turns
 * any thrown value into the message kept in lastError.
 */
#include "OrvoCore/Session/Session.hpp"

#include "OrvoCore/Text/S.hpp"
#include "Platform/Paths.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace orvo {

namespace {

// Said when a scanner fails with something that is not an exception object.
constexpr const char* unknownFailure = "The operation couldn't be completed.";

// The whole text as a number, or 0: no leading blanks, no trailing characters.
// A score that is not finite would make "keep the recommended copy" arbitrary, so
// it counts as no score too.
double scoreFromTag(const std::string& text) {
    // std::from_chars accepts no leading '+', so one is dropped unless another sign follows it.
    // "+2.5" gives 2.5, while "+-1", a lone "+", " 3" and "3x" all give 0.
    std::string_view digits = text;
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // "inf" and "nan" parse but are not finite, and "1e999" fails as out of range; all of these
    // give 0.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return 0;
    return value;
}

} // namespace

std::shared_ptr<Session> Session::make(std::shared_ptr<const ModuleScanner> scanner, std::shared_ptr<ActionLog> log,
                                       std::shared_ptr<ActivityGate> gate, ExecutorEnvironment environment,
                                       RemovalSettings settings, std::shared_ptr<MainExecutor> mainExecutor) {
    return std::make_shared<Session>(Passkey(), std::move(scanner), std::move(log), std::move(gate),
                                     std::move(environment), std::move(settings), std::move(mainExecutor));
}

// engine_ is built from the parameter gate before gate_ moves it away, which holds only because
// engine_ is declared before gate_. The exclusions start with an ignore rule that matches nothing.
Session::Session(Passkey, std::shared_ptr<const ModuleScanner> scanner, std::shared_ptr<ActionLog> log,
                 std::shared_ptr<ActivityGate> gate, ExecutorEnvironment environment, RemovalSettings settings,
                 std::shared_ptr<MainExecutor> mainExecutor)
    : scanner_(std::move(scanner)),
      exclusions_({}, [](const URL&) { return IgnoreMatch::none; }, platform::Paths::current().home),
      settings_(std::move(settings)),
      engine_(gate),
      log_(std::move(log)),
      gate_(std::move(gate)),
      environment_(std::move(environment)),
      main_(std::move(mainExecutor)) {
    if (!scanner_) throw std::invalid_argument("A session needs a scanner.");
    if (!gate_) throw std::invalid_argument("A session needs the activity gate.");
    if (!main_) throw std::invalid_argument("A session needs the main executor.");
}

Session::~Session() {
    // The workers hold nothing of the session, so waiting for them here is safe;
    // asking them to stop first keeps the wait short.
    if (task_) task_->cancel();
    if (putBackTask_) putBackTask_->cancel();
    task_.reset();
    putBackTask_.reset();
}

void Session::setScanner(std::shared_ptr<const ModuleScanner> scanner) {
    if (!scanner) throw std::invalid_argument("A session needs a scanner.");
    assign(scanner_, std::move(scanner), Field::scanner);
}

void Session::setScope(std::vector<URL> scope) { assignIfChanged(scope_, std::move(scope), Field::scope); }

void Session::setExclusions(Exclusions exclusions) { assign(exclusions_, std::move(exclusions), Field::exclusions); }

void Session::setSettings(RemovalSettings settings) {
    assignIfChanged(settings_, std::move(settings), Field::settings);
}

void Session::setIgnoreList(std::shared_ptr<IgnoreList> ignoreList) {
    assign(ignoreList_, std::move(ignoreList), Field::ignoreList);
}

bool Session::changeReview(const std::function<void(ReviewModel&)>& change) {
    if (!review_) return false;
    // Observers are told even when the change leaves the review as it was.
    change(*review_);
    notify(Field::review);
    return true;
}

void Session::setIncludeNoTrashItems(bool include) {
    assignIfChanged(includeNoTrashItems_, include, Field::includeNoTrashItems);
    // The plan is rebuilt on every call, even when the flag did not change.
    rebuildPlan();
}

void Session::setPhase(Phase phase) { assignIfChanged(phase_, phase, Field::phase); }

bool Session::isBusy() const { return phase_ == Phase::scanning || phase_ == Phase::acting || isPuttingBack_; }

Executor Session::executor() const {
    Executor made(log_, gate_, environment_, settings_, exclusions_);
    made.insideInterval = insideInterval_;
    return made;
}

void Session::startScan() {
    if (isBusy() || scope_.empty()) return;

    // result and review are not cleared here. The previous ones stay until this scan succeeds, and
    // they remain if it fails.
    assignIfChanged(lastError_, std::nullopt, Field::lastError);
    assign(progress_, std::nullopt, Field::progress);
    assign(plan_, std::nullopt, Field::plan);
    assign(report_, std::nullopt, Field::report);
    assign(putBackReport_, std::nullopt, Field::putBackReport);
    setPhase(Phase::scanning);

    Exclusions exclusions = exclusions_;
    if (ignoreList_) {
        auto matcher = std::make_shared<const IgnoreMatcher>(ignoreList_->matcher(scanner_->moduleID()));
        // An empty matcher leaves the copy's existing ignore rule in place. The shared pointer
        // lets the rule be copied along with the exclusions and outlive this call.
        if (!matcher->isEmpty()) exclusions.ignore = [matcher](const URL& url) { return matcher->match(url); };
    }

    // A single-location scanner scans only the first place. The trimmed scope is published so
    // observers see what is actually scanned.
    if (scanner_->singleLocation() && scope_.size() > 1)
        assignIfChanged(scope_, std::vector<URL>{scope_.front()}, Field::scope);

    Scope scope(scope_);

    // Everything the worker needs travels with it; of the session it holds only a
    // weak reference. The measure is the scan's own scanner's, read here.
    auto weak = std::make_shared<const WeakSession>(WeakSession{weak_from_this()});
    // The engine, scanner, scope and exclusions are captured by value, so later setters on the
    // session do not reach a running scan.
    auto body = [weak, main = main_, engine = engine_, scanner = scanner_, scope = std::move(scope),
                 exclusions = std::move(exclusions), measure = scanner_->sizeMeasure()] {
        auto onProgress = [weak, main](const ScanProgress& progress) {
            main->post([weak, progress] {
                // A report that arrives after the session is gone is dropped.
                if (auto session = weak->value.lock()) session->assign(session->progress_, progress, Field::progress);
            });
        };
        // Held through a shared pointer so the posted job can move the result out of it.
        auto outcome = std::make_shared<ScanOutcome>();
        try {
            outcome->result = engine.run(*scanner, scope, exclusions, onProgress);
            outcome->review = makeReview(*outcome->result, measure);
        } catch (...) {
            // An engine result without a review is discarded, because finishScan() accepts only
            // both together.
            outcome->result.reset();
            outcome->error = failureText(std::current_exception());
        }
        main->post([weak, outcome] {
            if (auto session = weak->value.lock()) session->finishScan(std::move(*outcome));
        });
    };
    assignIfChanged(task_, std::make_shared<Task>(std::move(body)), Field::task);
}

void Session::finishScan(ScanOutcome outcome) {
    if (outcome.result && outcome.review) {
        // Cleared before publishing the new result, so Checkup::cardState counts only items put
        // back since this scan.
        putBackSinceScan_.clear();
        assign(result_, std::move(outcome.result), Field::result);
        assign(review_, std::move(outcome.review), Field::review);
        setPhase(Phase::results);
        assignIfChanged(resultsNumber_, resultsNumber_ + 1, Field::resultsNumber);
    } else {
        assignIfChanged(lastError_, std::move(outcome.error), Field::lastError);
        setPhase(Phase::idle);
    }
}

void Session::stop() {
    if (task_) task_->cancel();
}

void Session::reset() {
    if (isBusy()) return;
    // lastError and putBackReport survive a reset; only startScan() clears them.
    putBackSinceScan_.clear();
    assign(result_, std::nullopt, Field::result);
    assign(review_, std::nullopt, Field::review);
    assign(plan_, std::nullopt, Field::plan);
    assign(report_, std::nullopt, Field::report);
    setPhase(Phase::idle);
}

std::string Session::failureText(const std::exception_ptr& failure) {
    try {
        // Rethrowing lets the catch clauses sort the failure by type. ActivityError is caught
        // first, so a busy gate is reported with the other task's name.
        std::rethrow_exception(failure);
    } catch (const ActivityError& busy) {
        return S::anotherTask(busy.name());
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return unknownFailure;
    }
}

ReviewModel Session::makeReview(const ScanResult& result, SizeMeasure measure) {
    // A missing "score" tag scores 0, the same as an unreadable one.
    return ReviewModel(result, measure, [](const ScanItem& item) {
        auto tag = item.tags.find("score");
        return tag == item.tags.end() ? 0.0 : scoreFromTag(tag->second);
    });
}

} // namespace orvo

/*
 * Keeps the menu bar's picture of the machine current and turns it into alerts, notifications and
 * watches. restartTimer schedules ticks on the main executor; each tick runs refresh, which
 * samples facts on a background Task and posts them back to apply. apply runs the alert rules
 * against the state stored in user defaults and updates the alert list. assignIfChanged reports
 * each changed Field to observers. Generation counters (timer and watch) let stale ticks and stale
 * judge results drop themselves. The model must be created through make, since its callbacks hold
 * it by weak_from_this, and stop ends the timer and watchers.
 */
#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"

#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCore/System/SystemFacts.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Json.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <utility>

namespace orvo {

// The sampling that reads the real machine: system facts through SystemFactsReader and interface
// byte counters through NetworkCounters.
MenuBarModel::Sampling MenuBarModel::Sampling::live() {
    Sampling sampling;
    sampling.facts = [](const URL& home, int count) { return SystemFactsReader::read(home, count); };
    sampling.counters = [](const std::string& interface, Date now) { return NetworkCounters::read(interface, now); };
    return sampling;
}

// program holds what findProgram gives for speedtest-cli on this search path; runNetworkQuality
// treats an empty program as not installed.
MenuBarModel::NetworkTest MenuBarModel::NetworkTest::installed(std::string_view searchPath) {
    NetworkTest test;
    test.program = findProgram({"speedtest-cli"}, searchPath);
    return test;
}

// An unset PATH becomes an empty search path rather than a null pointer.
MenuBarModel::NetworkTest MenuBarModel::NetworkTest::live() {
    const char* path = std::getenv("PATH");
    return installed(path ? path : "");
}

// Only these dependencies are checked; home, trashFolder, calendar, networkTest and
// sampling.hungApps may be left empty. The shared_ptr is needed because the timer, tasks and
// watchers reach the model through weak_from_this.
std::shared_ptr<MenuBarModel> MenuBarModel::make(Dependencies dependencies) {
    if (!dependencies.defaults || !dependencies.main || !dependencies.notifier || !dependencies.wifi ||
        !dependencies.ejector || !dependencies.loginItem || !dependencies.sampling.facts ||
        !dependencies.sampling.counters || !dependencies.watchSettings || !dependencies.securityWatch ||
        !dependencies.clock)
        throw std::invalid_argument("MenuBarModel: a required dependency is missing");
    return std::make_shared<MenuBarModel>(Passkey{}, std::move(dependencies));
}

MenuBarModel::MenuBarModel(Passkey, Dependencies dependencies)
    : defaults_(std::move(dependencies.defaults)), main_(std::move(dependencies.main)),
      home_(std::move(dependencies.home)), notifier_(std::move(dependencies.notifier)),
      wifi_(std::move(dependencies.wifi)), ejector_(std::move(dependencies.ejector)),
      loginItem_(std::move(dependencies.loginItem)), sampling_(std::move(dependencies.sampling)),
      trashFolder_(std::move(dependencies.trashFolder)), watchSettings_(std::move(dependencies.watchSettings)),
      securityWatch_(std::move(dependencies.securityWatch)), clock_(std::move(dependencies.clock)),
      calendar_(std::move(dependencies.calendar)), networkTest_(std::move(dependencies.networkTest)) {}

// Stops the watchers so their callbacks stop posting work for this model.
MenuBarModel::~MenuBarModel() {
    if (trashWatcher_) trashWatcher_->stop();
    stopSecurityWatchers();
}

// ---- Fields

void MenuBarModel::setMenuOpen(bool open) {
    // The timer is restarted even when the flag did not change; the new generation kills any tick
    // already queued, so only one chain of ticks stays live.
    assignIfChanged(menuOpen_, open, Field::menuOpen);
    restartTimer();
}

std::optional<double> MenuBarModel::timerInterval() const { return timerInterval_; }

// Only watchers that started are kept in securityWatchers_, so folders whose watch failed are not
// listed.
std::vector<URL> MenuBarModel::watchedFolders() const {
    std::vector<URL> folders;
    for (const auto& watcher : securityWatchers_) folders.push_back(watcher->folder());
    return folders;
}

// ---- Alert settings and state

namespace {

// A value that can't be encoded removes the key, so the next read gives the defaults.
void store(platform::UserDefaults& defaults, std::string_view key, const std::optional<std::string>& json) {
    // The JSON text is stored as raw bytes under the key.
    if (json)
        defaults.set(key, platform::UserDefaults::Data(json->begin(), json->end()));
    else
        defaults.remove(key);
}

// Capacity is clamped to at least 1 so a zero-capacity volume yields 0 instead of dividing by
// zero; e.g. capacity 100 and available 25 give 0.75.
double usedShare(const SystemFacts::Volume& volume) {
    const double capacity = static_cast<double>(std::max<int64_t>(volume.capacity, 1));
    return static_cast<double>(volume.capacity - volume.available) / capacity;
}

} // namespace

// Read from defaults on every call, so a change written by setSettings shows at once; nothing is
// cached.
AlertSettings MenuBarModel::settings() const { return AlertSettings::load(*defaults_); }

void MenuBarModel::setSettings(const AlertSettings& settings) {
    store(*defaults_, AlertSettings::defaultsKey, settings.json());
}

AlertState MenuBarModel::state() const { return AlertState::load(*defaults_); }

void MenuBarModel::setState(const AlertState& state) { store(*defaults_, AlertState::defaultsKey, state.json()); }

// ---- Timer and sampling

void MenuBarModel::restartTimer() {
    // For example, with the menu open the ticks come every openInterval seconds, otherwise every
    // closedInterval.
    const double interval = menuOpen_ ? openInterval : closedInterval;
    // Bumping the generation is what ends the previous chain: its next tick sees a different
    // number and returns without rescheduling.
    const uint64_t generation = ++timerGeneration_;
    timerInterval_ = interval;
    // Each tick schedules the next, so the timer repeats until a newer one (or
    // stop) bumps the generation; the timer holds the model weakly, and not the
    // executor whose queue holds the timer.
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [weak = weak_from_this(), generation, interval, tickRef = std::weak_ptr(tick)] {
        auto self = weak.lock();
        if (!self || self->timerGeneration_ != generation) return;
        // The next tick is queued before refresh runs. The weak tickRef keeps the closure from
        // owning itself; the posted lambda holds it strongly, so the chain lives only while a tick
        // is queued.
        if (auto next = tickRef.lock()) self->main_->postAfter(interval, [next] { (*next)(); });
        self->refresh();
    };
    // The first tick waits a full interval; nothing is sampled at once here.
    main_->postAfter(interval, [tick] { (*tick)(); });
}

void MenuBarModel::refresh() {
    // Only one sampling pass runs at a time; ticks that arrive while a pass is in flight are
    // dropped, not queued. The flag is cleared on the main thread after the results are applied.
    if (refreshing_) return;
    refreshing_ = true;
    // Hung apps are asked for only when a sampler was given and the appNotResponding alert is
    // enabled; otherwise the list is empty and any such alert stops being true.
    const bool askHung = sampling_.hungApps && settings().enabled.contains(AlertKind::appNotResponding);
    // Top processes cost a read; they are asked for only while the menu is open to show them.
    const int topCount = menuOpen_ ? openTopProcesses : 0;
    // Everything the background work needs is copied into the task, so it touches no member of the
    // model off the main thread.
    pass_ = Task([weak = weak_from_this(), main = main_, home = home_, topCount, askHung, sampling = sampling_,
                  wifi = wifi_, clock = clock_] {
        SystemFacts facts = sampling.facts(home, topCount);
        facts.wifiSecurity = wifi->security();
        std::optional<NetworkCounters::Reading> reading;
        // Without a Wi-Fi interface there is no reading, and updateRate then clears the shown
        // rate.
        if (auto interface = wifi->interfaceName()) reading = sampling.counters(*interface, clock());
        std::vector<std::string> hung = askHung ? sampling.hungApps() : std::vector<std::string>{};
        // The results cross back to the main executor; if the model has gone by then, they are
        // dropped.
        main->post([weak, facts = std::move(facts), hung = std::move(hung), reading]() mutable {
            auto self = weak.lock();
            if (!self) return;
            self->apply(std::move(facts), std::move(hung));
            self->updateRate(reading);
            self->refreshing_ = false;
        });
    });
}

// A rate needs two readings. If the new reading exists but no rate comes out (e.g. the first pass
// after launch), the old rate stays; only a missing reading clears it.
void MenuBarModel::updateRate(const std::optional<NetworkCounters::Reading>& reading) {
    if (auto rate = NetworkCounters::rate(lastReading_, reading))
        assignIfChanged(wifiRate_, rate, Field::wifiRate);
    else if (!reading)
        assignIfChanged(wifiRate_, std::nullopt, Field::wifiRate);
    // Kept for the next pass's rate; no Field is reported for it.
    lastReading_ = reading; // private: tells no one
}

// ---- Alerts


void MenuBarModel::apply(SystemFacts facts, std::vector<std::string> hungApps) {
    assignIfChanged(facts_, std::move(facts), Field::facts);
    hungApps_ = std::move(hungApps);
    const AlertState before = state();
    // The rules get a copy they may change, so the result can be compared with what was stored.
    AlertState updated = before;
    const AlertSettings current = settings();
    const auto fired = AlertRules::evaluate(facts_, current, updated, hungApps_, clock_());
    // Written only when it changed: a pass every 2 s would otherwise rewrite the
    // settings file every 2 s while the menu is open.
    if (!(updated == before)) setState(updated);

    auto alerts = alerts_;
    if (!std::exchange(passApplied_, true)) {
        // The list starts empty at every launch while the rules' day outlives
        // it: an alert that fired within the day and still holds would stay
        // away, though the header counts it. Listed again, it is not told again.
        AlertState judged = before;
        // With lastFired empty the rules judge as if nothing had fired yet. Only kinds that did
        // fire before, that this pass did not fire and that are not already listed are added back,
        // and they go into alerts but not into added, so they are not notified.
        judged.lastFired.clear();
        for (auto& alert : AlertRules::evaluate(facts_, current, judged, hungApps_, clock_()))
            if (before.lastFired.contains(alert.kind) && std::find(fired.begin(), fired.end(), alert) == fired.end() &&
                std::find(alerts.begin(), alerts.end(), alert) == alerts.end())
                alerts.push_back(std::move(alert));
    }
    std::vector<SystemAlert> added;
    for (const auto& alert : fired) {
        // An alert already listed is skipped, so only new ones are notified; equality of
        // SystemAlert decides what counts as the same.
        if (std::find(alerts.begin(), alerts.end(), alert) != alerts.end()) continue;
        alerts.push_back(alert);
        added.push_back(alert);
    }
    // Every listed alert, carried over or new, is checked against the current facts and dropped
    // once it no longer holds.
    std::erase_if(alerts, [&](const SystemAlert& alert) { return !stillTrue(alert, current); });
    assignIfChanged(alerts_, std::move(alerts), Field::alerts);
    for (const auto& alert : added) notify(alert);
}

bool MenuBarModel::stillTrue(const SystemAlert& alert, const AlertSettings& settings) const {
    switch (alert.kind) {
    case AlertKind::lowDisk: {
        if (!facts_.startup) return false;
        const auto& disk = *facts_.startup;
        // For example, 40 GB available of 500 GB gives 0.08 free, which is below a lowDiskFraction
        // of 0.1; either the fraction or the byte limit is enough.
        const double free = static_cast<double>(disk.available) / static_cast<double>(std::max<int64_t>(disk.capacity, 1));
        return free < settings.lowDiskFraction || disk.available < settings.lowDiskBytes;
    }
    case AlertKind::externalFull:
        return std::any_of(facts_.volumes.begin(), facts_.volumes.end(), [&](const SystemFacts::Volume& volume) {
            // The alert's detail names the volume; a volume that has gone from the facts makes the
            // alert false.
            return volume.name == alert.detail && usedShare(volume) > settings.externalFullFraction;
        });
    case AlertKind::memoryPressure: return facts_.memoryPressure == SystemFacts::Pressure::critical;
    // An unknown trash size counts as 0 and so never holds.
    case AlertKind::bigTrash: return facts_.trashSize.value_or(0) > settings.trashBytes;
    case AlertKind::appNotResponding:
        return std::find(hungApps_.begin(), hungApps_.end(), alert.detail) != hungApps_.end();
    }
    // Any kind outside the switch is treated as no longer true and dropped from the list.
    return false;
}

void MenuBarModel::notify(const SystemAlert& alert) {
    // The identifier is built from the alert's id, so with the desktop notifier a repeat of the
    // same alert replaces the earlier one.
    notifier_->post({"alert." + alert.id(), S::alertTitle(alert.kind), alertBody(alert), {}});
}

std::string MenuBarModel::alertBody(const SystemAlert& alert) const {
    if (alert.kind != AlertKind::lowDisk) return S::alertBody(alert.kind, alert.detail);
    const AlertSettings limits = settings();
    // The fraction becomes a whole percent, e.g. 0.1 gives 10; a non-finite setting gives 0.
    const double percent = std::round(limits.lowDiskFraction * 100);
    return S::lowDiskBody(alert.detail, std::isfinite(percent) ? static_cast<int64_t>(percent) : 0,
                          platform::formatByteCount(limits.lowDiskBytes));
}

void MenuBarModel::snooze(const SystemAlert& alert, Snooze period) {
    AlertState current = state();
    // The snooze is stored per kind, so every alert of that kind stays away until the time from
    // until; only the alert with this id leaves the list now.
    current.snoozedUntil[alert.kind] = until(period, clock_(), calendar_);
    setState(current);
    auto alerts = alerts_;
    std::erase_if(alerts, [&](const SystemAlert& listed) { return listed.id() == alert.id(); });
    assignIfChanged(alerts_, std::move(alerts), Field::alerts);
}

// Clears every snooze and lists again the snoozed kinds that still hold.
void MenuBarModel::showSnoozedAgain() {
    AlertState stored = state();
    std::set<AlertKind> snoozed;
    for (const auto& [kind, until] : stored.snoozedUntil) snoozed.insert(kind);
    stored.snoozedUntil.clear();
    setState(stored);
    // Judged as if the snoozed kinds had never fired; the stored state keeps
    // when they did, so no notification comes again within the day.
    AlertState judged = stored;
    for (AlertKind kind : snoozed) judged.lastFired.erase(kind);
    auto alerts = alerts_;
    for (auto& alert : AlertRules::evaluate(facts_, settings(), judged, hungApps_, clock_()))
        if (snoozed.contains(alert.kind) && std::find(alerts.begin(), alerts.end(), alert) == alerts.end())
            alerts.push_back(std::move(alert));
    assignIfChanged(alerts_, std::move(alerts), Field::alerts);
    // A fresh pass follows so the list is checked against new facts.
    refresh();
}

// ---- The network-quality test and ejecting

void MenuBarModel::runNetworkQuality() {
    // Only one test runs at a time; a second request while one runs does nothing.
    if (networkQualityRunning_) return;
    assignIfChanged(networkQualityRunning_, true, Field::networkQualityRunning);
    // The old result is cleared so nothing stale is shown while the test runs.
    assignIfChanged(networkQuality_, std::nullopt, Field::networkQuality);
    // report holds the model weakly; it sets the text and clears the running flag together, on the
    // main executor.
    auto report = [weak = weak_from_this()](std::string text) {
        auto self = weak.lock();
        if (!self) return;
        self->assignIfChanged(self->networkQuality_, std::move(text), Field::networkQuality);
        self->assignIfChanged(self->networkQualityRunning_, false, Field::networkQualityRunning);
    };
    if (!networkTest_.program) {
        // Nothing to run: the test ends as one that could not, delivered later as a finished test would be.
        main_->post([report] { report(S::networkQualityFailedBecause("speedtest-cli is not installed")); });
        return;
    }
    // The test takes half a minute or so; ending the model ends it (the stop kills the program).
    networkTask_ = Task([commandLine = std::vector<std::string>{*networkTest_.program, "--json"},
                         run = networkTest_.run, main = main_, report] {
        // Output is capped at 1 MiB. The task's stop token lets cancelling the task end the
        // program.
        auto ended = run(commandLine, {.outputLimit = 1024 * 1024, .stop = currentStopToken()});
        // A cancelled run reports nothing.
        if (isCancelled()) return;
        std::string text = networkTestOutcome(ended);
        main->post([report, text = std::move(text)] { report(text); });
    });
}

// Builds the text shown when the test ends, first as figures, then as a reason for failure.
std::string MenuBarModel::networkTestOutcome(const platform::ProcessResult& ended) {
    if (!ended.started) return S::networkQualityFailedBecause("speedtest-cli couldn't start (" +
                                                            std::string(std::strerror(ended.startError)) + ")");
    if (ended.exitStatus == 0) {
        std::string text = networkTestResult(ended.output);
        // A zero exit whose output is not a JSON object falls through to the failure reasons
        // below.
        if (text != S::networkQualityFailed) return text;
    }
    // The tool's own last word, which says what stopped it.
    std::string message;
    // The error stream is tried first, then standard output. Trailing blank space is trimmed and
    // the last line is taken; e.g. "ERROR: x\n  \n" gives "ERROR: x". The message is cut to 300
    // bytes and dropped if not valid UTF-8.
    for (std::string_view stream : {std::string_view(ended.errorOutput), std::string_view(ended.output)}) {
        while (!stream.empty() && std::isspace(static_cast<unsigned char>(stream.back()))) stream.remove_suffix(1);
        const auto lineStart = stream.find_last_of('\n');
        std::string_view last = lineStart == std::string_view::npos ? stream : stream.substr(lineStart + 1);
        while (!last.empty() && std::isspace(static_cast<unsigned char>(last.front()))) last.remove_prefix(1);
        if (last.empty()) continue;
        message = platform::isValidUTF8(last) ? std::string(last.substr(0, 300)) : std::string();
        break;
    }
    // Without a connection it can't even reach its list of servers.
    static constexpr std::string_view offline[] = {"name resolution", "Name or service not known",
                                                   "Network is unreachable", "No route to host",
                                                   "Cannot retrieve speedtest configuration"};
    bool noNetwork = false;
    // Both streams are searched in full, not just their last lines, for any of the offline
    // phrases.
    for (std::string_view both : {std::string_view(ended.errorOutput), std::string_view(ended.output)})
        for (auto sign : offline) noNetwork |= both.find(sign) != std::string_view::npos;
    // A missing network wins over the tool's message, which wins over the exit status or signal.
    std::string reason;
    if (noNetwork)
        reason = "no network connection" + (message.empty() ? std::string() : " (speedtest-cli: " + message + ")");
    else if (!message.empty())
        reason = "speedtest-cli: " + message;
    else
        reason = ended.exitStatus ? "speedtest-cli ended with status " + std::to_string(*ended.exitStatus)
                 : ended.signal   ? "speedtest-cli was ended by signal " + std::to_string(*ended.signal)
                                  : "speedtest-cli gave no figures";
    return S::networkQualityFailedBecause(reason);
}

std::string MenuBarModel::networkTestResult(std::string_view output) {
    // The JSON from speedtest-cli gives download and upload in bits per second; e.g. 94,500,000
    // becomes 94 megabits.
    const json::Json parsed = json::parse(output);
    if (parsed.is_discarded() || !parsed.is_object()) return std::string(S::networkQualityFailed);
    auto megabits = [&](const char* key) -> int64_t {
        auto found = parsed.find(key);
        if (found == parsed.end() || !found->is_number()) return 0;
        const double value = std::trunc(found->get<double>() / 1'000'000);
        // A figure no link reaches (or not a number at all) is no measurement.
        if (!std::isfinite(value) || value < 0 || value > 1e12) return 0;
        return static_cast<int64_t>(value);
    };
    // A missing or bad figure shows as 0 rather than failing the whole result.
    return S::networkQualityResult(megabits("download"), megabits("upload"), std::nullopt);
}

void MenuBarModel::ejectVolume(const URL& volume) { ejector_->eject(volume); }

// ---- Watchers

void MenuBarModel::watchTrash() {
    // Only one trash watcher is made; a second call does nothing until stop clears it.
    if (trashWatcher_) return;
    auto watcher = std::make_unique<TrashWatcher>(trashFolder_);
    // The watcher's callback may run off the main thread, so it only posts the bundles across.
    const bool started = watcher->start([weak = weak_from_this(), main = main_](std::vector<URL> bundles) {
        main->post([weak, bundles = std::move(bundles)] {
            if (auto self = weak.lock()) self->promptTrashed(bundles);
        });
    });
    // The watcher is kept even when it failed to start, so watchTrash will not retry until stop.
    assignIfChanged(trashWatchOff_, !started, Field::trashWatchOff);
    trashWatcher_ = std::move(watcher);
    Observable::notify(Field::trashWatcher);
}

void MenuBarModel::promptTrashed(const std::vector<URL>& bundles) {
    for (const auto& bundle : bundles) {
        // The stem names the app in the text, the full file name goes in the identifier, and the
        // "app" user info carries the name to a tap.
        const std::string name = bundle.stem().native();
        notifier_->post({"trashedApp." + bundle.filename().native(), std::string(S::trashedAppTitle),
                         S::trashedAppBody(name), {{"app", name}}});
    }
}

void MenuBarModel::stopSecurityWatchers() {
    // Each watcher is stopped before being destroyed by clear.
    for (auto& watcher : securityWatchers_) watcher->stop();
    securityWatchers_.clear();
}

// Rebuilds the security watch from the current watch settings. The old watchers and any judging
// are ended first, and observers are told of the empty list before the new one.
void MenuBarModel::applyWatches() {
    stopSecurityWatchers();
    supersedeJudging();
    Observable::notify(Field::securityWatchers);
    const WatchSettings watch = watchSettings_();
    if (!watch.menuBarShown || !watch.securityWatch) return;
    // One plan is shared by every watcher and every queued batch, so it lives as long as any of
    // them needs it.
    auto plan = std::make_shared<const SecurityWatchPlan>(securityWatch_(watch.securityRevocation));
    int failures = 0;
    std::vector<std::unique_ptr<FolderWatcher>> watchers;
    for (const auto& folder : plan->folders) {
        auto watcher = std::make_unique<FolderWatcher>(folder, plan->wanted);
        const bool started = watcher->start([weak = weak_from_this(), main = main_, plan](std::vector<URL> entries) {
            main->post([weak, plan, entries = std::move(entries)]() mutable {
                if (auto self = weak.lock()) self->reportNew(std::move(entries), plan);
            });
        });
        if (started)
            watchers.push_back(std::move(watcher));
        else
            ++failures;
    }
    securityWatchers_ = std::move(watchers);
    Observable::notify(Field::securityWatchers);
    // The partial flag is set when at least one folder could not be watched.
    assignIfChanged(securityWatchPartial_, failures > 0, Field::securityWatchPartial);
}

void MenuBarModel::reportNew(std::vector<URL> entries, std::shared_ptr<const SecurityWatchPlan> plan) {
    // Batches are queued and judged one at a time in arrival order.
    watchQueue_.emplace_back(std::move(entries), std::move(plan));
    judgeNextEntries();
}

void MenuBarModel::judgeNextEntries() {
    // A batch already being judged leaves the rest queued; the end of its run calls this again.
    if (judging_ || watchQueue_.empty()) return;
    judging_ = true;
    auto [entries, plan] = std::move(watchQueue_.front());
    watchQueue_.pop_front();
    // Each entry is judged in the order reported and its finding told as it
    // comes; the run's end comes last, whatever ended it.
    judge_ = Task([weak = weak_from_this(), main = main_, generation = watchGeneration_, entries = std::move(entries),
                   plan = std::move(plan)] {
        for (const auto& entry : entries) {
            if (isCancelled()) break;
            // A new entry is anyone's file: one whose check fails in a way
            // nothing foresaw is passed over, and the watch goes on.
            std::optional<WatchFinding> finding;
            try {
                finding = plan->check(entry);
            } catch (const std::exception&) {
                continue;
            }
            if (!finding || isCancelled()) continue;
            // A finding carries its generation and is dropped if the watch was rebuilt or stopped
            // since.
            main->post([weak, generation, entry, finding = std::move(*finding)] {
                auto self = weak.lock();
                if (self && self->watchGeneration_ == generation) self->reportFinding(entry, finding);
            });
        }
        main->post([weak, generation] {
            auto self = weak.lock();
            if (!self) return;
            if (self->watchGeneration_ != generation) {
                self->endingJudges_.erase(generation); // it has ended: joined at once
                return;
            }
            // The run's end frees the judge and starts the next queued batch.
            self->judging_ = false;
            self->judgeNextEntries();
        });
    });
}

void MenuBarModel::reportFinding(const URL& entry, const WatchFinding& finding) {
    // Any severity other than high or medium is shown as low.
    const std::string word = finding.severity == "high" ? "high" : finding.severity == "medium" ? "medium" : "low";
    // The identifier holds the entry's path, so a second finding for the same file replaces the
    // first.
    notifier_->post({"securityWatch." + entry.native(), S::securityWatchTitle(finding.check),
                     S::securityWatchBody(entry.filename().native(), word), {}});
}

void MenuBarModel::supersedeJudging() {
    // Queued batches belong to the old plan and are dropped.
    watchQueue_.clear();
    if (judging_) {
        judge_.cancel();
        // The cancelled task is parked under its generation until its end message erases it, so it
        // is not destroyed while still running.
        endingJudges_.emplace(watchGeneration_, std::move(judge_));
        judging_ = false;
    }
    // Bumping the generation makes findings still in flight from the old run drop themselves.
    ++watchGeneration_;
}

void MenuBarModel::setOpenAtLogin(bool on) {
    // The error is cleared before trying, so a success leaves no old error shown.
    assignIfChanged(loginItemError_, std::nullopt, Field::loginItemError);
    try {
        loginItem_->set(on);
    } catch (const std::exception& failure) {
        assignIfChanged(loginItemError_, std::string(failure.what()), Field::loginItemError);
    }
}

void MenuBarModel::stop() {
    // The bump makes any queued tick return without rescheduling; the reset reports that no timer
    // runs.
    ++timerGeneration_;
    timerInterval_.reset();
    if (trashWatcher_) {
        trashWatcher_->stop();
        trashWatcher_.reset();
        Observable::notify(Field::trashWatcher);
    }
    stopSecurityWatchers();
    supersedeJudging();
    Observable::notify(Field::securityWatchers);
}

} // namespace orvo

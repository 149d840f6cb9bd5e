/*
 * Turns the menu-bar model's figures into each card's text, bar value, detail and button, without
 * touching widgets. Each gauge card starts with a dash as its text and fills in only what the
 * facts hold, so a missing figure shows the dash and no bar. freeMemoryNote and nextStep each pick
 * one message, from a purge's command results or from the current suggestion and the last
 * check-up.
 */
#include "OrvoCleanApp/MenuBarWindow/MenuBarCards.hpp"

#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"

#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cmath>

namespace orvo::MenuBarCards {

namespace {

std::string bytes(int64_t count) { return platform::formatByteCount(count); }
std::string text(std::string_view words) { return std::string(words); }

} // namespace

CardContent disk(const SystemFacts& facts) {
    CardContent card{"storageMap", "internaldrive.fill", text(S::cardDisk), text(dash), {}, {}, text(S::actionFindSpace)};
    if (facts.startup) {
        card.text = S::cardFree(bytes(facts.startup->available));
        // A zero capacity leaves the card without a bar rather than dividing by zero; the bar is
        // the used share, so 500 GB with 125 GB free gives 0.75.
        if (facts.startup->capacity >= 1)
            card.value = static_cast<double>(facts.startup->capacity - facts.startup->available) /
                         static_cast<double>(facts.startup->capacity);
    }
    if (facts.trashSize) card.detail = text(S::trashSize) + ": " + bytes(*facts.trashSize);
    return card;
}

CardContent memory(const SystemFacts& facts) {
    CardContent card{"apps", "memorychip.fill", text(S::cardMemory), text(dash), {}, {}, text(S::actionFreeMemory)};
    if (facts.memoryPressure) card.text = S::cardPressure(S::pressure(*facts.memoryPressure));
    if (facts.memoryUsed && facts.memoryTotal) {
        card.value = static_cast<double>(*facts.memoryUsed) /
                     static_cast<double>(std::max<int64_t>(*facts.memoryTotal, 1));
        card.detail = bytes(*facts.memoryUsed) + " / " + bytes(*facts.memoryTotal);
    }
    return card;
}

CardContent battery(const SystemFacts& facts) {
    const bool charging = facts.batteryCharging.value_or(false);
    CardContent card{"checkup", charging ? "battery.100.bolt" : "battery.75", text(S::cardBattery), text(dash), {}, {}, {}};
    if (!facts.batteryCharge) return card;
    const int charge = *facts.batteryCharge;
    card.text = std::to_string(charge) + " %";
    card.value = charge / 100.0;
    // A full charge reads as full even while charging; the charging flag is only the icon and the
    // middle case.
    std::string state = text(charge >= 100 ? S::batteryFull : charging ? S::batteryCharging : S::batteryOnBattery);
    if (facts.batteryHealth)
        state += " · " + text(S::batteryHealth) + " " + std::to_string(*facts.batteryHealth) + " %";
    card.detail = state;
    return card;
}

CardContent processor(const SystemFacts& facts, bool monitor) {
    CardContent card{"largeOld", "cpu.fill", text(S::cardCPU), text(dash), {}, {}, {}};
    if (monitor) card.action = text(S::actionActivity);
    if (facts.cpuLoad) {
        // The load is cut toward zero, so 0.567 shows as 56.
        card.text = S::cardCPULoad(static_cast<int64_t>(std::trunc(*facts.cpuLoad * 100)));
        card.value = *facts.cpuLoad;
    }
    if (!facts.topProcesses.empty())
        card.detail = facts.topProcesses.front().name + " · " + bytes(facts.topProcesses.front().memory);
    return card;
}

CardContent wifi(const SystemFacts& facts, const std::optional<NetworkCounters::Rate>& rate,
                 const std::optional<std::string>& networkQuality, bool networkQualityRunning, bool networkTest) {
    // With Wi-Fi security known the text waits as measuring until a rate arrives; without it the
    // dash stays.
    CardContent card{"cloud", "wifi", text(S::cardWifi), text(facts.wifiSecurity ? measuring : dash), {}, {}, {}};
    if (networkTest) card.action = text(S::actionTestNetwork);
    if (rate)
        card.text = S::rateDown(bytes(static_cast<int64_t>(rate->down))) + " " +
                    S::rateUp(bytes(static_cast<int64_t>(rate->up)));
    // The detail takes a running test first, then the test's result, then the joined network's
    // protection.
    if (networkQualityRunning)
        card.detail = text(S::networkQualityRunning);
    else if (networkQuality)
        card.detail = networkQuality;
    else if (facts.wifiSecurity)
        card.detail = facts.wifiSecurity;
    return card;
}

std::string freeMemoryNote(const std::vector<CommandResult>& results) {
    // The purge here is more than one command line: the first that failed is
    // the one to report, whichever it is.
    for (const auto& result : results) {
        // The helper's refusal (too soon, already running, a bound of its own) says itself what to do.
        if (result.status != 0 && MaintenanceTasks::isWordedRefusal(result.output)) return result.output;
        // The loop returns at the first nonzero status, so later failures go unreported; an empty
        // list reads as freed.
        if (result.status != 0) return S::maintenanceFailed(result.status, result.output);
    }
    return text(S::memoryFreed);
}

NextStep nextStep(const std::optional<Suggestion>& next, const std::vector<ToolName>& tools,
                  const std::optional<Date>& lastCheckup, Date now) {
    using Case = Suggestion::Kind::Case;
    if (!next) {
        // Strictly older than a week: a check-up exactly seven days old still offers the wipe, and
        // no check-up at all proposes one.
        if (!lastCheckup || *lastCheckup < now.addingSeconds(-checkupDue))
            return {text(S::nextCheckup), text(S::actionRunCheckup), "checkup"};
        // No screen here means the button starts the wipe-down mode.
        return {text(S::nextWipe), text(S::actionWipe), std::nullopt};
    }
    switch (next->kind.kind) {
    case Case::lowSpace: return {text(S::suggestLowSpace), text(S::actionFindSpace), "largeOld"};
    case Case::longUptime: return {text(S::suggestLongUptime), text(S::openApp), "overview"};
    case Case::bigTrash: return {text(S::suggestBigTrash), text(S::openTool), "trashBins"};
    case Case::noFullDiskAccess: return {text(S::suggestNoFDA), text(S::openApp), "overview"};
    case Case::neverRun: {
        // Tools are matched by their scanner name, not by their id.
        auto tool = std::find_if(tools.begin(), tools.end(), [&](const ToolName& t) { return t.name == next->kind.tool; });
        // An unknown tool still gets a card, naming its raw scanner name and opening the list of
        // all tools.
        if (tool == tools.end()) return {S::suggestNeverRun(next->kind.tool), text(S::openTool), "allTools"};
        return {S::suggestNeverRun(tool->title), text(S::openTool), tool->id};
    }
    }
    // Reached only for a case the switch does not list.
    return {text(S::nextCheckup), text(S::actionRunCheckup), "checkup"};
}

} // namespace orvo::MenuBarCards

// Text-building members of S for the menu bar, the overview, the check-up and
// the settings.

#include "OrvoCore/Text/S.hpp"

#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/TextBuilding.hpp"

namespace orvo::S {

using namespace textbuilding;

// A lowercase fragment with no full stop, which is the form statusReasons joins and then closes.
std::string reasonExternalFull(Text disk) { return join({disk, " is nearly full"}); }

// With no reasons, a fixed all-clear sentence is returned; otherwise the reasons are joined with
// "; ", the result passes through platform::uppercasingFirstCharacter and one full stop closes it,
// so {"a", "b"} joins to "a; b" before those last two steps.
std::string statusReasons(const std::vector<std::string>& reasons) {
    if (reasons.empty()) return "Space, memory, battery and network all look right.";
    // Room for each reason plus two characters of separator apiece and one for the full stop, two
    // more than needed, so appending never reallocates.
    std::size_t size = 1;
    for (const auto& reason : reasons) size += reason.size() + 2;
    std::string joined;
    joined.reserve(size);
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i > 0) joined += "; ";
        joined += reasons[i];
    }
    std::string out = platform::uppercasingFirstCharacter(joined);
    out += '.';
    return out;
}

std::string cardFree(Text size) { return join({size, " free"}); }
std::string cardPressure(Text level) { return join({"Pressure ", level}); }
// percent is plain digits with a space before the percent sign, so 37 gives "Load 37 %".
std::string cardCPULoad(int64_t percent) { return join({"Load ", digits(percent), " %"}); }
std::string rateDown(Text rate) { return join({"↓ ", rate, "/s"}); }
std::string rateUp(Text rate) { return join({"↑ ", rate, "/s"}); }

std::string pressure(SystemFacts::Pressure pressure) {
    switch (pressure) {
    case SystemFacts::Pressure::normal: return "normal";
    case SystemFacts::Pressure::warning: return "under pressure";
    case SystemFacts::Pressure::critical: return "critical pressure";
    }
    return {};
}

// The constant's last character is dropped and the reason follows a colon; a full stop is added
// only when the reason doesn't already end in one, so "timed out" becomes "...: timed out."
std::string networkQualityFailedBecause(Text reason) {
    std::string text(networkQualityFailed);
    text.pop_back(); // its full stop
    text += ": ";
    text += reason;
    if (!text.ends_with('.')) text += '.';
    return text;
}

// Without responsiveness the suffix is an empty string; 120, 20 and 900 give "Down 120 Mb/s · up
// 20 Mb/s · responsiveness 900 RPM", all in plain digits.
std::string networkQualityResult(int64_t down, int64_t up, std::optional<int64_t> responsiveness) {
    return join({"Down ", digits(down), " Mb/s · up ", digits(up), " Mb/s",
                 responsiveness ? join({" · responsiveness ", digits(*responsiveness), " RPM"}) : std::string()});
}

// A fixed label per snooze choice; an unlisted value gives an empty string, as in the other
// switches here.
std::string snooze(Snooze snooze) {
    switch (snooze) {
    case Snooze::today: return "For today";
    case Snooze::oneDay: return "For a day";
    case Snooze::threeDays: return "For 3 days";
    case Snooze::week: return "For a week";
    case Snooze::always: return "Always";
    }
    return {};
}

std::string alertTitle(AlertKind kind) {
    switch (kind) {
    case AlertKind::lowDisk: return "Startup disk nearly full";
    case AlertKind::externalFull: return "External disk nearly full";
    case AlertKind::memoryPressure: return "Memory under critical pressure";
    case AlertKind::bigTrash: return "The Trash is large";
    case AlertKind::appNotResponding: return "An app isn’t responding";
    }
    return {};
}

// Only the lowDisk, externalFull and appNotResponding bodies use name; the other kinds ignore it.
std::string alertBody(AlertKind kind, Text name) {
    switch (kind) {
    case AlertKind::lowDisk:
        // The thresholds are fixed at 10 % and 10 GB here, while lowDiskBody builds the same
        // sentence from the values it is given.
        return join({"Less than 10 % or 10 GB is free on ", name,
                     ". Large & old files and the Storage map show what takes the space."});
    case AlertKind::externalFull: return join({name, " is over 95 % full."});
    case AlertKind::memoryPressure:
        return "Memory has been under critical pressure for a while. Quitting apps you aren’t using helps.";
    case AlertKind::bigTrash: return "The Trash holds more than your limit. Finder’s Empty Trash frees it.";
    case AlertKind::appNotResponding:
        return join({name, " isn’t answering. Activity Monitor shows it; Orvo Clean never force-quits anything."});
    }
    return {};
}

// percent is plain digits and bytes is preformatted, so 15 and "20 GB" give "Less than 15 % or 20
// GB is free on ...".
std::string lowDiskBody(Text name, int64_t percent, Text bytes) {
    return join({"Less than ", std::to_string(percent), " % or ", bytes, " is free on ", name,
                 ". Large & old files and the Storage map show what takes the space."});
}

std::string openAtLoginRefused(Text error) {
    return join({"macOS didn’t register Orvo Clean to open at login: ", error,
                 ". An unsigned test build can’t be registered."});
}

// days=1 gives "the last 1 day"; any other count takes the plural.
std::string allTimeWindow(int64_t days) {
    return join({"All time means the last ", counted(days, "day", "days"), ", as long as the action log is kept."});
}

// Under one day only the hours are shown, so 0 days and 5 hours give "5 hours"; otherwise both
// appear, so 2 and 1 give "2 days 1 hour".
std::string uptimeValue(int64_t days, int64_t hours) {
    if (days < 1) return counted(hours, "hour", "hours");
    return join({counted(days, "day", "days"), " ", counted(hours, "hour", "hours")});
}

std::string suggestNeverRun(Text tool) { return join({tool, " hasn’t been run yet."}); }

// Both counts go through grouped, so running totals take the locale's thousands separators, not
// plain digits.
std::string checkupScanning(int64_t examined, int64_t found) {
    return join({"Scanning · ", grouped(examined), " examined · ", grouped(found), " found"});
}

std::string checkupFound(int64_t n, Text size) { return join({counted(n, "item", "items"), " · ", size}); }

std::string checkupNotChecked(int64_t n) { return join({counted(n, "location", "locations"), " not checked"}); }
// Unlike its neighbours, no noun follows the count: 4 gives "4 in use".
std::string checkupInUse(int64_t n) { return join({grouped(n), " in use"}); }

std::string checkupAutoSafe(int64_t n, Text size) {
    return join({"Run will move ", counted(n, "item", "items"), " (", size, ") to the Trash"});
}

std::string checkupCardSafe(int64_t n) { return join({counted(n, "item", "items"), " safe to run"}); }
std::string lastRunLine(Text when) { return join({"Last run ", when}); }

// A fixed label per interval; an unlisted value gives an empty string.
std::string reminderInterval(ReminderInterval interval) {
    switch (interval) {
    case ReminderInterval::off: return "Off";
    case ReminderInterval::threeDays: return "Every 3 days";
    case ReminderInterval::weekly: return "Weekly";
    case ReminderInterval::twoWeeks: return "Every 2 weeks";
    case ReminderInterval::monthly: return "Monthly";
    }
    return {};
}

} // namespace orvo::S

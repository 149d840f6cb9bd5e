/*
 * Holds the menu bar window's fixed wording as named constants in orvo::S, grouped under headings
 * for status, cards, readings, network test, snooze, settings, alerts and the trashed-app prompt.
 * Each is an inline constexpr std::string_view over a string literal, so every translation unit
 * that includes it shares one definition, nothing is built at run time and the view never dangles.
 * Every header of the text table uses this same namespace, so each name may be declared only once
 * across all of them.
 */
#pragma once
// The fixed texts of the menu bar window: its status, cards, readings, network test, snooze, settings, alerts and the trashed-app prompt.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Menu bar status
inline constexpr std::string_view statusGood = "Running smoothly";
// The three status headlines form a scale from statusGood down to statusAttention; only the best
// one has a detail sentence in this file.
inline constexpr std::string_view statusFair = "Mostly fine";
inline constexpr std::string_view statusAttention = "Needs a look";
inline constexpr std::string_view statusGoodDetail = "Space, memory, battery and network all look right.";
// The reason phrases start in lowercase and end without a period, unlike the full sentences around
// them, so any sentence built from them has to add its own capital and full stop.
inline constexpr std::string_view reasonDiskLow = "the startup disk is nearly full";
inline constexpr std::string_view reasonDiskFilling = "the startup disk is filling up";
inline constexpr std::string_view reasonMemoryCritical = "memory is under heavy pressure";
inline constexpr std::string_view reasonMemoryBusy = "memory is busy";
inline constexpr std::string_view reasonCPUBusy = "the processor is very busy";
inline constexpr std::string_view reasonBatteryWorn = "the battery has aged";
inline constexpr std::string_view reasonTrashBig = "the Trash is large";
inline constexpr std::string_view reasonWifiUnsafe = "this Wi-Fi network isn't protected";

// Menu bar cards and actions
inline constexpr std::string_view cardDisk = "Startup disk";
// Card titles and the readings below repeat some words (Memory, Battery, Wi-Fi) as separate
// constants, so a card heading can be reworded without touching the matching reading.
inline constexpr std::string_view cardMemory = "Memory";
inline constexpr std::string_view cardBattery = "Battery";
inline constexpr std::string_view cardCPU = "Processor";
inline constexpr std::string_view cardWifi = "Wi-Fi";
inline constexpr std::string_view cardExternal = "External disks";
inline constexpr std::string_view batteryCharging = "Charging";
inline constexpr std::string_view batteryOnBattery = "On battery";
inline constexpr std::string_view batteryFull = "Fully charged";
inline constexpr std::string_view noExternal = "None connected";
inline constexpr std::string_view actionFindSpace = "Find Space";
inline constexpr std::string_view actionFreeMemory = "Free Memory";
inline constexpr std::string_view actionActivity = "Activity Monitor";
inline constexpr std::string_view actionTestNetwork = "Test Network";
inline constexpr std::string_view nextStep = "Next step";
inline constexpr std::string_view nextCheckup = "A Check-up looks at junk, duplicates, large files, apps and startup items in one go.";
inline constexpr std::string_view nextWipe = "Screens collect fingerprints: Wipe-down mode blanks the display and ignores keys while you clean it.";
inline constexpr std::string_view actionRunCheckup = "Start Check-up";
// Unlike Start Check-up, this label ends in an ellipsis, the table's mark for a button that leads
// to a further step before anything happens.
inline constexpr std::string_view actionWipe = "Start Wipe-down…";
inline constexpr std::string_view memoryFreed = "Inactive memory released.";
inline constexpr std::string_view settingsButton = "Settings";
// These captions are lowercase fragments with no number in them; the figure they label is not part
// of the text.
inline constexpr std::string_view freedThisMonthCaption = "freed this month";
inline constexpr std::string_view examinedCaption = "examined";
inline constexpr std::string_view foundCaption = "found";

// Menu bar readings, network test and snooze
inline constexpr std::string_view memory = "Memory";
inline constexpr std::string_view swap = "swap";
inline constexpr std::string_view cpuLoad = "CPU load";
inline constexpr std::string_view battery = "Battery";
inline constexpr std::string_view batteryHealth = "health";
inline constexpr std::string_view wifi = "Wi-Fi";
// Three wordings for how the current network is protected, from none through WEP to protected.
inline constexpr std::string_view wifiOpen = "open network (no password)";
inline constexpr std::string_view wifiWeak = "weak protection (WEP)";
inline constexpr std::string_view wifiProtected = "protected";
inline constexpr std::string_view eject = "Eject";
inline constexpr std::string_view openApp = "Open Orvo Clean";
inline constexpr std::string_view openActivityMonitor = "Open Activity Monitor";
inline constexpr std::string_view networkQualityButton = "Test network quality";
inline constexpr std::string_view networkQualityRunning = "Testing…";
// Uses a typographic apostrophe, which takes three bytes when the source is read as UTF-8, so
// size() on these views counts more bytes than the characters shown.
inline constexpr std::string_view networkQualityNote = "Runs Apple’s test; it connects to Apple’s servers.";
inline constexpr std::string_view networkQualityFailed = "The test couldn’t run.";
// The trailing underscore keeps this name apart from snooze, since a variable and a function can't
// share one name in the same namespace.
inline constexpr std::string_view snooze_ = "Snooze";  // snooze(...) builds the worded choices

// Menu bar settings and alerts
inline constexpr std::string_view menuBarTab = "Menu bar";
inline constexpr std::string_view showInMenuBar = "Show in the menu bar";
inline constexpr std::string_view openAtLogin = "Open at login";
inline constexpr std::string_view alertsHeader = "Alerts";
inline constexpr std::string_view alertsOn = "Show alerts as notifications";
// States that Accessibility access is never requested by the app itself, so code that did request
// it would make this text untrue.
inline constexpr std::string_view hungAppsNeedAccessibility = "“An app isn’t responding” needs Accessibility access for Orvo Clean, which you can grant in System Settings › Privacy & Security. Orvo Clean never asks for it on its own.";
inline constexpr std::string_view lowDiskThreshold = "Low disk alert under";
inline constexpr std::string_view trashThreshold = "Trash alert over";
inline constexpr std::string_view resetSnoozes = "Show snoozed alerts again";
// Promises that the network-quality test is the only connection; anything in the menu bar that
// contacts a server would need this text and networkQualityNote changed with it.
inline constexpr std::string_view menuBarPrivacy = "Everything in the menu bar is read on this Mac. The only connection is the network-quality test, which runs when you press its button and contacts Apple’s servers.";
inline constexpr std::string_view devMenuPreview = "Menu bar (preview)";

// Trashed-app prompt
inline constexpr std::string_view trashedAppTitle = "An app went to the Trash";
// Explains why the prompt stays off without Full Disk Access; trashedAppTitle is the heading used
// when it can run.
inline constexpr std::string_view trashWatchOff = "The trashed-app prompt needs Full Disk Access to watch your Trash; it is off until then.";

} // namespace orvo::S

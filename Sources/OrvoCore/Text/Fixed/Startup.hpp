/*
 * Holds the wording of the startup items tool: its notes, the category and schedule labels, the
 * status and problem badges, and the reasons an item can't be changed.
 */
#pragma once
// The fixed texts of the startup items tool.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Startup items
inline constexpr std::string_view startupTool = "Startup items";
inline constexpr std::string_view startupToolNote = "Shows what starts by itself when you log in or runs in the background, and lets you turn your own items off and on again. Items installed for all users are shown but can't be changed here.";
inline constexpr std::string_view startupFixedScope = "This tool always looks in your own launch agents folder and, read-only, in the folders for all users.";
inline constexpr std::string_view loginItemsNote = "Login items and background items that apps register with macOS can't be listed here. Manage them in System Settings.";
inline constexpr std::string_view openLoginItems = "Open Login Items Settings";
// Ends in "…", while disable does not; enableEllipsis and enable are paired the same way, and the
// plain word serves as the confirming choice.
inline constexpr std::string_view disableEllipsis = "Disable…";
inline constexpr std::string_view enableEllipsis = "Enable…";
inline constexpr std::string_view disable = "Disable";
inline constexpr std::string_view enable = "Enable";
inline constexpr std::string_view startupUserCategory = "Your launch agents";
inline constexpr std::string_view startupAllUsersCategory = "Launch agents for all users";
inline constexpr std::string_view startupDaemonsCategory = "System services";
// The five schedule labels, from on demand to when it stops, are short title-case phrases with no
// final stop, so each fits a column cell.
inline constexpr std::string_view whenOnDemand = "On demand";
inline constexpr std::string_view whenKeepsRunning = "Keeps running";
inline constexpr std::string_view whenIntervals = "At intervals";
inline constexpr std::string_view whenLogin = "At login";
inline constexpr std::string_view whenStops = "When it stops";
// Full sentence for an item's details; agentHasNoLabel states the same cause as a lowercase
// fragment that fits in a list of refusals.
inline constexpr std::string_view agentNoLabel = "This file isn't a readable launch agent (it has no label), so it can't start anything.";
// The four badges are title case and have no stop: unreadable, too large, a link to nothing, a
// link in a loop.
inline constexpr std::string_view badgeNotReadable = "Not readable";
inline constexpr std::string_view badgeTooLargeToRead = "Too large to read";
inline constexpr std::string_view badgeLinkNowhere = "Link leads nowhere";
inline constexpr std::string_view badgeLinkLoops = "Link in a loop";
// A lowercase fragment whose colon leads to the reason, in the same shape as agentOnlyYours and
// agentDevNever further down.
inline constexpr std::string_view agentAllUsers = "installed for all users: needs admin, read-only in this version";
// The three status words are single title-case states with no stop.
inline constexpr std::string_view statusDisabled = "Disabled";
inline constexpr std::string_view statusLoaded = "Loaded";
inline constexpr std::string_view statusNotLoaded = "Not loaded";
inline constexpr std::string_view badgeAppNotInstalled = "App not installed";
inline constexpr std::string_view agentAppMissing = "That app isn't installed any more, so this item is probably left over. You can remove it.";
inline constexpr std::string_view badgeProgramMissing = "Program missing";
inline constexpr std::string_view badgeCommandUntold = "Unclear command";
inline constexpr std::string_view agentProgramMissing = "Its program isn't on this Mac any more, so it can't run. You can remove it.";
inline constexpr std::string_view badgeAppRunning = "App running";
inline constexpr std::string_view agentAppRunning = "The app is running and may register it again.";
inline constexpr std::string_view agentApple = "part of macOS";
// A full sentence with a colon before the consequence; agentDisableHint then says why disabling
// keeps the file.
inline constexpr std::string_view agentTurnedOff = "Turned off: it won't start until you turn it on.";
inline constexpr std::string_view agentDisableHint = "Disable turns it off and keeps the file, so you can turn it on again.";
inline constexpr std::string_view agentOnlyYours = "only your own launch agents can be changed";
// A lowercase fragment like its neighbours, worded as a rule about development builds rather than
// about the item.
inline constexpr std::string_view agentDevNever = "development builds never change the real launchd";
inline constexpr std::string_view agentHasNoLabel = "it has no label";

} // namespace orvo::S

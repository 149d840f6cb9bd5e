/*
 * Holds the fixed texts of the app permissions page as inline constexpr string_view constants, so
 * every file that includes this header shares one definition and needs no set-up at run time.
 * Capitalised category names sit beside lowercase state words. Separate wording covers the reset
 * step, the fallback list of System Settings panes, and the reasons the privacy list can't be
 * shown.
 */
#pragma once
// The fixed texts of the app permissions page.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// App permissions
inline constexpr std::string_view permissionsTool = "App permissions";
// Both notes promise that the privacy list is only read and that granting or refusing stays with
// macOS, so the wording must change if the page ever does more.
inline constexpr std::string_view permissionsNote = "Which apps hold which privacy permissions, read from your own account's privacy list (never changed by Orvo Clean). Reset makes macOS ask an app again; granting or refusing stays with macOS.";
inline constexpr std::string_view permSystemWideNote = "Accessibility, Full Disk Access, Screen Recording and Input Monitoring are also kept system-wide; that list needs administrator rights and isn't read here. System Settings shows the complete picture.";
inline constexpr std::string_view permCamera = "Camera";
inline constexpr std::string_view permMicrophone = "Microphone";
inline constexpr std::string_view permScreenRecording = "Screen Recording";
inline constexpr std::string_view permAccessibility = "Accessibility";
inline constexpr std::string_view permFilesAndFolders = "Files and Folders";
inline constexpr std::string_view permContacts = "Contacts";
inline constexpr std::string_view permCalendars = "Calendars";
inline constexpr std::string_view permReminders = "Reminders";
inline constexpr std::string_view permPhotos = "Photos";
inline constexpr std::string_view permLocation = "Location";
inline constexpr std::string_view permAutomation = "Automation";
inline constexpr std::string_view permInputMonitoring = "Input Monitoring";
inline constexpr std::string_view permBluetooth = "Bluetooth";
inline constexpr std::string_view permSpeech = "Speech Recognition";
inline constexpr std::string_view permDeveloperTools = "Developer Tools";
// These state words are lowercase, so they read as fragments inside a line rather than as
// headings.
inline constexpr std::string_view permAllowed = "allowed";
inline constexpr std::string_view permDenied = "denied";
inline constexpr std::string_view permLimited = "limited";
// The ellipsis form opens a step that asks before acting. The plain Reset labels the button that
// carries the reset out, and permResetBody spells out what that does.
inline constexpr std::string_view permReset = "Reset…";
inline constexpr std::string_view permResetButton = "Reset";
inline constexpr std::string_view permResetBody = "macOS forgets the app's answer and asks again the next time the app needs it. Nothing is granted or refused here.";
inline constexpr std::string_view permOpenSettings = "Open in System Settings";
// This lowercase note takes the place of a reset for an entry without an app identifier and sends
// the user to System Settings instead.
inline constexpr std::string_view permNoBundle = "no app identifier: change it in System Settings";
inline constexpr std::string_view permNone = "No permissions recorded for this account.";
inline constexpr std::string_view permFallbackHeader = "System Settings panes";
// These are the two lowercase reasons the list can't be read: missing Full Disk Access, or a
// layout this version doesn't expect.
inline constexpr std::string_view permNeedsFDA = "reading the privacy list needs Full Disk Access";
inline constexpr std::string_view permLayoutChanged = "the privacy list isn't in the layout this version expects";
inline constexpr std::string_view refresh = "Refresh";
inline constexpr std::string_view permFullDiskAccess = "Full Disk Access";

} // namespace orvo::S

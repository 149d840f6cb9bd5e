/*
 * Holds the security check's fixed wording: the tool description, one short label per kind of
 * finding, longer explanations for four signature findings, the quarantine action, the revocation
 * and watch settings, the notes for an external scanner and the credit for the bundled rules. Each
 * entry is an inline constexpr std::string_view in orvo::S, so it needs no run-time construction
 * and every includer shares one definition.
 */
#pragma once
// The fixed texts of the security check.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Security check
inline constexpr std::string_view securityTool = "Security check";
// The description lists the signature states, the placement rule and both actions, so adding a new
// kind of finding or action means updating this sentence as well as adding its label.
inline constexpr std::string_view securityToolNote = "Checks the signature of every startup item and app with Apple's code-signing API, and where each program sits, by Orvo Clean's own rules: unsigned, ad-hoc, not notarized, invalid, revoked, or in a place no honest program uses. Findings can be quarantined (put aside, made non-executable, restorable) or moved to the Trash. Nothing about your files leaves the Mac.";
// Finding labels are short title-case names; program, app and library variants are separate so
// each kind of item gets its own wording.
inline constexpr std::string_view checkUnsignedProgram = "Unsigned program";
inline constexpr std::string_view checkUnsignedApp = "Unsigned app";
inline constexpr std::string_view checkInvalid = "Invalid or modified signature";
inline constexpr std::string_view checkRevoked = "Revoked certificate";
inline constexpr std::string_view checkAdHoc = "Ad-hoc signature";
inline constexpr std::string_view checkNotNotarized = "Not notarized";
inline constexpr std::string_view checkMissingProgram = "Missing program";
inline constexpr std::string_view checkHiddenProgram = "Hidden program";
inline constexpr std::string_view checkTemporaryProgram = "Program in a temporary folder";
inline constexpr std::string_view checkLibraryProgram = "Program inside your Library";
inline constexpr std::string_view checkUntoldCommand = "Unclear command line";
inline constexpr std::string_view checkTooManyFiles = "Too many files to check";
inline constexpr std::string_view checkTemporaryFile = "File in a temporary folder";
inline constexpr std::string_view checkUnreadJob = "Startup item too large to read";
inline constexpr std::string_view checkLinkNowhere = "Link that leads nowhere";
inline constexpr std::string_view checkLinkLoops = "Link in a loop";
inline constexpr std::string_view checkLinkedIntoTemporary = "Startup item in a temporary folder";
inline constexpr std::string_view checkTemporaryFolder = "Folder in a temporary folder";
inline constexpr std::string_view checkTemporaryLibrary = "Library in a temporary folder";
inline constexpr std::string_view checkHiddenLibrary = "Hidden library";
inline constexpr std::string_view checkUnsignedLibrary = "Unsigned library";
// Only four findings have a why text here, covering unsigned, ad-hoc, revoked and not notarized;
// the other labels carry no explanation in this file.
inline constexpr std::string_view whyUnsigned = "It carries no code signature, so nothing says who made it or whether it was changed.";
inline constexpr std::string_view whyAdHoc = "It is signed without a developer identity (as development builds are), so nothing says who made it.";
inline constexpr std::string_view whyRevoked = "Its developer's certificate was revoked by Apple.";
inline constexpr std::string_view whyNotNotarized = "Signed with a Developer ID but not notarized by Apple.";
// A lowercase fragment with no period, in the same style as the reason texts.
inline constexpr std::string_view agentUnloaded = "unloaded first";
// The ellipsis form opens the confirmation; quarantineButton, without one, is the confirming
// button that acts at once, as the maintenance texts also do with Run.
inline constexpr std::string_view quarantineEllipsis = "Quarantine…";
inline constexpr std::string_view quarantineButton = "Quarantine";
inline constexpr std::string_view quarantineHeader = "Quarantine — put aside, made non-executable, restorable with Put Back All";
inline constexpr std::string_view securityRevocation = "Check whether developer certificates were revoked";
// States that the option is off by default, so the stored default for it must stay off for the
// text to hold.
inline constexpr std::string_view securityRevocationNote = "Off by default. When on, macOS may contact Apple's certificate service while verifying a signature. That is macOS checking a certificate, not a lookup of your files; with it off, nothing leaves the Mac.";
inline constexpr std::string_view securityFixedScope = "Looks at the launch agent and daemon folders and the Applications folders. Login items that apps register directly with macOS can't be listed.";
inline constexpr std::string_view securityWatch = "Watch for new startup items and apps";
inline constexpr std::string_view securityWatchNote = "While the menu bar item is shown, new launch agents, daemons and apps are checked as they appear and a notification names any that fail a check. Nothing is moved by the notification.";
// Refers to the alerts switch by the words of alertsOn in the menu bar texts, so the quoted label
// must change whenever that one does.
inline constexpr std::string_view securityWatchSilent = "“Show alerts as notifications” is off, so the watch sends no notification.";
inline constexpr std::string_view securityWatchOff = "Some folders can't be watched without Full Disk Access; new items there won't be reported.";
inline constexpr std::string_view clamNote = "ClamAV is a separate program you installed; Orvo Clean runs it as you, over the same folders, and never downloads its database. Keep it updated with freshclam.";
// Names the two folders searched for the scanner, so the lookup and this text must list the same
// places.
inline constexpr std::string_view clamMissing = "ClamAV isn't installed (looked in /opt/homebrew/bin and /usr/local/bin). Orvo Clean never installs or bundles it.";
inline constexpr std::string_view checkClam = "Known malware (ClamAV)";
inline constexpr std::string_view checkKnownMalware = "Known malware (rule match)";
inline constexpr std::string_view checkSuspiciousRule = "Suspicious (rule match)";
// Credit line for the bundled rule set, its licence and the matcher; it also says nothing is
// looked up online, in line with the other privacy statements.
inline constexpr std::string_view rulesCredit = "Known-malware rules: signature-base by Florian Roth (Nextron Systems), used under the Detection Rule License 1.1 and matched on this computer with YARA (BSD-3). Nothing is looked up online.";

} // namespace orvo::S

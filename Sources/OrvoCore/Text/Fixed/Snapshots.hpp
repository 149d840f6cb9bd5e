#pragma once
// The fixed texts of the local snapshots page and the helper's answers about snapshots.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Local snapshots
inline constexpr std::string_view snapshotDelete = "Delete…";
inline constexpr std::string_view snapshotDeleteBody = "Time Machine keeps its backups on the backup disk; this removes only the copy on this Mac and frees its space. It can't be undone.";
inline constexpr std::string_view snapshotsTool = "Local snapshots";
inline constexpr std::string_view snapshotsNote = "Time Machine keeps local snapshots on APFS volumes between backups. They are listed here by date. Deleting one needs the administrator helper and frees its space on this Mac; your backups on the backup disk are not touched.";
inline constexpr std::string_view snapshotsHowFreed = "macOS removes local snapshots by itself when the disk needs space, oldest first, and keeps the last 24 hours’ worth where it can.";
inline constexpr std::string_view snapshotsRefresh = "Refresh";
inline constexpr std::string_view openTimeMachineSettings = "Open Time Machine Settings";
inline constexpr std::string_view snapshotsNone = "No local snapshots.";
inline constexpr std::string_view snapshotDateUnknown = "date unknown";
inline constexpr std::string_view snapshotsToolFailed = "The snapshot tool didn’t answer.";
// The helper's refusals of a deletion: the snapshot the request names is not
// the one that was listed; the snapshot tools are running for another request
// for longer than a request waits; Timeshift was started outside Orvo Clean.
inline constexpr std::string_view snapshotChanged = "This snapshot has changed since the list was shown; nothing was deleted.";
inline constexpr std::string_view snapshotToolsBusy = "the snapshot tools are busy with another call; try again";
// A listing's answer for one tool that is deleting a snapshot meanwhile; the
// other tools are listed as ever.
inline constexpr std::string_view snapshotToolDeleting = "busy deleting a snapshot for another call; try again when it has finished";
inline constexpr std::string_view timeshiftAlreadyRunning = "Another instance of Timeshift is running; try again when it has finished.";

} // namespace orvo::S

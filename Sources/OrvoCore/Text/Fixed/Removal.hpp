#pragma once
// The fixed texts of removal in progress, the completion screen and Put Back.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Removal in progress, completion and put back
inline constexpr std::string_view stopActionTitle = "Stop now?";
inline constexpr std::string_view stopActionBody = "Items already handled stay where they are. The rest won't be touched.";
inline constexpr std::string_view keepGoing = "Keep Going";
inline constexpr std::string_view doneTitle = "Finished";
inline constexpr std::string_view showInTrash = "Show in Trash";
inline constexpr std::string_view putBackAll = "Put Back All";
inline constexpr std::string_view putBackConfirm = "Put every item from this action back where it was?";
inline constexpr std::string_view putBackNote = "Only items still in the Trash can be put back.";
inline constexpr std::string_view viewLog = "View Log";
inline constexpr std::string_view backToResults = "Back to Results";
inline constexpr std::string_view done = "Done";
inline constexpr std::string_view copyProblems = "Copy Problems";
inline constexpr std::string_view openPrivacySettings = "Open Privacy Settings";
inline constexpr std::string_view quitScanTitle = "Quit while scanning?";
inline constexpr std::string_view quitScanBody = "The results found so far will be lost.";
inline constexpr std::string_view quitActionTitle = "Quit while removing items?";
inline constexpr std::string_view quitActionBody = "The remaining items won't be processed. Items already handled stay where they are.";
inline constexpr std::string_view quit = "Quit";
inline constexpr std::string_view quitPutBackTitle = "Quit while putting items back?";
inline constexpr std::string_view quitPutBackBody = "Items not yet put back stay in the Trash, where Finder can put them back.";
// The quit question once the work it asked about has ended while it was open.
inline constexpr std::string_view quitDoneTitle = "Quit Orvo Clean?";
inline constexpr std::string_view quitScanDoneBody = "The scan has finished. Its results will be lost.";
inline constexpr std::string_view quitWorkDoneBody = "The work has finished: nothing is left unprocessed.";

} // namespace orvo::S

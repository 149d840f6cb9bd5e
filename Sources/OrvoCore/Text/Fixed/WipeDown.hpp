#pragma once
// The fixed texts of the wipe-down mode.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Wipe-down mode
inline constexpr std::string_view wipeDownTool = "Wipe-down mode";
inline constexpr std::string_view wipeDownNote = "Blanks every screen and ignores key presses and clicks so you can wipe the display and keyboard. Nothing is scanned or changed.";
inline constexpr std::string_view wipeDownStart = "Start Wipe-down Mode";
inline constexpr std::string_view wipeDownLimitPicker = "End by itself after";
inline constexpr std::string_view wipeDownHint = "Hold Esc for 2 seconds to finish";
inline constexpr std::string_view wipeDownLimitHint = "It also ends by itself after the time limit, or when the Mac sleeps.";
inline constexpr std::string_view wipeDownSystemShortcuts = "System shortcuts such as ⌘ Tab, ⌘ Space, Mission Control, the media keys and Touch ID still work; macOS handles them before any app. Orvo Clean doesn’t try to block them.";
inline constexpr std::string_view wipeDownAnnounce = "Wipe-down mode is on. Hold the Escape key for two seconds to finish.";
inline constexpr std::string_view wipeDownEndedEsc = "Esc held";
inline constexpr std::string_view wipeDownEndedLimit = "time limit";
inline constexpr std::string_view wipeDownEndedSleep = "sleep";
inline constexpr std::string_view wipeDownEndedScreens = "screens changed";
inline constexpr std::string_view wipeDownEndedFocus = "lost the key window";
// Where the compositor keeps its own shortcuts while the screens are blank.
inline constexpr std::string_view wipeDownShortcutsKept = "On this desktop the compositor keeps its own shortcuts, such as switching windows, while the screens are blank: no app can keep them out here.";

} // namespace orvo::S

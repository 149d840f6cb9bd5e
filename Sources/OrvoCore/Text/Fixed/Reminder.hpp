#pragma once
// The fixed texts of the check-up reminder.
// Part of the text table (see FixedTexts.hpp for its rules); a screen includes
// only its own areas, so changing one text rebuilds only what shows it.

#include <string_view>

namespace orvo::S {

// Check-up reminder
inline constexpr std::string_view reminderTitle = "Remind me to run a Check-up";
inline constexpr std::string_view reminderDenied = "Notifications are off for Orvo Clean in System Settings, so the reminder stays off.";
inline constexpr std::string_view openNotificationSettings = "Open Notification Settings";
inline constexpr std::string_view reminderNotificationTitle = "Time for a Check-up";
inline constexpr std::string_view reminderNotificationBody = "Open Orvo Clean to scan the tools you include.";
inline constexpr std::string_view settingsCheckup = "Check-up";

} // namespace orvo::S

#pragma once
// The fields the application state publishes, in the order they are declared:
// what an observer of the state is told changed. The settings table names the
// field each setting is held in; the state and its Qt adapter tell these.

#include "Platform/EnumNames.hpp"

#include <array>
#include <string_view>

namespace orvo {

enum class AppStateField {
    tools, retentionDays, permanentCaches, userExclusions, duplicateOptions, largeOldOptions, appsUnusedMonths,
    selectedScreen, favourites, checkupIncluded, reminder, reminderDenied, lastCheckup, overviewHidden, checkup,
    wipeDownMinutes, menuBarShown, alertsOn, alertsDenied, similarStrictness, downloadsIgnoredSources,
    securityRevocation, securityClamAV, cloudMinimumMB, securityWatch, settingsSaveFailure
};
template <>
struct EnumNames<AppStateField> {
    static constexpr std::array<std::string_view, 26> names{"tools", "retentionDays", "permanentCaches",
                                                            "userExclusions", "duplicateOptions", "largeOldOptions",
                                                            "appsUnusedMonths", "selectedScreen", "favourites",
                                                            "checkupIncluded", "reminder", "reminderDenied",
                                                            "lastCheckup", "overviewHidden", "checkup",
                                                            "wipeDownMinutes", "menuBarShown", "alertsOn",
                                                            "alertsDenied", "similarStrictness",
                                                            "downloadsIgnoredSources", "securityRevocation",
                                                            "securityClamAV", "cloudMinimumMB", "securityWatch",
                                                            "settingsSaveFailure"};
};

} // namespace orvo

#pragma once
// The fields the application state publishes, in the order they are declared:
// what an observer of the state is told changed. The settings table names the
// field each setting is held in; the state and its Qt adapter tell these.
//
// One list makes both the enumerators and their names, so a field is one word
// here. It holds no setting's key or default: this header is read by every
// screen, and changing a default must not rebuild them.

#include "Platform/EnumNames.hpp"

#include <array>
#include <string_view>

// Each field, as FIELD(name).
#define ORVO_APP_STATE_FIELDS(FIELD)                                                                                   \
    FIELD(tools)                                                                                                       \
    FIELD(retentionDays)                                                                                               \
    FIELD(permanentCaches)                                                                                             \
    FIELD(userExclusions)                                                                                              \
    FIELD(duplicateOptions)                                                                                            \
    FIELD(largeOldOptions)                                                                                             \
    FIELD(appsUnusedMonths)                                                                                            \
    FIELD(selectedScreen)                                                                                              \
    FIELD(favourites)                                                                                                  \
    FIELD(checkupIncluded)                                                                                             \
    FIELD(reminder)                                                                                                    \
    FIELD(reminderDenied)                                                                                              \
    FIELD(lastCheckup)                                                                                                 \
    FIELD(overviewHidden)                                                                                              \
    FIELD(checkup)                                                                                                     \
    FIELD(wipeDownMinutes)                                                                                             \
    FIELD(menuBarShown)                                                                                                \
    FIELD(alertsOn)                                                                                                    \
    FIELD(alertsDenied)                                                                                                \
    FIELD(similarStrictness)                                                                                           \
    FIELD(downloadsIgnoredSources)                                                                                     \
    FIELD(securityRevocation)                                                                                          \
    FIELD(securityClamAV)                                                                                              \
    FIELD(cloudMinimumMB)                                                                                              \
    FIELD(securityWatch)                                                                                               \
    FIELD(settingsSaveFailure)

namespace orvo {

#define ORVO_APP_STATE_ENUMERATOR(name) name,
enum class AppStateField { ORVO_APP_STATE_FIELDS(ORVO_APP_STATE_ENUMERATOR) };
#undef ORVO_APP_STATE_ENUMERATOR

#define ORVO_APP_STATE_NAME(name) std::string_view(#name),
template <>
struct EnumNames<AppStateField> {
    static constexpr std::array names{ORVO_APP_STATE_FIELDS(ORVO_APP_STATE_NAME)};
};
#undef ORVO_APP_STATE_NAME
#undef ORVO_APP_STATE_FIELDS

} // namespace orvo

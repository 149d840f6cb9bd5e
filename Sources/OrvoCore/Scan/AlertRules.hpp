#pragma once
// The menu bar's system alerts and how long one stays snoozed.

#include "Platform/EnumNames.hpp"

namespace orvo {

enum class AlertKind { lowDisk, externalFull, memoryPressure, bigTrash, appNotResponding };
template <>
struct EnumNames<AlertKind> {
    static constexpr std::array<std::string_view, 5> names{"lowDisk", "externalFull", "memoryPressure", "bigTrash",
                                                           "appNotResponding"};
};

enum class Snooze { today, oneDay, threeDays, week, always };
template <>
struct EnumNames<Snooze> {
    static constexpr std::array<std::string_view, 5> names{"today", "oneDay", "threeDays", "week", "always"};
};

} // namespace orvo

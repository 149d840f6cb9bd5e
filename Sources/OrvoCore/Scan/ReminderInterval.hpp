#pragma once
// How often the check-up reminder comes. The raw value is the number of days and
// is what settings store.

#include "Platform/EnumNames.hpp"

#include <optional>

namespace orvo {

enum class ReminderInterval : int { off = 0, threeDays = 3, weekly = 7, twoWeeks = 14, monthly = 30 };

constexpr int rawValue(ReminderInterval interval) { return static_cast<int>(interval); }
constexpr int days(ReminderInterval interval) { return rawValue(interval); }

template <>
constexpr auto allCases<ReminderInterval>() {
    return std::array{ReminderInterval::off, ReminderInterval::threeDays, ReminderInterval::weekly,
                      ReminderInterval::twoWeeks, ReminderInterval::monthly};
}

// Exactly 0, 3, 7, 14 or 30; any other number is absent.
constexpr std::optional<ReminderInterval> reminderIntervalFromRawValue(int days) {
    for (auto interval : allCases<ReminderInterval>())
        if (rawValue(interval) == days) return interval;
    return std::nullopt;
}

} // namespace orvo

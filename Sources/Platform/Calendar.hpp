#pragma once
// Calendar arithmetic in the user's calendar (Gregorian) and time zone.

#include "Platform/Date.hpp"

#include <optional>
#include <string>

namespace orvo::platform {

// `date` moved by `months` calendar months (negative: back), keeping the time of
// day; a day that the target month lacks becomes its last day (31 March less a
// month is the end of February, never early March). Absent when the calendar
// cannot give a date.
std::optional<Date> addingMonths(Date date, int months);
// The same in the time zone `timeZoneID` ("Europe/Paris", "GMT").
std::optional<Date> addingMonths(Date date, int months, const std::string& timeZoneID);

} // namespace orvo::platform

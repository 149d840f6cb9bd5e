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

// `date` moved by `days` calendar days in the time zone `timeZoneID`: the same
// clock time on the target day, so a day across a change to or from summer time
// is 23 or 25 hours long. Absent when the calendar cannot give a date.
std::optional<Date> addingDays(Date date, int days, const std::string& timeZoneID);

// The first moment of the calendar day of `date` in the time zone `timeZoneID`:
// midnight, or the first clock time after a change to summer time that skips
// midnight. Absent when the calendar cannot give a date.
std::optional<Date> startOfDay(Date date, const std::string& timeZoneID);

// The clock time of the given fields in the time zone `timeZoneID`, each field
// taken as it stands: a value past its range carries into the next larger field
// (month 13 is January of the next year, day 0 the last day of the month
// before), and a clock time that summer time skips is moved on by the gap
// (2:30 on a day that jumps from 2:00 to 3:00 is 3:30).
// Absent when the calendar cannot give a date.
std::optional<Date> dateFromFields(int year, int month, int day, int hour, int minute, int second,
                                   const std::string& timeZoneID);

// The Gregorian calendar in one time zone, for rules that take "a calendar".
struct Calendar {
    std::string timeZoneID;

    // The user's calendar: the system time zone.
    static Calendar current();

    std::optional<Date> addingDays(Date date, int days) const {
        return platform::addingDays(date, days, timeZoneID);
    }
    std::optional<Date> addingMonths(Date date, int months) const {
        return platform::addingMonths(date, months, timeZoneID);
    }
    std::optional<Date> startOfDay(Date date) const { return platform::startOfDay(date, timeZoneID); }
    std::optional<Date> date(int year, int month, int day, int hour, int minute, int second) const {
        return platform::dateFromFields(year, month, day, hour, minute, second, timeZoneID);
    }
};

} // namespace orvo::platform

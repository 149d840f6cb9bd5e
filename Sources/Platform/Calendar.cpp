#include "Platform/Calendar.hpp"

#include "Platform/TimeZone.hpp"

#include <cmath>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace orvo::platform {

std::optional<Date> addingMonths(Date date, int months) {
    return addingMonths(date, months, currentTimeZoneIdentifier());
}

namespace {

std::optional<Date> adding(Date date, UCalendarDateFields field, int amount, const std::string& timeZoneID) {
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID));
    // The calendar adopts the zone.
    icu::GregorianCalendar calendar(zone, status);
    if (U_FAILURE(status)) return std::nullopt;
    // The calendar counts whole milliseconds; the rest is carried past it.
    const double unixMillis = date.unixSeconds() * 1000.0;
    const double wholeMillis = std::floor(unixMillis);
    calendar.setTime(wholeMillis, status);
    // add() clamps the day of the month, carries into larger fields (unlike roll())
    // and keeps the clock time when it moves by days or more.
    calendar.add(field, amount, status);
    const UDate moved = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date::fromUnix((moved + (unixMillis - wholeMillis)) / 1000.0);
}

} // namespace

std::optional<Date> addingMonths(Date date, int months, const std::string& timeZoneID) {
    return adding(date, UCAL_MONTH, months, timeZoneID);
}

std::optional<Date> addingDays(Date date, int days, const std::string& timeZoneID) {
    return adding(date, UCAL_DATE, days, timeZoneID);
}

std::optional<Date> startOfDay(Date date, const std::string& timeZoneID) {
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID));
    icu::GregorianCalendar calendar(zone, status);
    if (U_FAILURE(status)) return std::nullopt;
    // A midnight that summer time skips becomes the first clock time after the
    // gap; one that a change back repeats is taken at its first occurrence.
    calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar.setTime(std::floor(date.unixSeconds() * 1000.0), status);
    for (auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) calendar.set(field, 0);
    const UDate start = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date::fromUnix(start / 1000.0);
}

std::optional<Date> dateFromFields(int year, int month, int day, int hour, int minute, int second,
                                   const std::string& timeZoneID) {
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID));
    icu::GregorianCalendar calendar(zone, status);
    if (U_FAILURE(status)) return std::nullopt;
    calendar.setLenient(true);
    calendar.clear();
    // ICU counts months from 0.
    calendar.set(year, month - 1, day, hour, minute, second);
    const UDate made = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date::fromUnix(made / 1000.0);
}

Calendar Calendar::current() { return Calendar{currentTimeZoneIdentifier()}; }

} // namespace orvo::platform

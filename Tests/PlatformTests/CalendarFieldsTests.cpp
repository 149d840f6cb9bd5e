/*
 * Tests Calendar::date, which turns clock fields into an instant in the calendar's time zone.
 */
#include "Platform/Calendar.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using platform::Calendar;

namespace {
Date at(const char* iso) { return *Date::fromISO8601(iso); }
} // namespace

TEST(CalendarFields, ClockTimeInTheCalendarsZone) {
    const Calendar paris{"Europe/Paris"};
    // Paris is one hour ahead of UTC in January and two in July.
    EXPECT_EQ(paris.date(2024, 1, 15, 12, 34, 56), at("2024-01-15T11:34:56Z"));
    EXPECT_EQ(paris.date(2024, 7, 15, 12, 34, 56), at("2024-07-15T10:34:56Z"));
    EXPECT_EQ(Calendar{"GMT"}.date(2024, 1, 15, 12, 34, 56), at("2024-01-15T12:34:56Z"));
}

TEST(CalendarFields, FieldsOutOfRangeCarryOver) {
    const Calendar utc{"GMT"};
    EXPECT_EQ(utc.date(2024, 13, 15, 0, 0, 0), at("2025-01-15T00:00:00Z"));
    // Day 0 is the last day of the month before: 29 February in the leap year 2024.
    EXPECT_EQ(utc.date(2024, 3, 0, 0, 0, 0), at("2024-02-29T00:00:00Z"));
    // Hour 24 and second 60 carry into the next day and minute.
    EXPECT_EQ(utc.date(2024, 1, 31, 24, 0, 60), at("2024-02-01T00:01:00Z"));
}

TEST(CalendarFields, ATimeSummerTimeSkipsMovesOnByTheGap) {
    // Paris went from 2:00 to 3:00 on 31 March 2024: 2:30 is 3:30 summer time.
    EXPECT_EQ(Calendar{"Europe/Paris"}.date(2024, 3, 31, 2, 30, 0), at("2024-03-31T01:30:00Z"));
}

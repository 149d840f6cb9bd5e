/*
 * Tests Date, a fractional count of seconds from the start of 2001, and the locale-worded text of
 * DateText. The Date cases cover the reference points and ISO 8601 reading and writing in one
 * exact whole-second UTC form. They also compare day counting against timegm() over the years
 * where the leap rules change, and check ranges: checked() refuses what is no date, while writing
 * an unchecked value clamps it to the first or last writable second. The DateText cases check
 * wording per locale and time zone, and that one locale's kept format doesn't leak into the next.
 */
#include "Platform/Date.hpp"
#include "Platform/DateText.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

using orvo::Date;

// Date{0} is the reference point itself; the Unix epoch lies 31 years before it, and
// distantFuture() is exactly two thousand years after it.
TEST(Date, ReferenceDateIsTheStartOf2001) {
    EXPECT_EQ(Date{0}.iso8601(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(Date::fromUnix(0).iso8601(), "1970-01-01T00:00:00Z");
    EXPECT_EQ(Date::distantFuture().iso8601(), "4001-01-01T00:00:00Z");
}

// Writing floors to the whole second: adding 0.9 stays within 23:59:58, and -0.5 floors to the
// second before the reference date rather than rounding up to it.
TEST(Date, WholeSecondsRoundTripAndFractionsAreDroppedTowardThePast) {
    auto d = Date::fromISO8601("2024-02-29T23:59:58Z");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->iso8601(), "2024-02-29T23:59:58Z");
    EXPECT_EQ(d->addingSeconds(0.9).iso8601(), "2024-02-29T23:59:58Z");
    EXPECT_EQ(Date{-0.5}.iso8601(), "2000-12-31T23:59:59Z");
}

TEST(Date, ReadsEveryDayAsTheCalendarCountsIt) {
    // timegm() is the reference: the reader counts days itself to stay off its lock.
    auto check = [](int year, int month, int day, int hour, int minute, int second) {
        // Each case is written as text and also as a std::tm, so the text reader's count can be
        // compared with timegm() on the same fields.
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
        // Value-initialised, so every field not set below, such as tm_isdst, is zero; timegm()
        // reads the fields as UTC.
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        const auto read = Date::fromISO8601(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->unixSeconds(), static_cast<double>(timegm(&tm))) << text;
    };
    // February is listed with 29 days and cut back to 28 just below in years that aren't leap
    // years.
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The years sit on each leap rule's edge (every 4th, not every 100th, every 400th), at the
    // Unix epoch and the reference year, and at both ends of the four-digit range; year 0 is a
    // leap year because 0 % 400 == 0.
    for (int year : {0, 1, 4, 99, 100, 399, 400, 1600, 1899, 1900, 1969, 1970, 1999, 2000, 2001, 2024, 2100, 2400,
                     9999})
        for (int month = 1; month <= 12; ++month) {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            const int last = month == 2 && !leap ? 28 : monthDays[month - 1];
            for (int day = 1; day <= last; ++day) check(year, month, day, 0, 0, 0);
        }
    // Second 60 is accepted, and timegm() carries it into 2025-01-01T00:00:00, so the reader has
    // to carry it the same way.
    check(2024, 12, 31, 23, 59, 60); // a leap second runs into the next day
    check(1969, 12, 31, 23, 59, 59);
    check(9999, 12, 31, 23, 59, 59);
}

// In turn: fractional seconds, no "Z", a space instead of "T", month 13, 29 February in the
// non-leap year 2023, a numeric offset, and empty text.
TEST(Date, RejectsAnythingButTheExactForm) {
    for (const char* text : {"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00", "2024-05-01 12:00:00Z",
                             "2024-13-01T12:00:00Z", "2023-02-29T12:00:00Z", "2024-05-01T12:00:00+00:00", ""})
        EXPECT_FALSE(Date::fromISO8601(text)) << text;
}

// checked() returns a Date only for a finite number in range, while Date{seconds} is still
// written, clamped, so a bad number never reaches an out-of-range integer cast; -9.3e18 lies below
// -2^63 (about -9.22e18), and latestSeconds + 1 is the first second past 9999-12-31T23:59:59.
TEST(Date, NumbersThatAreNoDateAreRefusedAndNeverCastBeyondTheirRange) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        bool isDate;
        const char* text; // what writing it gives, whether or not it is a date
    } cases[] = {
        {nan, false, "0000-12-30T00:00:00Z"},
        {infinity, false, "9999-12-31T23:59:59Z"},
        {-infinity, false, "0000-12-30T00:00:00Z"},
        {1e300, false, "9999-12-31T23:59:59Z"},
        {-9.3e18, false, "0000-12-30T00:00:00Z"}, // beyond -2^63 seconds
        {Date::latestSeconds + 1, false, "9999-12-31T23:59:59Z"},
        {Date::latestSeconds, true, "9999-12-31T23:59:59Z"},
        {Date::distantPast().secondsSinceReferenceDate, true, "0000-12-30T00:00:00Z"},
        {Date::distantFuture().secondsSinceReferenceDate, true, "4001-01-01T00:00:00Z"},
        {-0.5, true, "2000-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Date::checked(c.seconds).has_value(), c.isDate) << c.seconds;
        EXPECT_EQ(Date{c.seconds}.iso8601(), c.text) << c.seconds;
    }
    // An in-range value keeps its fraction: checked(12.5) equals the unchecked Date{12.5}.
    EXPECT_EQ(Date::checked(12.5), Date{12.5});
}

TEST(DateText, WordedInTheGivenLocaleAndZone) {
    const Date date = Date::fromUnix(1709674867); // 2024-03-05 21:41:07 UTC
    struct Case {
        const char* locale;
        const char* zone;
        // Expected texts per case; in the en_US times the blank before AM or PM is U+202F, a
        // narrow no-break space, not an ordinary space.
        std::string date, dateAndTime, month, dateShortTime;
    };
    for (const Case& c : {
             // Asia/Tokyo is nine hours ahead of UTC, so 21:41 UTC becomes 06:41 on the next day,
             // and the date turns to 6 March as well.
             Case{"en_US", "UTC", "Mar 5, 2024", "Mar 5, 2024, 9:41:07\u202FPM", "March 2024", "Mar 5, 2024, 9:41\u202FPM"},
             Case{"en_US", "Asia/Tokyo", "Mar 6, 2024", "Mar 6, 2024, 6:41:07\u202FAM", "March 2024", "Mar 6, 2024, 6:41\u202FAM"},
             Case{"de_DE", "UTC", "05.03.2024", "05.03.2024, 21:41:07", "März 2024", "05.03.2024, 21:41"},
         }) {
        EXPECT_EQ(orvo::platform::abbreviatedDate(date, c.locale, c.zone), c.date) << c.locale << " " << c.zone;
        EXPECT_EQ(orvo::platform::abbreviatedDateAndTime(date, c.locale, c.zone), c.dateAndTime) << c.locale << " " << c.zone;
        EXPECT_EQ(orvo::platform::monthAndYear(date, c.locale, c.zone), c.month) << c.locale << " " << c.zone;
        EXPECT_EQ(orvo::platform::abbreviatedDateShortTime(date, c.locale, c.zone), c.dateShortTime)
            << c.locale << " " << c.zone;
    }
}

// Each locale's format is kept after its first use: a second locale and a
// second zone must not come out in the first one's words.
TEST(DateText, NumericDateWithShortTimeInTheGivenLocaleAndZone) {
    const Date date = Date::fromUnix(1709674867); // 2024-03-05 21:41:07 UTC
    // The first case comes back last: after de_DE has been formatted and kept, en_US in UTC must
    // still give its own words and zone.
    const std::pair<std::array<const char*, 2>, std::string> cases[] = {
        {{"en_US", "UTC"}, "3/5/2024, 9:41\u202FPM"},
        {{"en_US", "Asia/Tokyo"}, "3/6/2024, 6:41\u202FAM"},
        {{"de_DE", "UTC"}, "5.3.2024, 21:41"},
        {{"en_US", "UTC"}, "3/5/2024, 9:41\u202FPM"},
    };
    for (const auto& [where, text] : cases)
        EXPECT_EQ(orvo::platform::numericDateShortTime(date, where[0], where[1]), text) << where[0] << " " << where[1];
}

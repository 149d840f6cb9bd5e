#include "Platform/Date.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using orvo::Date;

TEST(Date, ReferenceDateIsTheStartOf2001) {
    EXPECT_EQ(Date{0}.iso8601(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(Date::fromUnix(0).iso8601(), "1970-01-01T00:00:00Z");
    EXPECT_EQ(Date::distantFuture().iso8601(), "4001-01-01T00:00:00Z");
}

TEST(Date, WholeSecondsRoundTripAndFractionsAreDroppedTowardThePast) {
    auto d = Date::fromISO8601("2024-02-29T23:59:58Z");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->iso8601(), "2024-02-29T23:59:58Z");
    EXPECT_EQ(d->addingSeconds(0.9).iso8601(), "2024-02-29T23:59:58Z");
    EXPECT_EQ(Date{-0.5}.iso8601(), "2000-12-31T23:59:59Z");
}

TEST(Date, RejectsAnythingButTheExactForm) {
    for (const char* text : {"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00", "2024-05-01 12:00:00Z",
                             "2024-13-01T12:00:00Z", "2023-02-29T12:00:00Z", "2024-05-01T12:00:00+00:00", ""})
        EXPECT_FALSE(Date::fromISO8601(text)) << text;
}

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
    EXPECT_EQ(Date::checked(12.5), Date{12.5});
}

#include "Platform/Date.hpp"

#include <gtest/gtest.h>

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

/*
 * Tests the reminder planner. `fireDate` works out the next checkup from an interval, the last run
 * and `now` in a given calendar, and `apply` turns the result into a schedule or a cancel on a
 * `ReminderScheduler`. A recording scheduler keeps each call as a string, so both the order of
 * calls and their dates can be compared.
 */
#include "OrvoCore/System/Reminder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo;

namespace {

Date at(const char* iso) { return *Date::fromISO8601(iso); }

const platform::Calendar gmt{"GMT"};
const platform::Calendar paris{"Europe/Paris"};

// Records what the planner asked for.
class RecordingScheduler : public ReminderScheduler {
public:
    // Dates are recorded in ISO 8601, so expected calls are written as plain text.
    void schedule(Date when) override { calls.push_back("schedule " + when.iso8601()); }
    void cancel() override { calls.push_back("cancel"); }
    std::vector<std::string> calls;
};

} // namespace

TEST(ReminderPlanner, FireDateFollowsTheIntervalFromTheLastCheckup) {
    const Date now = at("2024-06-15T09:30:00Z");
    struct Case {
        const char* name;
        ReminderInterval interval;
        std::optional<Date> last;
        std::optional<Date> expected;
    };
    // A checkup that never ran counts from `now`. A due date already reached, even exactly one
    // interval ago, becomes one minute after `now`. A last run dated in the future counts from
    // that run. Off gives no date at all.
    const Case cases[] = {
        {"weekly, never run", ReminderInterval::weekly, std::nullopt, at("2024-06-22T09:30:00Z")},
        {"weekly, 10 days ago: passed", ReminderInterval::weekly, now.addingSeconds(-10 * 86400),
         now.addingSeconds(60)},
        {"weekly, exactly 7 days ago: not later", ReminderInterval::weekly, now.addingSeconds(-7 * 86400),
         now.addingSeconds(60)},
        {"monthly, 2 days ago", ReminderInterval::monthly, at("2024-06-13T18:05:00Z"), at("2024-07-13T18:05:00Z")},
        {"three days, last run in the future", ReminderInterval::threeDays, at("2024-07-01T08:00:00Z"),
         at("2024-07-04T08:00:00Z")},
        {"two weeks across a month end", ReminderInterval::twoWeeks, at("2024-06-20T23:59:59Z"),
         at("2024-07-04T23:59:59Z")},
        {"off", ReminderInterval::off, at("2024-06-01T00:00:00Z"), std::nullopt},
        {"off, never run", ReminderInterval::off, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GMT has no summer time, so a calendar day here is always 86400 seconds.
        EXPECT_EQ(ReminderPlanner::fireDate(c.interval, c.last, now, gmt), c.expected);
    }
}

TEST(ReminderPlanner, CalendarDaysKeepTheClockTimeAcrossSummerTime) {
    // Paris moves its clocks forward on 31 March 2024 and back on 27 October 2024.
    struct Case { const char* base; const char* expected; };
    for (const auto& c : {Case{"2024-03-29T09:00:00Z" /* 10:00 winter time */, "2024-04-01T08:00:00Z" /* 10:00 summer */},
                          Case{"2024-10-25T08:00:00Z" /* 10:00 summer time */, "2024-10-28T09:00:00Z" /* 10:00 winter */}}) {
        SCOPED_TRACE(c.base);
        const Date base = at(c.base);
        // The last run equals `now`, so the fire date is three calendar days later at the same
        // local clock time.
        EXPECT_EQ(ReminderPlanner::fireDate(ReminderInterval::threeDays, base, base, paris), at(c.expected));
        // The same days in seconds would have drifted by the hour.
        EXPECT_NE(ReminderPlanner::fireDate(ReminderInterval::threeDays, base, base, paris),
                  base.addingSeconds(3 * 86400));
    }
}

TEST(ReminderPlanner, FractionsOfASecondSurviveTheCalendar) {
    // A quarter second past the minute is kept through the calendar step.
    const Date base = at("2024-06-15T09:30:00Z").addingSeconds(0.25);
    EXPECT_EQ(ReminderPlanner::fireDate(ReminderInterval::weekly, std::nullopt, base, gmt),
              at("2024-06-22T09:30:00Z").addingSeconds(0.25));
}

TEST(ReminderPlanner, ApplySchedulesOrOnlyCancels) {
    const Date now = at("2024-06-15T09:30:00Z");
    RecordingScheduler off;
    // Off only cancels, even though a last run is known.
    ReminderPlanner::apply(ReminderInterval::off, now.addingSeconds(-86400), off, now);
    EXPECT_EQ(off.calls, std::vector<std::string>{"cancel"});

    RecordingScheduler late;
    ReminderPlanner::apply(ReminderInterval::weekly, now.addingSeconds(-10 * 86400), late, now);
    // Ten days since a weekly checkup is overdue, so the reminder is scheduled one minute after
    // `now`.
    EXPECT_EQ(late.calls, std::vector<std::string>{"schedule 2024-06-15T09:31:00Z"});

    // In the user's own calendar the date is a week of calendar days away, which is
    // exactly what the planner gives for that calendar.
    RecordingScheduler weekly;
    // `apply` takes no calendar, and the expected date is computed with the machine's current one.
    ReminderPlanner::apply(ReminderInterval::weekly, std::nullopt, weekly, now);
    const auto expected =
        ReminderPlanner::fireDate(ReminderInterval::weekly, std::nullopt, now, platform::Calendar::current());
    ASSERT_TRUE(expected);
    EXPECT_EQ(weekly.calls, std::vector<std::string>{"schedule " + expected->iso8601()});
}

TEST(ReminderInterval, OnlyTheOfferedDaysAreStoredValues) {
    // The stored raw values are the offered day counts 0, 3, 7, 14 and 30; any other number gives
    // no interval.
    for (int days : {0, 3, 7, 14, 30}) EXPECT_EQ(rawValue(*reminderIntervalFromRawValue(days)), days);
    for (int days : {5, 1, -7, 31}) EXPECT_FALSE(reminderIntervalFromRawValue(days)) << days;
}

#pragma once
// Points in time as seconds since 2001-01-01 00:00:00 UTC, the reference date of
// the stored records, so that JSON round-trips are exact and far dates fit.

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

struct Date {
    double secondsSinceReferenceDate = 0;

    static constexpr double unixEpochOffset = 978307200.0; // 1970 -> 2001

    static Date now();
    static Date fromUnix(double unixSeconds) { return Date{unixSeconds - unixEpochOffset}; }
    static Date fromTimespec(const timespec& ts);
    // Year 4001, the "distant future" used for dates that never come.
    static Date distantFuture() { return Date{63113904000.0}; }
    static Date distantPast() { return Date{-63114076800.0}; }

    // The span a date read from outside may fall in: from distantPast to the last
    // second of year 9999, the latest the ISO-8601 form writes in four digits.
    static constexpr double earliestSeconds = -63114076800.0;
    static constexpr double latestSeconds = 252423993599.0;
    // A date of that many seconds since the reference date, or absent for a
    // number that is no date: not finite, or outside the span above.
    static std::optional<Date> checked(double secondsSinceReferenceDate);

    double unixSeconds() const { return secondsSinceReferenceDate + unixEpochOffset; }
    // Whole seconds since 1970, dropped toward the past and held within the span
    // above (a value that is no number counts as the earliest), so that every
    // date has a calendar form.
    int64_t wholeUnixSeconds() const;
    Date addingSeconds(double s) const { return Date{secondsSinceReferenceDate + s}; }
    double secondsSince(const Date& other) const { return secondsSinceReferenceDate - other.secondsSinceReferenceDate; }

    // "2024-05-01T12:00:00Z": UTC, whole seconds (fractions are dropped toward the
    // past), of wholeUnixSeconds().
    std::string iso8601() const;
    // Accepts exactly the form iso8601() writes; anything else is absent.
    static std::optional<Date> fromISO8601(std::string_view text);

    friend auto operator<=>(const Date&, const Date&) = default;
    friend bool operator==(const Date&, const Date&) = default;
};

} // namespace orvo

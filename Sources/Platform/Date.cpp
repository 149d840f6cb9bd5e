/*
 * Converts Date values between clock readings, Unix seconds and the strict ISO-8601 text form.
 * now() and fromTimespec() go through fromUnix(), iso8601() goes back through the clamped
 * wholeUnixSeconds(), and fromISO8601() checks the text field by field and counts the days itself.
 */
#include "Platform/Date.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace orvo {

Date Date::now() {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return fromUnix(static_cast<double>(ns) / 1e9);
}

Date Date::fromTimespec(const timespec& ts) {
    return fromUnix(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

std::optional<Date> Date::checked(double seconds) {
    if (!(seconds >= earliestSeconds && seconds <= latestSeconds)) return std::nullopt; // NaN fails both
    return Date{seconds};
}

int64_t Date::wholeUnixSeconds() const {
    const double seconds = secondsSinceReferenceDate;
    if (!(seconds >= earliestSeconds)) return static_cast<int64_t>(earliestSeconds + unixEpochOffset);
    if (seconds > latestSeconds) return static_cast<int64_t>(latestSeconds + unixEpochOffset);
    // Flooring moves a fraction toward the past: a Unix time of -0.5 gives -1, written as
    // 1969-12-31T23:59:59Z.
    return static_cast<int64_t>(std::floor(unixSeconds()));
}

std::string Date::iso8601() const {
    time_t t = static_cast<time_t>(wholeUnixSeconds());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<Date> Date::fromISO8601(std::string_view text) {
    // Strict: YYYY-MM-DDTHH:MM:SSZ, nothing more, nothing less.
    if (text.size() != 20) return std::nullopt;
    auto digits = [&](size_t at, size_t n, int& out) {
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, y) || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' || !digits(8, 2, d) ||
        text[10] != 'T' || !digits(11, 2, h) || text[13] != ':' || !digits(14, 2, mi) || text[16] != ':' ||
        !digits(17, 2, s) || text[19] != 'Z')
        return std::nullopt;
    // No lower bounds are needed because digits() never yields a negative; a second of 60 carries
    // into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d > monthDays[mo - 1]) return std::nullopt;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) return std::nullopt;
    // Days since 1970 in the proleptic Gregorian calendar, as timegm() counts them,
    // but without its lock on the time-zone state: a large log reads one date per
    // line on several threads.
    const int shiftedYear = mo <= 2 ? y - 1 : y;
    // Counting years from March puts the leap day last, so January and February belong to the year
    // before; the subtraction makes the division round down for a negative year.
    const int era = (shiftedYear >= 0 ? shiftedYear : shiftedYear - 399) / 400;
    const int yearOfEra = shiftedYear - era * 400;
    // Months are renumbered from March as 0, so March gives (0+2)/5 = 0 days and April (153+2)/5 =
    // 31.
    const int dayOfYear = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Traced for 1970-01-01: shiftedYear 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra
    // 135080, so days = 584388 + 135080 - 719468 = 0.
    const int64_t days = static_cast<int64_t>(era) * 146097 + dayOfEra - 719468;
    return Date::fromUnix(static_cast<double>(days * 86400 + h * 3600 + mi * 60 + s));
}

} // namespace orvo

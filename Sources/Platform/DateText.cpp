/*
 * Words Date values as localized text through ICU. Each function comes in a pair: the short
 * overload supplies the current locale and the system time zone. The long one builds a new ICU
 * formatter for that locale, either from a fixed date and time style or, for monthAndYear, from a
 * pattern the locale derives from a skeleton. It then hands the formatter to formatted(), which
 * sets the zone and renders the instant. Formatters live only for one call, owned by a unique_ptr,
 * and one that cannot be created yields an empty string.
 */
#include "Platform/DateText.hpp"

#include "Platform/TextServices.hpp"
#include "Platform/TimeZone.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace orvo::platform {

namespace {

std::string formatted(icu::DateFormat* format, Date date, const std::string& timeZoneID) {
    // The ICU factories return null when they fail, so a missing formatter becomes empty text.
    if (!format) return {};
    // The formatter takes ownership of the zone it adopts, so nothing here frees it.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID)));
    icu::UnicodeString text;
    // ICU counts milliseconds since 1970, so a Unix time of 1.5 seconds is passed as 1500.
    format->format(date.unixSeconds() * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string abbreviatedDate(Date date) { return abbreviatedDate(date, currentLocale(), currentTimeZoneIdentifier()); }

std::string abbreviatedDate(Date date, std::string_view localeID, const std::string& timeZoneID) {
    // ICU wants a NUL-terminated name, which a string_view does not promise, hence the copy.
    const icu::Locale locale(std::string(localeID).c_str());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    return formatted(format.get(), date, timeZoneID);
}

std::string abbreviatedDateAndTime(Date date) {
    return abbreviatedDateAndTime(date, currentLocale(), currentTimeZoneIdentifier());
}

std::string abbreviatedDateAndTime(Date date, std::string_view localeID, const std::string& timeZoneID) {
    const icu::Locale locale(std::string(localeID).c_str());
    // Medium style for both the date and the time.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, locale));
    return formatted(format.get(), date, timeZoneID);
}

std::string abbreviatedDateShortTime(Date date) {
    return abbreviatedDateShortTime(date, currentLocale(), currentTimeZoneIdentifier());
}

std::string abbreviatedDateShortTime(Date date, std::string_view localeID, const std::string& timeZoneID) {
    const icu::Locale locale(std::string(localeID).c_str());
    // Medium date with the short time, which leaves out the seconds.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    return formatted(format.get(), date, timeZoneID);
}

std::string numericDateShortTime(Date date) {
    return numericDateShortTime(date, currentLocale(), currentTimeZoneIdentifier());
}

std::string numericDateShortTime(Date date, std::string_view localeID, const std::string& timeZoneID) {
    const icu::Locale locale(std::string(localeID).c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale));
    return formatted(format.get(), date, timeZoneID);
}

std::string monthAndYear(Date date) { return monthAndYear(date, currentLocale(), currentTimeZoneIdentifier()); }

std::string monthAndYear(Date date, std::string_view localeID, const std::string& timeZoneID) {
    const icu::Locale locale(std::string(localeID).c_str());
    // ICU calls do nothing when handed a status that already failed, so it must start cleared.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    // The skeleton names the fields; the locale decides their order and words.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMM"), status);
    if (U_FAILURE(status)) return {};
    // The generated pattern is fixed to this locale, so its month words match the rest of the
    // output.
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    return formatted(format.get(), date, timeZoneID);
}

} // namespace orvo::platform

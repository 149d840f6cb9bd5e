#pragma once
// Dates worded for people, backed by ICU, in the current locale (TextServices.hpp)
// and the system's time zone unless one is given.

#include "Platform/Date.hpp"

#include <string>
#include <string_view>

namespace orvo::platform {

// The abbreviated date without a time: "Mar 5, 2024" in en_US.
std::string abbreviatedDate(Date date);
std::string abbreviatedDate(Date date, std::string_view localeID, const std::string& timeZoneID);

// The abbreviated date with the standard time: "Mar 5, 2024, 9:41:07 PM" in en_US.
std::string abbreviatedDateAndTime(Date date);
std::string abbreviatedDateAndTime(Date date, std::string_view localeID, const std::string& timeZoneID);

// The abbreviated date with the short time: "Mar 5, 2024, 9:41 PM" in en_US.
std::string abbreviatedDateShortTime(Date date);
std::string abbreviatedDateShortTime(Date date, std::string_view localeID, const std::string& timeZoneID);

// The numeric date with the short time: "3/5/24, 9:41 PM" in en_US.
std::string numericDateShortTime(Date date);
std::string numericDateShortTime(Date date, std::string_view localeID, const std::string& timeZoneID);

// The wide month name and the year in the locale's own order and digits:
// "March 2024" in en_US.
std::string monthAndYear(Date date);
std::string monthAndYear(Date date, std::string_view localeID, const std::string& timeZoneID);

} // namespace orvo::platform

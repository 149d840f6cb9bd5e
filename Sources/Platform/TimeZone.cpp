#include "Platform/TimeZone.hpp"

#include <memory>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace orvo::platform {

std::string currentTimeZoneIdentifier() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    std::string id;
    if (zone) {
        icu::UnicodeString text;
        zone->getID(text);
        text.toUTF8String(id);
    }
    if (id.empty() || id == "Etc/Unknown") return "GMT";
    return id;
}

} // namespace orvo::platform

#include "Platform/TimeZone.hpp"

#include <memory>
#include <mutex>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace orvo::platform {

std::string currentTimeZoneIdentifier() {
    // ICU finds the host's zone through process-wide buffers it fills without a
    // lock (the name it copies out of the environment or /etc/localtime), and
    // the log, the calendars and the date texts ask from several threads: one
    // detection at a time. ICU detects once more for its own default zone,
    // under a lock of its own; making that default first, under ours, leaves
    // ours the only detection that can run after it.
    static std::mutex detecting;
    std::unique_ptr<icu::TimeZone> zone;
    {
        std::lock_guard lock(detecting);
        delete icu::TimeZone::createDefault();
        zone.reset(icu::TimeZone::detectHostTimeZone());
    }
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

#pragma once
// The system's time zone as an identifier such as "Europe/Paris".

#include <string>

namespace orvo::platform {

// The identifier of the system time zone ($TZ, else /etc/localtime); "GMT" when
// the system names none.
std::string currentTimeZoneIdentifier();

} // namespace orvo::platform

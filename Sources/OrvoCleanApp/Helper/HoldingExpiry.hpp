#pragma once
// Held system junk is promised to go for good after seven days. The helper
// removes every user's on its own once an hour; the application also asks for
// its user's when it starts and whenever the system junk screen opens (the
// helper's own round may be most of an hour away, and the in-process service
// of a test root has none), and records in its diagnostics how many went.

#include <cstdint>
#include <functional>

namespace orvo {

class HelperClient;

inline constexpr int64_t holdingDays = 7;

// Asks the helper to remove the held actions at least `holdingDays` old, when
// the helper is on; `done` runs on the main thread once the call has ended
// (at once when it is not on), told whether the helper was asked.
void expireHolding(HelperClient& helper, std::function<void(bool asked)> done = {});

} // namespace orvo

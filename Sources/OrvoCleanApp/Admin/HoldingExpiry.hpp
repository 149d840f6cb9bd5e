#pragma once
// Held system junk is promised to go for good after seven days; nothing in the
// helper removes it by age on its own. The application asks for it when it
// starts and whenever the system junk screen opens, and records in its
// diagnostics how many held actions went.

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

#pragma once
// What the wipe-down watchdog does when the event loop is stuck: under X11 it
// releases the keyboard and pointer grabs and unmaps the windows through the
// display connection, which may be used from any thread. Elsewhere the mode
// holds nothing the desktop cannot take back, and it does nothing.

#include <functional>
#include <vector>

namespace orvo {

// Made on the main thread; the function it returns runs on any thread.
std::function<void(const std::vector<unsigned long>& windowIds)> liveWipeDownRescue();

} // namespace orvo

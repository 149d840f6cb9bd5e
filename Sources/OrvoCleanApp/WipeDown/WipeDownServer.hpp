#pragma once
// What the wipe-down mode asks the X server directly, where Qt gives no answer
// it can rely on: whether a key is really down (a held key's repeats reach the
// application as releases and presses), and whether the mode's keyboard grab
// still holds. Elsewhere (Wayland, the offscreen platform) both are absent.

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

// Made on the main thread, after the QApplication; empty functions without X.
std::function<std::optional<bool>(uint32_t keyCode)> liveKeyIsDown();
std::function<std::optional<bool>(unsigned long windowId)> liveKeyboardRegrab();

} // namespace orvo

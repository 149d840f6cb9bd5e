#pragma once
// Return, Enter and Escape pressed in a picker's open list act on that list
// only, never also on a shortcut of the window behind it.

namespace orvo {

// Installs, once for the whole application, the filter that gives those keys to
// an open picker list. Every screen with a Return, Enter or Escape shortcut
// calls it; later calls do nothing.
void keepListKeysInOpenPickers();

} // namespace orvo

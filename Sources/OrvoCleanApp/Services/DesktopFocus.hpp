#pragma once
// Where the desktop's keyboard focus is, as a question's hand-back needs to
// know it: Qt sees only the application's own windows, so "no window of ours
// is active" reads alike whether the window manager put the focus on nothing
// (or on another X screen) or the user turned to another program. Under X the
// server is asked; elsewhere (Wayland, the offscreen platform) only Qt's answer
// exists, and a focus on none of the application's windows counts as none.

#include <functional>

namespace orvo {

enum class DesktopFocus {
    thisApplication,  // one of the application's own windows has it
    noWindow,         // nothing has it, or the window manager holds it for nothing
    otherApplication, // a window of another program has it
};

DesktopFocus desktopFocus();

// The tests' seam: a desktop of their own in place of the live one (an empty
// reader puts the live one back). Returns the reader it replaced.
using DesktopFocusReader = std::function<DesktopFocus()>;
DesktopFocusReader replaceDesktopFocusReader(DesktopFocusReader reader);

} // namespace orvo

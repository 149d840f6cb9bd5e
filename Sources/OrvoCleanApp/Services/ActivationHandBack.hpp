#pragma once
// How every question of the application (a message, a confirmation, a sheet, a
// file dialog) gives the window it stands over its keys back. It sits low
// among the folders because the desktop's own messages (a reveal nothing
// answered) are questions too; the screens reach it through the shell's
// Confirmation.hpp.

class QDialog;

namespace orvo {

// From now on, whenever `dialog` closes while it is the active window (by a
// button, Escape, Return, the window manager or its owner's going alike), the
// window it stands over is raised and activated again, and for a short while
// after asked for again whenever no window has the focus, even once it was
// active; the asking ends at once when a window of another program has the
// focus, or another window of the application is active. Some window managers
// activate nothing when a window goes, or something else, or hand the focus
// on after granting it (to nothing, or to another X screen), and under X the
// activation moves only after the dialog's hide: the window below would stay
// deaf to its keys (Ctrl+Q) until clicked. Every question a window asks closes
// this way, the file and folder choosers too.
void handBackActivationOnClose(QDialog& dialog);

// How often, and for how long, the window a question stood over looks after
// its activation once the question closed: long enough for a window manager
// that moves the focus late, short enough that nothing is asked for once the
// user has had time to turn elsewhere.
inline constexpr int handBackRetryMs = 50;
inline constexpr int handBackPatienceMs = 1000;

} // namespace orvo

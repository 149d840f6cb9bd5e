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
// window it stands over is raised and activated again, and asked again until
// the window system has made it active (or another window of the application
// is, or a short while passed). Some window managers activate nothing when a
// window goes, or something else, and under X the activation moves only after
// the dialog's hide: the window below would stay deaf to its keys (Ctrl+Q)
// until clicked. Every question a window asks closes this way, the file and
// folder choosers too.
void handBackActivationOnClose(QDialog& dialog);

} // namespace orvo

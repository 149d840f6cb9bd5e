#pragma once
// The diagnostic log of the libraries, routed through Qt's logging categories
// ("orvo.<category>"), so QT_LOGGING_RULES can quiet or show a part and the
// lines reach standard error (and so the desktop session's log or journald)
// with the application's own.

namespace orvo {

// Installed once at start-up, before any worker thread reports.
void routeDiagnosticsThroughQt();

} // namespace orvo

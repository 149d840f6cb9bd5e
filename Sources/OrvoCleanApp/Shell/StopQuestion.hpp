#pragma once
// The non-modal "stop?" question of a running scan or check-up: the title as
// its text, the body as informative text, a destructive Stop and a Keep
// Scanning button that Escape and Return both choose.

#include <functional>
#include <string_view>

class QMessageBox;
class QWidget;

namespace orvo {

struct StopQuestion {
    const char* objectName;     // the question's
    const char* stopObjectName; // its Stop button's
    std::string_view title;
    std::string_view body;
};

// Shows the question over `parent` unless `open` already holds one, and keeps
// it in `open` until it is answered; `stop` runs when Stop was chosen.
void askToStop(QWidget* parent, QMessageBox*& open, const StopQuestion& question, std::function<void()> stop);

} // namespace orvo

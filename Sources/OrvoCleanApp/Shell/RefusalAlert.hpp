#pragma once
// The one alert a screen keeps for a refusal (a removal it cannot make): a
// non-modal warning with OK, which Escape chooses, the text in this desktop's
// words. A refusal shown while the alert is up replaces its text.

#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

namespace orvo {

// Shows `refusal` in `alert` over `owner`'s window, making the alert when there
// is none; an absent refusal closes it. `dismissed` runs when the alert that is
// `alert` closes (the user's OK, Escape, or the close above); `alert` is then
// null. `alert` is a member of `owner`.
void showRefusal(QWidget& owner, QPointer<QMessageBox>& alert, const std::optional<std::string>& refusal,
                 std::function<void()> dismissed);

} // namespace orvo

#pragma once
// The application-level questions (quit while busy, self-uninstall) and the
// final messages: a modal alert over the active window, its title as the text
// and the body as informative text, both plain.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

// With `confirm`, Cancel is the first and default button, then `confirm`; the
// answer is whether `confirm` was chosen. The buttons are named after the
// alert: "<name>.cancel" and "<name>.confirm". Without, a single OK button.
// `reword`, asked a few times a second while the alert is open, gives the
// question and body that replace the shown ones once its cause has changed.
struct AlertTexts {
    std::string title;
    std::string body;
};
bool runModalAlert(const char* objectName, const std::string& title, const std::string& body,
                   std::optional<std::string_view> confirm,
                   const std::function<std::optional<AlertTexts>()>& reword = {});

} // namespace orvo

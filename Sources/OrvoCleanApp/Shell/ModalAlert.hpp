#pragma once
// The application-level questions (quit while busy, self-uninstall) and the
// final messages: a modal alert over the active window, its title as the text
// and the body as informative text, both plain.

#include <optional>
#include <string>
#include <string_view>

namespace orvo {

// With `confirm`, Cancel is the first and default button, then `confirm`; the
// answer is whether `confirm` was chosen. The buttons are named after the
// alert: "<name>.cancel" and "<name>.confirm". Without, a single OK button.
bool runModalAlert(const char* objectName, const std::string& title, const std::string& body,
                   std::optional<std::string_view> confirm);

} // namespace orvo

#pragma once
// What the action screens ask of the desktop, behind seams the tests replace:
// showing files in the file manager and putting text on the clipboard.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// Where the user manages login items: a Linux desktop has no settings pane for
// them, so the session's autostart folder, where it keeps them (made when
// missing, so there is something to open).
std::string sessionAutostartAddress();

// The system settings page the screens open for the Full Disk Access list.
inline constexpr std::string_view fullDiskAccessSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

class Revealer {
public:
    virtual ~Revealer() = default;
    // Shows the files, selected, in a file manager window.
    virtual void reveal(const std::vector<std::string>& paths) = 0;
    // Over the desktop's file manager service; without one it opens the first
    // file's folder with the desktop's handler for folders.
    static std::shared_ptr<Revealer> live();
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces what the clipboard holds with `text`, as plain text.
    virtual void setText(const std::string& text) = 0;
    static std::shared_ptr<Clipboard> live();
};

// What the completion screen is given beside its session.
struct ActionServices {
    std::shared_ptr<Revealer> revealer;
    std::shared_ptr<Clipboard> clipboard;
    // Opens the action log window, or brings the open one forward.
    std::function<void()> openLog;
};

} // namespace orvo

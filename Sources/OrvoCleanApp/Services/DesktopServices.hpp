#pragma once
// What the screens ask of the desktop, behind seams the tests replace: showing
// files in the file manager, putting text on the clipboard, and opening this
// desktop's counterpart of another system's settings pane or utility.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// Where the user manages login items: a Linux desktop has no settings pane for
// them, so the session's autostart folder, where it keeps them (made when
// missing, so there is something to open).
std::string sessionAutostartAddress();

// The settings panes and utilities of the original platform that the text
// table's buttons open ("Open Login Items Settings", "Open Privacy Settings",
// "Open Activity Monitor", ...).
enum class SystemPane {
    loginItems,      // the startup tool's login items
    helperApproval,  // where the administrator helper is allowed to run
    fullDiskAccess,  // the privacy list of file access
    activityMonitor, // the running programs
    timeMachine,     // backups and local snapshots
    notifications,   // the notification settings of the application
    permissions,     // an app's privacy permissions
    photos,          // the photos library's access
    softwareUpdate,  // the system's updates
};

// Something this desktop opens: an address for its handlers (a folder opens in
// the file manager), or a program it starts.
struct DesktopPlace {
    enum class Kind { address, program };
    Kind kind = Kind::address;
    std::string target; // the address, or the program's absolute path
    friend bool operator==(const DesktopPlace&, const DesktopPlace&) = default;
};

// The desktop's own programs that stand in for the original platform's.
struct DesktopPrograms {
    std::optional<std::string> systemMonitor;
    std::optional<std::string> settings;
    friend bool operator==(const DesktopPrograms&, const DesktopPrograms&) = default;

    // The common desktops' programs, found in the absolute folders of
    // `searchPath` (PATH's form); those of the desktops `currentDesktop` names
    // (XDG_CURRENT_DESKTOP's form) are looked for first.
    static DesktopPrograms installed(std::string_view searchPath, std::string_view currentDesktop);
    // From this process's environment.
    static DesktopPrograms live();
};

// The first of `names` that is an executable file in one of the absolute
// folders of `searchPath`, as its full path.
std::optional<std::string> findProgram(const std::vector<std::string>& names, std::string_view searchPath);
// Whether `program` is an absolute path to a file this process may execute.
bool isProgram(const std::filesystem::path& program);

// This desktop's counterpart of `pane`: the autostart folder for login items,
// the system monitor for the running programs, the settings program for the
// notification and permission settings. Absent where this desktop has none
// (file access, backups, the helper's approval, the photos library, system
// updates, or a program that isn't installed): the button that would open it
// is left out, so nothing hands the desktop an address it can't open.
std::optional<DesktopPlace> counterpart(SystemPane pane, const DesktopPrograms& programs,
                                        const std::function<std::string()>& autostartAddress);

// Where the screens find and open those counterparts.
struct DesktopPlaces {
    std::function<std::optional<DesktopPlace>(SystemPane)> placeOf;
    // Opens the place; the outcome is not checked.
    std::function<void(const DesktopPlace&)> open;

    // The programs installed now, the session's autostart folder, the
    // desktop's handlers for addresses, and programs started on their own.
    static DesktopPlaces live();
};

// How a reveal reaches this desktop. Each step answers later, on the main
// thread, whether anything answered it.
struct RevealEnvironment {
    using Answer = std::function<void(bool answered)>;
    // Asks the file manager service to show the files selected.
    std::function<void(const std::vector<std::string>& paths, Answer answer)> showItems;
    // Opens a folder with the desktop's default handler for folders.
    std::function<void(const std::string& folder, Answer answer)> openFolder;
    // Tells the user that nothing could show the files.
    std::function<void(const std::string& message)> tell;

    // org.freedesktop.FileManager1 on the session bus (answered within a few
    // seconds or not at all), `xdg-open`, and a message over the active window.
    static RevealEnvironment live();
};

class Revealer {
public:
    virtual ~Revealer() = default;
    // Shows the files, selected, in a file manager window.
    virtual void reveal(const std::vector<std::string>& paths) = 0;
    // Over the desktop's file manager service; when none answers it opens the
    // first file's folder with the desktop's handler for folders, and when
    // nothing opens that either it says so.
    static std::shared_ptr<Revealer> live(RevealEnvironment environment = RevealEnvironment::live());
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

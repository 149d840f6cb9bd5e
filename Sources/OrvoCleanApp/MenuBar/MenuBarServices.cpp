/*
 * Implements the desktop services behind the menu-bar model: a notifier gated by a switch asked at
 * each post, the words for an access point's security flags, and the login item kept as an XDG
 * autostart entry. The login item's state lives only in its file: isOn reads the entry back each
 * time, and set either removes it or writes it whole, with the program quoted for its Exec key.
 */
#include "OrvoCleanApp/MenuBar/MenuBarServices.hpp"

#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Paths.hpp"

#include <system_error>

namespace orvo {

SwitchedNotifier::SwitchedNotifier(std::shared_ptr<Notifier> notifier, std::function<bool()> switchedOn)
    : notifier_(std::move(notifier)), switchedOn_(std::move(switchedOn)) {}

void SwitchedNotifier::post(const Notification& notification) {
    // An empty switch function counts as off, so nothing is posted.
    if (switchedOn_ && switchedOn_()) notifier_->post(notification);
}

namespace {

// NetworkManager's 802.11 flags: the privacy bit of an access point, and any
// WPA or RSN (WPA2, WPA3) key management at all.
constexpr uint32_t privacyFlag = 0x1;

// One Exec argument, quoted as the desktop-entry rules want when it holds
// anything but plain characters.
std::string execArgument(const std::string& argument) {
    // An empty argument is never plain, so it comes out as a pair of quotes.
    const bool plain = !argument.empty() && argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos;
    if (plain) return argument;
    std::string quoted = "\"";
    for (char c : argument) {
        // Inside double quotes these four keep a special meaning, so each gets a backslash: for
        // example a$b becomes "a\$b", quotes included.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string reason(const std::string& what, const std::error_code& error) { return what + ": " + error.message() + "."; }

} // namespace

std::string wifiSecurityText(uint32_t flags, uint32_t wpaFlags, uint32_t rsnFlags) {
    // WPA or RSN flags win even when the privacy bit is also set; the privacy bit alone means WEP.
    if (wpaFlags != 0 || rsnFlags != 0) return std::string(S::wifiProtected);
    if ((flags & privacyFlag) != 0) return std::string(S::wifiWeak);
    return std::string(S::wifiOpen);
}

AutostartLoginItem::AutostartLoginItem(URL configHome, URL program)
    : configHome_(std::move(configHome)), program_(std::move(program)) {}

std::shared_ptr<AutostartLoginItem> AutostartLoginItem::current() {
    std::error_code error;
    // On failure the error is dropped and the program path stays empty, which makes set(true)
    // throw the unknown-place error.
    URL program = std::filesystem::read_symlink("/proc/self/exe", error);
    return std::make_shared<AutostartLoginItem>(platform::Paths::current().configHome, program);
}

bool AutostartLoginItem::isOn() const {
    auto entry = platform::DesktopEntry::read(file());
    if (!entry || !entry->hasGroup(platform::DesktopEntry::mainGroup)) return false;
    // Any Hidden value other than true leaves an existing entry on.
    return entry->boolean(platform::DesktopEntry::mainGroup, "Hidden") != true;
}

void AutostartLoginItem::set(bool on) {
    const URL entryFile = file();
    if (!on) {
        std::error_code error;
        // Removing a file that is not there is no error, so turning off twice does not throw.
        std::filesystem::remove(entryFile, error);
        if (error) throw UserError(reason("The autostart entry couldn’t be removed", error));
        return;
    }
    if (program_.empty()) throw UserError("The autostart entry couldn’t be made: the program’s place is unknown.");
    std::error_code error;
    // The autostart folder may not exist yet, and the atomic write needs it.
    std::filesystem::create_directories(entryFile.parent_path(), error);
    if (error) throw UserError(reason("The autostart entry couldn’t be made", error));
    auto entry = platform::DesktopEntry::parse("");
    const auto group = platform::DesktopEntry::mainGroup;
    entry.set(group, "Type", "Application");
    entry.set(group, "Name", "Orvo Clean");
    entry.set(group, "Exec", execArgument(program_.string()));
    entry.set(group, "X-GNOME-Autostart-enabled", "true");
    try {
        platform::writeFileAtomically(entryFile, entry.text());
    } catch (const UserError& failure) {
        // Only UserError is reworded with this prefix; other exceptions pass through unchanged.
        throw UserError(std::string("The autostart entry couldn’t be made: ") + failure.what());
    }
}

} // namespace orvo

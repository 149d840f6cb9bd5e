#pragma once
// What the menu-bar model asks of the desktop, each behind a small interface so
// the model stays free of Qt and tests pass recorders: posting notifications,
// the Wi-Fi connection's protection and interface, ejecting a disk, and the
// application's own login item.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace orvo {

using URL = std::filesystem::path;

// One notification, delivered at once. Posting again with the same identifier
// replaces the one shown.
struct Notification {
    std::string identifier;
    std::string title;
    std::string body; // plain text
    std::map<std::string, std::string> userInfo;
    friend bool operator==(const Notification&, const Notification&) = default;
};

class Notifier {
public:
    // A tap on a notification this run posted: its identifier and user info.
    using Tap = std::function<void(const std::string& identifier, const std::map<std::string, std::string>& userInfo)>;

    virtual ~Notifier() = default;
    // Posts without waiting for an answer; without permission nothing shows.
    virtual void post(const Notification& notification) = 0;
    // Whether notifications can be shown (the desktop's notification service answers).
    virtual bool permitted() = 0;
    // Where taps go, on the main thread. Taps reach the application only while it runs.
    virtual void onTap(Tap tap) = 0;
    // Takes every notification this run posted off the screen.
    virtual void withdrawAll() {}

    // Over the desktop's notification service (org.freedesktop.Notifications).
    static std::shared_ptr<Notifier> live();
};

// The application's notifications behind the user's switch ("Show alerts as
// notifications"): one is posted only while `switchedOn` answers true, asked at
// the moment it would be posted, so nothing held back is shown later when the
// switch is turned on. Asking for permission, taps and withdrawing pass through.
class SwitchedNotifier final : public Notifier {
public:
    SwitchedNotifier(std::shared_ptr<Notifier> notifier, std::function<bool()> switchedOn);

    void post(const Notification& notification) override;
    bool permitted() override { return notifier_->permitted(); }
    void onTap(Tap tap) override { notifier_->onTap(std::move(tap)); }
    void withdrawAll() override { notifier_->withdrawAll(); }

private:
    std::shared_ptr<Notifier> notifier_;
    std::function<bool()> switchedOn_;
};

class WifiProbe {
public:
    virtual ~WifiProbe() = default;
    // Both are asked on a worker thread.
    // The Wi-Fi interface's name while Wi-Fi is on; nothing without one.
    virtual std::optional<std::string> interfaceName() = 0;
    // How the joined network is protected, in the words of the text table (open,
    // WEP or protected); nothing while Wi-Fi is off or no network is joined.
    virtual std::optional<std::string> security() = 0;

    // Over NetworkManager; without it there is no Wi-Fi to tell of.
    static std::shared_ptr<WifiProbe> live();
};

// The words for an access point's security flags as NetworkManager gives them:
// no privacy and no WPA or RSN flags = open, privacy alone = WEP, else protected.
std::string wifiSecurityText(uint32_t flags, uint32_t wpaFlags, uint32_t rsnFlags);

class VolumeEjector {
public:
    virtual ~VolumeEjector() = default;
    // Unmounts the volume mounted at `mountPoint` and powers its drive off where
    // the drive allows. Waits for the answer; false when it failed.
    virtual bool eject(const URL& mountPoint) = 0;

    // Over UDisks2.
    static std::shared_ptr<VolumeEjector> live();
};

// The application started at login: an XDG autostart entry.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Whether the application starts at login.
    virtual bool isOn() const = 0;
    // Registers (true) or unregisters (false); throws UserError with the reason.
    virtual void set(bool on) = 0;
};

// The autostart entry `configHome`/autostart/com.krellwicklabs.orvoclean.desktop,
// which starts `program`. On = the file is there and not hidden; it is written
// whole and atomically, and turning off removes it.
class AutostartLoginItem final : public LoginItem {
public:
    static constexpr std::string_view fileName = "com.krellwicklabs.orvoclean.desktop";

    AutostartLoginItem(URL configHome, URL program);
    // For this user and the running program.
    static std::shared_ptr<AutostartLoginItem> current();

    URL file() const { return configHome_ / "autostart" / std::string(fileName); }
    bool isOn() const override;
    void set(bool on) override;

private:
    URL configHome_;
    URL program_;
};

} // namespace orvo

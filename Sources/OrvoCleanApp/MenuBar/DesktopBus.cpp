/*
 * Talks to desktop services over D-Bus: a NetworkManager probe for the Wi-Fi interface and its
 * security, a UDisks2 ejector that unmounts a volume and then powers off its drive when it can,
 * and the notification server behind DesktopNotifier. Property reads share one blocking helper
 * with a two-second limit, where any error or empty reply reads as an invalid QVariant. The
 * notifier keeps shown_, from the caller's identifier to the server's id and user info: Notify
 * replies fill it, the server's ActionInvoked signal looks it up for the tap callback, and
 * NotificationClosed removes entries. The live() factories hand out these implementations.
 */
#include "OrvoCleanApp/MenuBar/DesktopNotifier.hpp"

#include "OrvoCore/Text/DesktopWording.hpp"
#include "Platform/MountTable.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

namespace orvo {

namespace {

constexpr int answerTimeout = 2000; // ms: a desktop service that takes longer is as good as absent

// A notification's words come from the text table: shown in this desktop's wording.
QString shownText(const std::string& value) { return QString::fromStdString(S::shown(value)); }

// Where the server reads the body as markup, outside text (file and app names)
// must not be taken for markup.
QString escaped(const QString& body) { return body.toHtmlEscaped(); }

// Calls the standard Properties.Get and unwraps the variant the reply carries; a timeout, error or
// empty reply gives an invalid QVariant, which callers read as false, zero or empty.
QVariant property(const QDBusConnection& bus, const QString& service, const QString& object, const QString& interface,
                  const QString& name) {
    auto call = QDBusMessage::createMethodCall(service, object, QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
    call << interface << name;
    QDBusMessage reply = bus.call(call, QDBus::Block, answerTimeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().front()).variant();
}

// ---- NetworkManager

class NetworkManagerWifi final : public WifiProbe {
public:
    std::optional<std::string> interfaceName() override {
        auto device = wifiDevice();
        if (!device) return std::nullopt;
        return device->interface;
    }

    // Each step can end in none: no Wi-Fi device, no active access point ("/" is D-Bus's empty
    // object path), or any of the three flag properties unreadable.
    std::optional<std::string> security() override {
        auto device = wifiDevice();
        if (!device) return std::nullopt;
        auto bus = QDBusConnection::systemBus();
        const auto point = property(bus, nm, device->path, QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless"),
                                    QStringLiteral("ActiveAccessPoint"))
                               .value<QDBusObjectPath>()
                               .path();
        if (point.isEmpty() || point == QStringLiteral("/")) return std::nullopt;
        const QString ap = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
        const auto flags = property(bus, nm, point, ap, QStringLiteral("Flags"));
        const auto wpa = property(bus, nm, point, ap, QStringLiteral("WpaFlags"));
        const auto rsn = property(bus, nm, point, ap, QStringLiteral("RsnFlags"));
        if (!flags.isValid() || !wpa.isValid() || !rsn.isValid()) return std::nullopt;
        // The three flag words go to wifiSecurityText as unsigned values; how they map to wording
        // is decided there.
        return wifiSecurityText(flags.toUInt(), wpa.toUInt(), rsn.toUInt());
    }

private:
    inline static const QString nm = QStringLiteral("org.freedesktop.NetworkManager");

    struct Device {
        QString path;
        std::string interface;
    };

    // The first Wi-Fi device while Wi-Fi is switched on.
    static std::optional<Device> wifiDevice() {
        // Every call here blocks up to answerTimeout, so looking at several devices can take that
        // long per call.
        auto bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return std::nullopt;
        const QString root = QStringLiteral("/org/freedesktop/NetworkManager");
        // Wi-Fi switched off, or the property unreadable, counts as no device.
        if (!property(bus, nm, root, nm, QStringLiteral("WirelessEnabled")).toBool()) return std::nullopt;
        auto call = QDBusMessage::createMethodCall(nm, root, nm, QStringLiteral("GetDevices"));
        QDBusReply<QList<QDBusObjectPath>> devices = bus.call(call, QDBus::Block, answerTimeout);
        if (!devices.isValid()) return std::nullopt;
        constexpr uint wifiType = 2; // NM_DEVICE_TYPE_WIFI
        const QString deviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
        for (const auto& device : devices.value()) {
            // Devices of other types are skipped, and so is a Wi-Fi device without an interface
            // name, so the next one is tried.
            if (property(bus, nm, device.path(), deviceInterface, QStringLiteral("DeviceType")).toUInt() != wifiType)
                continue;
            const auto name = property(bus, nm, device.path(), deviceInterface, QStringLiteral("Interface")).toString();
            if (!name.isEmpty()) return Device{device.path(), name.toStdString()};
        }
        return std::nullopt;
    }
};

// ---- UDisks2

class UDisksEjector final : public VolumeEjector {
public:
    bool eject(const URL& mountPoint) override {
        auto mount = platform::mountHolding(mountPoint.native());
        // Only a mount whose mount point is exactly the given path and whose source is a /dev node
        // qualifies; a path inside a mount, or a source that isn't a device, is refused.
        if (!mount || mount->mountPoint != mountPoint.native() || !mount->source.starts_with("/dev/")) return false;
        auto bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return false;
        // The block object is named after the node's last component: "/dev/sdb1" gives
        // block_devices/sdb1.
        const QString block = QStringLiteral("/org/freedesktop/UDisks2/block_devices/") +
                              objectName(mount->source.substr(mount->source.rfind('/') + 1));
        auto unmount = QDBusMessage::createMethodCall(udisks, block, QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                                                      QStringLiteral("Unmount"));
        // An empty options map: Unmount with no options.
        unmount << QVariantMap{};
        // Eject fails unless the unmount comes back as a normal reply.
        if (bus.call(unmount, QDBus::Block, ejectTimeout).type() != QDBusMessage::ReplyMessage) return false;
        const auto drive = property(bus, udisks, block, QStringLiteral("org.freedesktop.UDisks2.Block"),
                                    QStringLiteral("Drive"))
                               .value<QDBusObjectPath>()
                               .path();
        // The volume is unmounted by now, so every later step returns true: a block with no drive,
        // or a drive that cannot power off, ends here with success.
        if (drive.isEmpty() || drive == QStringLiteral("/")) return true;
        const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");
        if (!property(bus, udisks, drive, driveInterface, QStringLiteral("CanPowerOff")).toBool()) return true;
        auto powerOff = QDBusMessage::createMethodCall(udisks, drive, driveInterface, QStringLiteral("PowerOff"));
        powerOff << QVariantMap{};
        bus.call(powerOff, QDBus::Block, ejectTimeout); // unmounted already: the volume is gone either way
        return true;
    }

private:
    inline static const QString udisks = QStringLiteral("org.freedesktop.UDisks2");
    static constexpr int ejectTimeout = 30000; // ms: a drive may take a while to flush

    // UDisks names a block device's object after the device node, every byte
    // that is not a letter or digit written as "_" and two hex digits.
    static QString objectName(const std::string& node) {
        QString name;
        for (unsigned char c : node) {
            // ASCII letters and digits pass through; every other byte becomes "_" and two
            // lowercase hex digits, so "dm-0" gives "dm_2d0".
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                name += QChar(c);
            else
                name += QStringLiteral("_%1").arg(c, 2, 16, QChar('0'));
        }
        return name;
    }
};

} // namespace

// ---- Notifications

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    // Subscribes to the server's ActionInvoked and NotificationClosed signals from any sender,
    // then asks for its capabilities without blocking; until that answer markup_ stays unknown.
    const QString interface = QString::fromLatin1(service);
    bus_.connect(QString(), QString::fromLatin1(path), interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(QString(), QString::fromLatin1(path), interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
    auto call = QDBusMessage::createMethodCall(interface, QString::fromLatin1(path), interface,
                                               QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, answerTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        QDBusPendingReply<QStringList> reply = *done;
        // A server listing body-markup gets escaped bodies; an error reply leaves markup_ unknown.
        if (reply.isValid()) markup_ = reply.value().contains(QStringLiteral("body-markup"));
        done->deleteLater();
    });
}

void DesktopNotifier::post(const Notification& notification) {
    const QString interface = QString::fromLatin1(service);
    auto call = QDBusMessage::createMethodCall(interface, QString::fromLatin1(path), interface, QStringLiteral("Notify"));
    auto previous = shown_.find(notification.identifier);
    // An identifier already showing replaces its notification by the server's id; 0 asks the
    // server for a new one.
    const uint replaces = previous == shown_.end() ? 0 : previous->second.id;
    const QString body = shownText(notification.body);
    // Notify's arguments in order: app name, replaced id, icon, summary, body, actions as id-label
    // pairs ("default" is a click on the notification itself), hints, and -1 for the server's own
    // timeout. Until capabilities are known the body is escaped, as for a server that reads
    // markup.
    call << QStringLiteral("Orvo Clean") << replaces << QStringLiteral("com.krellwicklabs.orvoclean")
         << shownText(notification.title) << (markup_.value_or(true) ? escaped(body) : body)
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")}
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("com.krellwicklabs.orvoclean")}} << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, answerTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier = notification.identifier, userInfo = notification.userInfo](QDBusPendingCallWatcher* done) {
                QDBusPendingReply<uint> reply = *done;
                // The id is recorded only when the server answers, so a second post before that
                // answer sends 0 again and gets a new notification.
                if (reply.isValid()) shown_[identifier] = Shown{reply.value(), userInfo};
                done->deleteLater();
            });
}

// A blocking GetServerInformation: any normal reply counts as permitted; no bus or no server does
// not.
bool DesktopNotifier::permitted() {
    if (!bus_.isConnected()) return false;
    const QString interface = QString::fromLatin1(service);
    auto call = QDBusMessage::createMethodCall(interface, QString::fromLatin1(path), interface,
                                               QStringLiteral("GetServerInformation"));
    return bus_.call(call, QDBus::Block, answerTimeout).type() == QDBusMessage::ReplyMessage;
}

void DesktopNotifier::close(const std::string& identifier) {
    auto shown = shown_.find(identifier);
    // Unknown identifiers are ignored.
    if (shown == shown_.end()) return;
    const QString interface = QString::fromLatin1(service);
    auto call = QDBusMessage::createMethodCall(interface, QString::fromLatin1(path), interface,
                                               QStringLiteral("CloseNotification"));
    call << shown->second.id;
    // The entry stays in shown_ until the server's NotificationClosed removes it.
    bus_.asyncCall(call, answerTimeout);
}

void DesktopNotifier::withdrawAll() {
    // close only sends a call and never edits shown_, so the loop walks the map unchanged.
    for (const auto& [identifier, shown] : shown_) close(identifier);
}

std::optional<uint32_t> DesktopNotifier::serverID(const std::string& identifier) const {
    auto shown = shown_.find(identifier);
    if (shown == shown_.end()) return std::nullopt;
    return shown->second.id;
}

// Maps the server's id back to the caller's identifier and hands over its user info; the action
// key is not read, so every action counts as a tap, and an id not in shown_ does nothing.
void DesktopNotifier::actionInvoked(uint id, const QString&) {
    for (const auto& [identifier, shown] : shown_)
        if (shown.id == id) {
            if (tap_) tap_(identifier, shown.userInfo);
            return;
        }
}

void DesktopNotifier::notificationClosed(uint id, uint) {
    // The close reason is not read: every closed notification leaves shown_, so a later post with
    // its identifier makes a new one.
    std::erase_if(shown_, [id](const auto& entry) { return entry.second.id == id; });
}

std::shared_ptr<Notifier> Notifier::live() { return std::make_shared<DesktopNotifier>(); }
std::shared_ptr<WifiProbe> WifiProbe::live() { return std::make_shared<NetworkManagerWifi>(); }
std::shared_ptr<VolumeEjector> VolumeEjector::live() { return std::make_shared<UDisksEjector>(); }

} // namespace orvo

#pragma once
// Notifications over the desktop's notification service
// (org.freedesktop.Notifications) on a D-Bus connection, the session bus by
// default. Posting never waits: the server's number for the notification
// arrives later and is remembered with its identifier, so a second post of the
// same identifier replaces the first, and a click (the service's ActionInvoked
// signal) reaches the tap handler with the identifier and user info. Taps reach
// the application only while it runs.

#include "OrvoCleanApp/MenuBar/MenuBarServices.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <string>

namespace orvo {

class DesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";

    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void post(const Notification& notification) override;
    bool permitted() override;
    void onTap(Tap tap) override { tap_ = std::move(tap); }

    // Takes the notification with this identifier off the screen.
    void close(const std::string& identifier);
    void withdrawAll() override;
    // The server's number for the notification shown with this identifier, once it answered.
    std::optional<uint32_t> serverID(const std::string& identifier) const;

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    struct Shown {
        uint32_t id = 0;
        std::map<std::string, std::string> userInfo;
    };

    QDBusConnection bus_;
    std::map<std::string, Shown> shown_; // by identifier
    std::optional<bool> markup_;         // the server reads the body as markup
    Tap tap_;
};

} // namespace orvo

// Notifications over D-Bus: against a notification server of the test's own on
// a private bus (where dbus-daemon is installed), and a real notification on
// this machine's session bus (where there is one with a notification service).

#include "OrvoCleanApp/MenuBar/DesktopNotifier.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCleanAppTests/Support/PrivateBus.hpp"
#include "Platform/ThreadHandOver.hpp"
#include "Support/TempFolder.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace orvo;
using orvo::test::PrivateBus;

namespace {

// A notification server that records what it is asked. It answers on a thread
// of its own, as a server in another process would, so the application's
// blocking question gets its answer.
class FakeNotificationServer final : public QDBusVirtualObject {
public:
    // Guards shown and closed: handleMessage writes them on the server thread while the test reads
    // them on its own thread through locked().
    mutable std::mutex mutex;
    // What one Notify call carried, taken from its replaces id, summary, body and actions
    // arguments.
    struct Shown {
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
    };
    // When true, GetCapabilities also lists body-markup, which is what makes the notifier escape
    // the body text.
    bool markup = true;
    std::vector<Shown> shown;
    std::vector<uint> closed;

    // Qt's bus thread gets the server through Qt's own locks.
    FakeNotificationServer() { platform::handedOver(this); }

    QString introspect(const QString&) const override { return {}; }
    // Answers the four notification calls it knows and records Notify and CloseNotification.
    // Returning false leaves any other member, or a known one with the wrong argument count, to
    // the bus.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Pairs with handedOver in the constructor: the object now lives on the bus thread.
        platform::takenOver(this);
        std::lock_guard lock(mutex);
        const auto member = message.member();
        const auto args = message.arguments();
        QList<QVariant> reply;
        if (member == QStringLiteral("Notify") && args.size() == 8) {
            shown.push_back({args[1].toUInt(), args[3].toString(), args[4].toString(), args[5].toStringList()});
            // The id echoes a nonzero replaces id, or else is the count of notifications so far:
            // the first post gets 1, and a replacement of 1 keeps 1.
            reply << (args[1].toUInt() != 0 ? args[1].toUInt() : static_cast<uint>(shown.size()));
        } else if (member == QStringLiteral("GetCapabilities")) {
            QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
            if (markup) capabilities << QStringLiteral("body-markup");
            reply << capabilities;
        } else if (member == QStringLiteral("GetServerInformation")) {
            // Server name, vendor, version and spec version, as the notification spec orders them.
            reply << QStringLiteral("fake") << QStringLiteral("tests") << QStringLiteral("1") << QStringLiteral("1.2");
        } else if (member == QStringLiteral("CloseNotification") && args.size() == 1) {
            // The reply carries no arguments; only the closed id is kept.
            closed.push_back(args[0].toUInt());
        } else {
            return false;
        }
        // Every handled call gets a reply, so a caller waiting on it never stalls.
        connection.send(message.createReply(reply));
        return true;
    }
};

} // namespace

// One run through post, replace, click routing and close against the fake server on a private bus.
TEST(DesktopNotifier, PostsReplacesEscapesAndRoutesTapsOverTheBus) {
    PrivateBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon on this machine";
    auto serverBus = bus.connect(QStringLiteral("notification-server"));
    QThread serverThread;
    // The thread runs before the server moves onto it, so calls are answered at once.
    serverThread.start();
    FakeNotificationServer server;
    server.moveToThread(&serverThread);
    // Declared after the server, so it is destroyed first: the thread is stopped and joined before
    // the server object goes away.
    struct Stop {
        QThread& thread;
        ~Stop() {
            thread.quit();
            thread.wait();
        }
    } stopServer{serverThread};
    // Runs read under the server's mutex and returns its result by value, so the test never holds
    // a reference into the vectors.
    auto locked = [&](auto read) {
        std::lock_guard lock(server.mutex);
        return read();
    };
    ASSERT_TRUE(serverBus.registerService(QString::fromLatin1(DesktopNotifier::service)));
    ASSERT_TRUE(serverBus.registerVirtualObject(QString::fromLatin1(DesktopNotifier::path), &server));

    DesktopNotifier notifier(bus.connect(QStringLiteral("application")));
    // Permitted because the service name is already registered on this bus.
    EXPECT_TRUE(notifier.permitted());
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> taps;
    notifier.onTap([&](const std::string& identifier, const std::map<std::string, std::string>& userInfo) {
        taps.emplace_back(identifier, userInfo);
    });

    // The identifier, body and user info hold '&' and '<', which test both the escaping and the
    // routing back.
    notifier.post({"trashedApp.A&B.app", "An app went to the Trash", "A&B <is> in the Trash.", {{"app", "A&B"}}});
    // serverID is filled only when the server's reply arrives; up to 5 s is allowed for the round
    // trip.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.serverID("trashedApp.A&B.app").has_value(); }, 5000));
    const auto shown = locked([&] { return server.shown; });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, QStringLiteral("An app went to the Trash"));
    // The server reads markup, so outside text is escaped; a click is the default action.
    EXPECT_EQ(shown[0].body, QStringLiteral("A&amp;B &lt;is&gt; in the Trash."));
    EXPECT_EQ(shown[0].actions.front(), QStringLiteral("default"));

    // The same identifier again replaces what is shown; words of the text
    // table arrive in this desktop's wording.
    const uint first = *notifier.serverID("trashedApp.A&B.app");
    // Same identifier, so the notifier asks the server to replace the notification it already
    // showed.
    notifier.post({"trashedApp.A&B.app", "An app went to the Trash", S::alertBody(AlertKind::bigTrash, ""), {{"app", "A&B"}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return locked([&] { return server.shown.size() == 2; }); }, 5000));
    // The replacement names the id the server gave the first post.
    EXPECT_EQ(locked([&] { return server.shown[1].replaces; }), first);
    EXPECT_EQ(locked([&] { return server.shown[1].body; }),
              QStringLiteral("The Trash holds more than your limit. Emptying it in the file manager frees it."));

    // A click comes back with the identifier and user info.
    auto signal = QDBusMessage::createSignal(QString::fromLatin1(DesktopNotifier::path),
                                             QString::fromLatin1(DesktopNotifier::service), QStringLiteral("ActionInvoked"));
    // The action key "default" is the one the notifier listed first, so this stands for a click on
    // the notification itself.
    signal << first << QStringLiteral("default");
    serverBus.send(signal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !taps.empty(); }, 5000));
    EXPECT_EQ(taps[0].first, "trashedApp.A&B.app");
    // The user info given at post time comes back unchanged with the tap.
    EXPECT_EQ(taps[0].second, (std::map<std::string, std::string>{{"app", "A&B"}}));

    notifier.close("trashedApp.A&B.app");
    ASSERT_TRUE(QTest::qWaitFor([&] { return locked([&] { return !server.closed.empty(); }); }, 5000));
    // Closing by identifier sends the server's id, not the identifier string.
    EXPECT_EQ(locked([&] { return server.closed[0]; }), first);
}

// No service is registered on this bus, so the notifier reports it is not permitted, and a post
// yields no server id even after a short wait.
TEST(DesktopNotifier, WithoutAServiceNothingIsPermitted) {
    PrivateBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon on this machine";
    DesktopNotifier notifier(bus.connect(QStringLiteral("lonely")));
    EXPECT_FALSE(notifier.permitted());
    notifier.post({"alert.bigTrash|", "The Trash is large", "body", {}});
    QTest::qWait(50);
    EXPECT_FALSE(notifier.serverID("alert.bigTrash|"));
}

// Runs only where a session bus with a notification service exists; otherwise it is skipped, not
// failed.
TEST(DesktopNotifier, ARealNotificationOnTheSessionBus) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) GTEST_SKIP() << "no session bus here";
    DesktopNotifier notifier;
    if (!notifier.permitted()) GTEST_SKIP() << "the session bus has no notification service";
    notifier.post({"alert.bigTrash|", "The Trash is large", "A test notification of Orvo Clean's tests.", {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.serverID("alert.bigTrash|").has_value(); }, 5000));
    notifier.close("alert.bigTrash|");
    // Gives the close call 100 ms to go out before the notifier is destroyed.
    QTest::qWait(100);
}

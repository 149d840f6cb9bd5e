// The menu-bar extra on a desktop that hosts tray icons: the program, under a
// virtual X display, on a private session bus where the test plays the
// panel's StatusNotifierWatcher, registers its icon there. (Needs dbus-daemon
// and Xvfb; skipped without them.)

#include "OrvoCleanAppTests/Support/PrivateBus.hpp"
#include "Support/TempFolder.hpp"
#include "Support/VirtualDisplay.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvo::test;

namespace {

// The bus name and object path where the program looks for the panel's watcher.
constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

// The panel's side: a host is there, and items register with it.
class FakeWatcher final : public QDBusVirtualObject {
public:
    // Service names passed to RegisterStatusNotifierItem, in the order they came.
    QStringList registered;

    // The XML lets bus clients see the watcher's methods and properties; the path argument is not
    // used.
    QString introspect(const QString&) const override {
        return QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface>)");
    }
    // Item registration records the service, host registration is accepted with no effect, Get
    // answers one property and GetAll answers three; any other member returns false and is left
    // unhandled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto member = message.member();
        const auto args = message.arguments();
        QList<QVariant> reply;
        if (member == QStringLiteral("RegisterStatusNotifierItem") && args.size() == 1) {
            registered << args[0].toString();
        } else if (member == QStringLiteral("RegisterStatusNotifierHost")) {
        } else if (member == QStringLiteral("Get") && args.size() == 2) {
            // Get's second argument is the property name, and the interface name before it is
            // ignored; the value is wrapped in QDBusVariant as a property reply needs.
            reply << QVariant::fromValue(QDBusVariant(value(args[1].toString())));
        } else if (member == QStringLiteral("GetAll")) {
            QVariantMap all;
            for (auto name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
                all.insert(QString::fromLatin1(name), value(QString::fromLatin1(name)));
            reply << all;
        } else {
            return false;
        }
        // Every handled call gets a reply, empty for the two registrations, so a caller waiting
        // for one is not left to time out.
        connection.send(message.createReply(reply));
        return true;
    }

private:
    QVariant value(const QString& name) const {
        // Reports a host as present and protocol version 0; any other name,
        // RegisteredStatusNotifierItems among them, gets the registered list.
        if (name == QStringLiteral("IsStatusNotifierHostRegistered")) return true;
        if (name == QStringLiteral("ProtocolVersion")) return 0;
        return registered;
    }
};

} // namespace

TEST(MenuBarTray, TheIconRegistersWithThePanelsWatcher) {
    // Without dbus-daemon or Xvfb on the path the test is skipped rather than failed.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "needs dbus-daemon and Xvfb";
    VirtualDisplay display({QStringLiteral("1280x1024x24")});
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    PrivateBus bus;
    ASSERT_TRUE(bus.ready()) << "dbus-daemon did not start";

    FakeWatcher watcher;
    // The panel connection owns the watcher's name and object, so the program's registration call
    // reaches watcher.
    auto panel = bus.connect(QStringLiteral("panel"));
    ASSERT_TRUE(panel.registerService(QString::fromLatin1(watcherService)));
    ASSERT_TRUE(panel.registerVirtualObject(QString::fromLatin1(watcherPath), &watcher));

    TempFolder home;
    // The program gets the virtual display and the private bus, with HOME and every XDG folder
    // under the temporary home, so the real session's settings and bus are not touched.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", QString::fromStdString(display.name()));
    // XAUTHORITY is removed so the program does not take the real session's authority file for the
    // virtual display.
    environment.remove("XAUTHORITY");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    environment.insert("HOME", QString::fromStdString(home.path().string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
    environment.remove("XDG_CURRENT_DESKTOP");
    auto runtime = home.folder("runtime");
    // The runtime folder is made owner-only, the mode the XDG base-directory rules ask of it.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ORVO_PROGRAM), {QStringLiteral("--quit-after-shown=4000")});
    ASSERT_TRUE(program.waitForStarted(10000));
    // qWaitFor runs the event loop, which the panel connection needs in order to deliver the
    // registration to watcher; it gives up after 30 seconds.
    const bool registered = QTest::qWaitFor([&] { return !watcher.registered.isEmpty(); }, 30000);
    QString status;
    if (registered) {
        // The registered item is shown: the panel reads its status from it.
        auto get = QDBusMessage::createMethodCall(watcher.registered.front(), QStringLiteral("/StatusNotifierItem"),
                                                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Status");
        auto reply = panel.call(get, QDBus::Block, 5000);
        // A reply with no arguments leaves status empty, so the check for Active fails.
        if (!reply.arguments().isEmpty()) status = qvariant_cast<QDBusVariant>(reply.arguments().front()).variant().toString();
    }
    // The wait for the program to end comes before the asserts, so standard error can be shown if
    // registration never came.
    program.waitForFinished(60000);
    ASSERT_TRUE(registered) << program.readAllStandardError().toStdString();
    EXPECT_EQ(status, QStringLiteral("Active"));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

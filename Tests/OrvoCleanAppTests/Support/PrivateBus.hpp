#pragma once
// A D-Bus of a test's own, so no test talks to this machine's session or system bus.

#include "Support/TempFolder.hpp"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <cctype>
#include <string>
#include <vector>

namespace orvo::test {

// A D-Bus address value: bytes other than a few plain ones written as %XX.
inline QString busAddressValue(const std::string& text) {
    QString out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == '.')
            out += QLatin1Char(static_cast<char>(c));
        else
            out += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return out;
}

// A private bus: a dbus-daemon of the test's own, listening in the test's temporary folder (the
// session configuration would put its socket in /tmp) and ended with the test. Asked to stop, it
// removes its socket itself; killed, it could not.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        const QString listen = QStringLiteral("--address=unix:path=") + busAddressValue((folder_ / "bus").string());
        process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                listen});
        if (!process_.waitForStarted(5000)) return;
        while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(30000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    bool ready() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    QDBusConnection connect(const QString& name) {
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    TempFolder folder_;
    QProcess process_;
    QString address_;
    std::vector<QString> names_;
};

} // namespace orvo::test

#pragma once
// logind's word that the system is about to sleep, for the wipe-down mode.

#include <QDBusConnection>
#include <QObject>

namespace orvo {

class WipeDownSleepWatch : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Listens to `member` of `interface` at `path`, sent by `service` alone.
    bool watch(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
               const QString& member) {
        return bus.connect(service, path, interface, member, this, SLOT(signalled(bool)));
    }

Q_SIGNALS:
    void preparing();

private Q_SLOTS:
    void signalled(bool starting) {
        if (starting) Q_EMIT preparing();
    }
};

} // namespace orvo

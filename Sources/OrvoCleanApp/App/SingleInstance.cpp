#include "OrvoCleanApp/App/SingleInstance.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace orvo {

namespace {
constexpr char lockName[] = "orvoclean.lock";
constexpr char socketName[] = "orvoclean.socket";
constexpr char request[] = "raise\n";
} // namespace

SingleInstance::SingleInstance(const QString& folder, int askLimitMs, QObject* parent)
    : QObject(parent), lock_(std::make_unique<QLockFile>(QDir(folder).filePath(QLatin1String(lockName)))) {
    // Only a lock whose process is gone is stale, however old it is.
    lock_->setStaleLockTime(0);
    const QString socket = QDir(folder).filePath(QLatin1String(socketName));
    if (!lock_->tryLock(0)) {
        asked_ = ask(socket, askLimitMs);
        return;
    }
    // The lock is ours, so a socket left there is a crashed run's.
    QLocalServer::removeServer(socket);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket)) {
        // Still the one instance; later starts just can't reach it.
        qWarning("orvo.instance: can't listen on %s: %s", qPrintable(socket), qPrintable(server_->errorString()));
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Anything but the one request is ignored.
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > 64) peer->abort();
                    return;
                }
                const bool raise = peer->readLine(64) == request;
                peer->disconnectFromServer();
                if (raise && raise_) raise_();
            });
        }
    });
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::ask(const QString& socket, int limitMs) {
    // The running one may still be starting and not listen yet.
    const QDeadlineTimer deadline(limitMs);
    while (true) {
        QLocalSocket peer;
        peer.connectToServer(socket);
        if (peer.waitForConnected(250)) {
            peer.write(request);
            const bool sent = peer.waitForBytesWritten(1000);
            peer.disconnectFromServer();
            return sent;
        }
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
}

QString SingleInstance::liveFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace orvo

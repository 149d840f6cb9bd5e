#pragma once
// One OrvoClean per user: a second start brings the running one to the front
// and ends, as desktop applications do.
//
// The first start holds a lock file in the user's runtime folder and listens on
// a local socket beside it; a later start finds the lock held, sends "raise"
// over the socket and ends. The runtime folder is the user's own (0700), so no
// other user can reach the socket; a lock left by a crashed run is taken over
// (its process is gone).

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace orvo {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // Claims the one instance in `folder`; when another holds it, asks that one
    // to come to the front (waiting at most `askLimitMs` for it to listen).
    explicit SingleInstance(const QString& folder, int askLimitMs = 3000, QObject* parent = nullptr);
    ~SingleInstance() override;

    // This process holds the instance; false means a running one was asked.
    bool isFirst() const { return server_ != nullptr; }
    // Whether the running one received the request (only for a later start).
    bool asked() const { return asked_; }
    // Called on the main thread whenever a later start asks this one to come forward.
    void onRaise(std::function<void()> raise) { raise_ = std::move(raise); }

    // The user's runtime folder (XDG_RUNTIME_DIR, else Qt's private fallback).
    static QString liveFolder();

private:
    bool ask(const QString& socket, int limitMs);

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    bool asked_ = false;
    std::function<void()> raise_;
};

} // namespace orvo

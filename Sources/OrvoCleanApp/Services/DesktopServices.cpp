#include "OrvoCleanApp/Services/DesktopServices.hpp"

#include "OrvoScanners/Startup/LaunchControl.hpp"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace orvo {

std::string sessionAutostartAddress() {
    const URL folder = LinuxStartupPlaces::current().userAutostart;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString();
}

namespace {

class FileManagerRevealer final : public Revealer {
public:
    void reveal(const std::vector<std::string>& paths) override {
        if (paths.empty()) return;
        QStringList uris;
        for (const auto& path : paths) uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
        const QString firstFolder = QFileInfo(QString::fromStdString(paths.front())).absolutePath();
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("/org/freedesktop/FileManager1"),
                                                   QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("ShowItems"));
        call << uris << QString();
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            openFolder(firstFolder);
            return;
        }
        // Asynchronous, so a slow or absent file manager never holds the window.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [firstFolder](QDBusPendingCallWatcher* done) {
            if (done->isError()) openFolder(firstFolder);
            done->deleteLater();
        });
    }

private:
    static void openFolder(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }
};

class SystemClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override {
        auto* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(QString::fromStdString(text));
    }
};

} // namespace

std::shared_ptr<Revealer> Revealer::live() { return std::make_shared<FileManagerRevealer>(); }
std::shared_ptr<Clipboard> Clipboard::live() { return std::make_shared<SystemClipboard>(); }

} // namespace orvo

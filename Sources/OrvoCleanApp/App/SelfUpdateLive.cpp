// The self-updater's live environment: this system's places, and the desktop's
// handlers and the application's quit through Qt.
#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"

#include "OrvoCleanApp/Shell/AppDelegate.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserFolders.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

SelfUpdateManager::Environment SelfUpdateManager::Environment::live() {
    Environment environment;
    environment.feedURL = &UpdateCheck::feedURL;
    environment.fetch = &UpdateCheck::live;
    environment.bundleVersion = [] { return platform::mainBundleInfoText("CFBundleShortVersionString"); };
    environment.runningBundle = [] { return realPath(platform::mainBundlePath().value_or(platform::mainBundleURL())); };
    // Resolved, so that removing what is made in it never meets a link on the way.
    environment.temporaryDirectory = [] { return fs::canonical(platform::privateTemporaryFolder()); };
    environment.downloadsFolder = [] { return platform::downloadsFolder(platform::Paths::current()); };
    environment.trustedKeys = UpdateCheck::releaseKeys();
    environment.placement = PlacementFacts::live();
    environment.run = platform::ProcessRunner::live();
    environment.openURL = [](const std::string& url) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    };
    environment.openFile = [](const URL& file) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    };
    // Through the application's quit check, like any other quit.
    environment.terminate = [] { AppDelegate::requestApplicationQuit(); };
    environment.launchSwap = [](int pid, const URL& staged, const URL& target, const URL& backup) {
        launchSwapAndRelaunch(pid, staged, target, backup);
    };
    environment.processID = [] { return static_cast<int>(::getpid()); };
    return environment;
}

} // namespace orvo

// The wipe-down display tests run against an X server of their own: an Xvfb
// with two screens on a free display number, made before the first test and
// ended after the last, so nothing reaches the desktop of whoever runs them.
// Where Xvfb is not installed every test skips, saying so.

#include "DisplayServer.hpp"

#include "Support/TempFolder.hpp"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace orvo::test {
namespace {

std::string displayName;

class XvfbEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        caches_ = std::make_unique<TempFolder>();
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        // A display number nobody holds: the server refuses one in use, so try
        // a few until one starts and stays up.
        for (int number = 90 + static_cast<int>(::getpid() % 200); number < 400 && displayName.empty(); number += 7) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) continue;
            const QString name = QStringLiteral(":%1").arg(number);
            server_.start(xvfb, {name, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                 QStringLiteral("-screen"), QStringLiteral("1"), QStringLiteral("800x600x24"),
                                 QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
            if (!server_.waitForStarted(5000)) continue;
            for (int wait = 0; wait < 100; ++wait) {
                if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) break;
                if (server_.state() == QProcess::NotRunning) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (server_.state() == QProcess::Running) displayName = name.toStdString();
        }
        if (displayName.empty()) return;
        qputenv("DISPLAY", QByteArray::fromStdString(displayName));
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(caches_->path().string()));
        auto runtime = caches_->folder("runtime");
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
        static int argc = 1;
        static char name[] = "WipeDownDisplayTests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        application_.reset();
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(10000)) server_.kill();
            server_.waitForFinished(5000);
        }
        caches_.reset();
    }

private:
    std::unique_ptr<TempFolder> caches_;
    QProcess server_;
    std::unique_ptr<QApplication> application_;
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

} // namespace

const std::string& display() { return displayName; }

} // namespace orvo::test

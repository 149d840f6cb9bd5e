// The wipe-down display tests run against an X server of their own: an Xvfb
// with two screens on a free display number, made before the first test and
// ended after the last, so nothing reaches the desktop of whoever runs them.
// Where Xvfb is not installed every test skips, saying so.

#include "DisplayServer.hpp"

#include "Support/TempFolder.hpp"
#include "Support/VirtualDisplay.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace orvo::test {
namespace {

std::string displayName;

class XvfbEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // A stand-in for the application, started by a test, uses that test's server.
        if (std::getenv("ORVO_WIPE_DOWN_STAND_IN")) return;
        caches_ = std::make_unique<TempFolder>();
        server_ = std::make_unique<VirtualDisplay>(
            QStringList{QStringLiteral("1024x768x24"), QStringLiteral("800x600x24")});
        displayName = server_->name();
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
        server_.reset();
        caches_.reset();
    }

private:
    std::unique_ptr<TempFolder> caches_;
    std::unique_ptr<VirtualDisplay> server_;
    std::unique_ptr<QApplication> application_;
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

} // namespace

const std::string& display() { return displayName; }

} // namespace orvo::test

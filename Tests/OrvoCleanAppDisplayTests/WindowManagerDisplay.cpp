// The display tests run the application on an X server of their own with a
// window manager on it, as a desktop has: an Xvfb on a free display number
// and openbox over it, made before the first test and ended after the last.
// Openbox is given a home and XDG folders inside the tests' temporary folder,
// so it reads and writes nothing of the user's. Both servers are also ended by
// the kernel should this process die before it ends them itself.
// Where Xvfb or openbox is not installed, every test skips, saying so.

#include "WindowManagerDisplay.hpp"

#include "Support/TempFolder.hpp"
#include "Support/VirtualDisplay.hpp"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <sys/prctl.h>

namespace orvo::test {
namespace {

std::string missing = "the display tests' environment was not set up";

// Whether a window manager has said it runs on `display` (the
// _NET_SUPPORTING_WM_CHECK window on the root, as the EWMH asks of it).
bool windowManagerRuns(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
    bool runs = false;
    if (atom && atom->atom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        runs = property && xcb_get_property_value_length(property) == 4;
        std::free(property);
    }
    std::free(atom);
    xcb_disconnect(connection);
    return runs;
}

class WindowManagerEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
            missing = "Xvfb is not installed (Debian package xvfb)";
            return;
        }
        if (openbox.isEmpty()) {
            missing = "openbox is not installed (Debian package openbox)";
            return;
        }
        folder_ = std::make_unique<TempFolder>();
        server_ = std::make_unique<VirtualDisplay>(QStringList{QStringLiteral("1280x800x24")});
        const std::string display = server_->name();
        if (display.empty()) {
            missing = "no Xvfb display could be started";
            return;
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
        const auto place = [&](const char* variable, const char* name) {
            environment.insert(QString::fromLatin1(variable), QString::fromStdString(folder_->folder(name).string()));
        };
        place("HOME", "wm-home");
        place("XDG_CONFIG_HOME", "wm-home/.config");
        place("XDG_CACHE_HOME", "wm-home/.cache");
        place("XDG_DATA_HOME", "wm-home/.local/share");
        place("XDG_STATE_HOME", "wm-home/.local/state");
        place("XDG_RUNTIME_DIR", "wm-runtime");
        std::filesystem::permissions(folder_->path() / "wm-runtime", std::filesystem::perms::owner_all);
        windowManager_.setProcessEnvironment(environment);
        windowManager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager_.setStandardOutputFile(QProcess::nullDevice());
        windowManager_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        windowManager_.start(openbox, {QStringLiteral("--sm-disable")});
        if (!windowManager_.waitForStarted(10000)) {
            missing = "openbox did not start";
            return;
        }
        // A busy machine may take a while; the manager says it runs once it manages the screen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!windowManagerRuns(display)) {
            if (windowManager_.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > deadline) {
                missing = "openbox did not take the display";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        qputenv("DISPLAY", QByteArray::fromStdString(display));
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(folder_->folder("caches").string()));
        auto runtime = folder_->folder("runtime");
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
        static int argc = 1;
        static char name[] = "OrvoCleanAppDisplayTests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        missing.clear();
    }
    void TearDown() override {
        application_.reset();
        if (windowManager_.state() != QProcess::NotRunning) {
            windowManager_.terminate();
            if (!windowManager_.waitForFinished(10000)) windowManager_.kill();
            windowManager_.waitForFinished(5000);
        }
        server_.reset();
        folder_.reset();
    }

private:
    std::unique_ptr<TempFolder> folder_;
    std::unique_ptr<VirtualDisplay> server_;
    QProcess windowManager_;
    std::unique_ptr<QApplication> application_;
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new WindowManagerEnvironment);

} // namespace

const std::string& windowManagerMissing() { return missing; }

} // namespace orvo::test

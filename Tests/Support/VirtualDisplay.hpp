#pragma once
// An X server of the tests' own: Xvfb on a display number nobody holds, ended
// with the object, so nothing reaches the desktop of whoever runs the tests.
// Xvfb is started directly, never through xvfb-run, whose script keeps its
// authority file under TMPDIR and breaks when that path holds a space; the
// server listens on its local socket only, and the kernel ends it should the
// tests' process die before ending it itself.

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/prctl.h>
#include <unistd.h>

namespace orvo::test {

class VirtualDisplay {
public:
    // One "WIDTHxHEIGHTxDEPTH" a screen. Where Xvfb is not installed or no
    // display could be had, name() is empty.
    explicit VirtualDisplay(const QStringList& screens) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // The server refuses a number in use, so try a few until one starts and stays up.
        for (int number = 90 + static_cast<int>(::getpid() % 200); number < 400 && name_.empty(); number += 7) {
            if (std::filesystem::exists(socketOf(number))) continue;
            const QString name = QStringLiteral(":%1").arg(number);
            QStringList arguments{name};
            for (int screen = 0; screen < screens.size(); ++screen)
                arguments << QStringLiteral("-screen") << QString::number(screen) << screens[screen];
            arguments << QStringLiteral("-nolisten") << QStringLiteral("tcp") << QStringLiteral("-noreset");
            server_.start(xvfb, arguments);
            if (!server_.waitForStarted(5000)) continue;
            for (int wait = 0; wait < 200; ++wait) {
                if (std::filesystem::exists(socketOf(number))) break;
                if (server_.state() == QProcess::NotRunning) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (server_.state() == QProcess::Running && std::filesystem::exists(socketOf(number)))
                name_ = name.toStdString();
            else
                stop();
        }
    }
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The display (":N") for DISPLAY.
    const std::string& name() const { return name_; }

private:
    static std::string socketOf(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

    void stop() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(10000)) server_.kill();
        server_.waitForFinished(5000);
    }

    QProcess server_;
    std::string name_;
};

} // namespace orvo::test

// The OrvoClean program: the application object and its main window on the
// Qt event loop.
//
// --quit-after-shown=MS writes "shown" to the standard output once the main
// window has first been drawn and quits MS milliseconds later, and "raised"
// whenever a later start brought it forward; the start-up tests and benchmark
// use it.

#include "OrvoCleanApp/App/OrvoCleanApp.hpp"
#include "OrvoCleanApp/App/QtDiagnostics.hpp"
#include "OrvoCleanApp/App/SingleInstance.hpp"
#include "OrvoCleanApp/Shell/AppDelegate.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"

#include "Platform/Errors.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace {

// `text` as one shell word, so a command that names it works when pasted
// whatever folder the program lies in: in single quotes, each ' as '\''.
std::string shellWord(const char* text) {
    std::string word = "'";
    for (const char* c = text; *c; ++c) word += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
    return word + "'";
}

std::optional<int> quitAfterShown(int argc, char** argv) {
    constexpr const char* option = "--quit-after-shown=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], option, std::strlen(option)) == 0) {
            try {
                return std::max(0, std::stoi(argv[i] + std::strlen(option)));
            } catch (const std::exception&) {
                return 0;
            }
        }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (!orvo::OrvoCleanApp::hasDisplay()) {
        std::fprintf(stderr,
                     "Orvo Clean needs a display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty).\n"
                     "Start it from a desktop session, or under a virtual display:\n"
                     "  xvfb-run -a %s\n",
                     shellWord(argv[0]).c_str());
        return 1;
    }
    orvo::routeDiagnosticsThroughQt();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvo Clean"));
    QApplication::setDesktopFileName(QStringLiteral("com.krellwicklabs.orvoclean"));

    // A second start brings the running one to the front and ends.
    orvo::SingleInstance instance(orvo::SingleInstance::liveFolder());
    if (!instance.isFirst()) {
        if (!instance.asked()) std::fputs("Orvo Clean is already running, but didn't answer.\n", stderr);
        return instance.asked() ? 0 : 1;
    }

    std::optional<orvo::OrvoCleanApp> app;
    try {
        app.emplace();
    } catch (const orvo::UserError& error) {
        // Without its action log nothing could be recorded, so nothing may be changed.
        std::fprintf(stderr, "Orvo Clean can't start: %s\n", error.what());
        QMessageBox::critical(nullptr, QStringLiteral("Orvo Clean can't start"), QString::fromUtf8(error.what()));
        return 1;
    }
    if (auto delay = quitAfterShown(argc, argv)) {
        QObject::connect(&app->mainWindow(), &orvo::MainWindow::firstShown, &application, [delay = *delay] {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(delay, qApp, [] { orvo::AppDelegate::requestApplicationQuit(); });
        });
    }
    const bool told = quitAfterShown(argc, argv).has_value();
    instance.onRaise([&app, told] {
        orvo::MainWindow& window = app->mainWindow();
        window.show();
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.raise();
        window.activateWindow();
        if (told) {
            std::fputs("raised\n", stdout);
            std::fflush(stdout);
        }
    });
    app->mainWindow().show();
    return application.exec();
}

/*
 * Connects the screens' requests to the Linux desktop: finding a system monitor and a settings
 * program on PATH, mapping each system pane to a place to open, revealing files in the file
 * manager, and setting clipboard text. DesktopPrograms::installed builds ordered, de-duplicated
 * name lists from the desktop families, with the current desktop's first, and findProgram resolves
 * each list to its first executable. DesktopPlaces::live captures those programs once and asks
 * counterpart for each pane. A reveal runs RevealEnvironment's steps in order (the ShowItems call,
 * then xdg-open on the first path's folder, then a message), and each step reports later through
 * an Answer callback.
 */
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Services/ActivationHandBack.hpp"
#include "OrvoCleanApp/Services/OpenWithDesktop.hpp"

#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoScanners/Startup/LaunchControl.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace orvo {

// The folder is created first, with any failure ignored, so the address given to the desktop names
// something that can open. The result is a file URL string.
std::string sessionAutostartAddress() {
    const URL folder = LinuxStartupPlaces::current().userAutostart;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString();
}

// The path must be absolute, so the result never depends on the working folder. The error_code
// form of is_regular_file turns a missing or unreadable path into false instead of an exception,
// and access with X_OK checks that this process may execute the file.
bool isProgram(const std::filesystem::path& program) {
    std::error_code ec;
    return program.is_absolute() && std::filesystem::is_regular_file(program, ec) &&
           ::access(program.c_str(), X_OK) == 0;
}

// Names are tried in order, each against every folder, so an earlier name in a later folder beats
// a later name in an earlier folder. Example: names {a, b} and searchPath "/x:/y", where only /x/b
// and /y/a exist, returns /y/a.
std::optional<std::string> findProgram(const std::vector<std::string>& names, std::string_view searchPath) {
    for (const auto& name : names) {
        // Looping while at <= size also yields the empty entry after a trailing colon, which is
        // then skipped. For "/x:", the entry "/x" sets at to 3, the empty entry sets at to 4, and
        // the loop ends. An empty searchPath yields one empty entry and finds nothing.
        for (std::size_t at = 0; at <= searchPath.size();) {
            std::size_t end = searchPath.find(':', at);
            if (end == std::string_view::npos) end = searchPath.size();
            const std::string_view folder = searchPath.substr(at, end - at);
            at = end + 1;
            // A relative entry would find programs in whatever folder we run in.
            if (folder.empty() || folder.front() != '/') continue;
            const std::filesystem::path program = std::filesystem::path(folder) / name;
            if (isProgram(program)) return program.string();
        }
    }
    return std::nullopt;
}

namespace {

// The common desktops, by the name XDG_CURRENT_DESKTOP gives them, with their
// system monitor and settings programs.
struct DesktopFamily {
    std::string_view desktop;
    std::vector<std::string> monitors;
    std::vector<std::string> settings;
};

// The list is built once, on first use. The order within each list is the preference order that
// findProgram keeps.
const std::vector<DesktopFamily>& desktopFamilies() {
    static const std::vector<DesktopFamily> families = {
        {"GNOME", {"gnome-system-monitor"}, {"gnome-control-center"}},
        {"KDE", {"plasma-systemmonitor", "ksysguard"}, {"systemsettings"}},
        {"XFCE", {"xfce4-taskmanager"}, {"xfce4-settings-manager"}},
        {"MATE", {"mate-system-monitor"}, {"mate-control-center"}},
        {"X-Cinnamon", {"gnome-system-monitor"}, {"cinnamon-settings"}},
    };
    return families;
}

// True when any colon-separated entry of currentDesktop equals desktop, ignoring case. For
// example, "ubuntu:GNOME" names "gnome". Each char is cast to unsigned char before tolower, so
// bytes above 127 never reach it as negative values.
bool names(std::string_view currentDesktop, std::string_view desktop) {
    for (std::size_t at = 0; at <= currentDesktop.size();) {
        std::size_t end = currentDesktop.find(':', at);
        if (end == std::string_view::npos) end = currentDesktop.size();
        const std::string_view one = currentDesktop.substr(at, end - at);
        at = end + 1;
        if (one.size() == desktop.size() &&
            std::equal(one.begin(), one.end(), desktop.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
            return true;
    }
    return false;
}

} // namespace

// Two passes over the families: the first takes only the families currentDesktop names, the second
// takes the rest, so the current desktop's programs head each list. add skips names already
// present, so a program listed by two families appears once, at its first position.
DesktopPrograms DesktopPrograms::installed(std::string_view searchPath, std::string_view currentDesktop) {
    std::vector<std::string> monitors, settings;
    auto add = [](std::vector<std::string>& to, const std::vector<std::string>& names) {
        for (const auto& name : names)
            if (std::find(to.begin(), to.end(), name) == to.end()) to.push_back(name);
    };
    for (bool current : {true, false}) {
        for (const auto& family : desktopFamilies()) {
            if (names(currentDesktop, family.desktop) != current) continue;
            add(monitors, family.monitors);
            add(settings, family.settings);
        }
    }
    return {findProgram(monitors, searchPath), findProgram(settings, searchPath)};
}

// Unset variables become empty strings. An empty PATH finds nothing, and an empty desktop name
// gives no family priority.
DesktopPrograms DesktopPrograms::live() {
    const char* path = std::getenv("PATH");
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return installed(path ? path : "", desktop ? desktop : "");
}

std::optional<DesktopPlace> counterpart(SystemPane pane, const DesktopPrograms& programs,
                                        const std::function<std::string()>& autostartAddress) {
    auto program = [](const std::optional<std::string>& path) -> std::optional<DesktopPlace> {
        if (!path) return std::nullopt;
        return DesktopPlace{DesktopPlace::Kind::program, *path};
    };
    switch (pane) {
    case SystemPane::loginItems: return DesktopPlace{DesktopPlace::Kind::address, autostartAddress()};
    case SystemPane::activityMonitor: return program(programs.systemMonitor);
    case SystemPane::notifications:
    case SystemPane::permissions: return program(programs.settings);
    // The helper is approved with an administrator's password when it is set
    // up; file access, backups with local snapshots, a photos library and the
    // system's own updater have no settings of this desktop to open.
    case SystemPane::helperApproval:
    case SystemPane::fullDiskAccess:
    case SystemPane::timeMachine:
    case SystemPane::photos:
    case SystemPane::softwareUpdate: return std::nullopt;
    }
    // Reached only for a value outside the enumerators, which gets no place.
    return std::nullopt;
}

DesktopPlaces DesktopPlaces::live() {
    DesktopPlaces made;
    // Programs are searched once, when the places are made. The captured copy answers every later
    // placeOf call, so programs installed afterwards are not seen.
    made.placeOf = [programs = DesktopPrograms::live()](SystemPane pane) {
        return counterpart(pane, programs, sessionAutostartAddress);
    };
    // A program is started detached with no arguments; an address goes to the desktop's URL
    // handlers. Neither call's result is looked at.
    made.open = [](const DesktopPlace& place) {
        if (place.kind == DesktopPlace::Kind::program) QProcess::startDetached(QString::fromStdString(place.target), {});
        else QDesktopServices::openUrl(QUrl(QString::fromStdString(place.target)));
    };
    return made;
}

namespace {

// Chains the reveal: showItems first; when it is unanswered, openFolder on the first path's
// parent; when that fails too, tell.
class DesktopRevealer final : public Revealer {
public:
    explicit DesktopRevealer(RevealEnvironment environment)
        : environment_(std::make_shared<RevealEnvironment>(std::move(environment))) {}

    void reveal(const std::vector<std::string>& paths) override {
        if (paths.empty()) return;
        // The fallback opens only the first path's folder, so other paths in other folders are not
        // shown then.
        const std::string folder = std::filesystem::path(paths.front()).parent_path().string();
        environment_->showItems(paths, [environment = environment_, folder](bool answered) {
            if (answered) return;
            environment->openFolder(folder, [environment, folder](bool opened) {
                // When tell is empty, the failure passes without a message.
                if (!opened && environment->tell) environment->tell(S::revealUnanswered(folder));
            });
        });
    }

private:
    std::shared_ptr<RevealEnvironment> environment_;
};

// How long the file manager service has to answer: an activatable service that
// never starts would otherwise keep the user waiting for D-Bus's 25 seconds.
constexpr int showItemsTimeoutMs = 4000;

class SystemClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override {
        auto* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(QString::fromStdString(text));
    }
};

} // namespace

RevealEnvironment RevealEnvironment::live() {
    RevealEnvironment made;
    made.showItems = [](const std::vector<std::string>& paths, Answer answer) {
        QStringList uris;
        // Each path becomes a fully encoded file URI. The empty string appended next fills
        // ShowItems' startup id argument.
        for (const auto& path : paths) uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("/org/freedesktop/FileManager1"),
                                                   QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("ShowItems"));
        call << uris << QString();
        auto bus = QDBusConnection::sessionBus();
        // Without a session bus the answer is false at once, so the reveal moves on to the folder
        // fallback before showItems returns.
        if (!bus.isConnected()) {
            answer(false);
            return;
        }
        // Asynchronous, so a slow or absent file manager never holds the window.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, showItemsTimeoutMs), qApp);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                         [answer = std::move(answer)](QDBusPendingCallWatcher* done) {
                             done->deleteLater();
                             // Any error, a timeout included, counts as unanswered.
                             answer(!done->isError());
                         });
    };
    made.openFolder = [](const std::string& folder, Answer answer) {
        // xdg-open says whether a handler took the folder (its status), which
        // QDesktopServices does not.
        auto* opener = new QProcess(qApp);
        opener->setProgram(QStringLiteral("xdg-open"));
        opener->setArguments({QUrl::fromLocalFile(QString::fromStdString(folder)).toString(QUrl::FullyEncoded)});
        opener->setStandardOutputFile(QProcess::nullDevice());
        opener->setStandardErrorFile(QProcess::nullDevice());
        // The answer is shared by both handlers and swapped for an empty function on its first
        // call, so it runs once even if both signals fire.
        auto shared = std::make_shared<Answer>(std::move(answer));
        // Only a normal exit with status 0 counts as opened; a crash or a non-zero status means no
        // handler took the folder.
        QObject::connect(opener, &QProcess::finished, qApp, [opener, shared](int status, QProcess::ExitStatus how) {
            opener->deleteLater();
            if (*shared) std::exchange(*shared, {})(how == QProcess::NormalExit && status == 0);
        });
        QObject::connect(opener, &QProcess::errorOccurred, qApp, [opener, shared](QProcess::ProcessError error) {
            // A process that failed to start never emits finished, so this handler answers for it.
            // For other errors, the finished handler gives the answer.
            if (error != QProcess::FailedToStart) return;
            opener->deleteLater();
            if (*shared) std::exchange(*shared, {})(false);
        });
        opener->start();
    };
    made.tell = [](const std::string& message) {
        // The message is non-modal and deletes itself on close, so it never blocks the window it
        // sits over. Plain text makes a path with markup characters show as written.
        auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(S::shown(S::appName)),
                                    QString::fromStdString(S::shown(message)), QMessageBox::Ok,
                                    QApplication::activeWindow());
        box->setObjectName(QStringLiteral("revealUnanswered"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        handBackActivationOnClose(*box);
        box->show();
    };
    return made;
}

void openWithDesktop(const std::string& path, RevealEnvironment environment) {
    // Only openFolder and tell are taken from the environment. In the live environment openFolder
    // is xdg-open, which takes a file path as readily as a folder.
    auto open = std::move(environment.openFolder);
    open(path, [tell = std::move(environment.tell)](bool answered) {
        if (!answered && tell) tell(std::string(S::noProgramOpensFile));
    });
}

std::shared_ptr<Revealer> Revealer::live(RevealEnvironment environment) {
    return std::make_shared<DesktopRevealer>(std::move(environment));
}
std::shared_ptr<Clipboard> Clipboard::live() { return std::make_shared<SystemClipboard>(); }

} // namespace orvo

#pragma once
// The application's life-cycle answers: whether it may quit while a tool is
// busy, what a quit does to a staged self-update, that closing the last window
// quits, and where a tap on a notification leads.
//
// Qt cannot refuse its own quit, so every way out ends in requestQuit(): the
// Quit command, the last window closed, the session manager's request, SIGTERM
// (through a self-pipe) and any code that calls requestApplicationQuit(). With
// no busy tool and no action of the administrator helper's waiting for its
// answer it quits at once (a rebuild run as the user is no such action: the
// end of the helper's actions stops it). Otherwise it asks first; Cancel drops a staged
// update and keeps running; Quit stops the busy session and keeps the event
// loop running until no tool is busy and the helper has answered (at most
// settleLimit seconds), so an item is never cut in half and every log line of
// the stopped action and of what the helper did is written, then quits. The
// staged update's swap is started on the way out.

#include "OrvoCleanApp/MenuBar/MenuBarServices.hpp"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QSessionManager;
class QSocketNotifier;

namespace orvo {

class AppState;
class MainExecutor;
class Session;

class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // How long a stopped session may take to come to rest before the quit goes on.
    static constexpr double settleLimit = 10.0;
    static constexpr double settlePoll = 0.05;

    // The title and informative text of the quit alert for a busy session.
    struct QuitTexts {
        std::string title;
        std::string body;
        friend bool operator==(const QuitTexts&, const QuitTexts&) = default;
    };
    static QuitTexts quitTexts(const Session& busy);
    // The question once the busy work has ended while it was open.
    static QuitTexts doneTexts(const Session& busy);
    // The quit alert while actions of the helper's wait for its answer (and no
    // tool is busy): `moves` into the holding area, `others`, and `putBacks`
    // (also those waiting to be sent again).
    static QuitTexts helperTexts(int moves, int others = 0, int putBacks = 0);
    // What the open question should say now: none while the work still runs.
    using Reword = std::function<std::optional<QuitTexts>()>;

    struct Environment {
        // Shows the quit alert (Cancel first and default, then Quit); true for
        // Quit. While it is open it follows `reword`, so it never outlives its cause.
        std::function<bool(const QuitTexts& texts, const Reword& reword)> confirmQuit;
        // Ends the event loop.
        std::function<void()> quit;

        // A modal alert over the active window, and QCoreApplication::quit.
        static Environment live();
    };

    AppDelegate(std::shared_ptr<AppState> state, std::shared_ptr<MainExecutor> main,
                Environment environment = Environment::live(), QObject* parent = nullptr);
    ~AppDelegate() override;

    // Before launch finishes: becomes the notifier's tap handler, takes over the
    // last window's close and the session manager's request, and catches SIGTERM.
    void install(Notifier& notifier);

    // The one way out. True when the quit goes ahead (now, or once the stopped
    // session has come to rest); false when the user cancelled it.
    bool requestQuit();
    // A quit was accepted and waits for a stopped session to come to rest.
    bool isQuitting() const { return quitting_; }

    // Where a tap on a notification leads.
    void route(const std::string& identifier, const std::map<std::string, std::string>& userInfo);

    // Asks the delegate of this run to quit, later on the main thread; without
    // one, ends the event loop.
    static void requestApplicationQuit();

private:
    // A tool is busy, or the helper has actions to answer.
    bool busy() const;
    void settle(double since);
    void terminate();
    void commitData(QSessionManager& manager);
    void signalled();

    std::shared_ptr<AppState> state_;
    std::shared_ptr<MainExecutor> main_;
    Environment environment_;
    bool asking_ = false;
    bool quitting_ = false;
    bool terminated_ = false;
    QSocketNotifier* signals_ = nullptr;
};

} // namespace orvo

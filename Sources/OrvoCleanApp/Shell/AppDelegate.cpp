#include "OrvoCleanApp/Shell/AppDelegate.hpp"

#include "OrvoCleanApp/Helper/HelperActions.hpp"
#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCleanApp/Shell/ModalAlert.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "Platform/MainExecutor.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvo {

namespace {

// The delegate of this run, for quits asked for by code that knows no delegate.
QPointer<AppDelegate>& current() {
    static QPointer<AppDelegate> delegate;
    return delegate;
}

// SIGTERM reaches the event loop as a byte on this pipe: a signal handler may
// do no more than write.
int signalPipe[2] = {-1, -1};
// The handler stays while any delegate listens; the last one gives SIGTERM back.
int listeners = 0;
struct sigaction previousTerm {};

void onTerm(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool openSignalPipe() {
    if (signalPipe[0] >= 0) return true;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return false;
    }
    return true;
}

// The helper's actions the user asked for that haven't ended yet.
int helperCalls(const AppState& state) {
    const auto& actions = state.helperActions();
    return actions ? actions->unfinished() : 0;
}

} // namespace

AppDelegate::QuitTexts AppDelegate::helperTexts(int moves, int others, int putBacks) {
    return {std::string(S::quitHelperTitle), S::quitHelperBody(moves, others, putBacks)};
}

bool AppDelegate::busy() const { return state_->busySession() || helperCalls(*state_) > 0; }

AppDelegate::QuitTexts AppDelegate::quitTexts(const Session& busy) {
    if (busy.isPuttingBack()) return {std::string(S::quitPutBackTitle), std::string(S::quitPutBackBody)};
    if (busy.phase() == Session::Phase::scanning) return {std::string(S::quitScanTitle), std::string(S::quitScanBody)};
    return {std::string(S::quitActionTitle), std::string(S::quitActionBody)};
}

AppDelegate::QuitTexts AppDelegate::doneTexts(const Session& busy) {
    const bool scan = !busy.isPuttingBack() && busy.phase() == Session::Phase::scanning;
    return {std::string(S::quitDoneTitle), std::string(scan ? S::quitScanDoneBody : S::quitWorkDoneBody)};
}

AppDelegate::Environment AppDelegate::Environment::live() {
    Environment environment;
    environment.confirmQuit = [](const QuitTexts& texts, const Reword& reword) {
        return runModalAlert("quitAlert", texts.title, texts.body, S::quit, [reword]() -> std::optional<AlertTexts> {
            auto now = reword ? reword() : std::nullopt;
            if (!now) return std::nullopt;
            return AlertTexts{now->title, now->body};
        });
    };
    environment.quit = [] {
        if (QCoreApplication::instance()) QCoreApplication::quit();
    };
    return environment;
}

AppDelegate::AppDelegate(std::shared_ptr<AppState> state, std::shared_ptr<MainExecutor> main,
                         Environment environment, QObject* parent)
    : QObject(parent), state_(std::move(state)), main_(std::move(main)), environment_(std::move(environment)) {}

AppDelegate::~AppDelegate() {
    if (signals_) {
        delete signals_;
        if (--listeners == 0) ::sigaction(SIGTERM, &previousTerm, nullptr);
    }
    if (current() == this) current() = nullptr;
}

void AppDelegate::install(Notifier& notifier) {
    current() = this;
    QPointer<AppDelegate> self(this);
    notifier.onTap([self](const std::string& identifier, const std::map<std::string, std::string>& userInfo) {
        if (self) self->route(identifier, userInfo);
    });
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Closing the last window quits, through the same check as any quit.
        application->setQuitOnLastWindowClosed(false);
        // A quit cancelled there would leave the application running with no window to reach it by.
        // The question waits for the close to finish: asked from inside it, the
        // question's own closing would be a last window closed again.
        connect(application, &QGuiApplication::lastWindowClosed, this, [this] {
            QMetaObject::invokeMethod(this, [this] { requestQuit(); }, Qt::QueuedConnection);
        });
        connect(application, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager& manager) { commitData(manager); });
    }
    if (!signals_ && openSignalPipe()) {
        signals_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(signals_, &QSocketNotifier::activated, this, [this] { signalled(); });
        if (listeners++ == 0) {
            struct sigaction action {};
            action.sa_handler = onTerm;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGTERM, &action, &previousTerm);
        }
    }
}

bool AppDelegate::requestQuit() {
    if (terminated_) return true;
    if (quitting_) return true; // already on its way out
    // One question at a time: another way out while it is open (the last
    // window closed, Ctrl+Q, SIGTERM) waits for its answer.
    if (asking_) {
        state_->bringForward();
        return false;
    }
    std::shared_ptr<Session> busy = state_->busySession();
    const int calls = helperCalls(*state_);
    if (!busy && calls == 0) {
        terminate();
        return true;
    }
    // The question is asked over the main window, shown again if it was closed,
    // so a cancelled quit leaves the user a window to go on with.
    state_->bringForward();
    asking_ = true;
    // The question follows the work: once nothing runs any more it says so, and
    // the answer is still the user's.
    QPointer<AppDelegate> self(this);
    const QuitTexts done = busy ? doneTexts(*busy) : QuitTexts{std::string(S::quitDoneTitle), std::string(S::quitWorkDoneBody)};
    const Reword reword = [self, done]() -> std::optional<QuitTexts> {
        if (self && self->busy()) return std::nullopt;
        return done;
    };
    const int moves = calls > 0 ? state_->helperActions()->movesInFlight() : 0;
    const int putBacks = calls > 0 ? state_->helperActions()->putBacksUnfinished() : 0;
    const bool quit = environment_.confirmQuit(
        busy ? quitTexts(*busy) : helperTexts(moves, calls - moves - putBacks, putBacks), reword);
    asking_ = false;
    if (!quit) {
        state_->selfUpdater()->cancelPendingSwap();
        return false;
    }
    quitting_ = true;
    // The session asked about may have come to rest while the question was open.
    if (auto still = state_->busySession()) still->stop();
    // Stopping is cooperative: the item at hand is finished and the rest are
    // logged as not processed, which needs the event loop until the session is
    // idle. The helper's answers are waited for as long, so what it did is logged.
    settle(main_->monotonicNow());
    return true;
}

void AppDelegate::settle(double since) {
    if (terminated_) return;
    if (busy()) {
        // Another tool may have been the busy one meanwhile.
        if (std::shared_ptr<Session> session = state_->busySession()) session->stop();
        if (main_->monotonicNow() - since < settleLimit) {
            QPointer<AppDelegate> self(this);
            main_->postAfter(settlePoll, [self, since] {
                if (self) self->settle(since);
            });
            return;
        }
    }
    terminate();
}

void AppDelegate::terminate() {
    if (terminated_) return;
    terminated_ = true;
    state_->selfUpdater()->commitPendingSwapOnTerminate();
    environment_.quit();
}

void AppDelegate::commitData(QSessionManager& manager) {
    if (!manager.allowsInteraction()) {
        // No question may be asked: the busy session is stopped and the quit goes on.
        if (auto busy = state_->busySession()) busy->stop();
        return;
    }
    const bool goesAhead = requestQuit();
    manager.release();
    if (!goesAhead) manager.cancel();
}

void AppDelegate::signalled() {
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    requestQuit();
}

void AppDelegate::route(const std::string& identifier, const std::map<std::string, std::string>& userInfo) {
    if (identifier.starts_with("securityWatch.")) {
        state_->showSecurityCheck();
    } else if (identifier.starts_with("trashedApp.")) {
        auto app = userInfo.find("app");
        if (app != userInfo.end()) state_->showLeftovers(app->second);
    }
    // "alert." and "checkup.reminder" lead nowhere beyond the desktop's own handling.
}

void AppDelegate::requestApplicationQuit() {
    if (AppDelegate* delegate = current()) {
        QMetaObject::invokeMethod(delegate, [delegate] { delegate->requestQuit(); }, Qt::QueuedConnection);
        return;
    }
    if (auto* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace orvo

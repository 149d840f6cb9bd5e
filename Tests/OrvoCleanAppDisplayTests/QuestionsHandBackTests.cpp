// Every question the main window asks, on a real X server with a window
// manager: once answered, by the mouse or by Return, the main window is the
// active window again and its menu's Ctrl+Q reaches it, with no click first.
// The window manager, not Qt, decides what is active when a window goes, and
// under xcb the question's hide comes before the server says it lost the
// focus; the offscreen platform the other tests run on shows neither.
//
// Each question is answered only once the window manager has made it the
// active window, as a person answers it; the pictures of the screen taken
// after each answer are saved under build/screens/.

#include "OrvoCleanAppTests/Support/AdminScreenFixture.hpp"
#include "OrvoCoreTests/Removal/ExecutorFixture.hpp"
#include "WindowManagerDisplay.hpp"

#include "OrvoCleanApp/Results/ResultsScreen.hpp"
#include "OrvoCleanApp/Services/ActivationHandBack.hpp"
#include "OrvoCleanApp/Scan/ScanScreens.hpp"
#include "OrvoCleanApp/Shell/MainMenu.hpp"
#include "OrvoCleanApp/Shell/FileDialog.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Shell/ModalAlert.hpp"
#include "OrvoCleanApp/Shell/RefusalAlert.hpp"
#include "OrvoCleanApp/Snapshots/SnapshotsView.hpp"
#include "OrvoCleanApp/SystemJunk/SystemJunkView.hpp"
#include "OrvoCleanApp/Tools/ActionScreens.hpp"
#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "Support/ScopedEnvironment.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace orvo;
using namespace orvo::test;

namespace {

// Long enough for a busy machine; a window manager that hands nothing back never gets there.
constexpr int patienceMs = 10000;

// How a question is answered, and what it is.
struct Answer {
    std::string how;
    std::function<void(QDialog&)> give;
};

// A button of the question, by its object name, clicked by the mouse.
Answer clicking(const char* button) {
    return {std::string("clicked ") + button, [button](QDialog& dialog) {
                auto* found = dialog.findChild<QAbstractButton*>(QString::fromLatin1(button));
                ASSERT_NE(found, nullptr) << button;
                QTest::mouseClick(found, Qt::LeftButton);
            }};
}
// A button of a file dialog's button box, clicked by the mouse.
Answer clickingBox(QDialogButtonBox::StandardButton which, const char* how) {
    return {how, [which](QDialog& dialog) {
                auto* box = dialog.findChild<QDialogButtonBox*>();
                ASSERT_NE(box, nullptr);
                ASSERT_NE(box->button(which), nullptr);
                QTest::mouseClick(box->button(which), Qt::LeftButton);
            }};
}
Answer pressingReturn() {
    return {"Return", [](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); }};
}

std::string describe(QWidget* window) {
    if (!window) return "no window";
    return window->metaObject()->className() + std::string(" \"") + window->objectName().toStdString() + "\"";
}

const LocalSnapshot apt{"41", *Date::fromISO8601("2026-03-03T08:00:00Z"), SnapshotTool::snapper, "root", 268'435'456, "apt"};

// Another program on the tests' X server: a connection of its own, which can
// open a plain window of its own and move the server's focus as any client may.
class AnotherProgram {
public:
    AnotherProgram() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~AnotherProgram() { xcb_disconnect(connection_); }
    AnotherProgram(const AnotherProgram&) = delete;
    AnotherProgram& operator=(const AnotherProgram&) = delete;

    bool connected() const { return screen_ != nullptr; }

    // Its window, shown: the window manager gives a new window the focus.
    void openWindow() {
        window_ = xcb_generate_id(connection_);
        const uint32_t values[] = {0x2e7d32u};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 700, 200, 420, 260, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, values);
        const char title[] = "Another program";
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof title - 1, title);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
    }
    xcb_window_t window() const { return window_; }
    // Whether the window manager has taken the window in (marked it, as it marks every window it manages).
    bool managed() {
        static const xcb_atom_t wmState = atom("WM_STATE");
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window_, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
        const bool marked = reply && reply->type != XCB_ATOM_NONE;
        std::free(reply);
        return marked;
    }
    // The window the server's keyboard focus is on.
    xcb_window_t focus() {
        auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const xcb_window_t focus = reply ? reply->focus : xcb_window_t{XCB_NONE};
        std::free(reply);
        return focus;
    }
    void setFocus(xcb_window_t to) {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, to, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    // The window where the window manager keeps the focus while no window has it
    // (openbox's check window, which it names on the root).
    xcb_window_t managersHolder() {
        auto* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, screen_->root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        xcb_window_t holder = XCB_NONE;
        if (reply && xcb_get_property_value_length(reply) == 4)
            std::memcpy(&holder, xcb_get_property_value(reply), sizeof holder);
        std::free(reply);
        return holder;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    }

    xcb_connection_t* connection_;
    const xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
};

class QuestionsUnderAWindowManager : public AdminScreenFixture {
protected:
    // The Trash of the tools' moves stays in the sandbox.
    ScopedEnvironment dataHome{"XDG_DATA_HOME", (temp / "data").string()};
    std::unique_ptr<MainWindow> window;
    int quits = 0;
    QTimer answering;
    bool answered = false;
    // Started as the answer is given: the question closes right after.
    QElapsedTimer sinceAnswered;
    // Set when `afterwards` says its try came too late to tell anything.
    bool tooLateToTell = false;

    void SetUp() override {
        if (!windowManagerMissing().empty())
            GTEST_SKIP() << "needs an X server of its own with a window manager on it: " << windowManagerMissing();
        AdminScreenFixture::SetUp();
    }
    void TearDown() override {
        answering.stop();
        window.reset();
        settle();
    }

    // The main window over `tools`, with the screens the questions are asked on
    // and its menu, whose Ctrl+Q counts here; shown and made active.
    void openWindow(std::vector<AppState::Tool> tools, const std::string& screen) {
        state->installTools(std::move(tools));
        registerScanScreens(screens);
        ResultsServices results;
        results.now = [] { return Date::now(); };
        registerResultsScreen(screens, results);
        registerActionScreens(screens, ActionServices{std::make_shared<RecordingRevealer>(),
                                                      std::make_shared<RecordingClipboard>(), [] {}});
        registerSystemJunkScreen(screens, [this] { return AdminServices{helper, main, {}, {}}; });
        registerSnapshotsScreen(screens, [this] { return snapshotServices(); });
        if (!helper) useTestRoot();
        state->setSelectedScreen(screen);
        window = std::make_unique<MainWindow>(*stateObject, screens, &announcer);
        MainMenu::install(*window, {.quit = [this] { ++quits; }});
        window->resize(1100, 700);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window.get(); }))
            << "the window manager activates the new main window; active: " << describe(QApplication::activeWindow());
    }
    SnapshotServices snapshotServices() {
        SnapshotServices services;
        services.helper = helper;
        services.main = main;
        services.installedTools = [] { return std::vector<SnapshotTool>{SnapshotTool::snapper}; };
        services.volumeName = [](const std::string&) { return std::optional<std::string>(); };
        services.settingsProgram = [] { return std::optional<std::string>(); };
        services.openSettings = [](const std::string&) {};
        return services;
    }

    // Runs Qt's events and the main thread's work until `done` holds; false after `ms`.
    bool waitFor(const std::function<bool()>& done, int ms = patienceMs) {
        return QTest::qWaitFor(
            [&] {
                main->drain();
                settle();
                return done();
            },
            ms);
    }
    template <class T = QWidget>
    T* find(const QString& name) {
        settle();
        for (auto* found : window->findChildren<T*>(name))
            if (found->isVisible()) return found;
        return nullptr;
    }
    void press(const QString& name) {
        QAbstractButton* button = nullptr;
        ASSERT_TRUE(waitFor([&] { return (button = find<QAbstractButton>(name)) && button->isEnabled(); })) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Asks with `ask` (which may run a modal question to its end) and answers
    // the question `is` picks once the window manager has made it active;
    // then the main window must be active, take Ctrl+Q, and its picture is saved.
    // `afterwards`, if given, runs once the main window is active again, as what
    // the desktop does next, and the main window must be active once it is done;
    // where it returns false, what it did came too late to tell anything, and
    // nothing more is expected (tooLateToTell).
    void expectKeysBackAfter(const std::string& picture, const std::function<bool(QWidget*)>& is,
                             const std::function<void()>& ask, const Answer& answer,
                             const std::function<bool()>& afterwards = {}) {
        SCOPED_TRACE(picture + ", " + answer.how);
        quits = 0;
        answered = false;
        tooLateToTell = false;
        QElapsedTimer asked;
        asked.start();
        bool timedOut = false;
        answering.disconnect();
        QObject::connect(&answering, &QTimer::timeout, [&, is] {
            QWidget* active = QApplication::activeWindow();
            if (active && active->isVisible() && is(active)) {
                answering.stop();
                answered = true;
                sinceAnswered.start();
                answer.give(*static_cast<QDialog*>(active));
            } else if (asked.elapsed() > patienceMs) {
                // Never made active: closed unanswered, so a modal one lets the test go on.
                answering.stop();
                timedOut = true;
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && is(top)) static_cast<QDialog*>(top)->reject();
            }
        });
        answering.start(20);
        ask();
        ASSERT_TRUE(waitFor([&] { return answered || timedOut; }));
        answering.stop();
        ASSERT_TRUE(answered) << "the window manager never made the question active; active: "
                              << describe(QApplication::activeWindow());

        bool back = waitFor([&] { return QApplication::activeWindow() == window.get(); });
        if (back && afterwards) {
            if (!afterwards()) {
                tooLateToTell = true;
                return;
            }
            back = waitFor([&] { return QApplication::activeWindow() == window.get(); });
        }
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            QString::fromStdString((screensFolder() / ("question-closed-" + picture + ".png")).string()));
        EXPECT_TRUE(back) << "the main window is active again; active: " << describe(QApplication::activeWindow());
        if (QWidget* active = QApplication::activeWindow()) QTest::keyClick(active, Qt::Key_Q, Qt::ControlModifier);
        settle();
        EXPECT_EQ(quits, 1) << "Ctrl+Q reaches the main window's menu";
    }
    static std::function<bool(QWidget*)> named(const char* name) {
        return [name](QWidget* window) { return window->objectName() == QLatin1String(name); };
    }

    template <class View>
    View* page(const char* name) {
        View* found = nullptr;
        EXPECT_TRUE(waitFor([&] { return (found = dynamic_cast<View*>(find(QString::fromLatin1(name)))) != nullptr; }));
        return found;
    }
    template <class View>
    void rest(View& view) {
        ASSERT_TRUE(waitFor([&] { return view.pendingWork() == 0 && !helper->checking(); }));
    }
};

} // namespace

TEST_F(QuestionsUnderAWindowManager, TheSystemJunkMoveAndEmptyingQuestions) {
    temp.write("root/var/cache/fontconfig/cache-1", std::string(20000, 'x'));
    temp.write("root/var/cache/man/index.db", std::string(9000, 'x'));
    temp.write("root/var/log/syslog.2.gz", std::string(5000, 'x'));
    useTestRoot();
    // Something already held, so the holding area shows with its emptying.
    for (const auto& item : SystemJunkCatalog::scan(root).items) {
        if (item.path != (root / "var/log/syslog.2.gz").string()) continue;
        ASSERT_TRUE(HoldingArea(root).hold({{item.path, item.size, item.modified}}, UUID::random(), Date::now()).at(0).ok);
    }
    ASSERT_NO_FATAL_FAILURE(openWindow({}, "systemJunk"));
    auto* view = page<SystemJunkView>("systemJunkView");
    ASSERT_TRUE(view);
    ASSERT_NO_FATAL_FAILURE(rest(*view));
    press("systemJunkScan");
    ASSERT_NO_FATAL_FAILURE(rest(*view));
    auto tick = [&](const char* relative) {
        auto* box = find<QCheckBox>(QStringLiteral("item.") + QString::fromStdString((root / relative).string()));
        ASSERT_NE(box, nullptr) << relative;
        box->setChecked(true);
    };
    tick("var/cache/fontconfig");
    const auto move = [&] { press("systemJunkHold"); };
    expectKeysBackAfter("system-junk-move-cancelled", named("systemJunkConfirm"), move, clicking("confirmCancel"));
    expectKeysBackAfter("system-junk-empty", named("holdingEmptyConfirm"), [&] { press("systemJunkEmpty"); },
                        clicking("holdingEmptyConfirmDelete"));
    ASSERT_NO_FATAL_FAILURE(rest(*view));
    EXPECT_EQ(view->held(), 0) << "Permanently Delete emptied what was held";
    expectKeysBackAfter("system-junk-move", named("systemJunkConfirm"), move, pressingReturn());
    ASSERT_NO_FATAL_FAILURE(rest(*view));
    EXPECT_GE(view->held().value_or(0), 1) << "Return chose the move";
}

TEST_F(QuestionsUnderAWindowManager, TheSnapshotDeletionQuestion) {
    const std::string listing = SnapshotJSON::encode(SnapshotListing{{{"/", {apt}}}, {}}).value();
    scripted.onListSnapshots = [listing] { return listing; };
    scripted.onDeleteSnapshot = [](const std::string&, const std::string&) {
        return HelperJSON::encode(CommandResult{"/usr/bin/snapper --no-dbus -c root delete 41", 0, 1.25, ""}).value();
    };
    ASSERT_NO_FATAL_FAILURE(useScriptedHelper());
    ASSERT_NO_FATAL_FAILURE(openWindow({}, "snapshots"));
    auto* view = page<SnapshotsView>("snapshotsView");
    ASSERT_TRUE(view);
    ASSERT_NO_FATAL_FAILURE(rest(*view));
    const auto askDelete = [&] { press("snapshotDelete." + SnapshotsView::rowKey("/", apt)); };
    // Return chooses Cancel: a deletion for good is confirmed by its button only.
    expectKeysBackAfter("snapshot-delete-cancelled", named("snapshotDeleteConfirm"), askDelete, pressingReturn());
    EXPECT_TRUE(scripted.deleted().empty());
    expectKeysBackAfter("snapshot-delete", named("snapshotDeleteConfirm"), askDelete,
                        clicking("snapshotDeleteConfirmDelete"));
    ASSERT_NO_FATAL_FAILURE(rest(*view));
    EXPECT_EQ(scripted.deleted().size(), 1u);
}

TEST_F(QuestionsUnderAWindowManager, TheDuplicatesSheetAndThePutBackQuestion) {
    for (const char* name : {"copy-1", "copy-2"}) temp.write(std::string("found/") + name, std::string(100, 'd'));
    auto session = makeSession(std::make_shared<FakeScanner>("duplicates", [this](ScanContext& context) {
        for (const char* name : {"copy-1", "copy-2"}) context.add(scanned(temp / "found" / name));
    }));
    ASSERT_NO_FATAL_FAILURE(openWindow({AppState::Tool{"duplicates", "Duplicates", "note", "doc.on.doc", session}},
                                       "duplicates"));
    session->setScope({temp / "found"});
    session->startScan();
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::results; }));
    session->changeReview([](ReviewModel& review) {
        for (const auto& item : review.items()) review.select(item.url);
    });

    const auto sheet = [](QWidget* window) { return window->objectName() == QLatin1String("confirmSheet"); };
    expectKeysBackAfter("duplicates-sheet-cancelled", sheet, [&] { press("remove"); }, clicking("cancel"));
    expectKeysBackAfter("duplicates-sheet", sheet, [&] { press("remove"); }, pressingReturn());
    ASSERT_TRUE(waitFor([&] { return session->phase() == Session::Phase::completed; })) << "Return confirmed the move";

    const auto putBack = [&] { press("putBackAll"); };
    expectKeysBackAfter("put-back-cancelled", named("putBackConfirmation"), putBack, clicking("putBackCancel"));
    expectKeysBackAfter("put-back", named("putBackConfirmation"), putBack, pressingReturn());
    EXPECT_TRUE(waitFor([&] { return session->putBackReport() && !session->isBusy(); })) << "Return chose Put Back";
}

TEST_F(QuestionsUnderAWindowManager, TheFolderChooser) {
    ASSERT_NO_FATAL_FAILURE(openWindow({tool("largeOld")}, "largeOld"));
    const auto chooser = [](QWidget* window) { return qobject_cast<QFileDialog*>(window) != nullptr; };
    const auto add = [&] { press("addFolder"); };
    expectKeysBackAfter("folder-chooser-cancelled", chooser, add, clickingBox(QDialogButtonBox::Cancel, "clicked Cancel"));
    expectKeysBackAfter("folder-chooser", chooser, add, pressingReturn());
}

// The questions the screens share, and the file dialogs, over the main window.
TEST_F(QuestionsUnderAWindowManager, TheSharedAlertsAndTheFileDialogs) {
    ASSERT_NO_FATAL_FAILURE(openWindow({tool("largeOld")}, "largeOld"));
    QWidget* inside = window->centralWidget();
    QPointer<QMessageBox> refusal;
    const auto refuse = [&] { showRefusal(*inside, refusal, std::string("It can't be moved."), {}); };
    expectKeysBackAfter("refusal", named("refusalAlert"), refuse, clicking("refusalOK"));
    expectKeysBackAfter("refusal-return", named("refusalAlert"), refuse, pressingReturn());
    expectKeysBackAfter("modal-alert", named("quitAlert"),
                        [] { runModalAlert("quitAlert", "Quit while it works?", "The work stops.", std::string_view("Quit")); },
                        clicking("quitAlert.cancel"));
    const auto fileDialog = [](QWidget* window) { return qobject_cast<QFileDialog*>(window) != nullptr; };
    const Answer cancel = clickingBox(QDialogButtonBox::Cancel, "clicked Cancel");
    expectKeysBackAfter("file-to-open", fileDialog,
                        [&] { chooseFileToOpen(inside, QStringLiteral("JSON (*.json)")); }, cancel);
    expectKeysBackAfter("file-to-save", fileDialog, [&] { chooseFileToSave(inside, QStringLiteral("log.csv")); },
                        cancel);
}

// The window manager hands the main window the activation back after a
// question, and the focus then goes to no window (as it goes to another X
// screen's manager on a desktop of two screens): the main window asks for it
// again and has its keys, though it was active once already. The focus is put
// where openbox keeps it for no window (a focus put on none at all, openbox
// gives back to the last active window itself).
TEST_F(QuestionsUnderAWindowManager, FocusGoingToNoWindowAfterAQuestionComesBackToTheMainWindow) {
    ASSERT_NO_FATAL_FAILURE(openWindow({tool("largeOld")}, "largeOld"));
    AnotherProgram desktop;
    ASSERT_TRUE(desktop.connected());
    ASSERT_NE(desktop.managersHolder(), static_cast<xcb_window_t>(XCB_NONE)) << "openbox names its check window";
    QWidget* inside = window->centralWidget();
    QPointer<QMessageBox> refusal;
    const auto refuse = [&] { showRefusal(*inside, refusal, std::string("It can't be moved."), {}); };
    const auto quitQuestion = [] {
        runModalAlert("quitAlert", "Quit while it works?", "The work stops.", std::string_view("Quit"));
    };
    struct Case {
        std::string picture;
        std::function<bool(QWidget*)> is;
        std::function<void()> ask;
        Answer answer;
    };
    const std::vector<Case> cases{
        {"refusal-focus-to-no-window", named("refusalAlert"), refuse, clicking("refusalOK")},
        {"quit-alert-focus-to-no-window", named("quitAlert"), quitQuestion, pressingReturn()},
    };
    for (const auto& c : cases) {
        bool left = false;
        qint64 leftAt = 0;
        const auto watch = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [&](QWindow* focus) {
            if (focus == window->windowHandle() || left) return;
            left = true;
            leftAt = sinceAnswered.elapsed();
        });
        // A machine under load may move the focus only once the while the main window
        // looks after its activation has passed, which tells nothing: such a try is
        // made again, and one in time must come.
        for (int attempt = 1; attempt <= 5; ++attempt) {
            SCOPED_TRACE(attempt);
            expectKeysBackAfter(c.picture, c.is, c.ask, c.answer, [&] {
                // A moment later, well within that while.
                QTest::qWait(150);
                EXPECT_EQ(QApplication::activeWindow(), window.get());
                left = false;
                desktop.setFocus(desktop.managersHolder());
                EXPECT_TRUE(waitFor([&] { return left; })) << "the main window lost the focus to no window";
                // Room for two more looks after the focus left.
                return left && leftAt + 2 * handBackRetryMs < handBackPatienceMs;
            });
            if (HasFatalFailure() || !tooLateToTell) break;
        }
        EXPECT_FALSE(tooLateToTell) << "the focus left within the while the main window looks after it, in one try of five";
        QObject::disconnect(watch);
    }
}

// Another program's window takes the focus right after a question closes (a
// page it opened in the browser, a window the user turned to): it keeps it,
// the main window asks nothing more.
TEST_F(QuestionsUnderAWindowManager, AnotherProgramTakingTheFocusAsAQuestionClosesKeepsIt) {
    ASSERT_NO_FATAL_FAILURE(openWindow({tool("largeOld")}, "largeOld"));
    AnotherProgram other;
    ASSERT_TRUE(other.connected());
    QWidget* inside = window->centralWidget();
    QPointer<QMessageBox> refusal;
    bool answered = false;
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        auto* active = QApplication::activeWindow();
        if (answered || !active || active->objectName() != QLatin1String("refusalAlert")) return;
        answered = true;
        QTest::mouseClick(active->findChild<QAbstractButton*>(QStringLiteral("refusalOK")), Qt::LeftButton);
        other.openWindow();
    });
    answering.start(20);
    showRefusal(*inside, refusal, std::string("It can't be moved."), {});
    ASSERT_TRUE(waitFor([&] { return answered; })) << "the window manager made the question active";
    answering.stop();
    ASSERT_TRUE(waitFor([&] { return other.managed(); })) << "the window manager took the other window in";
    other.setFocus(other.window());
    // Longer than the main window looks after its activation once a question closed.
    QElapsedTimer waited;
    waited.start();
    waitFor([&] { return waited.elapsed() > 2000; }, 5000);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString((screensFolder() / "question-closed-another-program-has-the-focus.png").string()));
    EXPECT_EQ(other.focus(), other.window()) << "the other program kept the focus";
    EXPECT_NE(QApplication::activeWindow(), window.get());
}

#include "OrvoCleanAppTests/Support/AnsweringQuestions.hpp"
#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanAppTests/Support/MenuBarFixture.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"
#include "OrvoCleanAppTests/Support/CutShortMove.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCore/Text/Fixed/ActionLog.hpp"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvo;
using namespace orvo::test;
namespace fs = std::filesystem;

namespace {

class StartUpNotice : public LiveApplicationFixture {
protected:
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();

    OrvoCleanApp::System systemWithAlerts(bool alertsOn) {
        return [base = system(), notifier = notifier, alertsOn](std::shared_ptr<MainExecutor> main) {
            StartUpSystem made = base(std::move(main));
            made.defaults->set("alertsOn", alertsOn);
            made.notifier = notifier;
            return made;
        };
    }
};

// A folder of pending moves that others may write in is not read at all: its
// journals are not obeyed, and the user is told at start, in the window, where
// it is, whether desktop notifications are switched on or not.
TEST_F(StartUpNotice, AFolderOfPendingMovesOthersMayWriteInIsNotReadAndTheUserIsTold) {
    const auto paths = platform::Paths::current();
    const URL item = temp.write("home/old.log", "old");
    const fs::path pending = cutShortTrashMove(paths, item);
    ASSERT_EQ(::chmod(pending.c_str(), 0777), 0);

    for (bool alertsOn : {false, true}) {
        SCOPED_TRACE(alertsOn);
        OrvoCleanApp app(systemWithAlerts(alertsOn));

        EXPECT_TRUE(app.state().log()->entries(Date::now()).empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(pending), fs::directory_iterator()), 1);
        auto* notice = qobject_cast<QMessageBox*>(app.pendingRefusedNotice());
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->objectName(), "pendingRefused");
        EXPECT_EQ(notice->windowTitle().toStdString(), std::string(S::pendingRefusedTitle));
        EXPECT_NE(notice->text().toStdString().find(pending.string()), std::string::npos);
        EXPECT_TRUE(notifier->posted.empty()) << "said in the window, not as a desktop notification";
        if (!alertsOn) saveScreen(*notice, "pending-moves-refused-at-start");
        notice->button(QMessageBox::Ok)->click();
        settle();
    }

    // Holding no move, the folder is still refused, but nothing is said to be unfinished.
    for (const auto& entry : fs::directory_iterator(pending)) fs::remove_all(entry.path());
    OrvoCleanApp app(systemWithAlerts(false));
    auto* notice = qobject_cast<QMessageBox*>(app.pendingRefusedNotice());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->windowTitle().toStdString(), std::string(S::pendingRefusedFolderTitle));
    EXPECT_NE(notice->text().toStdString().find(pending.string()), std::string::npos);
    notice->button(QMessageBox::Ok)->click();
    settle();
}

// However the notice is answered, the main window it stood over has its keys
// at once: its menu's Quit takes Ctrl+Q.
TEST_F(StartUpNotice, AnsweredItLeavesTheMainWindowActiveForItsKeys) {
    const URL item = temp.write("home/old.log", "old");
    ASSERT_EQ(::chmod(cutShortTrashMove(platform::Paths::current(), item).c_str(), 0777), 0);
    const Answer clickingOK{"clicked OK", [](QDialog& notice) {
                                auto* ok = static_cast<QMessageBox&>(notice).button(QMessageBox::Ok);
                                ASSERT_NE(ok, nullptr);
                                QTest::mouseClick(ok, Qt::LeftButton);
                            }};
    for (const Answer& answer : {clickingOK, pressingReturn(), pressingEscape()}) {
        SCOPED_TRACE(answer.how);
        OrvoCleanApp app(systemWithAlerts(false));
        MainWindow& window = app.mainWindow();
        auto* quit = window.findChild<QAction*>(QStringLiteral("quit"));
        ASSERT_NE(quit, nullptr);
        QuitKeys keys(window, *quit);
        // The window comes up under the notice, which the desktop then makes active.
        window.show();
        settle();
        const auto turnToTheNotice = [&] { QApplication::setActiveWindow(app.pendingRefusedNotice()); };
        EXPECT_TRUE(answerOnceActive(named("pendingRefused"), turnToTheNotice, answer));
        EXPECT_TRUE(keys.reachTheWindow());
    }
}

} // namespace

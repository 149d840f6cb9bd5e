#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanAppTests/Support/MenuBarFixture.hpp"
#include "OrvoCore/Removal/MoveJournal.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/Fixed/ActionLog.hpp"
#include "Platform/Trash.hpp"

#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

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
    fs::path pending;
    {
        ActionLog log(ActionLog::defaultDirectory(paths), std::nullopt);
        pending = MoveJournal::folder(log);
        MoveJournal journal(pending);
        PendingMove move;
        move.kind = PendingMove::Kind::trash;
        move.entry = LogEntry(UUID::random(), Date(std::floor(Date::now().secondsSinceReferenceDate)), "User junk",
                              Destination::trash, item.string(), 3, std::nullopt, Outcome::movedToTrash,
                              std::nullopt, std::nullopt);
        move.from = item.string();
        move.identity = FileWalker::identity(item);
        platform::moveToTrash(item, paths, [&](const platform::TrashMove& planned, const std::string& infoText) {
            move.entry.destination = planned.trashedItem.string();
            move.infoFile = planned.infoFile.string();
            move.infoText = infoText;
            journal.begin(move);
        });
        journal.keep();
    }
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
        notice->button(QMessageBox::Ok)->click();
        settle();
    }
}

} // namespace

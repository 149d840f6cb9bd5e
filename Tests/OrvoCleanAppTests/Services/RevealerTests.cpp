// Showing files in the file manager: the service first, the desktop's handler
// for folders when no file manager answers, and a message when nothing does.

#include "OrvoCleanApp/Results/ResultsState.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapServices.hpp"
#include "Support/EscapedPaths.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempFolder.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace orvo;
using namespace orvo::test;

namespace {

// Each request the reveal path makes, kept in call order: the paths asked of the file manager, the
// folders asked of the folder handler, and the messages shown to the user.
struct Recorded {
    std::vector<std::vector<std::string>> shown;
    std::vector<std::string> opened;
    std::vector<std::string> told;
};

// Builds an environment whose file manager and folder handler answer at once with the given yes or
// no, after recording what they were asked. The lambdas hold `recorded` by reference, so it must
// outlive every call through the environment.
RevealEnvironment answering(Recorded& recorded, bool fileManager, bool folderHandler) {
    RevealEnvironment made;
    made.showItems = [&recorded, fileManager](const std::vector<std::string>& paths, RevealEnvironment::Answer answer) {
        recorded.shown.push_back(paths);
        // The answer comes before showItems returns, so the test reads `recorded` right after
        // reveal without waiting.
        answer(fileManager);
    };
    made.openFolder = [&recorded, folderHandler](const std::string& folder, RevealEnvironment::Answer answer) {
        recorded.opened.push_back(folder);
        answer(folderHandler);
    };
    made.tell = [&recorded](const std::string& message) { recorded.told.push_back(message); };
    return made;
}

} // namespace

// Walks the fallback chain once per case: a yes from the file manager ends it; a no opens the
// parent folder; a no there too shows one message naming that folder.
TEST(Revealer, TheFileManagerFirstThenTheFoldersHandlerThenAMessage) {
    const std::vector<std::string> paths{"/home/u/.local/share/Trash/files/a.txt", "/home/u/.local/share/Trash/files/b"};
    struct Case {
        const char* name;
        bool fileManager, folderHandler;
        size_t opened;
        size_t told;
    };
    // Worked through: {true, false} opens nothing and says nothing; {false, true} opens one folder
    // and says nothing; {false, false} opens one folder and says one thing.
    for (const Case& c : {Case{"a file manager answers", true, false, 0, 0},
                          Case{"none, but the folder opens", false, true, 1, 0},
                          Case{"nothing answers", false, false, 1, 1}}) {
        SCOPED_TRACE(c.name);
        Recorded recorded;
        Revealer::live(answering(recorded, c.fileManager, c.folderHandler))->reveal(paths);
        ASSERT_EQ(recorded.shown.size(), 1u);
        EXPECT_EQ(recorded.shown[0], paths);
        ASSERT_EQ(recorded.opened.size(), c.opened);
        if (c.opened) {
            // Both paths share this parent, so one folder is asked for, not one per path.
            EXPECT_EQ(recorded.opened[0], "/home/u/.local/share/Trash/files");
        }
        ASSERT_EQ(recorded.told.size(), c.told);
        if (c.told) {
            EXPECT_EQ(recorded.told[0], "No file manager answered, and nothing on this desktop opens folders, so "
                                        "“/home/u/.local/share/Trash/files” can't be shown. Open it yourself to see the files.");
        }
    }
    // An empty list asks nothing of the file manager.
    Recorded none;
    Revealer::live(answering(none, false, false))->reveal({});
    EXPECT_TRUE(none.shown.empty());
}

TEST(Revealer, TheFoldersHandlerAnswersByItsStatus) {
    // xdg-open stands in: one that takes the folder, one that finds no handler (status 3), and none at all.
    TempFolder temp;
    // Writes an executable xdg-open into `folder` that saves its first argument to `asked` there
    // and exits with `status`, so the test sees both what was asked and how the answer was read.
    auto script = [&](const std::string& folder, int status) {
        std::filesystem::create_directories(temp / folder);
        const auto file = temp / folder / "xdg-open";
        std::ofstream(file) << "#!/bin/sh\necho \"$1\" > " << shellWord((temp / folder / "asked").string())
                            << "\nexit " << status << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    };
    script("takes", 0);
    script("refuses", 3);
    // This folder holds no xdg-open, so with PATH set to it the program can't be found at all.
    std::filesystem::create_directories(temp / "nothing");
    // The live folder handler, found through PATH, so each case below decides which xdg-open runs.
    const auto open = RevealEnvironment::live().openFolder;
    for (const auto& [folder, expected] : std::vector<std::pair<std::string, bool>>{
             {"takes", true}, {"refuses", false}, {"nothing", false}}) {
        SCOPED_TRACE(folder);
        // PATH holds only this one folder, so the xdg-open there is the only one that can run.
        ScopedEnvironment path{"PATH", (temp / folder).string()};
        std::optional<bool> answered;
        open((temp / "shown folder").string(), [&](bool yes) { answered = yes; });
        // The answer arrives asynchronously; events are processed for up to 10 seconds while
        // waiting for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered.has_value(); }, 10000));
        EXPECT_EQ(*answered, expected);
        if (folder != "nothing") {
            std::ifstream asked(temp / folder / "asked");
            std::string line;
            std::getline(asked, line);
            // The folder reaches xdg-open as a file URL, not as a bare path.
            EXPECT_EQ(line, fileURL((temp / "shown folder").string()));
        }
    }
}

// Exit status 0 means a program opened the file, so no message may show; 3 and 4 are both read as
// "nothing opens it".
TEST(OpenWithDesktop, AFileNothingOpensIsSaidSoAndAnOpenedOneSaysNothing) {
    // The previews of the results and the storage map, as start-up wires them,
    // over a stand-in xdg-open: one that finds a program, one that finds none.
    TempFolder temp;
    const URL file = temp.write("report.unknownkind", "x");
    // Status 4 goes through the storage map's preview, 0 and 3 through the results', so both
    // previews are checked against a non-zero status.
    for (const auto& [status, preview] : std::vector<std::pair<int, std::function<void(const URL&)>>>{
             {0, ResultsServices::live(nullptr).preview},
             {3, ResultsServices::live(nullptr).preview},
             {4, StorageMapServices::live(nullptr, {}).preview}}) {
        SCOPED_TRACE(status);
        const auto folder = temp / ("xdg-" + std::to_string(status));
        std::filesystem::create_directories(folder);
        const auto program = folder / "xdg-open";
        std::ofstream(program) << "#!/bin/sh\necho \"$1\" > \"" << (folder / "asked").string() << "\"\nexit " << status
                               << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        ScopedEnvironment path{"PATH", folder.string()};
        preview(file);
        // The `asked` file shows that xdg-open ran before any message is looked for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(folder / "asked"); }, 10000));
        // The first visible message box among the top-level windows, or null when none shows.
        auto told = [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) return box;
            return static_cast<QMessageBox*>(nullptr);
        };
        if (status == 0) {
            // A message, if any, would come after xdg-open ends; the pause gives it time to show
            // before checking that none did.
            QTest::qWait(300);
            EXPECT_FALSE(told());
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return told() != nullptr; }, 10000));
        EXPECT_EQ(told()->text().toStdString(), "No program on this computer opens this kind of file.");
        EXPECT_EQ(told()->windowTitle().toStdString(), "Orvo Clean");
        // Closed before the next case, so told() there can't find this case's box.
        told()->close();
        QTest::qWait(50);
    }
}

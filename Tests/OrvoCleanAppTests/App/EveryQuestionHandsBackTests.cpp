// The questions the screens share and the live dialogs their seams open (the
// alerts of the shell, the desktop's message, the update check's alert, and
// every file dialog): answered however fits each, the window it stood over is
// the active window again and takes Ctrl+Q with no click first. The screens'
// own questions are answered so in each screen's tests.

#include "OrvoCleanAppTests/Support/AnsweringQuestions.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include "OrvoCleanApp/App/UpdateCheckCommand.hpp"
#include "OrvoCleanApp/Log/LogView.hpp"
#include "OrvoCleanApp/Results/ResultsState.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Settings/SettingsServices.hpp"
#include "OrvoCleanApp/Shell/ModalAlert.hpp"
#include "OrvoCleanApp/Shell/RefusalAlert.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo;
using namespace orvo::test;

namespace {

class EveryQuestion : public WidgetFixture {
protected:
    // The window the questions stand over, with something inside to hold the focus.
    QWidget window;
    QWidget* inside = new QWidget(&window);
    QuitKeys keys{window};
    QPointer<QMessageBox> refusal;

    void SetUp() override {
        makeStateWith({});
        window.setObjectName(QStringLiteral("window"));
        inside->setFocusPolicy(Qt::StrongFocus);
        window.resize(800, 600);
        window.show();
        QApplication::setActiveWindow(&window);
        inside->setFocus();
        settleQuestions();
    }
};

} // namespace

// Some window managers activate nothing when a window goes; a question closed
// by the mouse or the keys would leave its window deaf to Ctrl+Q until clicked.
TEST_F(EveryQuestion, AnsweredHoweverFitsItLeavesItsWindowActiveForItsKeys) {
    const auto cancelButton = clickingBox(QDialogButtonBox::Cancel, "clicked Cancel");
    struct Case {
        std::string question;
        Question is;
        std::function<void()> ask;
        std::vector<Answer> answers;
    };
    const std::vector<Case> cases{
        {"a screen's refusal", named("refusalAlert"),
         [this] { showRefusal(*inside, refusal, std::string("It can't be moved."), {}); },
         {clicking("refusalOK"), pressingEscape(), pressingReturn(),
          {"withdrawn by its screen", [this](QDialog&) { showRefusal(*inside, refusal, std::nullopt, {}); }}}},
        {"the modal question (quit while busy)", named("quitAlert"),
         [] { runModalAlert("quitAlert", "Quit while it works?", "The work stops.", std::string_view("Quit")); },
         {clicking("quitAlert.cancel"), clicking("quitAlert.confirm"), pressingEscape(), pressingReturn()}},
        {"the modal message", named("uninstallAppStaysAlert"),
         [] { runModalAlert("uninstallAppStaysAlert", "It stays.", "Remove it by hand.", std::nullopt); },
         {pressingReturn(), pressingEscape()}},
        {"the desktop's message that nothing showed the files", named("revealUnanswered"),
         [] { RevealEnvironment::live().tell("Nothing could show the files."); },
         {pressingReturn(), pressingEscape()}},
        {"the update check's alert", named("updateCheckAlert"),
         [this] {
             UpdateCheckCommand::Environment::live(state, {}).show(
                 {"A new version is out.", "Version 3.0", {"Install", "Download Page", "Not Now"}});
         },
         {pressingReturn(), pressingEscape()}},
        {"the results' move-to-folder chooser", ofClass<QFileDialog>(),
         [this] { ResultsServices::live(nullptr).chooseFolder(inside); },
         {cancelButton, pressingEscape(), pressingReturn()}},
        {"the ignore list's item chooser", ofClass<QFileDialog>(),
         [this] { SettingsServices::live(nullptr, nullptr).chooseItems(inside); }, {cancelButton, pressingEscape()}},
        {"the ignore list's import", ofClass<QFileDialog>(),
         [this] { SettingsServices::live(nullptr, nullptr).chooseImport(inside); }, {cancelButton, pressingEscape()}},
        {"the ignore list's export", ofClass<QFileDialog>(),
         [this] { SettingsServices::live(nullptr, nullptr).chooseExport(inside, QStringLiteral("ignore.json")); },
         {cancelButton, pressingEscape()}},
        {"the action log's export", ofClass<QFileDialog>(),
         [this] { LogView::liveSaveDialog()(inside, QStringLiteral("log.csv")); }, {cancelButton, pressingEscape()}},
    };
    for (const auto& c : cases) {
        for (const auto& answer : c.answers) {
            SCOPED_TRACE(c.question + ", " + answer.how);
            ASSERT_TRUE(window.isActiveWindow()) << "the window asks";
            EXPECT_TRUE(answerOnceActive(c.is, c.ask, answer));
            EXPECT_TRUE(keys.reachTheWindow());
            // Whatever the answer, the next question is asked from the window.
            QApplication::setActiveWindow(&window);
            settleQuestions();
        }
    }
}

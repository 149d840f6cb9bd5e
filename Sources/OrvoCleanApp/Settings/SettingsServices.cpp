/*
 * Puts together the live services of the settings window: a dialog that picks files and folders
 * together, the folder chooser, JSON choosers for import and export, the desktop's places, the
 * menu-bar model, the undo stack and a delay on Qt's single-shot timer. Each chooser is a lambda
 * that opens its dialog only when the window calls it.
 */
#include "OrvoCleanApp/Settings/SettingsServices.hpp"

#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Shell/FileDialog.hpp"
#include "OrvoCleanApp/Shell/FolderDialog.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

namespace orvo {

namespace {

// Files and folders in one choice. Qt's dialogs choose either files or one
// folder: this one lists both, takes several, and accepts a chosen folder
// instead of opening it (double-clicking still opens it).
class ItemsDialog final : public QFileDialog {
public:
    explicit ItemsDialog(QWidget* parent) : QFileDialog(parent) {
        // Qt's own widget dialog rather than the desktop's, the one whose accept() this class
        // replaces; links are handed back as the links themselves.
        setOption(QFileDialog::DontUseNativeDialog, true);
        setOption(QFileDialog::DontResolveSymlinks, true);
        setFileMode(QFileDialog::ExistingFiles);
        setDirectory(QDir::homePath());
        handBackActivationOnClose(*this);
    }

    void accept() override {
        const QStringList files = selectedFiles();
        // An empty choice, or one naming a path that does not exist, keeps the dialog open.
        if (files.isEmpty()) return;
        for (const QString& file : files)
            if (!QFileInfo::exists(file)) return;
        // QDialog::accept, not QFileDialog's, so a chosen folder closes the dialog as a choice
        // instead of being entered.
        QDialog::accept();
    }
};

} // namespace

SettingsServices SettingsServices::live(std::shared_ptr<MenuBarModel> menuBar, QUndoStack* undo) {
    SettingsServices made;
    made.chooseItems = [](QWidget* parent) {
        ItemsDialog dialog(parent);
        std::vector<URL> chosen;
        if (dialog.exec() != QDialog::Accepted) return chosen;
        for (const QString& file : dialog.selectedFiles()) chosen.emplace_back(file.toStdString());
        return chosen;
    };
    made.chooseFolders = [](QWidget* parent) { return orvo::chooseFolders(parent, true).value_or(std::vector<URL>{}); };
    made.chooseImport = [](QWidget* parent) { return chooseFileToOpen(parent, QStringLiteral("JSON (*.json)")); };
    made.chooseExport = [](QWidget* parent, const QString& fileName) {
        return chooseFileToSave(parent, fileName, QStringLiteral("JSON (*.json)"));
    };
    made.places = DesktopPlaces::live();
    made.menuBar = std::move(menuBar);
    made.accessibilityTrusted = [] { return false; };
    made.undo = undo;
    // Seconds become whole milliseconds, cut toward zero: 0.25 gives 250.
    made.after = [](double seconds, QObject* context, std::function<void()> job) {
        // Qt's timers run on the monotonic clock.
        QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, context, std::move(job));
    };
    return made;
}

} // namespace orvo

#include "OrvoCleanApp/Shell/FolderDialog.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

namespace orvo {

std::optional<std::vector<URL>> chooseFolders(QWidget* parent, bool multiple) {
    QFileDialog dialog(parent);
    // Like every question, it gives its window the keys back once answered.
    handBackActivationOnClose(dialog);
    // Not the process's working folder, which means nothing to the user.
    dialog.setDirectory(QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (multiple) {
        // The platform dialogs choose one folder only; Qt's own lets the list select more.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        for (auto* view : dialog.findChildren<QAbstractItemView*>())
            if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::vector<URL> chosen;
    for (const QString& path : dialog.selectedFiles()) chosen.emplace_back(path.toStdString());
    return chosen;
}

} // namespace orvo

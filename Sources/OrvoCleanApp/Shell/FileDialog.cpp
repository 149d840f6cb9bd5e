#include "OrvoCleanApp/Shell/FileDialog.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"

#include <QDir>
#include <QFileDialog>

namespace orvo {

namespace {

// Runs the dialog, which hands its window the keys back however it closes: a
// dialog object rather than Qt's static helpers, which give nothing to watch.
std::optional<URL> answer(QFileDialog& dialog) {
    handBackActivationOnClose(dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    return URL(files.front().toStdString());
}

} // namespace

std::optional<URL> chooseFileToOpen(QWidget* parent, const QString& filter) {
    QFileDialog dialog(parent, QString(), QDir::homePath(), filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return answer(dialog);
}

std::optional<URL> chooseFileToSave(QWidget* parent, const QString& fileName, const QString& filter) {
    // A path that names a file opens its folder with the name proposed.
    QFileDialog dialog(parent, QString(), QDir::home().filePath(fileName), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    return answer(dialog);
}

} // namespace orvo

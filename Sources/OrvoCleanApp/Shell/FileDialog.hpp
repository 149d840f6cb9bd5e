#pragma once
// The dialogs in which the user names one file: to read (the ignore list's
// import) or to write (the exports of the ignore list and of the action log).
// Like every question, each gives its window the keys back once answered.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <QString>

#include <optional>

class QWidget;

namespace orvo {

// An existing file matching `filter` (Qt's "JSON (*.json)" form), starting in
// the home folder; absent when the user cancelled.
std::optional<URL> chooseFileToOpen(QWidget* parent, const QString& filter);

// Where to write, proposing `fileName` in the home folder; absent when the
// user cancelled. An empty `filter` lists every file; several are parted by
// ";;", the first chosen as the dialog opens.
std::optional<URL> chooseFileToSave(QWidget* parent, const QString& fileName, const QString& filter = {});

} // namespace orvo

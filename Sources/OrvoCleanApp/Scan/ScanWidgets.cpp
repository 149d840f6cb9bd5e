/*
 * Small building blocks for the scan pages: the address of the user's autostart folder, a label
 * that shows a path middle-elided to its current width while keeping the full path as its tooltip,
 * and a wrapped or single-line label in the secondary colour.
 */
#include "OrvoCleanApp/Scan/ScanWidgets.hpp"

#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoScanners/Startup/LaunchControl.hpp"

#include <QResizeEvent>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace orvo {

std::string sessionAutostartAddress() {
    const URL folder = LinuxStartupPlaces::current().userAutostart;
    std::error_code ignored;
    // The folder is created if missing, and any error is ignored; the address is returned either
    // way.
    std::filesystem::create_directories(folder, ignored);
    return QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString();
}

PathLabel::PathLabel(const QString& path, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setPath(path);
}

void PathLabel::setPath(const QString& path) {
    path_ = path;
    setToolTip(path);
    elide();
    updateGeometry();
}

// A minimum width of 40 lets layouts squeeze the label well below its full path width.
QSize PathLabel::minimumSizeHint() const { return {40, QLabel::minimumSizeHint().height()}; }

QSize PathLabel::sizeHint() const {
    // The preferred width is the whole path plus 2 pixels of slack.
    return {fontMetrics().horizontalAdvance(path_) + 2, QLabel::sizeHint().height()};
}

void PathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void PathLabel::elide() {
    // Before the first layout the width is 0, so the full text width is used and nothing is cut.
    int room = width() > 0 ? width() : fontMetrics().horizontalAdvance(path_);
    QString shown = fontMetrics().elidedText(path_, Qt::ElideMiddle, room);
    // The text is set only when the elided form changes, which avoids extra relayouts on every
    // resize.
    if (shown != text()) QLabel::setText(shown);
}

QLabel* secondaryLabel(const QString& text, bool wrap, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
    label->setPalette(palette);
    return label;
}

} // namespace orvo

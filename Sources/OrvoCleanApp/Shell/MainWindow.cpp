#include "OrvoCleanApp/Shell/MainWindow.hpp"

#include "OrvoCleanApp/Shell/Announcer.hpp"
#include "OrvoCleanApp/Shell/ContentView.hpp"
#include "OrvoCleanApp/Shell/SettingsSaveNote.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"

#include <QMetaObject>
#include <QVBoxLayout>

namespace orvo {

MainWindow::MainWindow(AppStateObject& state, const ScreenFactory& screens, Announcer* announcer, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(qshown(S::appName));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(1180, 720);
    // The brand accent tints selections and links of every screen.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, Brand::accent());
    tinted.setColor(QPalette::Link, Brand::accent());
    setPalette(tinted);
    if (!announcer) {
        ownAnnouncer_ = std::make_unique<AccessibleAnnouncer>(this);
        announcer = ownAnnouncer_.get();
    }
    announcer_ = announcer;
    // The note about settings that can't be saved stands above the screens
    // (the wipe-down page and the overview change settings too).
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SettingsSaveNote(state, central));
    content_ = new ContentView(ScreenContext{state, *announcer_, screens}, central);
    column->addWidget(content_, 1);
    setCentralWidget(central);
}

MainWindow::~MainWindow() = default;

void MainWindow::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    if (shown_) return;
    shown_ = true;
    // Told after this paint has finished.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT firstShown(); }, Qt::QueuedConnection);
}

} // namespace orvo

#include "OrvoCleanApp/Shell/MainWindow.hpp"

#include "OrvoCleanApp/Shell/Announcer.hpp"
#include "OrvoCleanApp/Shell/ContentView.hpp"
#include "OrvoCleanApp/Shell/SettingsSaveNote.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"

#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"

#include <QMetaObject>
#include <QTimer>
#include <QVBoxLayout>

namespace orvo {

MainWindow::MainWindow(AppStateObject& state, const ScreenFactory& screens, Announcer* announcer, QWidget* parent)
    : QMainWindow(parent), state_(state) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(qshown(S::appName));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(1180, 720);
    // Where the user left it; Qt moves a place no screen shows any more back onto one.
    if (auto kept = state_.state().defaults()->data(geometryKey))
        restoreGeometry(QByteArray(reinterpret_cast<const char*>(kept->data()), static_cast<qsizetype>(kept->size())));
    // A drag or a resize moves and resizes many times: kept once it rests.
    keepSoon_ = new QTimer(this);
    keepSoon_->setSingleShot(true);
    keepSoon_->setInterval(500);
    connect(keepSoon_, &QTimer::timeout, this, [this] { keepGeometry(); });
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

MainWindow::~MainWindow() {
    if (keepSoon_->isActive()) keepGeometry();
}

void MainWindow::keepGeometry() {
    keepSoon_->stop();
    const QByteArray geometry = saveGeometry();
    platform::UserDefaults::Data bytes(geometry.begin(), geometry.end());
    auto& defaults = *state_.state().defaults();
    if (defaults.data(geometryKey) != bytes) defaults.set(geometryKey, std::move(bytes));
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible()) keepSoon_->start();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible()) keepSoon_->start();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (keepSoon_->isActive()) keepGeometry();
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    if (shown_) return;
    shown_ = true;
    // Told after this paint has finished.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT firstShown(); }, Qt::QueuedConnection);
}

} // namespace orvo

#include "OrvoCleanApp/Shell/MainWindow.hpp"

#include "OrvoCleanApp/Shell/Announcer.hpp"
#include "OrvoCleanApp/Shell/ContentView.hpp"
#include "OrvoCleanApp/Shell/SettingsSaveNote.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"

#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

MainWindow::MainWindow(AppStateObject& state, const ScreenFactory& screens, Announcer* announcer, QWidget* parent)
    : QMainWindow(parent), state_(state) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(qshown(S::appName));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(1180, 720);
    // Where the user left it, but wholly on the screen it lands on: a place
    // kept on a larger screen would otherwise hang past this one's edge.
    if (auto kept = state_.state().defaults()->data(geometryKey)) {
        restored_ = restoreGeometry(
            QByteArray(reinterpret_cast<const char*>(kept->data()), static_cast<qsizetype>(kept->size())));
        keepOnScreen();
    }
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

QRect MainWindow::keptOnScreen(QRect frame, const QRect& free, const QSize& least) {
    frame.setWidth(std::max(std::min(frame.width(), free.width()), least.width()));
    frame.setHeight(std::max(std::min(frame.height(), free.height()), least.height()));
    frame.moveLeft(std::max(free.left(), std::min(frame.left(), free.left() + free.width() - frame.width())));
    frame.moveTop(std::max(free.top(), std::min(frame.top(), free.top() + free.height() - frame.height())));
    return frame;
}

void MainWindow::keepOnScreen() {
    if (!restored_ || windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QRect frame = frameGeometry();
    QScreen* on = QGuiApplication::screenAt(frame.center());
    if (!on) on = screen();
    if (!on) return;
    // The frame's own room, known once a window manager has framed the window.
    const QSize room = frame.size() - geometry().size();
    const QRect kept = keptOnScreen(frame, on->availableGeometry(), minimumSize() + room);
    if (kept == frame) return;
    resize(kept.size() - room);
    move(kept.topLeft());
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
    // Told after this paint has finished; first kept on its screen again, now
    // with the frame the window manager has drawn around it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            keepOnScreen();
            Q_EMIT firstShown();
        },
        Qt::QueuedConnection);
}

} // namespace orvo

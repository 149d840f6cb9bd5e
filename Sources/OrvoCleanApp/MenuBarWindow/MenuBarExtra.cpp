/*
 * Builds the frameless popup that holds the menu-bar view above a fixed button row and, when the
 * desktop has a tray, a tray icon whose click toggles that popup. The static placement and frame
 * work only on rectangles: frame limits the height to the room on the icon's side of the panel,
 * then hands the size to placement. fit measures the view, asks frame for a rectangle, and asks
 * again with room for a scroll bar when the content does not fit. follow keeps the icon, the
 * fallback action and the window in step with the menuBarShown setting, and runs again whenever
 * that setting changes. The event filter paints the wash behind the window, retints the icon on
 * palette changes and queues one refit for each burst of view layout requests.
 */
#include "OrvoCleanApp/MenuBarWindow/MenuBarExtra.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/MenuBarWindow/MenuBarView.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Style/MenuBarGlyph.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {
constexpr int gap = 4; // between the icon and the window
} // namespace

QPoint MenuBarExtra::placement(const QRect& icon, const QSize& window, const QRect& screen) {
    // Clamps value into [low, high] as max(low, min(value, high)), so when high < low (a window
    // wider than the screen) the result is low and the window starts at the left edge plus gap.
    auto keep = [](int value, int low, int high) { return std::max(low, std::min(value, high)); };
    const int left = screen.left() + gap;
    // QRect::right() is inclusive, hence the +1: on a 1920-wide screen at x 0 with a 400-wide
    // window, right = 1919 + 1 - 4 - 400 = 1516.
    const int right = screen.right() + 1 - gap - window.width();
    if (icon.isEmpty()) return {keep(screen.center().x() - window.width() / 2, left, right), screen.top() + gap};
    const int x = keep(icon.center().x() - window.width() / 2, left, right);
    // The panel's side is judged by whether the icon's centre lies above the screen's vertical
    // centre. For example, an icon at y 0..23 on a 1080-high screen has centre 11 < 539, so it
    // counts as a top panel and y = 23 + 1 + 4 = 28.
    const bool topPanel = icon.center().y() < screen.center().y();
    const int y = topPanel ? icon.bottom() + 1 + gap : icon.top() - gap - window.height();
    // The upper bound keeps the window's bottom on the screen. The max keeps that bound at least
    // screen.top(), so a window taller than the screen is pinned to the top.
    return {x, keep(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - window.height()))};
}

QRect MenuBarExtra::frame(const QRect& icon, const QSize& wanted, const QRect& screen) {
    // Used as is only when the icon's place is unknown: the whole height less one gap at each end.
    int room = screen.height() - 2 * gap;
    if (!icon.isEmpty()) {
        const bool topPanel = icon.center().y() < screen.center().y();
        // Top panel: from just below the icon to the screen's bottom, each end less a gap. For an
        // icon bottom of 23 on a 0..1079 screen, that is 1076 - 28 = 1048. Bottom panel: from the
        // screen's top down to just above the icon.
        room = topPanel ? (screen.bottom() + 1 - gap) - std::max(icon.bottom() + 1 + gap, screen.top())
                        : std::min(icon.top() - gap, screen.bottom() + 1) - (screen.top() + gap);
    }
    // Width is capped to the screen less two gaps. Height is the smaller of wanted and room, but
    // never below 1, even when room comes out negative.
    const QSize size(std::min(wanted.width(), screen.width() - 2 * gap), std::max(1, std::min(wanted.height(), room)));
    return QRect(placement(icon, size, screen), size);
}

MenuBarExtra::MenuBarExtra(AppStateObject& state, MenuBarView* view, bool tray, QObject* parent)
    : QObject(parent), state_(state), tray_(tray), view_(view) {
    // The window has no parent, so the destructor deletes it. As a Qt::Popup it hides when the
    // user clicks outside it.
    window_ = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    window_->setObjectName(QStringLiteral("menuBarWindow"));
    window_->setWindowTitle(qshown(S::appName));
    auto* frame = new QVBoxLayout(window_);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    scroll_ = new QScrollArea(window_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Resizable, so the view is stretched to the viewport's width and its height follows its
    // layout.
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(view_);
    // The window paints the view's wash behind everything, so the content
    // scrolls over one background that the button row shares.
    view_->setWashBehind(true);
    view_->setAutoFillBackground(false); // which setWidget turned on
    // Both the scroll area and its viewport stay unpainted too, so the wash the window paints in
    // eventFilter shows through.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    frame->addWidget(scroll_, 1);
    // The buttons stay below the scrolling part, always in reach.
    QWidget* buttons = view_->buttonRow();
    // Adding the button row to the window's layout moves it out of the view and outside the scroll
    // area.
    frame->addWidget(buttons);
    buttons->layout()->setContentsMargins(16, 6, 16, 10);
    // The view's layout requests trigger refits, and the window's paint events draw the wash.
    view_->installEventFilter(this);
    window_->installEventFilter(this);

    if (tray_) {
        icon_ = new QSystemTrayIcon(MenuBarGlyph::trayIcon(MenuBarGlyph::panelForeground()), this);
        icon_->setObjectName(QStringLiteral("menuBarExtra"));
        icon_->setToolTip(qshown(S::appName));
        // Parented to the window, so the menu is deleted along with it.
        auto* menu = new QMenu(window_);
        menu->setObjectName(QStringLiteral("menuBarExtraMenu"));
        QAction* openMain = menu->addAction(qshown(S::trayOpen));
        openMain->setObjectName(QStringLiteral("trayOpen"));
        connect(openMain, &QAction::triggered, this, [this] {
            if (commands_.open) commands_.open();
        });
        menu->addSeparator();
        QAction* remove = menu->addAction(qshown(S::removeTrayIcon));
        remove->setObjectName(QStringLiteral("removeTrayIcon"));
        // The panel's way of taking the icon out of its tray.
        connect(remove, &QAction::triggered, this, [this] { state_.state().set(Settings::menuBarShown, false); });
        QAction* quit = menu->addAction(qshown(S::quit));
        quit->setObjectName(QStringLiteral("trayQuit"));
        connect(quit, &QAction::triggered, this, [this] {
            if (commands_.quit) commands_.quit();
        });
        icon_->setContextMenu(menu);
        // A new desktop palette (a dark style chosen) redraws the icon in its tone.
        qApp->installEventFilter(this);
        // Only a plain click or a double click toggles the window; the context menu is left to the
        // tray icon.
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) toggle();
        });
    }
    connect(&state_, &AppStateObject::changed, this, [this](AppState::Field field) {
        if (field == AppState::Field::menuBarShown) follow();
    });
    // Applies the setting as it stands at construction, before any change signal arrives.
    follow();
}

void MenuBarExtra::setCommands(Commands commands) { commands_ = std::move(commands); }

bool MenuBarExtra::eventFilter(QObject* watched, QEvent* event) {
    // Paints the wash first and returns false, so the window's own painting and its children still
    // draw on top.
    if (watched == window_ && event->type() == QEvent::Paint) {
        QPainter painter(window_);
        view_->paintWash(painter, window_->rect());
        return false;
    }
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && icon_)
        icon_->setIcon(MenuBarGlyph::trayIcon(MenuBarGlyph::panelForeground()));
    // The view's content changed (an alert row came or went, a card grew): the
    // window follows once the view's layout has settled.
    if (watched == view_ && event->type() == QEvent::LayoutRequest && window_->isVisible() && !fitQueued_) {
        // Collapses a burst of layout requests into a single queued fit that runs after the view's
        // layout has settled.
        fitQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            fitQueued_ = false;
            // Checked again because the window may have closed before the queued call runs.
            if (window_->isVisible()) fit();
        }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

MenuBarExtra::~MenuBarExtra() {
    if (icon_) icon_->hide();
    // Deleting the window also deletes the scroll area, the view that was set into it, the button
    // row and the tray menu.
    delete window_;
}

void MenuBarExtra::setFallbackAction(QAction* action) {
    fallback_ = action;
    // fallback_ is a QPointer, so an action deleted elsewhere reads as null in follow.
    if (fallback_) connect(fallback_, &QAction::triggered, this, [this] { open(); });
    follow();
}

void MenuBarExtra::follow() {
    const bool shown = state_.state().get(Settings::menuBarShown);
    if (icon_) icon_->setVisible(shown);
    // The application's menu offers the window wherever no icon does: on a
    // desktop without a tray, and while the icon is hidden.
    if (fallback_) fallback_->setVisible(!tray_ || !shown);
    // Turning the setting off also takes down an open window.
    if (!shown) close();
}

void MenuBarExtra::toggle() {
    if (window_->isVisible())
        close();
    else
        open();
}

void MenuBarExtra::open() {
    // Sized before it is shown, so the first frame already has its final geometry.
    fit();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void MenuBarExtra::fit() {
    // With no tray icon the place is empty, so the window goes to the primary screen, centred
    // under its top edge.
    QRect iconPlace = icon_ ? icon_->geometry() : QRect();
    QScreen* screen = iconPlace.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(iconPlace.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The area comes from, in order: the override set by setScreenArea, the screen's available
    // geometry, and a fixed 1280×800 rectangle when no screen exists.
    const QRect available = screenArea_ ? *screenArea_ : screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // adjustSize refreshes the view's size hint for its current content before it is measured.
    view_->adjustSize();
    const QSize wanted(MenuBarView::width, view_->sizeHint().height() + view_->buttonRow()->sizeHint().height());
    QRect place = frame(iconPlace, wanted, available);
    // Scrolling, the view keeps its width beside the scroll bar.
    if (place.height() < wanted.height())
        place = frame(iconPlace, QSize(MenuBarView::width + scroll_->verticalScrollBar()->sizeHint().width(), wanted.height()),
                      available);
    // Skipped when nothing changed, so an unchanged fit causes no resize.
    if (window_->geometry() != place) window_->setGeometry(place);
}

void MenuBarExtra::close() { window_->hide(); }

} // namespace orvo

#include "OrvoCleanApp/MenuBarWindow/MenuBarExtra.hpp"

#include "OrvoCleanApp/MenuBarWindow/MenuBarView.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Style/MenuBarGlyph.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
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
    auto keep = [](int value, int low, int high) { return std::max(low, std::min(value, high)); };
    const int left = screen.left() + gap;
    const int right = screen.right() + 1 - gap - window.width();
    if (icon.isEmpty()) return {keep(screen.center().x() - window.width() / 2, left, right), screen.top() + gap};
    const int x = keep(icon.center().x() - window.width() / 2, left, right);
    const bool topPanel = icon.center().y() < screen.center().y();
    const int y = topPanel ? icon.bottom() + 1 + gap : icon.top() - gap - window.height();
    return {x, keep(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - window.height()))};
}

MenuBarExtra::MenuBarExtra(AppStateObject& state, MenuBarView* view, bool tray, QObject* parent)
    : QObject(parent), state_(state), tray_(tray), view_(view) {
    window_ = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    window_->setObjectName(QStringLiteral("menuBarWindow"));
    window_->setWindowTitle(qshown(S::appName));
    auto* frame = new QVBoxLayout(window_);
    frame->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(window_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(view_);
    frame->addWidget(scroll_);

    if (tray_) {
        icon_ = new QSystemTrayIcon(MenuBarGlyph::icon(), this);
        icon_->setObjectName(QStringLiteral("menuBarExtra"));
        icon_->setToolTip(qshown(S::appName));
        auto* menu = new QMenu(window_);
        menu->setObjectName(QStringLiteral("menuBarExtraMenu"));
        QAction* remove = menu->addAction(qshown(S::removeTrayIcon));
        remove->setObjectName(QStringLiteral("removeTrayIcon"));
        // The panel's way of dragging the item out of the menu bar.
        connect(remove, &QAction::triggered, this, [this] { state_.state().setMenuBarShown(false); });
        icon_->setContextMenu(menu);
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) toggle();
        });
    }
    connect(&state_, &AppStateObject::changed, this, [this](AppState::Field field) {
        if (field == AppState::Field::menuBarShown) follow();
    });
    follow();
}

MenuBarExtra::~MenuBarExtra() {
    if (icon_) icon_->hide();
    delete window_;
}

void MenuBarExtra::setFallbackAction(QAction* action) {
    fallback_ = action;
    if (fallback_) connect(fallback_, &QAction::triggered, this, [this] { open(); });
    follow();
}

void MenuBarExtra::follow() {
    const bool shown = state_.state().menuBarShown();
    if (icon_) icon_->setVisible(shown);
    if (fallback_) fallback_->setVisible(!tray_ && shown);
    if (!shown) close();
}

void MenuBarExtra::toggle() {
    if (window_->isVisible())
        close();
    else
        open();
}

void MenuBarExtra::open() {
    QRect iconPlace = icon_ ? icon_->geometry() : QRect();
    QScreen* screen = iconPlace.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(iconPlace.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    view_->adjustSize();
    const int height = std::min(view_->sizeHint().height(), available.height() - 2 * gap);
    window_->resize(MenuBarView::width + (view_->sizeHint().height() > height ? scroll_->verticalScrollBar()->sizeHint().width() : 0),
                    height);
    window_->move(placement(iconPlace, window_->size(), available));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void MenuBarExtra::close() { window_->hide(); }

} // namespace orvo

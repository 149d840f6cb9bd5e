#pragma once
// The menu-bar extra of this desktop: an icon in the panel's tray (a
// StatusNotifierItem where the desktop hosts them) drawing the menu-bar glyph,
// whose click opens the menu-bar window, a frameless popup next to the icon.
// The icon is there while the menuBarShown setting is on; removing it from its
// own menu turns the setting off. Where the desktop has no tray, the window is
// offered from an action of the main window's menu instead, shown while the
// setting is on.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

class QAction;
class QScrollArea;
class QSystemTrayIcon;
class QWidget;

namespace orvo {

class AppStateObject;
class MenuBarView;

class MenuBarExtra final : public QObject {
    Q_OBJECT

public:
    // `tray`: whether the desktop shows tray icons (asked once).
    MenuBarExtra(AppStateObject& state, MenuBarView* view, bool tray, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // Where the window goes: next to the icon, below it under a top panel and
    // above it over a bottom one, kept on the screen; centred under the top edge
    // of the screen when the icon's place is unknown (empty).
    static QPoint placement(const QRect& icon, const QSize& window, const QRect& screen);

    bool hasTray() const { return tray_; }
    QSystemTrayIcon* icon() const { return icon_; }
    // The popup that holds the view.
    QWidget* window() const { return window_; }
    // The main window's action that opens the window where there is no tray.
    void setFallbackAction(QAction* action);
    // Opens the window next to the icon, or closes it when it is open.
    void toggle();
    void open();
    void close();

private:
    void follow();

    AppStateObject& state_;
    const bool tray_;
    QWidget* window_;
    QScrollArea* scroll_;
    MenuBarView* view_;
    QSystemTrayIcon* icon_ = nullptr;
    QPointer<QAction> fallback_;
};

} // namespace orvo

#pragma once
// The menu-bar extra of this desktop: an icon in the panel's tray (a
// StatusNotifierItem where the desktop hosts them) drawing the menu-bar glyph
// in the panel's own tone, whose click opens the menu-bar window, a frameless
// popup next to the icon. Its menu opens the main window, removes the icon and
// quits. The icon is there while the menuBarShown setting is on; removing it
// from its own menu turns the setting off. Where the desktop has no tray, or
// while the icon is hidden, the window is offered from an action of the main
// window's menu instead.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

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
    // The window's frame for a view of `wanted` size: as tall as the view where
    // the room on the icon's side of the panel allows, else as tall as that
    // room (the view then scrolls, so nothing at its end is cut off), placed
    // as above and wholly on the screen's free area.
    static QRect frame(const QRect& icon, const QSize& wanted, const QRect& screen);
    // The commands of the icon's own menu besides removing it.
    struct Commands {
        std::function<void()> open; // the main window
        std::function<void()> quit;
    };
    void setCommands(Commands commands);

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
    // The free area of the screen the window opens on, in place of the one the
    // icon's screen reports; absent: that one.
    void setScreenArea(std::optional<QRect> area) { screenArea_ = area; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    // Sizes and places the window for the view as it is now: as tall as its
    // content where the screen has room, else scrolling the content above the
    // button row, which always shows.
    void fit();

    AppStateObject& state_;
    const bool tray_;
    QWidget* window_;
    QScrollArea* scroll_;
    MenuBarView* view_;
    QSystemTrayIcon* icon_ = nullptr;
    QPointer<QAction> fallback_;
    Commands commands_;
    bool fitQueued_ = false;
    std::optional<QRect> screenArea_;
};

} // namespace orvo

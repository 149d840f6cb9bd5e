#pragma once
// The main window ("main"): the application's name as its title, never
// smaller than 1120 x 600, holding the content view and the announcer's label.
// Its size and place are kept in the settings and come back at the next start,
// wholly on the free area of its screen.

#include "OrvoCleanApp/Shell/ScreenFactory.hpp"

#include <QMainWindow>
#include <QRect>

#include <memory>
#include <string_view>

class QTimer;

namespace orvo {

class AccessibleAnnouncer;
class ContentView;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 1120;
    static constexpr int minimumHeight = 600;

    // `announcer` is the one the screens speak through; null makes the window's own.
    MainWindow(AppStateObject& state, const ScreenFactory& screens, Announcer* announcer = nullptr,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // The settings key its size and place are kept under.
    static constexpr std::string_view geometryKey = "MainWindowGeometry";

    // Where a window of frame `frame` goes to lie wholly on `free`: as large as
    // the area allows, never below `least`, then moved in from the edges it
    // crosses; one larger than the area keeps its top left corner on it.
    static QRect keptOnScreen(QRect frame, const QRect& free, const QSize& least);

    ContentView& content() const { return *content_; }
    Announcer& announcer() const { return *announcer_; }

Q_SIGNALS:
    // The window has been drawn for the first time.
    void firstShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void keepGeometry();
    void keepOnScreen();

    AppStateObject& state_;
    QTimer* keepSoon_ = nullptr;
    std::unique_ptr<AccessibleAnnouncer> ownAnnouncer_;
    Announcer* announcer_;
    ContentView* content_;
    bool shown_ = false;
    bool restored_ = false;
};

} // namespace orvo

#pragma once
// The content of the menu-bar window: how the computer stands (the status
// header), the raised alerts with their snooze menus, six gauge cards, the next
// step, the note of the last free-memory run and the row of the wipe-down,
// open and settings buttons.
//
// It keeps almost nothing of its own: the figures and alerts are the menu-bar
// model's, which it tells when the window opens (sampling every 2 s and one
// sample at once) and closes (every 30 s). The next step is picked each time
// the window opens; the facts it needs (the Trash's size, the action log) are
// read on a worker, so opening never waits on the disk.

#include "OrvoCleanApp/MenuBarWindow/MenuBarCards.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCore/System/Overview.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Date.hpp"
#include "Platform/MainExecutor.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPainter;
class QPushButton;
class QRect;
class QVBoxLayout;

namespace orvo {

class AppStateObject;
class HelperClient;
class MenuBarModel;
class MenuBarCard;
class ExternalDisksCard;
class GradientTitle;

// What the window reaches outside the state, the model and the helper.
struct MenuBarViewServices {
    // Brings the application forward with its main window shown.
    std::function<void()> openMain;
    std::function<void()> openSettings;
    // Starts the wipe-down mode with the state's time limit.
    std::function<void()> startWipeDown;
    // Opens the desktop's system monitor; absent where there is none, and the
    // buttons that would open it are left out.
    std::function<void()> openSystemMonitor;
    // The startup disk's facts, read on a worker: "/" and the user's home, no purgeable space.
    std::function<StatusFacts()> statusFacts;
    std::function<Date()> clock = [] { return Date::now(); };
    platform::Calendar calendar = platform::Calendar::current();
    // The computer's name as the desktop shows it; empty when there is none.
    std::string hostName;
    std::shared_ptr<MainExecutor> main = MainExecutor::shared();

    // This desktop: its system monitor (the one DesktopPrograms finds for the
    // current desktop), the host name, the real disk.
    static MenuBarViewServices live(const std::filesystem::path& home);
};

class MenuBarView : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 440;

    MenuBarView(AppStateObject& state, std::shared_ptr<MenuBarModel> model, std::shared_ptr<HelperClient> helper,
                MenuBarViewServices services, QWidget* parent = nullptr);
    ~MenuBarView() override;

    // The window opened: fast sampling, one sample now, the helper's state read
    // again and the next step picked anew.
    void appeared();
    // The window closed: slow sampling.
    void disappeared();
    // Shows a screen or tool in the main window and brings it forward.
    void showScreen(const std::string& id);
    // The memory card's action.
    void freeMemory();

    // The next step picked at the last opening; absent when there is none.
    const std::optional<Suggestion>& next() const { return next_; }
    // The next step is being picked.
    bool picking() const { return picking_; }
    const std::optional<std::string>& note() const { return note_; }

    // The row of buttons at the foot. A window that scrolls the view takes it
    // out, below its scrolling part, so that it always shows.
    QWidget* buttonRow() const { return buttons_; }
    // The tinted background. The view paints it itself unless the window
    // holding it paints it behind its whole frame (then the view scrolls over it
    // and the button row below shares it).
    void paintWash(QPainter& painter, const QRect& rect) const;
    void setWashBehind(bool behind) { washBehind_ = behind; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The window's parts, built once, top to bottom; the redraws below fill them.
    QWidget* buildHeader();
    QWidget* buildAlerts();
    QGridLayout* buildCards();
    QWidget* buildNextStep();
    QWidget* buildNote();
    QHBoxLayout* buildButtons();
    // Redraws what the model and the state tell of, as they change.
    void follow();

    void pickNext();
    void redrawHeader();
    void redrawAlerts();
    void redrawCards();
    void redrawNext();
    void redrawNote();
    void nextAction();
    std::vector<MenuBarCards::ToolName> toolNames() const;

    AppStateObject& state_;
    std::shared_ptr<MenuBarModel> model_;
    std::shared_ptr<HelperClient> helper_;
    MenuBarViewServices services_;
    std::optional<Suggestion> next_;
    std::optional<std::string> note_;
    bool picking_ = false;
    uint64_t pickGeneration_ = 0;
    uint64_t modelToken_ = 0;
    std::string washStyle_ = "overview";

    QVBoxLayout* column_;
    GradientTitle* title_;
    QLabel* reasons_;
    QLabel* host_;
    QWidget* alerts_;
    QVBoxLayout* alertRows_;
    MenuBarCard* disk_;
    MenuBarCard* memory_;
    MenuBarCard* battery_;
    MenuBarCard* processor_;
    MenuBarCard* wifi_;
    ExternalDisksCard* external_;
    QLabel* nextText_;
    QPushButton* nextButton_;
    QLabel* noteLabel_;
    QWidget* buttons_;
    bool washBehind_ = false;
    // The next step's picks; the window's end stops a pick still reading and waits for it.
    BackgroundWork work_;
    std::stop_source picker_;
};

} // namespace orvo

#pragma once
// The home page of the main window: what the cleaning has freed and the button
// that starts the check-up, how the computer stands right now (gauges and a
// status panel), the next steps with their hide buttons, and a grid of every
// tool. It keeps four snapshots (the action log's figures, the disk and system
// facts, the suggestions made of them) and draws everything from them.
//
// Each refresh reads the startup volume on the main thread, so the first paint
// already has the disk gauge; the action log, the Trash and the memory,
// processor and battery figures are read by workers, and each part of the page
// is drawn again as its figures arrive. Until then the page shows the figures
// it had (zeros the first time) and holds back what those would get wrong: the
// never-run suggestions wait for the log, the Trash row for its measurement.

#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCore/Scan/SystemFacts.hpp"
#include "OrvoCore/System/Overview.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace orvo {

class BackgroundWork;
class MainExecutor;

struct OverviewServices {
    // Where the workers' results are handed back.
    std::shared_ptr<MainExecutor> main;
    // Runs work on a thread other than the main one.
    std::function<void(std::function<void()>)> background;
    // The startup volume's space, the uptime and Full Disk Access: quick reads,
    // made on the main thread. The Trash is left to `trashSize`.
    std::function<StatusFacts(const URL& home)> statusFacts;
    // Walks every Trash of the user; run by a worker.
    std::function<std::optional<int64_t>(const URL& home)> trashSize;
    // Memory, processor load and battery; run by a worker.
    std::function<SystemFacts(const URL& home)> systemFacts;
    // Whether the system has a Full Disk Access permission at all; where it
    // doesn't, the status panel has no row for it.
    bool fullDiskAccessExists = false;

    // This system: the root volume with nothing purgeable, the freedesktop Trash
    // of the home and of every writable volume, /proc and the power supply
    // class, and no Full Disk Access; work runs on `work`'s threads.
    static OverviewServices live(std::shared_ptr<BackgroundWork> work);
};

class OverviewView : public QWidget {
    Q_OBJECT

public:
    OverviewView(const ScreenContext& context, OverviewServices services, QWidget* parent = nullptr);
    ~OverviewView() override;

    // Reads the facts again: the quick ones now, the rest through the workers.
    void refresh();

    const OverviewStats& stats() const { return stats_; }
    const StatusFacts& facts() const { return facts_; }
    const SystemFacts& system() const { return system_; }
    const std::vector<Suggestion>& suggestions() const { return suggestions_; }

    // The tool a suggestion's Open button shows; absent when it has none.
    std::optional<std::string> tool(const Suggestion& suggestion) const;
    // The sentence of a suggestion's card, as stored in the text table.
    std::string text(const Suggestion& suggestion) const;
    // Hides a suggestion for `days`, or for good when absent, then refreshes.
    void hide(const Suggestion& suggestion, std::optional<int> days);
    using QWidget::hide;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Section {
        QVBoxLayout* holder = nullptr;
        QWidget* content = nullptr;
    };

    void evaluate();
    void redraw();
    void replace(Section& section, QWidget* content);
    // Chains the page's buttons for Tab in reading order, section by section.
    void orderTabs();
    QWidget* hero();
    QWidget* gauges();
    QWidget* statusPanel();
    QWidget* nextSteps();
    QWidget* toolGrid(); // made once; the cells stay
    void showLastRuns();
    QWidget* suggestionCard(const Suggestion& suggestion, QWidget* parent);
    void placeCells(int width); // the width the cells share
    void startCheckup();
    std::string lastRunKey(const std::string& toolID) const;

    const ScreenContext context_;
    const OverviewServices services_;
    // Held weakly by the workers' hand-backs: gone with the page.
    std::shared_ptr<OverviewView*> self_;

    OverviewStats stats_;
    StatusFacts facts_;
    SystemFacts system_;
    std::vector<Suggestion> suggestions_;
    bool statsRead_ = false; // the log's figures arrived at least once
    bool trashRead_ = false; // the Trash was measured at least once
    bool leftApplication_ = false; // another application was active since the page was made
    uint64_t refreshes_ = 0;
    uint64_t statsFrom_ = 0; // the refresh whose log figures are shown
    uint64_t systemFrom_ = 0;
    uint64_t trashFrom_ = 0;

    Section hero_, gauges_, status_, nextSteps_, toolGrid_;
    QWidget* cells_ = nullptr;
    QGridLayout* cellGrid_ = nullptr;
    struct Cell {
        std::string id;
        QWidget* widget = nullptr;
        QLabel* lastRun = nullptr;
    };
    std::vector<Cell> cellList_;
    int columns_ = 0;
    int pageWidth_ = 0; // the scroll area's width, which the hero's figures fit into
};

void registerOverviewScreen(ScreenFactory& screens, OverviewServices services);

} // namespace orvo

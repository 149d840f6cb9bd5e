#pragma once
// The maintenance page: the helper's fixed tasks, and the Open With and search
// index rebuilds, which the application runs itself as the user (the index is
// the user's own). One run at a time, each after a confirmation; under each
// task the results of its last run, and one action-log record per command that
// ran. The runs are the application's helper actions (HelperActions), so a run
// is logged, and its results shown, also when the user has left the page
// before it ended.

#include "OrvoCleanApp/Admin/AdminServices.hpp"
#include "OrvoCleanApp/Helper/HelperActions.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoCore/Scan/MaintenanceTask.hpp"

#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QMessageBox;

namespace orvo {

class FailureLabel;
class FormPage;
class FormSection;

class MaintenanceView : public QWidget {
    // No Q_OBJECT: moc can't read the helper's headers, and the page needs no signals of its own.
public:
    // A row: one of the helper's tasks, or the Open With rebuild.
    struct Item {
        std::optional<MaintenanceTask> task; // absent: the Open With rebuild
        static Item helper(MaintenanceTask task) { return {task}; }
        static Item openWith() { return {}; }
        // "flushDNS" ... for the helper's tasks, "openWith" for the rebuild.
        std::string key() const;
        friend bool operator==(const Item&, const Item&) = default;
        friend bool operator<(const Item& a, const Item& b) { return a.key() < b.key(); }
        // Run by the application as the user rather than by the helper: the
        // Open With rebuild, and the re-index, which rebuilds the user's index.
        bool runsAsUser() const { return !task || *task == MaintenanceTask::reindexSpotlight; }
    };
    // The five rows, in order.
    static std::vector<Item> items();

    MaintenanceView(const ScreenContext& context, AdminServices services, QWidget* parent = nullptr);
    ~MaintenanceView() override;

    std::optional<Item> running() const;
    std::map<Item, std::vector<CommandResult>> results() const;
    const std::optional<std::string>& error() const { return actions_->maintenance().error; }
    // Whether a search indexer runs for the user; absent until the page has looked.
    const std::optional<bool>& searchIndexer() const { return searchIndexer_; }
    // Why `item` cannot run on this computer (shown in place of its Run…
    // button), or absent. Decided when the page is made: a program it would
    // start that isn't installed, or nothing here that does what it does.
    std::optional<std::string> unavailable(const Item& item) const;
    int pendingWork() const { return jobs_.pending() + actions_->pending(); }

    // Starts one run (the confirmation's Run…).
    void run(const Item& item);

private:
    // The five rows, drawn anew from the state at each change.
    void redraw();
    FormSection* taskSection(const Item& item, bool helperOn);
    // Whether `item` is the re-index and the look-up for an indexer hasn't answered yet.
    bool indexerUnknown(const Item& item) const;
    void confirm(const Item& item);

    const ScreenContext context_;
    AdminServices services_;
    std::shared_ptr<HelperActions> actions_;
    BackgroundWork jobs_;
    uint64_t helperToken_ = 0;
    uint64_t actionsToken_ = 0;
    std::optional<Item> confirming_;
    std::optional<bool> searchIndexer_;
    std::map<Item, std::string> unavailable_;

    FormPage* page_;
    FailureLabel* failure_;
    QWidget* rows_ = nullptr; // the rows, replaced at each redraw
    QPointer<QMessageBox> dialog_;
};

// `services` is asked each time the screen is made.
void registerMaintenanceScreen(ScreenFactory& screens, std::function<AdminServices()> services);

} // namespace orvo

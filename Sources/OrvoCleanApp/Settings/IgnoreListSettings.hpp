#pragma once
// The "Ignore List" pane of the settings window: the user's ignore rules
// grouped by the tool they apply to, a search over their paths and app
// identifiers, removal with an undo banner and an undo in the window's Edit
// menu, adding picked items through the add-ignore sheet, clearing one group
// or all after a backup beside the action log, and import and export in the
// list's own file format.
//
// The rules are rows of a model under a filter, drawn by a list view only as
// far as they are on the screen, so a list of tens of thousands of rules opens,
// searches and changes at once. An import runs off the main thread with its
// progress shown, and names the rules it refused.
//
// Every change goes straight to the list, which keeps it in memory and writes
// its file whole before it returns. When that write fails, the change still
// holds in memory (scans see it) and the next change writes the whole list
// again; the pane says so under the list until a write succeeds, instead of
// losing the rule at the next start without a word.

#include "OrvoCleanApp/Settings/AddIgnoreSheet.hpp"
#include "OrvoCleanApp/Settings/IgnoreListModel.hpp"
#include "OrvoCleanApp/Settings/SettingsServices.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class IgnoreListSettings final : public QWidget {
    Q_OBJECT

public:
    IgnoreListSettings(AppStateObject& state, SettingsServices services, QWidget* parent = nullptr);

    static constexpr const char* exportName = "Orvo Clean Ignore List.json";

    // The group ids in their order: all tools (none), each tool, then the other
    // module ids the rules name, in plain text order.
    std::vector<std::optional<std::string>> sections() const;
    // The rules the search shows, in list order.
    std::vector<IgnoreEntry> shown() const;

    // The operations of the pane's controls.
    void remove();
    void pickToAdd();
    void importFile();
    void exportFile();
    // Asks to clear `section`, then clears it after a backup.
    void askToReset(IgnoreList::Section section);

    // What the pane shows now.
    const std::vector<IgnoreEntry>& entries() const { return entries_; }
    const std::optional<std::vector<IgnoreEntry>>& removed() const { return removed_; }
    QListView* list() const { return list_; }
    // The rows the list shows now, through the search.
    const IgnoreRulesFilter* rows() const { return filter_; }
    // Where the header at `row` of rows() shows its "Reset…" link, in the list's
    // viewport; empty when it shows none.
    QRect resetLink(int row) const;
    // Whether an import is running.
    bool importing() const { return importing_; }
    // The open sheet, the open message and the open question; null when none is.
    AddIgnoreSheet* sheet() const { return sheet_.data(); }
    QMessageBox* message() const { return message_.data(); }
    QMessageBox* question() const { return question_.data(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    class UndoRemoval;

    void reload();
    // The rules again from entries_, with the search and the choice kept.
    void rebuildList();
    void searchChanged();
    void reselect();
    void followState();
    void rebuildBanner();
    // `unread`: the file couldn't be read, as `failure` says.
    void imported(const std::vector<IgnoreEntry>& before, std::optional<IgnoreList::ImportResult> result,
                  std::optional<std::string> failure, bool unread);
    void showMessage(const std::string& text);
    void reset(const IgnoreList::Section& section);
    // Re-adds `entries`; a failure to write is shown like any other.
    void undoRemoval(const std::vector<IgnoreEntry>& entries);
    // Runs one change of the list; a failure to write its file is shown under
    // the list, a success hides that. Other failures pass through.
    bool saving(const std::function<void()>& change);
    void addPicked(IgnoreEntry::Kind kind, std::optional<std::string> module);

    AppStateObject& object_;
    SettingsServices services_;
    std::shared_ptr<IgnoreList> ignoreList_;

    std::vector<IgnoreEntry> entries_;
    std::set<UUID> picked_;
    std::optional<std::vector<IgnoreEntry>> removed_;
    std::vector<URL> adding_;
    std::optional<std::string> saveFailure_;

    QVBoxLayout* bannerArea_ = nullptr;
    QLineEdit* search_ = nullptr;
    IgnoreRulesModel* model_ = nullptr;
    IgnoreRulesFilter* filter_ = nullptr;
    IgnoreRowDelegate* delegate_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* failure_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QPushButton* import_ = nullptr;
    bool importing_ = false;
    // The import's part done, written by its thread and read by the pane's timer.
    std::shared_ptr<std::atomic<double>> importDone_;
    QToolButton* add_ = nullptr;
    QToolButton* minus_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* resetAll_ = nullptr;
    QPointer<AddIgnoreSheet> sheet_;
    QPointer<QMessageBox> message_;
    QPointer<QMessageBox> question_;
    bool rebuilding_ = false;
};

} // namespace orvo

#pragma once
// The page a scan tool shows once its session holds a finished result: banners
// about the result, a toolbar with the search, sort, keep and filter controls,
// the sidebar of views, the table of the visible findings, the detail pane, and
// a footer that selects and starts the tool's actions. It keeps the state of
// ResultsState for as long as it is up and changes the session only through the
// session's own operations and its review model, in place.
//
// The costly parts are worked out once per change of the review's items (its
// revision): the groups, the places of the sets of copies, the sidebar's
// counts. A tick only redraws; the rows
// are worked out again when the items, the filters, the sort or the sidebar's
// row change, or while the sidebar shows the selected findings.

#include "OrvoCleanApp/Results/ItemTable.hpp"
#include "OrvoCleanApp/Results/ResultsRules.hpp"
#include "OrvoCleanApp/Results/Sidebar.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class ConfirmSheet;
class DetailPane;
class GlassPanel;

class ResultsView : public QWidget {
    Q_OBJECT

public:
    // The results of `tool`, whose registry row says what they show besides
    // what its scanner and findings decide.
    ResultsView(ToolId tool, std::shared_ptr<Session> session, ResultsServices services, QWidget* parent = nullptr);
    ~ResultsView() override;

    const ResultsState& state() const { return state_; }
    const std::shared_ptr<Session>& session() const { return session_; }

    // What the controls set.
    void setGroup(std::optional<std::string> group);
    void setSearch(const std::string& search);
    void setSort(SortKey key, bool ascending);
    void setKind(std::optional<std::string> kind);
    void setLocation(std::optional<URL> location);
    void setShowDetails(bool show);
    void setQuickLook(const URL& url);

    // The findings the table shows, in order.
    std::vector<URL> visible() const;
    const std::vector<ReviewGroupPositions>& groups() const { return groups_; }

    // Flips the selection of each finding; a refused one is explained.
    void toggle(const std::vector<URL>& urls);
    // The table's context menu for these findings; the caller owns it.
    QMenu* contextMenu(const std::vector<URL>& urls);
    void ignore(const std::vector<URL>& urls, IgnoreEntry::Kind kind, bool all);
    // The keep menu as it is now (its entries are filled when it opens).
    QMenu* keepMenu();
    QMenu* selectMenu();

    ItemTableModel* tableModel() const { return tableModel_; }
    QTableView* table() const { return table_; }
    SidebarModel* sidebarModel() const { return sidebarModel_; }
    QListView* sidebar() const { return sidebar_; }
    QMessageBox* refusalAlert() const { return refusalAlert_; }
    QMessageBox* allCopiesDialog() const { return allCopiesDialog_; }
    DetailPane* detailPane() const { return details_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sessionChanged(Session::Field field);
    void refresh();
    // With the two above, the screen as a whole (ResultsView.cpp): the alert
    // that explains a refusal, the review's changes, the keys, the sheet.
    void setRefusal(std::optional<std::string> refusal);
    void changeReview(const std::function<void(ReviewModel&)>& change);
    void buildShortcuts();
    void presentPlan();
    // The desktop's own preview of the file, for what the pane can't show.
    void openPreviewOutside(const URL& url);
    // This desktop's counterpart of a pane a button names; absent leaves the button out.
    std::optional<DesktopPlace> placeOf(SystemPane pane) const;
    // A plain glass button with its title and the object name tests find it by.
    static QPushButton* textButton(std::string_view title, const char* name, QWidget* parent);

    // The search, sort and filter row (ResultsToolbar.cpp).
    void buildToolbar(QVBoxLayout* into);
    void updateToolbar();
    void fillSortMenu();
    void updateLocations();

    // The keep rules over copies and the question before every copy goes
    // (ResultsKeepMenu.cpp).
    void fillKeepMenu();
    void showAllCopies();

    // The sidebar, the detail pane and the split that holds them beside the
    // table (ResultsPanes.cpp).
    void buildSidebarPane();
    void buildDetailPane();
    void buildSplit(QVBoxLayout* into);
    // The table's least width for the room beside the sidebar and the detail
    // pane, so that the three fit without scrolling sideways.
    void fitPanes();
    void syncSidebarChoice();

    // The table of findings or the empty list in its place, and the keys
    // that act on its highlighted rows (ResultsTable.cpp).
    void buildTable();
    void updateRows();
    void layoutColumns();
    void restoreHighlight();
    void highlightChanged();
    // The highlighted findings the table shows: the detail pane follows these,
    // not those a search or filter hides.
    URLSet shownHighlight() const;
    // The title of the empty list.
    std::string_view emptyText() const;

    // Ignoring findings and bringing them back (ResultsIgnore.cpp). An undo
    // that fails is told on the screen that shows its tool and logged.
    class IgnoreCommand;
    void undoIgnore(const Session::IgnoreUndo& undo);
    // The results screens that are up, the newest last.
    static std::vector<ResultsView*>& screensUp();

    // The notes above the table (ResultsBanners.cpp).
    void placeBanners(QVBoxLayout* into);
    void rebuildBanners();

    // The select menu and the tool's actions (ResultsFooter.cpp).
    void placeFooter(QVBoxLayout* into);
    void buildFooter();
    void updateFooter();
    void pressRemove();
    void fillSelectMenu();

    ToolScreens tool_;
    std::shared_ptr<Session> session_;
    ResultsServices services_;
    ResultsState state_;
    Session::Token token_ = 0;

    // What the last refresh worked out from the items.
    struct Key {
        uint64_t revision = 0;
        SizeMeasure measure = SizeMeasure::onDisk;
        const ModuleScanner* scanner = nullptr;
        std::size_t notChecked = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    std::optional<Key> key_;
    std::vector<ReviewGroupPositions> groups_;
    results::CopySets copySets_;
    std::vector<ReviewFacet> facets_;
    const ModuleScanner* footerScanner_ = nullptr;
    bool settingRows_ = false;

    QWidget* content_;
    QVBoxLayout* banners_;
    QLineEdit* search_ = nullptr;
    QToolButton* sortButton_ = nullptr;
    QToolButton* keepButton_ = nullptr;
    QComboBox* kindFilter_ = nullptr;
    QComboBox* locationFilter_ = nullptr;
    QToolButton* detailsToggle_ = nullptr;
    QScrollArea* panes_ = nullptr;
    QSplitter* split_;
    QWidget* sidebarPane_;
    QListView* sidebar_;
    SidebarModel* sidebarModel_;
    QPushButton* privacyButton_;
    QStackedWidget* tableStack_;
    QTableView* table_;
    ItemTableModel* tableModel_;
    QLabel* emptyTitle_;
    QLabel* emptyNote_; // what the tool leaves out of a result with nothing in it
    // The least width at which the table shows its ticks, sizes and readable names.
    int tableLeast_ = 0;
    QWidget* detailPane_;
    DetailPane* details_ = nullptr;
    GlassPanel* footer_;
    QToolButton* selectButton_ = nullptr;
    QLabel* summary_ = nullptr;
    std::vector<QPushButton*> actionButtons_;
    QPointer<QMessageBox> refusalAlert_;
    QPointer<QMessageBox> allCopiesDialog_;
    QPointer<ConfirmSheet> sheet_;
};

} // namespace orvo

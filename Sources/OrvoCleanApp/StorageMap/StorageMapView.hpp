#pragma once
// The storage map: one folder of a storage-map scan's tree at a time, as a
// treemap beside a table of the same children, with the volume's figures
// above, the trail of folders from the root, the highlighted node's details
// and a footer that moves ticked nodes to the Trash through the session's
// confirmation sheet. Ignoring nodes hides them through the ignore list, with
// a banner and the window's undo.
//
// The screen reads the tree in place: the table and the treemap hold only the
// shown folder's visible children (pointers into the tree), worked out again
// when the folder, the filter, the order or the tree changes, never per paint.
// Ticks and opt-ins are paths, so they outlive moves between folders.

#include "OrvoCleanApp/StorageMap/StorageMapServices.hpp"
// moc reads no further: the tree's headers use what moc cannot parse.
#ifndef Q_MOC_RUN
#include "OrvoScanners/StorageMap/StorageTree.hpp"
#endif

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class GlassPanel;
class StorageListModel;
class TreemapView;

class StorageMapView : public QWidget {
    Q_OBJECT

public:
    // The last ignore: its undo record and the nodes it took out of the tree.
    using Ignored = std::pair<Session::IgnoreUndo, std::vector<StorageNode*>>;

    StorageMapView(std::shared_ptr<Session> session, std::shared_ptr<StorageTree> tree, StorageMapServices services,
                   QWidget* parent = nullptr);
    ~StorageMapView() override;

    const std::shared_ptr<Session>& session() const { return session_; }
    const std::shared_ptr<StorageTree>& tree() const { return tree_; }

    // The screen's state.
    StorageNode& shown() const { return current_ ? *current_ : tree_->root(); }
    StorageNode* current() const { return current_; }
    const std::vector<StorageNode*>& back() const { return back_; }
    const std::vector<StorageNode*>& forward() const { return forward_; }
    const StorageNode* highlighted() const { return highlighted_; }
    const std::set<std::string>& ticked() const { return ticked_; }
    const std::set<std::string>& lockedOptIns() const { return lockedOptIns_; }
    bool showHidden() const { return showHidden_; }
    const SortKey& sortKey() const { return sortKey_; }
    const std::optional<std::string>& refusal() const { return refusal_; }
    const std::optional<Ignored>& ignored() const { return ignored_; }
    int version() const { return version_; }

    // The shown folder's children as the table and the treemap show them.
    const std::vector<StorageNode*>& visibleChildren() const { return visible_; }
    // The highlighted node when it is visible.
    StorageNode* selectedNode() const;
    std::vector<StorageNode*> tickedNodes() const;

    void navigate(StorageNode& folder);
    void goBack();
    void goForward();
    // Opens a readable folder; highlights anything else.
    void open(StorageNode& node);
    void setHighlighted(const StorageNode* node);
    void setShowHidden(bool show);
    void setSortKey(const SortKey& key);
    // The tick box of a row, turned on or off.
    void setTick(StorageNode& node, bool on);
    bool isTicked(const StorageNode& node) const;
    void includeLocked(const std::vector<StorageNode*>& nodes);
    void selectNone();
    void moveToTrash();
    void ignore(const std::vector<StorageNode*>& nodes, bool all);
    void undoIgnore(const Ignored& ignored);
    void reveal(const std::vector<StorageNode*>& nodes);
    void quickLook(const StorageNode& node);
    void copyPaths(const std::vector<StorageNode*>& nodes);
    // The table's context menu for these rows; the caller owns it.
    QMenu* contextMenu(const std::vector<StorageNode*>& nodes);

    QTableView* table() const { return table_; }
    StorageListModel* listModel() const { return listModel_; }
    TreemapView* treemap() const { return treemap_; }
    QMessageBox* refusalAlert() const { return refusalAlert_; }

    // The name column's least width: a name of about two dozen characters.
    int readableNameWidth() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sessionChanged(Session::Field field);
    // The visible children again, then everything that shows them.
    void refreshChildren();
    // Everything that shows the tree after the folder or the tree changed.
    void refreshAll();
    void setRefusal(std::optional<std::string> refusal);
    void presentPlan();
    // Raises the version after an edit of the tree and shows the edited tree.
    void treeEdited();
    // Where the map is, kept at each change of the shown folder for the next
    // map of this tree; and back there when this one is made.
    void keepPlace() const;
    void restorePlace();

    // The toolbar row (StorageMapToolbar.cpp).
    void buildToolbar(QVBoxLayout* into);
    void updateToolbar();
    // The banners, the header and the breadcrumbs (StorageMapHeader.cpp).
    void rebuildBanners();
    void rebuildHeader();
    void rebuildBreadcrumbs();
    // The table (StorageMapList.cpp).
    void buildTable();
    void syncTableSelection();
    void tableSelectionChanged();
    // Fits the columns to the table's width: the figures give way before the name.
    void layoutColumns();
    // The details pane (StorageMapDetails.cpp).
    void rebuildDetails();
    // The footer, ignore and its undo (StorageMapActions.cpp).
    void buildFooter(QVBoxLayout* into);
    void updateFooter();
    class IgnoreCommand;

    std::shared_ptr<Session> session_;
    std::shared_ptr<StorageTree> tree_;
    StorageMapServices services_;
    Session::Token token_ = 0;

    StorageNode* current_ = nullptr;
    std::vector<StorageNode*> back_;
    std::vector<StorageNode*> forward_;
    const StorageNode* highlighted_ = nullptr;
    std::set<std::string> ticked_;
    std::set<std::string> lockedOptIns_;
    bool showHidden_ = true;
    SortKey sortKey_ = SortKey::size();
    std::optional<std::string> refusal_;
    std::optional<Ignored> ignored_;
    int version_ = 0;
    std::vector<StorageNode*> visible_;
    bool syncing_ = false;

    QToolButton* backButton_ = nullptr;
    QToolButton* forwardButton_ = nullptr;
    QToolButton* hiddenToggle_ = nullptr;
    QComboBox* sortMenu_ = nullptr;
    QVBoxLayout* banners_ = nullptr;
    QWidget* header_ = nullptr;
    QScrollArea* breadcrumbsArea_ = nullptr;
    QSplitter* split_ = nullptr;
    TreemapView* treemap_ = nullptr;
    QTableView* table_ = nullptr;
    StorageListModel* listModel_ = nullptr;
    QWidget* detailsPane_ = nullptr;
    GlassPanel* footer_ = nullptr;
    QPushButton* selectNone_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPointer<QMessageBox> refusalAlert_;
    QPointer<QWidget> sheet_;
};

} // namespace orvo

// The footer (Select None, what is ticked, Move to Trash…), the hand-over of
// the ticked nodes to the session's confirmation sheet, and ignoring nodes
// with its banner and the window's undo.
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"

#include "OrvoCleanApp/StorageMap/StorageListModel.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/TextServices.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QUndoCommand>
#include <QVBoxLayout>

namespace orvo {

void StorageMapView::buildFooter(QVBoxLayout* into) {
    footer_ = new GlassPanel(14, this);
    footer_->setObjectName(QStringLiteral("footer"));
    auto* row = new QHBoxLayout(footer_);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    selectNone_ = new QPushButton(qshown(S::selectNone), footer_);
    selectNone_->setObjectName(QStringLiteral("selectNone"));
    glassButton(*selectNone_, false);
    connect(selectNone_, &QPushButton::clicked, this, &StorageMapView::selectNone);
    row->addWidget(selectNone_);
    row->addStretch(1);
    summary_ = new QLabel(footer_);
    summary_->setObjectName(QStringLiteral("footerSummary"));
    summary_->setTextFormat(Qt::PlainText);
    summary_->setFont(monospacedDigits(summary_->font()));
    row->addWidget(summary_);
    remove_ = new QPushButton(qshown(S::moveToTrashEllipsis), footer_);
    remove_->setObjectName(QStringLiteral("remove"));
    glassButton(*remove_, true);
    connect(remove_, &QPushButton::clicked, this, &StorageMapView::moveToTrash);
    row->addWidget(remove_);
    auto* room = new QHBoxLayout;
    room->setContentsMargins(8, 8, 8, 8);
    room->addWidget(footer_);
    into->addLayout(room);

    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace), this);
    shortcut->setObjectName(QStringLiteral("removeShortcut"));
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (remove_->isEnabled()) remove_->click();
    });
}

void StorageMapView::updateFooter() {
    int64_t size = 0;
    for (const StorageNode* node : tickedNodes()) size += node->allocated();
    summary_->setText(qshown(S::footer(static_cast<int64_t>(ticked_.size()), platform::formatByteCount(size))));
    selectNone_->setEnabled(!ticked_.empty());
    remove_->setEnabled(!ticked_.empty());
}

void StorageMapView::moveToTrash() {
    if (ticked_.empty()) return;
    // The recount walks the folders that may move whole, here and now, so the
    // plan matches the disk as it is when the user asks.
    const auto plan = StoragePlanner::plan(tickedNodes(), lockedOptIns_, services_.recount);
    std::vector<ScanItem> items;
    std::vector<ScanItem> stays;
    for (const StorageNode* node : plan.move) items.push_back(StoragePlanner::scanItem(*node, std::string(S::mapReason)));
    for (const StorageNode* node : plan.stays)
        stays.push_back(StoragePlanner::scanItem(*node, std::string(S::mapStaysReason)));
    std::set<URL> optIns;
    for (const auto& path : lockedOptIns_) optIns.insert(URL(path));
    session_->preparePlan(std::move(items), std::move(stays), std::move(optIns), false);
}

// MARK: - Ignore and its undo

// The window's undo of one ignore. It works once; there is nothing to redo.
// Once the screen is gone it still takes the rules back and, while the tree
// lives, puts the nodes back in it.
class StorageMapView::IgnoreCommand final : public QUndoCommand {
public:
    IgnoreCommand(StorageMapView* screen, Ignored ignored)
        : QUndoCommand(qshown(S::ignoreUndoName)), screen_(screen), session_(screen->session_), tree_(screen->tree_),
          ignored_(std::move(ignored)) {}
    void redo() override {}
    void undo() override {
        if (screen_) {
            screen_->undoIgnore(ignored_);
        } else if (auto session = session_.lock()) {
            try {
                session->undoIgnore(ignored_.first);
            } catch (const std::exception& error) {
                diagnostics::warning("storage map", std::string("undoing an ignore failed: ") + error.what());
            }
            if (auto tree = tree_.lock())
                for (StorageNode* node : ignored_.second) tree->reattach(*node);
        }
        setObsolete(true);
    }

private:
    QPointer<StorageMapView> screen_;
    std::weak_ptr<Session> session_;
    std::weak_ptr<StorageTree> tree_;
    Ignored ignored_;
};

void StorageMapView::ignore(const std::vector<StorageNode*>& nodes, bool all) {
    if (nodes.empty()) return;
    std::vector<URL> urls;
    std::vector<std::string> paths;
    for (const StorageNode* node : nodes) {
        paths.push_back(node->path());
        urls.emplace_back(paths.back());
    }
    std::optional<Session::IgnoreUndo> undo;
    try {
        undo = session_->ignore(urls, IgnoreEntry::Kind::exactPath, all);
    } catch (const std::exception& error) {
        setRefusal(std::string(error.what()));
        return;
    }
    if (!undo) return; // busy, or no ignore list
    for (StorageNode* node : nodes) tree_->detach(*node);
    for (const auto& path : paths) ticked_.erase(path);
    ignored_ = Ignored{*undo, nodes};
    treeEdited();
    if (services_.undo) services_.undo->push(new IgnoreCommand(this, *ignored_));
    if (services_.after) {
        services_.after(10, this, [this, entries = undo->entries] {
            // A newer ignore keeps its banner for its own ten seconds.
            if (!ignored_ || ignored_->first.entries != entries) return;
            ignored_.reset();
            rebuildBanners();
        });
    }
}

void StorageMapView::undoIgnore(const Ignored& ignored) {
    try {
        session_->undoIgnore(ignored.first);
    } catch (const std::exception& error) {
        // The nodes come back all the same; the rules stay in the list.
        diagnostics::warning("storage map", std::string("undoing an ignore failed: ") + error.what());
    }
    for (StorageNode* node : ignored.second) tree_->reattach(*node);
    if (ignored_ && ignored_->first.id == ignored.first.id) ignored_.reset();
    treeEdited();
}

} // namespace orvo

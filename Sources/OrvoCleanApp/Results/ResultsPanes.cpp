// The panes beside the table: the sidebar of views with its privacy button, the
// detail pane, and the split that holds the three.
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Results/DetailPane.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"

#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

void ResultsView::buildSidebarPane() {
    sidebarPane_->setObjectName(QStringLiteral("sidebarPane"));
    sidebarPane_->setMinimumWidth(245);
    sidebarPane_->setMaximumWidth(320);
    auto* side = new QVBoxLayout(sidebarPane_);
    side->setContentsMargins(0, 0, 0, 8);
    side->setSpacing(8);
    sidebar_->setObjectName(QStringLiteral("groups"));
    sidebar_->setModel(sidebarModel_);
    sidebar_->setItemDelegate(new SidebarDelegate(sidebar_));
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list lays its rows out again when its width changes (SidebarList).
    sidebar_->setResizeMode(QListView::Adjust);
    side->addWidget(sidebar_, 1);
    auto* privacyRow = new QHBoxLayout;
    privacyRow->setContentsMargins(10, 0, 10, 0);
    privacyRow->addWidget(privacyButton_, 0, Qt::AlignLeft);
    side->addLayout(privacyRow);
    connect(privacyButton_, &QPushButton::clicked, this, [this] {
        if (auto place = placeOf(SystemPane::fullDiskAccess)) services_.places.open(*place);
    });
    connect(sidebar_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        if (settingRows_ || !index.isValid()) return;
        if (!(sidebarModel_->flags(index) & Qt::ItemIsSelectable)) return;
        auto value = sidebarModel_->valueOf(index.row());
        setGroup(value && !value->empty() ? value : std::nullopt);
    });
}

void ResultsView::buildDetailPane() {
    detailPane_->setObjectName(QStringLiteral("detailPane"));
    detailPane_->setMinimumWidth(220);
    detailPane_->setMaximumWidth(340);
    auto* inside = new QVBoxLayout(detailPane_);
    inside->setContentsMargins(2, 2, 2, 2);
    details_ = new DetailPane(session_,
                              DetailServices{services_.revealer, services_.languageModel, services_.ignoreSource,
                                             services_.home, services_.now},
                              detailPane_);
    inside->addWidget(details_);
    connect(details_, &DetailPane::quickLookRequested, this, &ResultsView::setQuickLook);
    connect(details_, &DetailPane::previewClosed, this, [this] { state_.quickLook.reset(); });
    detailPane_->hide();
}

void ResultsView::buildSplit(QVBoxLayout* into) {
    split_->setObjectName(QStringLiteral("resultsSplit"));
    split_->setChildrenCollapsible(false);
    split_->addWidget(sidebarPane_);
    split_->addWidget(tableStack_);
    split_->addWidget(detailPane_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setStretchFactor(2, 0);
    split_->setSizes({265, 800, 260});
    // The table gives up its width below the design's 520 only where the
    // window leaves no more beside the other two panes at their least (see
    // fitPanes). Only a navigation column dragged wide can leave less than the
    // three need at their least; then they scroll sideways rather than cut.
    panes_ = new QScrollArea(content_);
    panes_->setObjectName(QStringLiteral("resultsPanes"));
    panes_->setFrameShape(QFrame::NoFrame);
    panes_->setWidgetResizable(true);
    panes_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panes_->viewport()->setAutoFillBackground(false);
    panes_->setWidget(split_);
    // Told before the area lays out the split at its new width.
    panes_->installEventFilter(this);
    into->addWidget(panes_, 1);
}

void ResultsView::fitPanes() {
    if (!panes_) return;
    const bool details = !detailPane_->isHidden();
    const int handles = split_->handleWidth() * (details ? 2 : 1);
    const int room = panes_->width() - handles - sidebarPane_->minimumWidth() - (details ? detailPane_->minimumWidth() : 0);
    const int least = std::clamp(room, std::min(tableLeast_, 520), 520);
    if (tableStack_->minimumWidth() == least) return;
    tableStack_->setMinimumWidth(least);
}

void ResultsView::syncSidebarChoice() {
    const int row = sidebarModel_->rowOf(state_.group);
    settingRows_ = true;
    if (row < 0) sidebar_->selectionModel()->clear();
    else sidebar_->selectionModel()->setCurrentIndex(sidebarModel_->index(row), QItemSelectionModel::ClearAndSelect);
    settingRows_ = false;
}

} // namespace orvo

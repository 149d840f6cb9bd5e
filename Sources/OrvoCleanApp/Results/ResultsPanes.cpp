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
    // A row whose name doesn't fit beside its figures takes two lines, which
    // depends on the width: lay the rows out again when it changes.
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
    // Where the window is too narrow for the three panes at their least, the
    // panes scroll sideways rather than squeezing the table below its width.
    auto* scroll = new QScrollArea(content_);
    scroll->setObjectName(QStringLiteral("resultsPanes"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(split_);
    into->addWidget(scroll, 1);
}

void ResultsView::syncSidebarChoice() {
    const int row = sidebarModel_->rowOf(state_.group);
    settingRows_ = true;
    if (row < 0) sidebar_->selectionModel()->clear();
    else sidebar_->selectionModel()->setCurrentIndex(sidebarModel_->index(row), QItemSelectionModel::ClearAndSelect);
    settingRows_ = false;
}

} // namespace orvo

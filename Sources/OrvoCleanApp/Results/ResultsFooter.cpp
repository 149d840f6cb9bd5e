// The footer: the select menu, the summary of what is selected and the tool's
// actions, which Ctrl+Backspace presses where one removes.
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

// The footer sits in a row with 8 px margins all round.
void ResultsView::placeFooter(QVBoxLayout* into) {
    footer_->setObjectName(QStringLiteral("footer"));
    auto* footerRoom = new QHBoxLayout;
    footerRoom->setContentsMargins(8, 8, 8, 8);
    footerRoom->addWidget(footer_);
    into->addLayout(footerRoom);
}

void ResultsView::buildFooter() {
    // The old layout and every direct child are deleted first, so a rebuild for another scanner
    // leaves no old buttons. actionButtons_ is then emptied of its stale pointers.
    delete footer_->layout();
    for (QWidget* child : footer_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    actionButtons_.clear();
    auto* row = new QHBoxLayout(footer_);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);

    selectButton_ = new QToolButton(footer_);
    selectButton_->setObjectName(QStringLiteral("selectMenu"));
    selectButton_->setText(qshown(S::select));
    selectButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(selectButton_);
    // The menu is filled only on aboutToShow, so its entries follow the chosen group and scanner
    // at the moment it opens.
    connect(menu, &QMenu::aboutToShow, this, &ResultsView::fillSelectMenu);
    selectButton_->setMenu(menu);
    row->addWidget(selectButton_);
    row->addStretch(1);

    summary_ = new QLabel(footer_);
    summary_->setObjectName(QStringLiteral("footerSummary"));
    summary_->setTextFormat(Qt::PlainText);
    summary_->setFont(monospacedDigits(summary_->font()));
    row->addWidget(summary_);

    // One button is made for each action. Its properties keep removes, title and the optional
    // forGoodTitle for updateFooter and pressRemove to read later.
    for (const auto& action : results::footerActions(*session_->scanner())) {
        auto* button = new QPushButton(qshown(action.title), footer_);
        button->setObjectName(QString::fromStdString(action.id));
        button->setProperty("removes", action.removes);
        button->setProperty("title", qshown(action.title));
        if (!action.forGoodTitle.empty()) button->setProperty("forGoodTitle", qshown(action.forGoodTitle));
        glassButton(*button, action.prominent);
        // The destination is copied when the footer is built, so a click prepares the plan for
        // that action.
        connect(button, &QPushButton::clicked, this,
                [this, destination = action.destination] { session_->preparePlan(destination); });
        row->addWidget(button);
        actionButtons_.push_back(button);
    }
}

void ResultsView::updateFooter() {
    // The footer is rebuilt only when the scanner pointer itself changes. Otherwise only the
    // summary and the buttons' states are updated.
    if (footerScanner_ != session_->scanner().get()) {
        footerScanner_ = session_->scanner().get();
        buildFooter();
    }
    const auto& review = session_->review();
    // With no review, count and size are 0, so the loop below disables every button.
    const int64_t count = review ? static_cast<int64_t>(review->selection().size()) : 0;
    const int64_t size = review ? review->selectedSize() : 0;
    summary_->setText(qshown(S::footer(count, platform::formatByteCount(size))));
    // Says what the sheet it opens will do with what is ticked now.
    const bool forGood = review && results::deletesForGood(*review, session_->settings());
    // A button is enabled only while something is selected. Only buttons with a forGoodTitle swap
    // their text, between it and the stored title, following deletesForGood.
    for (auto* button : actionButtons_) {
        button->setEnabled(count > 0);
        const QVariant forGoodTitle = button->property("forGoodTitle");
        if (forGoodTitle.isValid())
            button->setText(forGood ? forGoodTitle.toString() : button->property("title").toString());
    }
}

// The menu is filled directly here, because a caller that takes it this way does not go through
// aboutToShow.
QMenu* ResultsView::selectMenu() {
    fillSelectMenu();
    return selectButton_->menu();
}

void ResultsView::fillSelectMenu() {
    QMenu* menu = selectButton_->menu();
    // The menu is emptied first, so opening it again does not pile up entries.
    menu->clear();
    connect(menu->addAction(qshown(S::selectNone)), &QAction::triggered, this,
            [this] { changeReview([](ReviewModel& review) { review.selectNone(); }); });
    const auto* group = results::groupWithID(groups_, state_.group);
    // Offered only for a chosen group that is not a copies group. The group is copied, and its
    // whole set of items is asked of the review only when the entry is triggered.
    if (group && !group->isCopies) {
        connect(menu->addAction(qshown(S::selectAllInGroup)), &QAction::triggered, this, [this, group = *group] {
            const auto& review = session_->review();
            if (!review) return;
            auto whole = review->group(group);
            changeReview([&](ReviewModel& model) { model.selectAll(whole); });
        });
    }
    // Without a scanner, the menu stops at Select None and the group entry.
    if (!session_->scanner()) return;
    for (const auto& quick : session_->scanner()->quickSelections()) {
        connect(menu->addAction(qshown(quick.title)), &QAction::triggered, this, [this, quick] {
            changeReview([&](ReviewModel& review) {
                // All items are checked against the quick selection first; the matches are
                // selected afterwards.
                std::vector<URL> matching;
                for (const auto& item : review.items())
                    if (quick.matches(item)) matching.push_back(item.url);
                for (const auto& url : matching) review.select(url); // refusals are dropped
            });
        });
    }
}

void ResultsView::pressRemove() {
    // Every enabled button marked as removing is clicked, in footer order. None are clicked while
    // nothing is selected, since updateFooter disables them.
    for (auto* button : actionButtons_)
        if (button->property("removes").toBool() && button->isEnabled()) button->click();
}

} // namespace orvo

// The keep menu over copies: a rule that keeps one copy in the chosen group or
// in every group, and the question before every copy of a file is selected.
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <utility>

namespace orvo {

// The menu is filled directly here, for a caller that takes it without opening it from the button.
QMenu* ResultsView::keepMenu() {
    fillKeepMenu();
    return keepButton_->menu();
}

void ResultsView::fillKeepMenu() {
    QMenu* menu = keepButton_->menu();
    // The menu is emptied first, so each fill starts over.
    menu->clear();
    const auto& review = session_->review();
    // With no review, the menu stays empty.
    if (!review) return;
    const auto* chosen = results::selectedCopyGroup(groups_, state_.group);
    // A chosen copy group becomes the target of every rule. With none, the rules apply to all
    // groups and the title says so.
    std::optional<ReviewGroupPositions> target = chosen ? std::optional(*chosen) : std::nullopt;
    menu->setTitle(qshown(chosen ? S::keepInThis : S::keepInAll));
    for (const auto& entry : results::keepEntries(tool_.keep)) {
        QAction* action = menu->addAction(qshown(entry.title));
        // The target is copied when the menu is filled, so a later change of group does not move
        // where the rule applies.
        connect(action, &QAction::triggered, this, [this, rule = entry.rule, target] {
            std::optional<KeepRule> chosenRule = rule;
            // An entry without a rule asks for a folder. Cancelling, or having no chooser, does
            // nothing. The chosen folder passes through realPath before it becomes the rule.
            if (!chosenRule) {
                auto folder = services_.chooseFolder ? services_.chooseFolder(this) : std::nullopt;
                if (!folder) return;
                chosenRule = KeepRule::inside(realPath(*folder));
            }
            const auto& review = session_->review();
            if (!review) return;
            // Every group is made only now, for the one action that needs them all.
            std::vector<ReviewGroup> groups =
                target ? std::vector<ReviewGroup>{review->group(*target)} : review->groups();
            // The rule is applied in one review change, to the chosen group or to every group.
            changeReview([&](ReviewModel& model) { model.apply(*chosenRule, groups); });
        });
    }
    if (chosen) {
        menu->addSeparator();
        // Offered only for a chosen group. The group is fetched and stored as pending before the
        // question is shown.
        connect(menu->addAction(qshown(S::allCopiesMenu)), &QAction::triggered, this, [this, group = *chosen] {
            if (!session_->review()) return;
            state_.askAllCopies = session_->review()->group(group);
            showAllCopies();
        });
    }
}

void ResultsView::showAllCopies() {
    // Without a pending group, no dialog is shown. A dialog already open is raised rather than
    // opened twice.
    if (!state_.askAllCopies) return;
    if (allCopiesDialog_) {
        allCopiesDialog_->raise();
        return;
    }
    allCopiesDialog_ = new QMessageBox(QMessageBox::Warning, qshown(S::appName), qshown(S::allCopiesTitle),
                                       QMessageBox::NoButton, window());
    allCopiesDialog_->setObjectName(QStringLiteral("allCopiesDialog"));
    allCopiesDialog_->setInformativeText(qshown(S::allCopiesBody));
    allCopiesDialog_->setWindowModality(Qt::NonModal);
    auto* confirm = allCopiesDialog_->addButton(qshown(S::allCopiesConfirm), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("allCopiesConfirm"));
    auto* cancel = allCopiesDialog_->addButton(qshown(S::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("allCopiesCancel"));
    // Cancel is both the default and the escape button, so Return or Escape never confirms.
    allCopiesDialog_->setDefaultButton(cancel);
    allCopiesDialog_->setEscapeButton(cancel);
    handBackActivationOnClose(*allCopiesDialog_);
    // The dialog is captured by raw pointer because the handler clears allCopiesDialog_ before it
    // finishes using the dialog.
    QMessageBox* shown = allCopiesDialog_.data();
    connect(shown, &QMessageBox::finished, this, [this, shown, confirm] {
        const bool confirmed = shown->clickedButton() == confirm;
        // The pending group is cleared whatever the answer, so a later showAllCopies has nothing
        // to ask about.
        auto group = std::exchange(state_.askAllCopies, std::nullopt);
        allCopiesDialog_ = nullptr;
        shown->deleteLater();
        // The handler stops unless Confirm was clicked and the group's first item has a copy
        // group. An empty group also stops here.
        if (!confirmed || !group || group->items.empty() || !group->items.front().copyGroup) return;
        changeReview([&](ReviewModel& review) {
            // All copies are allowed first, in the same change, so that the selects which follow
            // are not refused for being every copy.
            review.allowAllCopies(*group->items.front().copyGroup);
            for (const auto& item : group->items) review.select(item.url); // refusals are dropped
        });
    });
    allCopiesDialog_->show();
}

} // namespace orvo

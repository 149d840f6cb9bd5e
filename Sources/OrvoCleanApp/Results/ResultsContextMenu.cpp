// The table's context menu: reveal, preview and copy the findings, ignore them
// in this tool or in all, select or deselect them, and include locked ones.
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QMenu>

namespace orvo {

// A new menu, parented to the view, is made on each call. Every action copies the URLs as they
// were when the menu was built.
QMenu* ResultsView::contextMenu(const std::vector<URL>& urls) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("itemMenu"));
    connect(menu->addAction(qshown(S::revealInFinder)), &QAction::triggered, this, [this, urls] {
        // Without a revealer, the action does nothing.
        if (!services_.revealer) return;
        std::vector<std::string> paths;
        for (const auto& url : urls) paths.push_back(url.native());
        services_.revealer->reveal(paths);
    });
    // The preview shows only the first URL, and the entry is left out for an empty list.
    if (!urls.empty())
        connect(menu->addAction(qshown(S::quickLook)), &QAction::triggered, this, [this, first = urls.front()] {
            setQuickLook(first);
        });
    connect(menu->addAction(qshown(S::copyPath)), &QAction::triggered, this, [this, urls] {
        if (services_.clipboard) services_.clipboard->setText(results::copyPathText(urls));
    });
    menu->addSeparator();
    // Two submenus are built with the same entries. They differ only in the flag passed to ignore:
    // false for this tool, true for all tools.
    for (bool all : {false, true}) {
        QMenu* sub = menu->addMenu(qshown(all ? S::ignoreEverywhere : S::ignoreHere));
        sub->setObjectName(all ? QStringLiteral("ignoreEverywhere") : QStringLiteral("ignoreHere"));
        // The app entry is offered only when allApps accepts every URL.
        if (results::allApps(urls))
            connect(sub->addAction(qshown(S::ignoreThisApp)), &QAction::triggered, this,
                    [this, urls, all] { ignore(urls, IgnoreEntry::Kind::app, all); });
        connect(sub->addAction(qshown(S::ignoreItem)), &QAction::triggered, this,
                [this, urls, all] { ignore(urls, IgnoreEntry::Kind::exactPath, all); });
        // The folder rule is made from the folders that holdingFolders derives, not from the URLs
        // themselves.
        connect(sub->addAction(qshown(S::ignoreFolder)), &QAction::triggered, this,
                [this, urls, all] { ignore(results::holdingFolders(urls), IgnoreEntry::Kind::folder, all); });
    }
    menu->addSeparator();
    connect(menu->addAction(qshown(S::select)), &QAction::triggered, this, [this, urls] {
        changeReview([&](ReviewModel& review) {
            for (const auto& url : urls) review.select(url); // refusals are dropped
        });
    });
    connect(menu->addAction(qshown(S::deselect)), &QAction::triggered, this, [this, urls] {
        changeReview([&](ReviewModel& review) {
            for (const auto& url : urls) review.deselect(url);
        });
    });
    // A locked set is built from the review's items. Include Locked appears only when at least one
    // URL is locked, and never when there is no review.
    bool anyLocked = false;
    if (const auto& review = session_->review()) {
        URLSet locked;
        for (const auto& item : review->items())
            if (item.isLocked) locked.insert(item.url);
        for (const auto& url : urls) anyLocked |= locked.contains(url);
    }
    if (anyLocked)
        connect(menu->addAction(qshown(S::includeLocked)), &QAction::triggered, this, [this, urls] {
            changeReview([&](ReviewModel& review) {
                for (const auto& url : urls) review.includeLocked(url);
            });
        });
    return menu;
}

} // namespace orvo

// The notes above the table, each a banner with its button where it has one:
// a partial scan, the login items' place, an ignore just made, the counts of
// what the scan left out, and a result that may be out of date.
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Shell/Banner.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// A banner, with a button after it when there is one.
QWidget* bannerRow(const QString& text, const std::string& symbol, const char* name, QPushButton* button,
                   QWidget* parent) {
    auto* banner = new Banner(text, symbol);
    if (!button) {
        banner->setParent(parent);
        banner->setObjectName(QString::fromLatin1(name));
        return banner;
    }
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 12, 0);
    layout->addWidget(banner, 1);
    button->setParent(row);
    layout->addWidget(button);
    return row;
}

} // namespace

void ResultsView::placeBanners(QVBoxLayout* into) {
    banners_->setSpacing(0);
    banners_->setContentsMargins(8, 0, 8, 0);
    into->addLayout(banners_);
}

void ResultsView::rebuildBanners() {
    // A banner's own button may be what called us: the old rows go once it returns.
    while (QLayoutItem* item = banners_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto& review = session_->review();
    const auto& result = session_->result();
    if (!review || !result) return;
    auto add = [this](QWidget* row) {
        banners_->addWidget(row);
        row->show();
    };
    if (result->isPartial) {
        // A stopped scan is run again from here, never only after a restart.
        auto* rescan = textButton(S::rescan, "partialRescan", nullptr);
        connect(rescan, &QPushButton::clicked, this, [this] { session_->startScan(); });
        add(bannerRow(qshown(S::partialScan), "pause.circle", "partialBanner", rescan, content_));
    }
    if (tool_.loginItemsNote) {
        // The button only where the desktop has a place for login items.
        QPushButton* open = nullptr;
        if (auto place = placeOf(SystemPane::loginItems)) {
            open = textButton(S::openLoginItems, "openLoginItems", nullptr);
            connect(open, &QPushButton::clicked, this, [this, place = *place] { services_.places.open(place); });
        }
        add(bannerRow(qshown(S::loginItemsNote), "person.badge.clock", "loginItemsBanner", open, content_));
    }
    if (state_.ignored) {
        auto* undo = textButton(S::undo, "undoIgnore", nullptr);
        connect(undo, &QPushButton::clicked, this, [this, value = *state_.ignored] {
            undoIgnore(value);
            state_.ignored.reset();
            rebuildBanners();
        });
        add(bannerRow(qshown(S::ignoredNow(static_cast<int64_t>(state_.ignored->items.size()))),
                      "eye.slash", "ignoredBanner", undo, content_));
    }
    // What was just ignored is told by its own banner above: the count of what
    // the Ignore List hides tells only of the rest meanwhile, not of it twice.
    auto counts = result->counts;
    if (state_.ignored) {
        auto& hidden = counts[ScanCount::hiddenByIgnoreList];
        hidden = std::max<int64_t>(0, hidden - static_cast<int64_t>(state_.ignored->items.size()));
    }
    const auto linked = results::ignoreListLine(counts);
    for (const auto& line : S::counts(counts)) {
        QPushButton* link = nullptr;
        if (linked && *linked == line) {
            link = textButton(S::showIgnoreList, "showIgnoreList", nullptr);
            connect(link, &QPushButton::clicked, this, [this] {
                if (services_.openSettings) services_.openSettings();
            });
        }
        add(bannerRow(qshown(line), "info.circle", "countNote", link, content_));
    }
    if (review->mayBeOutOfDate(services_.now ? services_.now() : Date::now())) {
        // A partial result already offers Scan Again in its own banner: one button, not two.
        QPushButton* rescan = nullptr;
        if (!result->isPartial) {
            rescan = textButton(S::rescan, "rescan", nullptr);
            connect(rescan, &QPushButton::clicked, this, [this] { session_->startScan(); });
        }
        add(bannerRow(qshown(S::outOfDate), "clock", "outOfDateBanner", rescan, content_));
    }
}

} // namespace orvo

/*
 * Lists what the review ties to one removable app of the apps tool, under a title for each
 * category text, each item with a tick box that mirrors the session review's selection. setApp
 * keeps only an app that appliesTo accepts, shows or hides the section and calls rebuild. rebuild
 * makes the rows again and records the review's revision. refresh compares that revision and then
 * either rebuilds or only re-ticks the boxes. Each box keeps its full path as its object name,
 * which syncBoxes turns back into a URL. A click on a box reaches the review through tick.
 */
#include "OrvoCleanApp/Results/RelatedFiles.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"

#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Apps/AppsScanner.hpp"
#include "Platform/TextServices.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <map>

namespace orvo {

namespace {

// Property that holds each box's one-line file name, the unshortened text that elideNames shortens
// again at every width.
const char* const pathProperty = "path";

} // namespace

RelatedFiles::RelatedFiles(std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), rows_(new QVBoxLayout) {
    setObjectName(QStringLiteral("relatedFiles"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = secondaryLabel(qshown(S::relatedHeader), false, this);
    header->setObjectName(QStringLiteral("relatedHeader"));
    header->setFont(textFont(TextStyle::footnote, QFont::DemiBold));
    column->addWidget(header);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    column->addLayout(rows_);
    auto* footer = secondaryLabel(qshown(S::relatedNote), true, this);
    footer->setObjectName(QStringLiteral("relatedNote"));
    footer->setFont(textFont(TextStyle::caption));
    column->addWidget(footer);
    // Hidden until setApp gives an app that applies.
    hide();
}

bool RelatedFiles::appliesTo(const ScanItem& app) {
    // Every part must hold: an item with no category never applies, nor does an apps item whose
    // safety is not removable.
    return app.category && *app.category == AppsScanner::appsCategory && app.safety.isRemovable();
}

void RelatedFiles::setApp(const std::optional<ScanItem>& app) {
    // An app that does not apply is stored as nullopt, so the section hides and rebuild leaves no
    // rows.
    app_ = app && appliesTo(*app) ? app : std::nullopt;
    setVisible(app_.has_value());
    rebuild();
}

void RelatedFiles::refresh() {
    if (!app_) return;
    const auto& review = session_->review();
    // A missing review, or a revision other than the one rebuild recorded, means the items may
    // have changed, so the rows are made again. Otherwise only the ticks and enabled states are
    // updated.
    if (!review || review->revision() != revision_) rebuild();
    else syncBoxes();
}

std::vector<QString> RelatedFiles::groupTitles() const {
    std::vector<QString> out;
    for (PathLabel* title : titles_) out.push_back(title->path());
    return out;
}

void RelatedFiles::rebuild() {
    // Rows live in a holder of their own, so one deletion clears them.
    delete rowsHolder_;
    // Both vectors pointed at children of the deleted holder, so they are emptied before anything
    // can read them.
    rowsHolder_ = nullptr;
    boxes_.clear();
    titles_.clear();
    if (!app_) return;
    const auto& review = session_->review();
    // With no review the revision is 0, and each refresh rebuilds while the review stays missing.
    revision_ = review ? review->revision() : 0;
    // The groups below keep pointers into this vector, which are valid only until rebuild returns.
    const std::vector<ScanItem> related = review ? review->related(app_->url) : std::vector<ScanItem>{};

    rowsHolder_ = new QWidget(this);
    auto* column = new QVBoxLayout(rowsHolder_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    rows_->addWidget(rowsHolder_);
    if (related.empty()) {
        // A launcher that goes alone takes nothing along, whatever is named like it.
        const bool alone = app_->tags.contains(std::string(AppsScanner::goesAloneTag));
        auto* none = secondaryLabel(qshown(alone ? S::noRelatedGoWithIt : S::noRelated), true, rowsHolder_);
        none->setObjectName(QStringLiteral("noRelated"));
        column->addWidget(none);
        return;
    }
    // By folder, keys in plain text order (so "/Library/..." comes before the
    // user's folders); within a group, the scanner's order.
    std::map<std::string, std::vector<const ScanItem*>> groups;
    // The key is the item's category text. Items without one fall under "", which sorts before any
    // other key, for example "" < "/Library/x" < "/Users/x".
    for (const auto& item : related) groups[item.category.value_or(std::string())].push_back(&item);
    // The indicator width plus the label spacing, so that each detail line starts under its box's
    // text and not under the tick mark.
    const int indent = [this] {
        QStyleOptionButton option;
        option.initFrom(this);
        return style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this) +
               style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    }();
    for (const auto& [key, items] : groups) {
        // A folder's path, shortened in its middle where the pane is narrow.
        auto* title = new PathLabel(oneLine(key), rowsHolder_);
        title->setObjectName(QStringLiteral("relatedGroup"));
        title->setFont(textFont(TextStyle::caption, QFont::Bold));
        title->setContentsMargins(0, 6, 0, 0);
        titles_.push_back(title);
        column->addWidget(title);
        for (const ScanItem* item : items) {
            auto* box = new QCheckBox(rowsHolder_);
            const QString path = QString::fromStdString(item->url.native());
            // The full native path as the object name is what syncBoxes reads back, so it must
            // stay unshortened.
            box->setObjectName(path);
            box->setProperty(pathProperty, oneLine(item->url.filename().native()));
            box->setToolTip(oneLine(item->url.native()));
            box->setAccessibleName(oneLine(item->url.filename().native()));
            // The URL is copied into the lambda because the box outlives the related vector.
            connect(box, &QCheckBox::clicked, this, [this, url = item->url](bool on) { tick(url, on); });
            boxes_.push_back(box);
            column->addWidget(box);
            // The text is the badge (empty when there is none), " · ", then the formatted size. An
            // item with no badge therefore starts with the separator.
            auto* detail = secondaryLabel(QString::fromStdString(item->badge.value_or(std::string()) + " · " +
                                                                 platform::formatByteCount(item->allocatedSize)),
                                          true, rowsHolder_);
            detail->setObjectName(QStringLiteral("relatedDetail"));
            detail->setFont(textFont(TextStyle::caption));
            detail->setContentsMargins(indent, 0, 0, 2);
            column->addWidget(detail);
        }
    }
    elideNames();
    syncBoxes();
}

void RelatedFiles::syncBoxes() {
    const auto& review = session_->review();
    // Every box is disabled unless the app itself is selected. With no review, all boxes are
    // unticked and disabled.
    const bool appTicked = review && app_ && review->selection().contains(app_->url);
    for (QCheckBox* box : boxes_) {
        // The object name set in rebuild is the item's full path.
        const URL url(box->objectName().toStdString());
        box->setChecked(review && review->selection().contains(url));
        box->setEnabled(appTicked);
    }
}

void RelatedFiles::tick(const URL& url, bool on) {
    // The change goes through the session, so other views hear of it like any other review change.
    session_->changeReview([&](ReviewModel& review) {
        if (on) review.select(url); // a refusal is dropped here: the box shows the selection
        else review.deselect(url);
    });
    // The click has already flipped the box. Syncing afterwards sets it back when the review
    // refused the select.
    syncBoxes();
}

void RelatedFiles::resizeEvent(QResizeEvent* event) {
    // The base handles the event first, so width() below is already the new width.
    QWidget::resizeEvent(event);
    elideNames();
}

void RelatedFiles::elideNames() {
    // Nothing to shorten before rebuild has made any box.
    if (boxes_.empty()) return;
    QStyleOptionButton option;
    option.initFrom(this);
    // For example, a width of 300 with an indicator of 16 and a spacing of 4 leaves 300 − 16 − 4 −
    // 8 = 272. A very narrow pane never goes below 40.
    const int room = std::max(40, width() - style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this) -
                                      style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this) - 8);
    for (QCheckBox* box : boxes_) {
        // Eliding comes before "&" is doubled, so the measured text is the one shown and not its
        // escaped form.
        const QString name = box->property(pathProperty).toString();
        // A name's own "&" is no shortcut key.
        box->setText(box->fontMetrics().elidedText(name, Qt::ElideMiddle, room).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
}

} // namespace orvo

// The notes above the map (a partial scan, an ignore just made), the header
// with the volume's figures against the map's, and the trail of folders from
// the root to the shown one.
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"

#include "OrvoCleanApp/Shell/Banner.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapRules.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Empties a layout without deleting it; the caller decides whether the layout itself goes.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A button of the old row may be what called us: it goes once it returns.
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            // For a nested layout the item is that layout, so emptying it first and then deleting
            // the item frees both.
            clearLayout(inner);
        }
        delete item;
    }
}

QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

// The banner layout stays and is refilled each call: a partial scan row first, then the ignore
// row, either or both, or none.
void StorageMapView::rebuildBanners() {
    clearLayout(banners_);
    const auto& result = session_->result();
    // A partial row needs a result; before any scan there is none and no row shows.
    if (result && result->isPartial) {
        // A stopped scan is run again from here, never only after a restart.
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("partialBanner"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 12, 0);
        auto* banner = new Banner(qshown(S::partialScan), "pause.circle", row);
        banner->setObjectName(QStringLiteral("partialText"));
        layout->addWidget(banner, 1);
        auto* rescan = new QPushButton(qshown(S::rescan), row);
        rescan->setObjectName(QStringLiteral("partialRescan"));
        glassButton(*rescan, false);
        connect(rescan, &QPushButton::clicked, this, [this] { session_->startScan(); });
        layout->addWidget(rescan, 0, Qt::AlignBottom);
        banners_->addWidget(row);
    }
    if (ignored_) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("ignoredBanner"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 12, 0);
        // The count is the number of entries in the last ignore, not the number of nodes.
        auto* banner = new Banner(qshown(S::ignoredNow(static_cast<int64_t>(ignored_->first.entries.size()))),
                                  "eye.slash", row);
        banner->setObjectName(QStringLiteral("ignoredText"));
        layout->addWidget(banner, 1);
        auto* undo = new QPushButton(qshown(S::undo), row);
        undo->setObjectName(QStringLiteral("undoIgnore"));
        glassButton(*undo, false);
        // The button keeps its own copy of the ignore, so it undoes that ignore even after a newer
        // one replaces ignored_.
        connect(undo, &QPushButton::clicked, this, [this, value = *ignored_] { undoIgnore(value); });
        layout->addWidget(undo, 0, Qt::AlignBottom);
        banners_->addWidget(row);
    }
}

// The old header layout is emptied and deleted before a new one is set, since a widget takes a new
// layout only when it has none.
void StorageMapView::rebuildHeader() {
    if (QLayout* old = header_->layout()) {
        clearLayout(old);
        delete old;
    }
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(24);

    const StorageNode& root = tree_->root();
    const auto& volume = tree_->volume();
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    // The volume's name titles a map of the whole volume only; a folder inside
    // it is titled by its path, with the volume it is on beneath.
    const bool wholeVolume = volume && standardizedPath(root.url()) == standardizedPath(volume->root);
    // A whole volume is titled by its name; any other root is titled by its path, with the volume
    // on the next line.
    auto* title = plainLabel(wholeVolume ? qtext(S::volumeTitle(volume->name, volume->isStartupDisk)) : qtext(root.path()),
                             "mapTitle", header_);
    title->setFont(textFont(TextStyle::headline, QFont::DemiBold));
    QLabel* onVolume = nullptr;
    if (volume && !wholeVolume) {
        onVolume = plainLabel(qtext(S::mapOnVolume(S::volumeTitle(volume->name, volume->isStartupDisk))), "mapVolume",
                              header_);
        onVolume->setFont(textFont(TextStyle::callout));
    }
    auto* note = plainLabel(qshown(S::measureNote), "measureNote", header_);
    note->setFont(textFont(TextStyle::caption));
    note->setWordWrap(true);
    QPalette dim = note->palette();
    dim.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
    note->setPalette(dim);
    titleBlock->addWidget(title);
    if (onVolume) titleBlock->addWidget(onVolume);
    titleBlock->addWidget(note);
    titleBlock->addStretch(1);
    row->addLayout(titleBlock, 2);

    // Figures are worked out even without a volume, because the access button below reads them.
    const auto figures = storage_map::headerFigures(*tree_, session_->result());
    if (volume) {
        const QFont callout = textFont(TextStyle::callout);
        const QFont digits = monospacedDigits(callout);
        auto grid = [&](const char* name) {
            auto* layout = new QGridLayout;
            layout->setObjectName(QString::fromLatin1(name));
            layout->setHorizontalSpacing(12);
            layout->setVerticalSpacing(2);
            layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
            return layout;
        };
        auto addRow = [&](QGridLayout* layout, std::string_view label, const QString& value, const char* name,
                          std::string_view help) {
            // A fresh QGridLayout reports one row with nothing at (0, 0), so the first row goes at
            // 0; after that rowCount is 1 with an item there, and the next row goes at 1.
            const int at = layout->rowCount() == 1 && !layout->itemAtPosition(0, 0) ? 0 : layout->rowCount();
            auto* key = plainLabel(qshown(label), nullptr, header_);
            key->setFont(callout);
            auto* shownValue = plainLabel(value, name, header_);
            shownValue->setFont(digits);
            shownValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // A help text sets the same tooltip on title and value, so hovering either shows it.
            if (!help.empty()) {
                key->setToolTip(qshown(help));
                shownValue->setToolTip(qshown(help));
            }
            layout->addWidget(key, at, 0);
            layout->addWidget(shownValue, at, 1);
        };
        auto bytes = [](int64_t value) { return qtext(platform::formatByteCount(value)); };
        auto* volumeGrid = grid("volumeGrid");
        addRow(volumeGrid, S::volCapacity, bytes(volume->capacity), "capacityValue", {});
        addRow(volumeGrid, S::volAvailable, bytes(volume->available), "availableValue", {});
        // Purgeable space is listed only when there is at least one byte.
        if (volume->purgeable >= 1)
            addRow(volumeGrid, S::volPurgeable, bytes(volume->purgeable), "purgeableValue", S::volPurgeableHelp);
        row->addLayout(volumeGrid);
        auto* mapGrid = grid("mapGrid");
        addRow(mapGrid, S::mapMeasured, bytes(figures.measured), "measuredValue", {});
        // The unmeasured row appears only when that figure has a value.
        if (figures.unmeasured)
            addRow(mapGrid, S::mapUnmeasured, bytes(*figures.unmeasured), "unmeasuredValue", S::mapUnmeasuredHelp);
        // Unchecked items are counted only once a scan result exists, and a count of 0 is not
        // shown.
        if (session_->result() && figures.notChecked != 0)
            addRow(mapGrid, S::notCheckedHeader, QString::number(figures.notChecked), "notCheckedValue", {});
        row->addLayout(mapGrid);
    }
    row->addStretch(1);
    // Only where this desktop has a list of file access to open.
    if (figures.needsFullDiskAccess && services_.places.placeOf && services_.places.open) {
        if (auto place = services_.places.placeOf(SystemPane::fullDiskAccess)) {
            auto* open = new QPushButton(qshown(S::openPrivacySettings), header_);
            open->setObjectName(QStringLiteral("openPrivacySettings"));
            glassButton(*open, false);
            // The place is captured by value, so the button opens it without asking again.
            connect(open, &QPushButton::clicked, this, [this, place = *place] { services_.places.open(place); });
            row->addWidget(open, 0, Qt::AlignTop);
        }
    }
}

void StorageMapView::rebuildBreadcrumbs() {
    // The strip is made without a parent; setWidget below hands it to the scroll area, which owns
    // it from then on.
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("breadcrumbStrip"));
    strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(4);
    StorageNode& here = shown();
    for (StorageNode* node : storage_map::breadcrumbs(*tree_, here)) {
        const bool isRoot = node == &tree_->root();
        // The root crumb shows its full path, any other crumb just its name.
        auto* crumb = new QPushButton(isRoot ? oneLine(node->path()) : oneLine(node->name()), strip);
        crumb->setObjectName(QStringLiteral("crumb"));
        crumb->setFlat(true);
        crumb->setCursor(Qt::PointingHandCursor);
        QPalette link = crumb->palette();
        link.setColor(QPalette::ButtonText, SystemColor::accent());
        crumb->setPalette(link);
        crumb->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 1px 2px; }"));
        // The shown folder's crumb takes no click and gets no chevron after it.
        if (node != &here) connect(crumb, &QPushButton::clicked, this, [this, node] { navigate(*node); });
        row->addWidget(crumb);
        if (node != &here) {
            auto* chevron = new QLabel(strip);
            chevron->setObjectName(QStringLiteral("crumbChevron"));
            chevron->setPixmap(Symbols::pixmap("chevron.right", 12, SystemColor::secondaryLabel(), devicePixelRatioF()));
            row->addWidget(chevron);
        }
    }
    row->addStretch(1);
    // The old strip goes once whatever called us (one of its buttons) returns.
    if (QWidget* old = breadcrumbsArea_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    breadcrumbsArea_->setWidget(strip);
    // The area is fixed to the strip's height, so it never scrolls vertically; a long trail only
    // scrolls sideways.
    breadcrumbsArea_->setFixedHeight(strip->sizeHint().height());
}

} // namespace orvo

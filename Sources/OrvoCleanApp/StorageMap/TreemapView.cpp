/*
 * Paints one folder's children as a treemap and turns clicks into highlight and open callbacks.
 * setNodes stores the nodes and marks the layout stale. tiles() then lays them out lazily through
 * Treemap::layout on the next paint, hit test or accessibility query. The layout caches each
 * tile's rect, elided name, size text and label plate, so paintEvent only draws. A resize also
 * marks the layout stale but keeps tilesVersion_, which moves only with the nodes and tells the
 * accessibility elements whether a tile index still names the same node. Clicks, double clicks and
 * TreemapAccessible all go through press and open.
 */
#include "OrvoCleanApp/StorageMap/TreemapView.hpp"

#include "OrvoCleanApp/StorageMap/StorageMapRules.hpp"
#include "OrvoCleanApp/StorageMap/TreemapAccessible.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/StorageMap/Treemap.hpp"
#include "Platform/TextServices.hpp"

#include <QAccessible>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace orvo {

TreemapView::TreemapView(QWidget* parent) : QWidget(parent) {
    // Before anything below asks Qt for this view's element and fixes it.
    installTreemapAccessibility();
    setObjectName(QStringLiteral("treemap"));
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAccessibleName(QStringLiteral("treemap"));
}

// Raising tilesVersion_ turns every tile element made for the old nodes stale; the ObjectReorder
// event tells readers to ask for the children again.
void TreemapView::setNodes(std::vector<StorageNode*> nodes) {
    nodes_ = std::move(nodes);
    laidOut_ = false;
    ++tilesVersion_;
    update();
    // The tile elements are rebuilt from the new nodes: readers ask again.
    QAccessibleEvent reordered(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reordered);
}

// The view highlights first and then tells its owner; onHighlight may be empty.
void TreemapView::press(StorageNode* node) {
    setHighlighted(node);
    if (onHighlight) onHighlight(node);
}

void TreemapView::open(StorageNode& node) {
    // The open may take this view away, and the caller's tile with it.
    auto opener = onOpen;
    if (opener) opener(node);
}

// Repaints only on a real change of the highlighted node.
void TreemapView::setHighlighted(const StorageNode* node) {
    if (highlighted_ == node) return;
    highlighted_ = node;
    update();
}

void TreemapView::resizeEvent(QResizeEvent* event) {
    laidOut_ = false;
    QWidget::resizeEvent(event);
}

const std::vector<TreemapView::Tile>& TreemapView::tiles() const {
    if (!laidOut_) layoutTiles();
    return tiles_;
}

bool TreemapView::isEmpty() const { return tiles().empty(); }

// Nodes with no allocated bytes get no tile, and skipped nodes don't count toward maxTiles. If the
// first 10 of 400 nodes are empty, the next 300 fill the tiles, in the order given.
void TreemapView::layoutTiles() const {
    laidOut_ = true;
    tiles_.clear();
    std::vector<StorageNode*> shown;
    std::vector<double> values;
    for (StorageNode* node : nodes_) {
        if (shown.size() == maxTiles) break;
        if (node->allocated() <= 0) continue;
        shown.push_back(node);
        values.push_back(static_cast<double>(node->allocated()));
    }
    // The layout area is the widget less inset on every side, clamped at zero so a tiny widget
    // gives empty rects rather than negative ones. Rects come back from origin (0,0) and are
    // shifted by inset below, one per value and in the same order.
    const double w = std::max(0.0, width() - 2 * inset);
    const double h = std::max(0.0, height() - 2 * inset);
    const auto rects = Treemap::layout(values, {0, 0, w, h});
    tiles_.reserve(shown.size());
    const QFontMetricsF nameMetrics(textFont(TextStyle::caption, QFont::Bold));
    const QFontMetricsF sizeMetrics(textFont(TextStyle::caption2));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto& r = rects[i];
        const QRectF rect(inset + r.x, inset + r.y, std::max(0.0, r.width), std::max(0.0, r.height));
        Tile tile{shown[i], rect, oneLine(shown[i]->name()), qtext(platform::formatByteCount(shown[i]->allocated())),
                  rect.width() > 70 && rect.height() > 30, {}, {}, {}};
        if (tile.labelled) {
            // Name over size on a plate 3 in from the tile's corner, 4 and 2 inside the plate.
            const qreal room = rect.width() - 6 - 8;
            tile.shownName = nameMetrics.elidedText(tile.name, Qt::ElideRight, room);
            tile.shownSize = sizeMetrics.elidedText(tile.size, Qt::ElideRight, room);
            const qreal textWidth = std::max(nameMetrics.horizontalAdvance(tile.shownName),
                                             sizeMetrics.horizontalAdvance(tile.shownSize));
            const qreal textHeight = nameMetrics.height() + sizeMetrics.height();
            // The plate is the text plus 2 above and below, capped at the tile less 3 at the top
            // and bottom: a 32-pixel-high tile caps it at 26.
            tile.plate = QRectF(rect.left() + 3, rect.top() + 3, textWidth + 8,
                                std::min(textHeight + 4, rect.height() - 6));
        }
        tiles_.push_back(std::move(tile));
    }
}

// Returns the first tile in layout order whose rect holds the point; the gaps and the inset border
// hit nothing.
const TreemapView::Tile* TreemapView::tileAt(QPointF point) const {
    for (const auto& tile : tiles())
        if (tile.rect.contains(point)) return &tile;
    return nullptr;
}

// Each kind maps to a system colour; bundle and app share indigo. The return after the switch
// covers a value outside the listed kinds.
QColor TreemapView::color(const StorageNode& node) {
    using K = storage_map::TileKind;
    switch (storage_map::tileKind(node)) {
    case K::system: return SystemColor::gray();
    case K::cloudOnly: return SystemColor::cyan();
    case K::folder: return SystemColor::blue();
    case K::bundle: return SystemColor::indigo();
    case K::document: return SystemColor::teal();
    case K::image: return SystemColor::orange();
    case K::video: return SystemColor::pink();
    case K::audio: return SystemColor::purple();
    case K::archive: return SystemColor::brown();
    case K::app: return SystemColor::indigo();
    case K::other: return SystemColor::green();
    }
    return SystemColor::green();
}

void TreemapView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& laid = tiles();
    // There are no tiles when there are no nodes or when every node has zero allocated bytes.
    if (laid.empty()) {
        // The placeholder: a large symbol over the title, centred.
        const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        const QColor dim = SystemColor::secondaryLabel();
        const QRectF symbol(area.center().x() - 22, area.center().y() - 40, 44, 44);
        Symbols::draw(painter, symbol, "square.dashed", dim);
        painter.setPen(dim);
        painter.setFont(textFont(TextStyle::title3, QFont::Bold));
        painter.drawText(QRectF(area.left(), symbol.bottom() + 8, area.width(), 28), Qt::AlignHCenter | Qt::AlignTop,
                         qshown(S::mapEmptyFolder));
        return;
    }
    const QRectF dirty = event->rect();
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor background = palette().color(QPalette::Window);
    // The tiles stand on the window's plain background: their translucent fill
    // is that colour mixed in once, drawn opaque (the same look, far cheaper).
    auto over = [&](const QColor& colour, qreal alpha) {
        // Each channel is mixed by alpha with the background: at alpha 0.7, a channel of 1.0 over
        // a background of 0.0 gives 0.7. The result has full alpha, so it paints opaque.
        return QColor::fromRgbF(static_cast<float>(colour.redF() * alpha + background.redF() * (1 - alpha)),
                                static_cast<float>(colour.greenF() * alpha + background.greenF() * (1 - alpha)),
                                static_cast<float>(colour.blueF() * alpha + background.blueF() * (1 - alpha)));
    };
    // Only the dirty region is cleared, and only tiles crossing it are drawn below.
    painter.fillRect(dirty, background);
    QColor labelFill = background;
    labelFill.setAlphaF(0.72);
    const QFont nameFont = textFont(TextStyle::caption, QFont::Bold);
    const QFont sizeFont = textFont(TextStyle::caption2);
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF sizeMetrics(sizeFont);
    const QPen dividing(background, 1);
    const QPen lit(primary, 2);
    for (const auto& tile : laid) {
        if (!tile.rect.intersects(dirty) || tile.rect.isEmpty()) continue;
        const bool isLit = tile.node == highlighted_;
        // The highlighted tile gets a 2-pixel border in the text colour and a stronger fill. The
        // stroke is inset by half the pen width so the line stays inside the tile's rect.
        const qreal line = isLit ? 2 : 1;
        const QRectF stroke = tile.rect.adjusted(line / 2, line / 2, -line / 2, -line / 2);
        painter.setPen(isLit ? lit : dividing);
        painter.setBrush(over(color(*tile.node), isLit ? 0.95 : 0.7));
        painter.drawRoundedRect(stroke, 3, 3);
        if (!tile.labelled) continue;
        // The label: name over size on a light plate in the tile's corner.
        const QRectF& plate = tile.plate;
        painter.setPen(Qt::NoPen);
        painter.setBrush(labelFill);
        painter.drawRoundedRect(plate, 4, 4);
        painter.setPen(primary);
        painter.setFont(nameFont);
        // The name's baseline sits 2 below the plate's top plus its ascent; the size sits a full
        // name line lower.
        painter.drawText(QPointF(plate.left() + 4, plate.top() + 2 + nameMetrics.ascent()), tile.shownName);
        painter.setFont(sizeFont);
        painter.drawText(QPointF(plate.left() + 4, plate.top() + 2 + nameMetrics.height() + sizeMetrics.ascent()),
                         tile.shownSize);
    }
}

// A tooltip over a tile shows its name and size and stays while the pointer is within that tile's
// rect. Over no tile, any tooltip is hidden and the event ignored. Both cases return true.
bool TreemapView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const Tile* tile = tileAt(help->pos())) {
            QToolTip::showText(help->globalPos(), tile->name + QStringLiteral(" — ") + tile->size, this,
                               tile->rect.toAlignedRect());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

// Other buttons go to QWidget; a left press outside every tile does nothing.
void TreemapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (const Tile* tile = tileAt(event->position())) press(tile->node);
}

void TreemapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    if (const Tile* tile = tileAt(event->position())) open(*tile->node);
}

} // namespace orvo

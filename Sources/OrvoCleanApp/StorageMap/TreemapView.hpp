#pragma once
// The treemap of one folder's children: a rounded tile per node that takes
// space, its area following the node's size on disk and its colour its kind,
// largest first, at most 300 tiles. A click highlights a
// tile's node, a double click opens it. The tiles are laid out once per change
// of the nodes or the size and painted from that layout. Assistive technology
// sees each tile as a button of its own (TreemapAccessible).

// moc reads no further: the tree's headers use what moc cannot parse.
#ifndef Q_MOC_RUN
#include "OrvoScanners/StorageMap/StorageTree.hpp"
#endif

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace orvo {

class TreemapView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t maxTiles = 300;
    static constexpr qreal inset = 6;

    struct Tile {
        StorageNode* node;
        QRectF rect; // in the widget's coordinates
        QString name;
        QString size;
        bool labelled; // room for the name and size
        // Worked out with the layout, so a repaint only draws.
        QString shownName;
        QString shownSize;
        QRectF plate;
    };

    explicit TreemapView(QWidget* parent = nullptr);

    // The nodes, largest first; the highlighted node; what opens a node.
    void setNodes(std::vector<StorageNode*> nodes);
    void setHighlighted(const StorageNode* node);
    const StorageNode* highlighted() const { return highlighted_; }
    std::function<void(StorageNode&)> onOpen;
    std::function<void(const StorageNode*)> onHighlight;

    const std::vector<Tile>& tiles() const;
    // Counts the changes of the nodes: a tile's place in `tiles()` names the
    // same node only while this stays the same.
    quint64 tilesVersion() const { return tilesVersion_; }
    // The tile under `point`, or null.
    const Tile* tileAt(QPointF point) const;
    // Whether the placeholder shows in place of tiles.
    bool isEmpty() const;

    // What a single click on a node's tile does, and what a double click does.
    void press(StorageNode* node);
    void open(StorageNode& node);

    static QColor color(const StorageNode& node);
    QSize minimumSizeHint() const override { return {320, 240}; }
    QSize sizeHint() const override { return {480, 360}; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void layoutTiles() const;

    std::vector<StorageNode*> nodes_;
    const StorageNode* highlighted_ = nullptr;
    mutable std::vector<Tile> tiles_;
    mutable bool laidOut_ = false;
    quint64 tilesVersion_ = 0;
};

} // namespace orvo

#pragma once
// The table of the shown folder's visible children: tick box, name with its
// symbol and badges, size on disk, item count and date. It holds the rows as
// pointers into the tree and words only the rows the table asks for, so a
// folder of a hundred thousand entries costs a vector of pointers.

// moc reads no further: the tree's headers use what moc cannot parse.
#ifndef Q_MOC_RUN
#include "OrvoScanners/StorageMap/StorageTree.hpp"
#endif

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace orvo {

class StorageMapView;

class StorageListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { tick, name, size, items, modified, columnCount_ };
    // The symbol name of the name cell, and its badges ("lock.fill", "square.on.square").
    static constexpr int symbolRole = Qt::UserRole + 1;
    static constexpr int badgesRole = Qt::UserRole + 2;
    static constexpr int orangeRole = Qt::UserRole + 3;

    explicit StorageListModel(StorageMapView& view, QObject* parent = nullptr);

    void setRows(const std::vector<StorageNode*>& rows);
    // Every cell again (the ticks changed), with the rows kept.
    void refreshTicks();
    StorageNode* node(int row) const;
    int rowOf(const StorageNode* node) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    StorageMapView& view_;
    const std::vector<StorageNode*>* rows_ = nullptr;
};

// Paints the name cell: the node's symbol, its name cut in the middle, then its badges.
class StorageNameDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace orvo

#pragma once
// The text an item view draws in a cell: what its delegate makes of the
// model's text for the cell's rectangle, and what the style then cuts of that
// to fit, so that a test reads a cell as a person sees it.

#include "OrvoCleanApp/Style/Elide.hpp"

#include <QAbstractItemView>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

namespace orvo::test {

inline QString drawnText(const QAbstractItemView& view, const QModelIndex& index) {
    // The delegate's own way of filling a cell's option, reached through a
    // pointer to its member, which calls whichever delegate the view has.
    struct Opener : QStyledItemDelegate {
        using QStyledItemDelegate::initStyleOption;
    };
    auto* delegate = qobject_cast<QStyledItemDelegate*>(view.itemDelegate());
    if (!delegate) return index.data().toString();
    QStyleOptionViewItem option;
    option.rect = view.visualRect(index);
    option.widget = &view;
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    option.textElideMode = view.textElideMode();
    (delegate->*&Opener::initStyleOption)(&option, index);
    return option.fontMetrics.elidedText(option.text, option.textElideMode, textRoom(option));
}

} // namespace orvo::test

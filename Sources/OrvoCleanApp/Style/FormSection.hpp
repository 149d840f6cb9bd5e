#pragma once
// The grouped form the tool pages without a scan are drawn as: a scrolling
// column over the page's wash, of sections that each have an optional header
// and a glass panel holding their rows; and the small pieces such rows use (a
// symbol beside a line of text, a small spinner, a caption capsule).

#include "OrvoCleanApp/Style/Brand.hpp"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace orvo {

// A page of sections over the wash of `style`; the sections scroll, the wash
// stays, and so does whatever is put above them.
class FormPage : public QWidget {
    Q_OBJECT

public:
    explicit FormPage(ToolStyle style, QWidget* parent = nullptr);
    // Where sections go, top to bottom; a stretch follows the last one.
    QVBoxLayout* sections() const { return sections_; }
    // Above the sections, outside their scrolling (a status card, a page's
    // header); empty unless given something, its margins the giver's.
    QVBoxLayout* above() const { return above_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToolStyle style_;
    QVBoxLayout* above_;
    QScrollArea* scroll_;
    QVBoxLayout* sections_;
};

// One section: its header above (none when `header` is empty) and a glass panel
// whose rows() take the content.
class FormSection : public QWidget {
    Q_OBJECT

public:
    explicit FormSection(const QString& header, QWidget* parent = nullptr);
    // Null without a header.
    QLabel* header() const { return header_; }
    // The header's line: the header, and whatever is added after it.
    QHBoxLayout* headerRow() const { return headerRow_; }
    QVBoxLayout* rows() const { return rows_; }

private:
    QLabel* header_ = nullptr;
    QHBoxLayout* headerRow_;
    QVBoxLayout* rows_;
};

// A line of plain text with a symbol before it (none when `symbol` is empty).
class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(std::string_view symbol, const QString& text, const QColor& colour, QWidget* parent = nullptr);
    QLabel* textLabel() const { return text_; }
    // The symbol's name; empty without one.
    const QString& symbol() const { return symbol_; }

private:
    QString symbol_;
    QLabel* text_;
};

// An indeterminate progress indicator of the small size.
QProgressBar* smallSpinner(QWidget* parent = nullptr);

// A caption on a rounded capsule of the quaternary fill.
QLabel* capsuleLabel(const QString& text, QWidget* parent = nullptr);

} // namespace orvo

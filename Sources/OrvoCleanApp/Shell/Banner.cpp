/*
 * Lays out a banner: a glass panel holding a symbol sized to one line of body text, and a
 * word-wrapping plain-text label. text() reads the label back.
 */
#include "OrvoCleanApp/Shell/Banner.hpp"

#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace orvo {

Banner::Banner(const QString& text, const std::string& symbol, QWidget* parent)
    : QWidget(parent), text_(new QLabel(text)), symbol_(symbol) {
    auto* outer = new QHBoxLayout(this);
    // No bottom margin, so the banner sits directly on what follows it.
    outer->setContentsMargins(8, 6, 8, 0);
    auto* panel = new GlassPanel(10, this);
    outer->addWidget(panel);

    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    auto* icon = new QLabel(panel);
    // The icon's side is the body font's line height, drawn in the window-text colour at the
    // screen's pixel ratio.
    int side = QFontMetrics(textFont(TextStyle::body)).height();
    icon->setPixmap(Symbols::pixmap(symbol_, side, palette().color(QPalette::WindowText), devicePixelRatioF()));
    icon->setFixedSize(side, side);
    text_->setParent(panel);
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(textFont(TextStyle::body));
    text_->setWordWrap(true);
    // Top alignment keeps the icon by the first line when the text wraps. Stretch 1 gives the text
    // the rest of the width.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
    // The accessible name is the text given at construction.
    setAccessibleName(text);
}

QString Banner::text() const { return text_->text(); }

} // namespace orvo

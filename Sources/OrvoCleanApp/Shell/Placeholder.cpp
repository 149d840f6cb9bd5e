/*
 * Builds a centred column of stretch, a size-44 symbol in the secondary label colour, a bold
 * title2 heading and stretch, and gives the widget its title as its accessible name.
 */
#include "OrvoCleanApp/Shell/Placeholder.hpp"

#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace orvo {

Placeholder::Placeholder(const QString& title, const std::string& symbol, QWidget* parent)
    : QWidget(parent), title_(title), symbol_(symbol) {
    setObjectName(QStringLiteral("placeholder"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    // The pixmap is drawn once, at the device pixel ratio in effect while the widget is
    // constructed.
    icon->setPixmap(Symbols::pixmap(symbol_, 44, SystemColor::secondaryLabel(), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto* heading = new QLabel(title_, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(textFont(TextStyle::title2, QFont::Bold));
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addWidget(heading);
    column->addStretch(1);
    setAccessibleName(title_);
}

} // namespace orvo

/*
 * Builds the header row the admin pages share and a warning label that shows only while it holds
 * text. pageHeader puts the registry's tile for the screen key on the left and a column of an
 * optional title above the note on the right; when no title is passed, it takes the title from the
 * registry's screens. FailureLabel pairs a triangle symbol with a secondary label and stays hidden
 * until setFailure gets non-empty text.
 */
#include "OrvoCleanApp/Admin/AdminParts.hpp"

#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvo {

QWidget* pageHeader(std::string_view screenKey, std::string_view note, const char* noteObjectName, QWidget* parent,
                    std::string_view title) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    // The tile is top-aligned, so a note that wraps to several lines grows the row downward while
    // the tile stays level with the title.
    row->addWidget(new IconTile(ToolRegistry::styleOf(screenKey), 52, header), 0, Qt::AlignTop);
    // The screen's title beside its tile, as every tool's page has.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The registry is searched only when no title is passed. If no screen's key matches, no title
    // label is made and the header shows the note alone.
    if (title.empty())
        for (const ScreenRow& screen : ToolRegistry::screens())
            if (screen.key == screenKey) title = screen.title;
    if (!title.empty()) {
        auto* label = new QLabel(qshown(title), header);
        label->setObjectName(QStringLiteral("pageTitle"));
        label->setTextFormat(Qt::PlainText);
        label->setFont(textFont(TextStyle::title2, QFont::Bold));
        texts->addWidget(label);
    }
    QLabel* text = secondaryLabel(qshown(note), true, header);
    // The object name is read as Latin-1, so it is expected to be plain ASCII.
    text->setObjectName(QString::fromLatin1(noteObjectName));
    texts->addWidget(text);
    // Stretch 1 gives the text column all the width left after the tile.
    row->addLayout(texts, 1);
    return header;
}

FailureLabel::FailureLabel(const char* objectName, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(objectName));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Symbols::pixmap("exclamationmark.triangle", 16, SystemColor::secondaryLabel(), devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignTop);
    text_ = secondaryLabel(QString(), true, this);
    // The inner label's name is the widget's name with "Text" added, so a label named
    // "cleanFailure" has "cleanFailureText" inside.
    text_->setObjectName(objectName + QStringLiteral("Text"));
    row->addWidget(text_, 1);
    setVisible(false);
}

void FailureLabel::setFailure(const QString& text) {
    text_->setText(text);
    // Empty text hides the whole widget, symbol included, so no lone triangle is left on the page.
    setVisible(!text.isEmpty());
}

// This checks the widget's own hidden flag, not whether it is on screen: a label holding a failure
// on a page that is not shown still reports its text.
QString FailureLabel::text() const { return isHidden() ? QString() : text_->text(); }

} // namespace orvo

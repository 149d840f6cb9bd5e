/*
 * Builds the grouped form pages. FormPage puts a fixed layout above a frameless scroll area whose
 * transparent content column holds the sections, and paints the wash itself so that it shows
 * through the column. FormSection stacks a header row over a glass panel whose padded layout takes
 * the rows. SymbolLabel, smallSpinner and capsuleLabel make the small pieces such rows hold.
 * Layouts are made without a parent and then added, so the widget they end up in owns them.
 */
#include "OrvoCleanApp/Style/FormSection.hpp"

#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {

namespace {
constexpr int margin = 24;
} // namespace

// The outer layout has no margins or spacing, so the area above and the scroll area meet the
// page's edges and each other directly.
FormPage::FormPage(ToolStyle style, QWidget* parent) : QWidget(parent), style_(std::move(style)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    above_ = new QVBoxLayout;
    above_->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(above_);
    scroll_ = new QScrollArea(this);
    // A resizable widget takes the viewport's width; with horizontal scrolling off, wide content
    // is squeezed to that width rather than scrolled sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport must not fill its background, or it would cover the wash painted in paintEvent.
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(18);
    // Sections go in their own nested layout, so the stretch added after it stays below the last
    // section however many are added later.
    sections_ = new QVBoxLayout;
    sections_->setSpacing(18);
    column->addLayout(sections_);
    // When the sections are shorter than the viewport, the stretch takes the rest and keeps them
    // at the top.
    column->addStretch(1);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turns it on; the wash shows through
    outer->addWidget(scroll_);
}

void FormPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The display settings are read at each paint, so a change to reduced transparency shows at
    // the next repaint.
    Wash::paint(painter, QRectF(rect()), style_, DisplaySettings::current().reduceTransparency);
}

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    headerRow_ = new QHBoxLayout;
    headerRow_->setContentsMargins(4, 0, 4, 0);
    // With an empty header, no label or stretch is added, header_ stays null and the row stays
    // empty.
    if (!header.isEmpty()) {
        header_ = new QLabel(header, this);
        header_->setTextFormat(Qt::PlainText);
        header_->setFont(textFont(TextStyle::subheadline, QFont::DemiBold));
        QPalette palette = header_->palette();
        // The secondary label tone goes into the palette's window text role, which a QLabel draws
        // its text in.
        palette.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
        header_->setPalette(palette);
        headerRow_->addWidget(header_, 0, Qt::AlignVCenter);
        headerRow_->addStretch(1);
    }
    // Added even while empty, so that the section owns it; an empty row takes no room.
    column->addLayout(headerRow_);
    // The panel's layout is installed on the panel itself, so the rows' margins are the panel's
    // inner padding.
    auto* panel = new GlassPanel(14, this);
    rows_ = new QVBoxLayout(panel);
    rows_->setContentsMargins(16, 14, 16, 14);
    rows_->setSpacing(10);
    column->addWidget(panel);
}

SymbolLabel::SymbolLabel(std::string_view symbol, const QString& text, const QColor& colour, QWidget* parent)
    : QWidget(parent), symbol_(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()))) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    if (!symbol.empty()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(Symbols::pixmap(symbol, 16, colour, devicePixelRatioF()));
        icon->setFixedSize(16, 16);
        // Aligned to the top, the icon stays beside the first line when the text wraps onto
        // several lines.
        row->addWidget(icon, 0, Qt::AlignTop);
    }
    text_ = new QLabel(text, this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, colour);
    text_->setPalette(palette);
    // Stretch 1 gives the text all the width the icon leaves, and that width is where it wraps.
    row->addWidget(text_, 1);
}

QProgressBar* smallSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    // A range of 0 to 0 makes a QProgressBar show an indeterminate busy animation instead of a
    // value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    return spinner;
}

QLabel* capsuleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textFont(TextStyle::caption));
    label->setContentsMargins(6, 2, 6, 2);
    const QColor fill = SystemColor::quaternaryFill();
    label->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF()));
    // A fixed size policy keeps the capsule to its text's size instead of letting a row stretch
    // it.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

} // namespace orvo

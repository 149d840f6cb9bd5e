/*
 * Shows the details of one finding beside the results: a preview strip on top, then a stacked
 * widget that switches between a placeholder and a scrollable form of cards. buildForm creates
 * every card once and stores the widgets that fill later rewrites. show takes the finding of the
 * single highlighted URL: for the same finding from the same scanner it refreshes only the related
 * files and the insight; otherwise fill rewrites every card and hides the ones the finding lacks.
 * SelectableText and NarrowButton fit text and buttons into a narrow pane, and the preview's
 * picture is scaled again on every resize.
 */
#include "OrvoCleanApp/Results/DetailPane.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"

#include "OrvoCleanApp/Results/FilePreview.hpp"
#include "OrvoCleanApp/Results/InsightSection.hpp"
#include "OrvoCleanApp/Results/RelatedFiles.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/TrashBins.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/TextServices.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QScrollBar>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvo {

// Text the user can select and copy, wrapped anywhere (a path has no blanks to
// wrap at), as tall as its lines.
class SelectableText : public QTextEdit {
public:
    explicit SelectableText(const QFont& font, QWidget* parent) : QTextEdit(parent) {
        setFont(font);
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Breaking anywhere lets a path with no spaces wrap mid-word instead of widening the pane.
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        // A transparent base and an unfilled viewport let the card painted behind show through the
        // text.
        QPalette clear = palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        setPalette(clear);
        viewport()->setAutoFillBackground(false);
        // With no document margin, the height measured in fit is the text's height alone.
        document()->setDocumentMargin(0);
        // Whenever the laid-out text changes height, for example when a new width rewraps it, the
        // widget's height is measured again.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fit(); });
    }
    void setText(const QString& text) {
        // Identical text is not set again, which keeps the user's selection and scroll position.
        if (toPlainText() != text) setPlainText(text);
        fit();
    }
    // At most this tall; longer text scrolls.
    void setHeightCap(int cap) {
        cap_ = cap;
        fit();
    }
    // Both hints report the current height, so layouts follow whatever fit decided.
    QSize minimumSizeHint() const override { return {40, height()}; }
    QSize sizeHint() const override { return {200, height()}; }

protected:
    // A new width can rewrap the text, so the height is measured again.
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        fit();
    }

private:
    // The height is the document's height plus the frame, clamped between one line of the font and
    // the cap. With a cap of 220, a 300-pixel document gets 220 pixels and a scroll bar, and an
    // empty one gets a single line's height.
    void fit() {
        const int whole = static_cast<int>(std::ceil(document()->size().height())) + 2 * frameWidth();
        const int tall = std::max(std::min(whole, cap_), fontMetrics().height());
        setVerticalScrollBarPolicy(whole > cap_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        if (tall != height()) setFixedHeight(tall);
    }
    // The default cap of 1 << 20 pixels does not limit anything until setHeightCap is called.
    int cap_ = 1 << 20;
};

namespace {

// A block of the pane's form: an optional header over a rounded card.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent) : QWidget(parent) {}

protected:
    // Each card is a rounded rectangle with 8-pixel corners, filled with the palette's Base
    // colour, and its children are laid over it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// section is the outer widget that is shown or hidden as a whole; inside is the card's layout that
// content is added to.
struct Block {
    QWidget* section;
    QVBoxLayout* inside;
};

// Builds the section, its optional header and its card, and adds the section to `into`, so cards
// appear in the order they are built.
Block block(QVBoxLayout* into, QWidget* parent, const char* name, std::optional<std::string_view> header = {}) {
    auto* section = new QWidget(parent);
    section->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (header) {
        auto* title = secondaryLabel(qshown(*header), false, section);
        title->setFont(textFont(TextStyle::footnote, QFont::DemiBold));
        title->setContentsMargins(4, 0, 0, 0);
        column->addWidget(title);
    }
    auto* card = new Card(section);
    auto* inside = new QVBoxLayout(card);
    inside->setContentsMargins(8, 8, 8, 8);
    inside->setSpacing(6);
    column->addWidget(card);
    into->addWidget(section);
    return {section, inside};
}

// A symbol beside a text, for the protection and lock labels.
QLabel* symbolRow(QVBoxLayout* into, QWidget* parent, std::string_view symbol, const QString& text) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* icon = new QLabel(parent);
    // The parent's pixel ratio keeps the symbol sharp on high-density screens.
    icon->setPixmap(Symbols::pixmap(symbol, 16, SystemColor::secondaryLabel(), parent->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    into->addLayout(row);
    return label;
}

QString dateText(Date date) { return QString::fromStdString(platform::numericDateShortTime(date)); }

// A button that gives way to a narrow pane: its text is shortened there with
// an ellipsis, and shown whole as its tooltip.
class NarrowButton : public QPushButton {
public:
    NarrowButton(const QString& text, QWidget* parent) : QPushButton(text, parent), whole_(text) {
        glassButton(*this, false);
        // A minimum width of 60 lets layouts squeeze the button below its text's width, and
        // resizeEvent then shortens the text.
        setMinimumWidth(60);
        setToolTip(text);
    }
    // The hint is measured on a throwaway button styled like this one and holding the whole text,
    // so it stays the full width even while the shown text is cut.
    QSize sizeHint() const override {
        QPushButton probe(whole_);
        probe.setFont(font());
        glassButton(probe, false);
        return probe.sizeHint();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        const int whole = sizeHint().width();
        // The room for text is the width minus the button's own padding, that is the hint's width
        // less the text's width. With a 140-pixel hint and 100 pixels of text, a 110-pixel button
        // leaves 70 for text; it is never less than 10.
        const int room = width() - (whole - fontMetrics().horizontalAdvance(whole_));
        const QString shown =
            width() >= whole ? whole_ : fontMetrics().elidedText(whole_, Qt::ElideRight, std::max(room, 10));
        if (shown != text()) setText(shown);
    }

private:
    QString whole_;
};

} // namespace

DetailPane::DetailPane(std::shared_ptr<Session> session, DetailServices services, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), services_(std::move(services)) {
    setObjectName(QStringLiteral("details"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildPreview());
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_, 1);
    auto* placeholder = new Placeholder(qshown(S::details), "info.circle", stack_);
    placeholder->setObjectName(QStringLiteral("detailPlaceholder"));
    stack_->addWidget(placeholder);
    stack_->addWidget(buildForm());
    // Index 0 is the placeholder and index 1 the form; show and fill switch between them.
    stack_->setCurrentIndex(0);
}

QWidget* DetailPane::buildPreview() {
    preview_ = new QWidget(this);
    preview_->setObjectName(QStringLiteral("quickLookPreview"));
    auto* previewColumn = new QVBoxLayout(preview_);
    previewColumn->setContentsMargins(10, 10, 10, 6);
    previewColumn->setSpacing(6);
    auto* previewHead = new QHBoxLayout;
    // A long name is shortened in its middle; the tooltip gives the whole path.
    previewTitle_ = new PathLabel(QString(), preview_);
    previewTitle_->setObjectName(QStringLiteral("previewTitle"));
    previewTitle_->setFont(textFont(TextStyle::subheadline, QFont::DemiBold));
    previewHead->addWidget(previewTitle_, 1);
    auto* close = new QToolButton(preview_);
    close->setObjectName(QStringLiteral("closePreview"));
    close->setAutoRaise(true);
    close->setIcon(Symbols::icon("xmark.circle.fill", 16, SystemColor::secondaryLabel()));
    close->setToolTip(qshown(S::cancel));
    close->setAccessibleName(qshown(S::cancel));
    // Closing empties the preview and emits previewClosed so the owner learns of it.
    connect(close, &QToolButton::clicked, this, [this] {
        closePreview();
        Q_EMIT previewClosed();
    });
    previewHead->addWidget(close);
    previewColumn->addLayout(previewHead);
    previewImage_ = new QLabel(preview_);
    previewImage_->setObjectName(QStringLiteral("previewImage"));
    previewImage_->setAlignment(Qt::AlignCenter);
    // The picture is scaled to the pane (scalePreview), never the pane to the picture.
    previewImage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    previewColumn->addWidget(previewImage_);
    // Long lines wrap within the pane: nothing of them is out of sight.
    previewText_ = new SelectableText(QFontDatabase::systemFont(QFontDatabase::FixedFont), preview_);
    previewText_->setObjectName(QStringLiteral("previewText"));
    // The preview's text grows up to 220 pixels and scrolls after that.
    previewText_->setHeightCap(220);
    previewColumn->addWidget(previewText_);
    // The strip stays hidden until showPreview fills it.
    preview_->hide();
    return preview_;
}

QScrollArea* DetailPane::buildForm() {
    scroll_ = new QScrollArea(stack_);
    scroll_->setObjectName(QStringLiteral("detailScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // The form has no parent until setWidget hands it to the scroll area.
    form_ = new QWidget;
    form_->setObjectName(QStringLiteral("detailForm"));
    form_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(6, 8, 6, 8);
    column->setSpacing(12);
    // The call order here is the order of the cards in the pane; each call stores the widgets that
    // fill and fillFacts write later.
    addIdentity(column);
    addFacts(column);
    addReason(column);
    addInsight(column);
    addTrashBin(column);
    addSources(column);
    addRelated(column);
    addMarks(column);
    addActions(column);
    column->addStretch(1);
    scroll_->setWidget(form_);
    return scroll_;
}

void DetailPane::addIdentity(QVBoxLayout* column) {
    auto [section, inside] = block(column, form_, "detailIdentity");
    // A name without blanks wraps anywhere rather than widening the pane.
    title_ = new SelectableText(textFont(TextStyle::headline, QFont::DemiBold), section);
    title_->setObjectName(QStringLiteral("detailTitle"));
    inside->addWidget(title_);
    path_ = new SelectableText(textFont(TextStyle::caption), section);
    path_->setObjectName(QStringLiteral("detailPath"));
    inside->addWidget(path_);
    badge_ = secondaryLabel({}, true, section);
    badge_->setObjectName(QStringLiteral("detailBadge"));
    badge_->setFont(textFont(TextStyle::caption));
    inside->addWidget(badge_);
}

// The label on the left, the value on the right.
void DetailPane::addFacts(QVBoxLayout* column) {
    auto [section, inside] = block(column, form_, "detailFacts");
    // A value that doesn't fit beside its label goes below it.
    facts_ = new QFormLayout;
    facts_->setRowWrapPolicy(QFormLayout::WrapLongRows);
    facts_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    facts_->setLabelAlignment(Qt::AlignLeft);
    facts_->setHorizontalSpacing(10);
    facts_->setVerticalSpacing(6);
    // The order of these rows fixes their indices: fillFacts addresses them as 0 (size on disk) to
    // 6 (content hash), so any reordering here must be matched there.
    const std::pair<std::string_view, const char*> rows[] = {
        {S::sizeOnDisk, "detailSizeOnDisk"}, {S::logicalSize, "detailSize"},       {S::created, "detailCreated"},
        {S::modified, "detailModified"},     {S::lastOpened, "detailLastOpened"}, {S::storage, "detailStorage"},
        {S::contentHash, "detailFingerprint"}};
    for (auto [label, name] : rows) {
        auto* left = secondaryLabel(qshown(label), false, section);
        auto* right = new QLabel(section);
        right->setObjectName(QString::fromLatin1(name));
        right->setTextFormat(Qt::PlainText);
        right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A date or a sharing note wraps where the pane is narrow, rather than widen it.
        right->setWordWrap(true);
        facts_->addRow(left, right);
        // factRows_ holds the label and value pair for each row at the same index.
        factRows_.push_back({left, right});
    }
    inside->addLayout(facts_);
}

void DetailPane::addReason(QVBoxLayout* column) {
    auto [section, inside] = block(column, form_, "detailWhy", S::whyFound);
    reason_ = new QLabel(section);
    reason_->setObjectName(QStringLiteral("detailReason"));
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    inside->addWidget(reason_);
}

// Hidden until a model answers.
void DetailPane::addInsight(QVBoxLayout* column) {
    auto [section, inside] = block(column, form_, "detailInsight");
    insight_ = new InsightSection(services_.languageModel, services_.home, services_.now, section);
    inside->addWidget(insight_);
    // The card starts hidden; show and fill reveal it only when the insight section itself isn't
    // hidden.
    section->setVisible(false);
    insightCard_ = section;
}

// A trash bin's oldest item, then what it holds.
void DetailPane::addTrashBin(QVBoxLayout* column) {
    {
        // This card has no header, and fill shows it only when the finding has an "oldest" tag.
        auto [section, inside] = block(column, form_, "detailOldestSection");
        oldestSection_ = section;
        auto* row = new QHBoxLayout;
        row->addWidget(secondaryLabel(qshown(S::oldestItem), false, section));
        oldest_ = new QLabel(section);
        oldest_->setObjectName(QStringLiteral("detailOldest"));
        oldest_->setTextFormat(Qt::PlainText);
        oldest_->setWordWrap(true);
        oldest_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(oldest_, 1);
        inside->addLayout(row);
    }
    auto [section, inside] = block(column, form_, "detailInsideSection", S::insideHeader);
    insideSection_ = section;
    inside_ = new SelectableText(textFont(TextStyle::callout), section);
    inside_->setObjectName(QStringLiteral("detailInside"));
    inside->addWidget(inside_);
}

// The downloads tool's rules by source, filled for each finding (fillSources).
void DetailPane::addSources(QVBoxLayout* column) {
    // sources_ is the card's own layout, emptied and refilled with buttons by fillSources for each
    // finding.
    auto [section, inside] = block(column, form_, "detailSources");
    sourcesSection_ = section;
    sources_ = inside;
}

void DetailPane::addRelated(QVBoxLayout* column) {
    auto [section, inside] = block(column, form_, "detailRelated");
    related_ = new RelatedFiles(session_, section);
    inside->addWidget(related_);
    relatedCard_ = section;
}

// Protection, system and lock: a card each, shown as the finding has them.
void DetailPane::addMarks(QVBoxLayout* column) {
    {
        auto [section, inside] = block(column, form_, "detailProtectedSection");
        protectedSection_ = section;
        // The protection label's text changes with each finding; the system and lock labels keep
        // fixed texts.
        protectedText_ = symbolRow(inside, section, "hand.raised", {});
        protectedText_->setObjectName(QStringLiteral("detailProtected"));
    }
    {
        auto [section, inside] = block(column, form_, "detailSystemSection");
        systemSection_ = section;
        symbolRow(inside, section, "gearshape", qshown(S::system))->setObjectName(QStringLiteral("detailSystem"));
    }
    auto [section, inside] = block(column, form_, "detailLockedSection");
    lockedSection_ = section;
    symbolRow(inside, section, "lock.file", qshown(S::locked))->setObjectName(QStringLiteral("detailLocked"));
}

void DetailPane::addActions(QVBoxLayout* column) {
    auto [section, inside] = block(column, form_, "detailActions");
    // One above the other: side by side they need more than the pane's least width.
    reveal_ = new NarrowButton(qshown(S::revealInFinder), section);
    reveal_->setObjectName(QStringLiteral("revealInFileManager"));
    quickLook_ = new NarrowButton(qshown(S::quickLook), section);
    quickLook_->setObjectName(QStringLiteral("quickLook"));
    inside->addWidget(reveal_, 0, Qt::AlignLeft);
    inside->addWidget(quickLook_, 0, Qt::AlignLeft);
    connect(reveal_, &QPushButton::clicked, this, [this] {
        // A finding that is gone by now is simply not shown.
        if (shown_ && services_.revealer) services_.revealer->reveal({shown_->url.native()});
    });
    connect(quickLook_, &QPushButton::clicked, this, [this] {
        if (shown_) Q_EMIT quickLookRequested(shown_->url);
    });
}

DetailPane::~DetailPane() = default;

void DetailPane::show(const URLSet& highlighted) {
    const auto& review = session_->review();
    const ScanItem* item = nullptr;
    // Only exactly one highlighted URL, with both a review and a scanner, can give an item; none
    // or several highlighted show the placeholder.
    if (highlighted.size() == 1 && review && session_->scanner()) item = review->item(*highlighted.begin());
    if (!item) {
        // The insight is cleared only when a finding was shown before.
        if (shown_) insight_->clear();
        shown_.reset();
        shownScanner_ = nullptr;
        related_->setApp(std::nullopt);
        stack_->setCurrentIndex(0);
        return;
    }
    // The same finding means an equal item from the very same scanner object; an equal item from
    // another scanner is filled in again.
    if (shown_ && *shown_ == *item && shownScanner_ == session_->scanner().get()) {
        // The same finding: only the ticks may have changed, and whether the
        // model answers is asked at every drawing.
        related_->refresh();
        insight_->setItem(*item, session_->scanner()->name());
        insightCard_->setVisible(!insight_->isHidden());
        return;
    }
    fill(*item);
}

void DetailPane::fill(const ScanItem& item) {
    // `another` compares paths, so refilling the same path with changed data keeps the scroll
    // position, while a new path scrolls back to the top at the end.
    const bool another = !shown_ || shown_->url.native() != item.url.native();
    shown_ = item;
    shownScanner_ = session_->scanner().get();
    // Dereferenced without a check because show only calls fill after confirming a scanner exists.
    const ModuleScanner& scanner = *session_->scanner();

    title_->setText(oneLine(item.displayName()));
    path_->setText(oneLine(item.url.native()));
    badge_->setVisible(item.badge.has_value());
    // Stored reasons and badges keep the words the scanner wrote; this desktop's wording goes on as they are shown.
    if (item.badge) badge_->setText(qshown(*item.badge));
    fillFacts(item);
    reason_->setText(qshown(item.reason));

    insight_->setItem(item, scanner.name());
    insightCard_->setVisible(!insight_->isHidden());

    // Each tag's card is shown exactly when the tag exists, and the tag's text is displayed as it
    // is.
    const auto oldest = item.tags.find("oldest");
    oldestSection_->setVisible(oldest != item.tags.end());
    if (oldest != item.tags.end()) oldest_->setText(QString::fromStdString(oldest->second));
    const auto contents = item.tags.find("contents");
    insideSection_->setVisible(contents != item.tags.end());
    if (contents != item.tags.end()) inside_->setText(QString::fromStdString(contents->second));

    fillSources(item);
    related_->setApp(item);
    // RelatedFiles hides itself when there is nothing to list, and its card follows.
    relatedCard_->setVisible(!related_->isHidden());

    protectedSection_->setVisible(item.safety.isProtected());
    if (item.safety.isProtected()) protectedText_->setText(QString::fromStdString(S::shown(item.safety.text)));
    systemSection_->setVisible(item.safety.isSystem());
    lockedSection_->setVisible(item.isLocked);

    stack_->setCurrentIndex(1);
    if (another) scroll_->verticalScrollBar()->setValue(0);
}

void DetailPane::fillFacts(const ScanItem& item) {
    // set hides a row whose value is absent and writes both the text and the tooltip every time,
    // so nothing from the previous finding is left behind.
    auto set = [&](int row, std::optional<QString> value, QString tip = {}) {
        facts_->setRowVisible(row, value.has_value());
        factRows_[row].value->setText(value.value_or(QString()));
        factRows_[row].value->setToolTip(tip);
    };
    auto date = [](const std::optional<Date>& date) -> std::optional<QString> {
        if (!date) return std::nullopt;
        return dateText(*date);
    };
    // The item's own sizes: unlike the table's size column, without its related files.
    set(0, QString::fromStdString(platform::formatByteCount(item.allocatedSize)));
    set(1, QString::fromStdString(platform::formatByteCount(item.logicalSize)));
    set(2, date(item.created));
    set(3, date(item.modified));
    set(4, date(item.lastOpened));
    set(5, item.sharing ? std::optional(qshown(S::sharing(*item.sharing))) : std::nullopt);
    // The hash is cut to its first 16 characters followed by an ellipsis, with the whole value in
    // the tooltip: a 64-character hash shows 16 of them and then "…".
    if (item.contentHash) {
        const QString whole = QString::fromStdString(*item.contentHash);
        set(6, whole.left(16) + QChar(0x2026), whole);
    } else {
        set(6, std::nullopt);
    }
}

void DetailPane::fillSources(const ScanItem& item) {
    // The previous finding's buttons are deleted first; takeAt(0) returns null once the layout is
    // empty, which ends the loop.
    while (QLayoutItem* old = sources_->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    const auto rules = session_->scanner()->ignorableSources(item);
    sourcesSection_->setVisible(!rules.empty());
    for (const auto& rule : rules) {
        auto* button = new NarrowButton(qshown(rule.title), sourcesSection_);
        button->setObjectName(QString::fromStdString(rule.key));
        // The key and the module ID are captured when the button is built, so a later click acts
        // on the scanner that was current when the finding was filled.
        connect(button, &QPushButton::clicked, this, [this, key = rule.key, module = session_->scanner()->moduleID()] {
            if (services_.ignoreSource) services_.ignoreSource(key, module);
        });
        sources_->addWidget(button);
    }
}

void DetailPane::showPreview(const URL& url, const FilePreview& preview) {
    previewTitle_->setPath(oneLine(url.filename().native()));
    previewTitle_->setToolTip(oneLine(url.native()));
    const bool image = preview.kind == FilePreview::Kind::image;
    previewImage_->setVisible(image);
    previewText_->setVisible(preview.kind == FilePreview::Kind::text);
    // Only an image preview keeps its source for rescaling; a text preview clears it, so
    // scalePreview does nothing for text.
    previewSource_ = image ? preview.image : QImage();
    if (image) scalePreview();
    else previewText_->setText(preview.text);
    preview_->setVisible(true);
}

void DetailPane::scalePreview() {
    if (previewSource_.isNull()) return;
    const qreal ratio = devicePixelRatioF();
    // The picture fits the pane's width less 20 pixels (never less than 40) and 240 pixels of
    // height, and is never enlarged. A 1000 by 500 image in a 320-pixel pane is bounded by 300 by
    // 240 and becomes 300 by 150.
    const int room = std::max(40, width() - 20);
    const QSize logical = previewSource_.size().scaled(std::min(room, previewSource_.width()),
                                                       std::min(240, previewSource_.height()), Qt::KeepAspectRatio);
    // This runs on every resize, so nothing is redone when the pixmap already has the wanted
    // logical size.
    if (previewImage_->pixmap().deviceIndependentSize().toSize() == logical) return;
    // The image is scaled in device pixels and then tagged with the ratio, so it is sharp on
    // high-density screens.
    QPixmap pixmap = QPixmap::fromImage(previewSource_).scaled(logical * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    previewImage_->setPixmap(pixmap);
}

void DetailPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scalePreview();
}

void DetailPane::closePreview() {
    preview_->setVisible(false);
    // Dropping the source stops later resizes from scaling the picture again.
    previewSource_ = QImage();
    previewImage_->clear();
    previewText_->setText({});
}

// isHidden reflects only the strip's own state, so this is true even while the pane itself is off
// screen.
bool DetailPane::previewShown() const { return !preview_->isHidden(); }

} // namespace orvo

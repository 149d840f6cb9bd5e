// The details of the highlighted node: name and path, sizes, count and date,
// the notes its flags call for, why it can never move, and the buttons to open
// it or show it in the file manager.
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"

#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapRules.hpp"
#include "OrvoCleanApp/StorageMap/TreemapView.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/TextServices.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// Plain text keeps a name with < or & from being read as markup; the object name is optional.
QLabel* label(const QString& text, const char* name, QWidget* parent, bool wrap = true) {
    auto* made = new QLabel(text, parent);
    made->setTextFormat(Qt::PlainText);
    made->setWordWrap(wrap);
    if (name) made->setObjectName(QString::fromLatin1(name));
    return made;
}

// Each section is a glass panel appended to the column, so sections show in call order.
GlassPanel* section(QVBoxLayout* into, QWidget* parent) {
    auto* panel = new GlassPanel(10, parent);
    into->addWidget(panel);
    return panel;
}

} // namespace

void StorageMapView::rebuildDetails() {
    // Taken before setVisible, because once shown the pane is no longer hidden and the opening
    // could not be told from a refresh.
    const bool opening = highlighted_ != nullptr && detailsPane_->isHidden();
    const QList<int> before = split_->sizes();
    detailsPane_->setVisible(highlighted_ != nullptr);
    // Sizes are set only as the pane opens and only when the splitter has three parts with treemap
    // and table both non-empty.
    if (opening && before.size() == 3 && before[0] > 0 && before[1] > 0) {
        // The pane takes its room from the table, down to the table's least
        // width, before the treemap: its tiles keep their sizes, and so their labels.
        const int pane = std::clamp(250, detailsPane_->minimumWidth(), detailsPane_->maximumWidth());
        const int tableLeast = std::max(table_->minimumWidth(), table_->minimumSizeHint().width());
        // For example, sizes {400, 600, 0} with a handle of 1 give a table of 349; if the table's
        // least width is 400, the treemap gives 51 and becomes 349, unless its own size hint is
        // larger.
        int table = before[1] - pane - split_->handleWidth();
        int treemap = before[0];
        if (table < tableLeast) {
            treemap = std::max(treemap_->minimumSizeHint().width(), treemap - (tableLeast - table));
            table = tableLeast;
        }
        split_->setSizes({treemap, table, pane});
    }
    // Every widget of the old pane is hidden at once and deleted later, so an event still running
    // in one of them can finish first.
    if (QLayout* old = detailsPane_->layout()) {
        while (QLayoutItem* item = old->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        delete old;
    }
    // With nothing highlighted the pane is hidden and stays empty.
    if (!highlighted_) return;
    auto* outer = new QVBoxLayout(detailsPane_);
    outer->setContentsMargins(6, 6, 6, 6);
    StorageNode* node = selectedNode();
    // Something may be highlighted that resolves to no node; the pane then shows a placeholder
    // instead of a form.
    if (!node) {
        auto* placeholder = new Placeholder(qshown(S::details), "info.circle", detailsPane_);
        placeholder->setObjectName(QStringLiteral("detailsPlaceholder"));
        outer->addWidget(placeholder);
        return;
    }
    auto* form = new QWidget(detailsPane_);
    form->setObjectName(QStringLiteral("detailsForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const QColor secondary = SystemColor::secondaryLabel();

    // Identity.
    auto* identity = section(column, form);
    auto* identityColumn = new QVBoxLayout(identity);
    identityColumn->setContentsMargins(12, 10, 12, 10);
    auto* name = label(oneLine(node->name()), "detailsName", identity);
    name->setFont(textFont(TextStyle::headline, QFont::DemiBold));
    name->setMinimumWidth(0);
    // With an ignored horizontal policy and no least width, a long name never widens the pane.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A path has no spaces to wrap at: cut in its middle, whole in its tooltip.
    auto* path = new PathLabel(oneLine(node->path()), identity);
    path->setObjectName(QStringLiteral("detailsPath"));
    path->setFont(textFont(TextStyle::caption));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette dim = path->palette();
    dim.setColor(QPalette::WindowText, secondary);
    path->setPalette(dim);
    identityColumn->addWidget(name);
    identityColumn->addWidget(path);

    // Figures.
    auto* figures = section(column, form);
    auto* rows = new QFormLayout(figures);
    rows->setContentsMargins(12, 10, 12, 10);
    rows->setLabelAlignment(Qt::AlignLeft);
    // A value that doesn't fit beside its title (a date in a narrow pane) goes
    // below it, and wraps there rather than being cut.
    rows->setRowWrapPolicy(QFormLayout::WrapLongRows);
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Values use monospaced digits, align right and may wrap; titles never wrap.
    auto addFigure = [&](std::string_view title, const QString& value, const char* objectName) {
        auto* shownValue = label(value, objectName, figures, true);
        shownValue->setFont(monospacedDigits(shownValue->font()));
        shownValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rows->addRow(label(qshown(title), nullptr, figures, false), shownValue);
    };
    addFigure(S::sizeOnDisk, qtext(platform::formatByteCount(node->allocated())), "detailSizeOnDisk");
    addFigure(S::logicalSize, qtext(platform::formatByteCount(node->logical())), "detailLogical");
    // The count row appears for folders and bundles only, the same nodes the table counts.
    if (node->isFolder() || node->flags().contains(StorageNode::Flags::bundle))
        addFigure(S::colItems, qtext(platform::formatInteger(node->count())), "detailItems");
    // With no date the row is left out, where the table shows a dash.
    if (auto date = node->modified()) addFigure(S::modified, qtext(platform::numericDateShortTime(*date)), "detailModified");

    // Notes.
    const auto notes = storage_map::nodeNotes(*node);
    // All notes share one panel, one wrapping label each; with no notes the panel is not made.
    if (!notes.empty()) {
        auto* panel = section(column, form);
        auto* noteColumn = new QVBoxLayout(panel);
        noteColumn->setContentsMargins(12, 10, 12, 10);
        for (const auto& note : notes) noteColumn->addWidget(label(qshown(note), "detailNote", panel));
    }

    // Why it can never move.
    if (auto refusal = node->refusal()) {
        auto* panel = section(column, form);
        panel->setObjectName(QStringLiteral("detailRefusal"));
        auto* row = new QHBoxLayout(panel);
        row->setContentsMargins(12, 10, 12, 10);
        auto* symbol = new QLabel(panel);
        symbol->setPixmap(Symbols::pixmap("lock.shield", 16, secondary, devicePixelRatioF()));
        row->addWidget(symbol, 0, Qt::AlignTop);
        // The text takes the stretch so it wraps beside the lock, which stays at the top.
        row->addWidget(label(qshown(S::cantTick(*refusal)), "detailRefusalText", panel), 1);
    }

    // Actions.
    auto* actions = section(column, form);
    auto* buttons = new QVBoxLayout(actions);
    buttons->setContentsMargins(12, 10, 12, 10);
    // Open Folder is offered only for ordinary folders; reveal is offered for every node.
    if (node->isOrdinaryFolder()) {
        auto* openFolder = new QPushButton(qshown(S::openFolder), actions);
        openFolder->setObjectName(QStringLiteral("openFolder"));
        glassButton(*openFolder, false);
        // The button holds the raw node pointer and lives until the next rebuild of the pane.
        connect(openFolder, &QPushButton::clicked, this, [this, node] { open(*node); });
        buttons->addWidget(openFolder);
    }
    auto* reveal = new QPushButton(qshown(S::revealInFinder), actions);
    reveal->setObjectName(QStringLiteral("detailReveal"));
    glassButton(*reveal, false);
    // this-> is needed because the local button named reveal hides the member function of that
    // name.
    connect(reveal, &QPushButton::clicked, this, [this, node] { this->reveal({node}); });
    buttons->addWidget(reveal);
    // The stretch keeps the sections at the top of a tall pane.
    column->addStretch(1);

    outer->addWidget(form);
}

} // namespace orvo

// The sections of the overview page, each drawn from the page's snapshots.

#include "OrvoCleanApp/Overview/OverviewView.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/ClampedLabel.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Checkup.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/TextServices.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Narrowest a tool cell may be. placeCells fits as many cells of this width, plus the spacing, as
// the width allows. Example: 700 px gives (700 + 12) / (210 + 12) = 3 columns.
constexpr int cellMinimumWidth = 210;
constexpr int cellSpacing = 12;

// Object names are built as a fixed prefix plus the tool's or suggestion's id, such as "cell."
// followed by the id. Each per-item widget then has its own name, and the prefix tells which part
// it is.
QString nameFor(const char* prefix, const std::string& id) {
    return QString::fromLatin1(prefix) + QString::fromStdString(id);
}

QString bytes(int64_t count) { return QString::fromStdString(platform::formatByteCount(count)); }

// Plain text format makes the label show its text literally, so a title or figure holding angle
// brackets is never read as rich text.
QLabel* label(const QString& text, TextStyle style, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* made = new QLabel(text, parent);
    made->setTextFormat(Qt::PlainText);
    made->setFont(textFont(style, weight));
    return made;
}

QLabel* heading(std::string_view text, QWidget* parent) {
    return label(qshown(text), TextStyle::title3, parent, QFont::Bold);
}

// Only the label's WindowText colour changes; the rest of its palette is kept.
void tint(QLabel* made, const QColor& colour) {
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, colour);
    made->setPalette(palette);
}

// A fraction as a whole percentage, cut toward zero: 0.999 reads "99 %", 1.5 "150 %".
std::string percentText(double fraction) {
    // The product is made finite first; NaN or infinity reads "0 %". It is then clamped so the
    // cast to int64_t stays in range. Example: 0.4567 becomes 45.67, then 45, then "45 %". A
    // fraction of -0.004 truncates to "0 %".
    double hundredths = fraction * 100;
    if (!std::isfinite(hundredths)) hundredths = 0;
    hundredths = std::clamp(hundredths, -1e15, 1e15);
    return std::to_string(static_cast<int64_t>(std::trunc(hundredths))) + " %";
}

// The application's own mark: the brand colours behind the sparkles.
ToolStyle appStyle() { return ToolStyle{{Brand::cyan(), Brand::blue(), Brand::violet()}, "sparkles"}; }

// One cell of the tool grid: the whole glass panel is the button.
class ToolCell final : public QAbstractButton {
public:
    // The cell widens with the grid column but keeps the height its layout asks for.
    explicit ToolCell(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The cell's contents decide its size. Before a layout is set, it falls back to the minimum
    // width by 64.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(cellMinimumWidth, 64); }
    QSize minimumSizeHint() const override { return QSize(cellMinimumWidth, sizeHint().height()); }

protected:
    // The panel is inset by half a pixel so its one-pixel edge falls on pixel centres. Custom
    // painting replaces the button's own look, so keyboard focus is drawn here as a 2 px accent
    // ring.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintGlassPanel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, DisplaySettings::current());
        if (hasFocus()) {
            painter.setPen(QPen(SystemColor::accent(), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
        }
    }
};

// A label over a value in a two-column grid.
void addRow(QGridLayout* grid, QWidget* parent, const QString& name, QLabel* value, const char* valueName) {
    // The new row goes below every row already in the grid, so rows appear in the order of the
    // calls.
    const int row = grid->rowCount();
    QLabel* left = secondaryLabel(name, false, parent);
    left->setFont(textFont(TextStyle::callout));
    // The value is reparented to the panel, whichever parent it was created with.
    value->setParent(parent);
    value->setObjectName(QString::fromLatin1(valueName));
    grid->addWidget(left, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
}

// Column 2 is empty and takes all spare width, so the name and value columns stay at their natural
// widths, packed to the left.
QGridLayout* factGrid() {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(5);
    grid->setColumnStretch(2, 1);
    return grid;
}

} // namespace

// The panel holds the app icon, this month's freed bytes, four smaller figures, an optional note
// of how far back "all time" reaches, and the checkup button. It reads stats_ and pageWidth_, so
// it is rebuilt when the page width changes.
QWidget* OverviewView::hero() {
    auto* panel = new GlassPanel(22);
    panel->setObjectName(QStringLiteral("overviewFreed"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(22, 22, 22, 22);
    row->setSpacing(24);

    auto* icon = new IconTile(appStyle(), 76, panel);
    icon->setObjectName(QStringLiteral("appIcon"));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    auto* figure = new BigNumber(bytes(stats_.freedThisMonth), qshown(S::freedThisMonthCaption), panel);
    figure->setObjectName(QStringLiteral("freedThisMonth"));
    figure->valueLabel()->setObjectName(QStringLiteral("freedThisMonthValue"));
    column->addWidget(figure);

    auto* figures = new QGridLayout;
    figures->setHorizontalSpacing(18);
    figures->setVerticalSpacing(4);
    // The four labels are made first and placed only after their widths are known, because those
    // widths decide one row or two.
    std::vector<QLabel*> texts;
    auto addFigure = [&](const char* name, std::string_view caption, const QString& value) {
        QLabel* text = secondaryLabel(qshown(caption) + QStringLiteral(": ") + value, false, panel);
        text->setObjectName(QString::fromLatin1(name));
        text->setFont(monospacedDigits(textFont(TextStyle::callout)));
        texts.push_back(text);
    };
    addFigure("freedThisWeek", S::thisWeek, bytes(stats_.freedThisWeek));
    addFigure("freedAll", S::allTime, bytes(stats_.freedAll));
    addFigure("itemsHandled", S::itemsHandled, QString::number(stats_.handled));
    addFigure("itemsPutBack", S::itemsPutBack, QString::number(stats_.putBack));
    // One row where the page is wide enough for it, else two.
    int rowWidth = 3 * figures->horizontalSpacing();
    for (QLabel* text : texts) rowWidth += text->sizeHint().width();
    // The fixed width beside the figures: the panel's margins (22 each side), the row's two gaps
    // (24 each), the icon tile's own size hint, and a further 190.
    const int beside = 22 * 2 + 24 * 2 + IconTile(appStyle(), 76).sizeHint().width() + 190;
    // Example: pageWidth_ 1000 leaves 952. If the labels need 500 and the rest 400, then 952 ≥ 900
    // and all four share one row; otherwise they go two by two.
    const int perRow = pageWidth_ - 48 >= rowWidth + beside ? 4 : 2;
    // With perRow 2, labels 0 and 1 fill row 0 and labels 2 and 3 fill row 1.
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) figures->addWidget(texts[i], i / perRow, i % perRow);
    // An empty column after the last figure takes the spare width, so the figures stay to the
    // left.
    figures->setColumnStretch(perRow, 1);
    column->addLayout(figures);

    if (stats_.window) {
        // The window is in seconds and is cut to whole days. Example: 200000 s reads as 2 days.
        const auto days = static_cast<int64_t>(std::trunc(*stats_.window / 86400));
        QLabel* window = label(qshown(S::allTimeWindow(days)), TextStyle::caption, panel);
        window->setObjectName(QStringLiteral("allTimeWindow"));
        QColor tertiary = SystemColor::secondaryLabel();
        // The caption is drawn fainter than secondary text, at 70 % of that colour's opacity.
        tertiary.setAlphaF(tertiary.alphaF() * 0.7);
        tint(window, tertiary);
        column->addWidget(window);
    }
    row->addLayout(column, 1);

    auto* checkup = new QPushButton(Symbols::icon("checkmark.seal.fill", 18, Qt::white), qshown(S::checkupStart), panel);
    checkup->setObjectName(QStringLiteral("overviewCheckup"));
    glassButton(*checkup, true);
    checkup->setIconSize(QSize(18, 18));
    checkup->setMinimumHeight(40);
    QFont large = checkup->font();
    // QFont reports a pixel size of -1 when its size is set in points, so this yields at least 15
    // px either way.
    large.setPixelSize(std::max(large.pixelSize(), 15));
    checkup->setFont(large);
    connect(checkup, &QPushButton::clicked, this, [this] { startCheckup(); });
    row->addWidget(checkup, 0, Qt::AlignVCenter);
    return panel;
}

// Each ring is added only when its figures are present. Below the rings, a grid lists the startup
// disk, purgeable space and the Trash's size.
QWidget* OverviewView::gauges() {
    auto* panel = new GlassPanel(18);
    panel->setObjectName(QStringLiteral("overviewGauges"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    column->addWidget(heading(S::overviewStatus, panel));

    auto* ring = new QHBoxLayout;
    ring->setSpacing(22);
    auto addGauge = [&](const char* name, double value, const std::string& text, std::string_view caption,
                        std::string_view style) {
        auto* gauge = new RingGauge(value, qshown(caption), QString::fromStdString(text), ToolRegistry::styleOf(style),
                                    panel);
        gauge->setObjectName(QString::fromLatin1(name));
        ring->addWidget(gauge, 0, Qt::AlignVCenter);
    };
    // A capacity of at least 1 keeps the division defined. Example: capacity 500 GB with 125 GB
    // available gives 0.75, shown as "75 %".
    const bool disk = facts_.capacity && facts_.available && *facts_.capacity >= 1;
    if (disk) {
        const double used = static_cast<double>(*facts_.capacity - *facts_.available) / static_cast<double>(*facts_.capacity);
        addGauge("gauge.disk", used, percentText(used), S::startupDisk, ToolRegistry::key(ToolId::storageMap));
    }
    if (system_.memoryUsed && system_.memoryTotal && *system_.memoryTotal >= 1) {
        const double used = static_cast<double>(*system_.memoryUsed) / static_cast<double>(*system_.memoryTotal);
        addGauge("gauge.memory", used, percentText(used), S::memory, ToolRegistry::key(ToolId::apps));
    }
    // CPU load is already a fraction and goes to the ring as it is.
    if (system_.cpuLoad)
        addGauge("gauge.cpu", *system_.cpuLoad, percentText(*system_.cpuLoad), S::cpuLoad,
                 ToolRegistry::key(ToolId::largeOld));
    // Battery charge is a whole percent. The ring takes it over 100, so 80 becomes 0.8, while the
    // text shows "80 %".
    if (system_.batteryCharge)
        addGauge("gauge.battery", *system_.batteryCharge / 100.0, std::to_string(*system_.batteryCharge) + " %",
                 S::battery, ToolRegistry::key(ScreenId::checkup));
    // Trailing stretch keeps the rings together at the left.
    ring->addStretch(1);
    column->addLayout(ring);

    auto* grid = factGrid();
    // The purgeable row only appears inside the disk row's condition, so it never shows without
    // capacity and free space.
    if (facts_.capacity && facts_.available) {
        QString available = qshown(S::diskAvailable).toLower();
        // The text reads free space, the lower-cased caption, a middle dot, then the capacity.
        auto* value = label(bytes(*facts_.available) + QLatin1Char(' ') + available + QStringLiteral(" \u00B7 ") +
                                bytes(*facts_.capacity),
                            TextStyle::callout, panel);
        value->setFont(monospacedDigits(value->font()));
        addRow(grid, panel, qshown(S::startupDisk), value, "value.disk");
        if (facts_.purgeable) {
            auto* purgeable = label(bytes(*facts_.purgeable), TextStyle::callout, panel);
            purgeable->setFont(monospacedDigits(purgeable->font()));
            addRow(grid, panel, qshown(S::diskPurgeable), purgeable, "value.purgeable");
        }
    }
    // Until the first measurement the row waits, rather than call the Trash unreadable.
    if (trashRead_) {
        // Once the Trash has been read, a missing size means it could not be measured, and the row
        // asks for access instead.
        QLabel* trash = facts_.trashSize ? label(bytes(*facts_.trashSize), TextStyle::callout, panel)
                                         : secondaryLabel(qshown(S::trashNeedsAccess), false, panel);
        trash->setFont(monospacedDigits(textFont(TextStyle::callout)));
        addRow(grid, panel, qshown(S::trashSize), trash, "value.trash");
    }
    column->addLayout(grid);
    column->addStretch(1);
    return panel;
}

// The panel shows uptime, full disk access when the services offer that fact, and one row per tool
// with the date and time of its last run.
QWidget* OverviewView::statusPanel() {
    auto* panel = new GlassPanel(18);
    panel->setObjectName(QStringLiteral("overviewStatus"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(8);
    column->addWidget(heading(S::lastRun, panel));

    auto* grid = factGrid();
    if (facts_.uptime) {
        // Negative uptime counts as 0. Example: 200000 s is 2 days and 200000 % 86400 / 3600 = 7
        // hours.
        const auto seconds = static_cast<int64_t>(std::max(0.0, std::trunc(*facts_.uptime)));
        addRow(grid, panel, qshown(S::uptime),
               label(qshown(S::uptimeValue(seconds / 86400, seconds % 86400 / 3600)), TextStyle::callout, panel),
               "value.uptime");
    }
    // Absent reads unknown, true reads granted, and false reads not granted.
    if (services_.fullDiskAccessExists) {
        std::string_view access = !facts_.fullDiskAccess ? S::unknown : *facts_.fullDiskAccess ? S::granted : S::notGranted;
        addRow(grid, panel, qshown(S::fullDiskAccess), label(qshown(access), TextStyle::callout, panel),
               "value.fullDiskAccess");
    }
    for (const auto& tool : context_.state.state().tools()) {
        const int row = grid->rowCount();
        auto* name = new QWidget(panel);
        name->setObjectName(nameFor("statusTool.", tool.id));
        auto* line = new QHBoxLayout(name);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(new IconTile(ToolRegistry::styleOf(tool.id), 18, name));
        line->addWidget(label(qshown(tool.title), TextStyle::callout, name));
        grid->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignVCenter);

        // Missing entries in stats_.lastRun read as "never".
        const auto found = stats_.lastRun.find(lastRunKey(tool.id));
        QLabel* when = secondaryLabel(found == stats_.lastRun.end()
                                          ? qshown(S::never)
                                          : QString::fromStdString(platform::abbreviatedDateShortTime(found->second)),
                                      false, panel);
        when->setFont(monospacedDigits(textFont(TextStyle::callout)));
        when->setObjectName(nameFor("statusLastRun.", tool.id));
        grid->addWidget(when, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
    column->addLayout(grid);
    column->addStretch(1);
    return panel;
}

// The header gains a reset button only while some suggestions are hidden. The hidden list is
// cleared and refresh is called, which brings them back.
QWidget* OverviewView::nextSteps() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("nextSteps"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->addWidget(heading(S::nextSteps, section), 0, Qt::AlignVCenter);
    header->addStretch(1);
    AppState& state = context_.state.state();
    if (!state.get(Settings::overviewHidden).empty()) {
        auto* reset = new QPushButton(qshown(S::resetSuggestions), section);
        reset->setObjectName(QStringLiteral("resetSuggestions"));
        glassButton(*reset, false);
        connect(reset, &QPushButton::clicked, this, [this] {
            context_.state.state().set(Settings::overviewHidden, {});
            refresh();
        });
        header->addWidget(reset, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);

    // "Nothing" is said only once nothing is left to arrive that could suggest something.
    if (suggestions_.empty() && statsRead_ && trashRead_) {
        QLabel* nothing = secondaryLabel(qshown(S::nothingToSuggest), false, section);
        nothing->setObjectName(QStringLiteral("nothingToSuggest"));
        column->addWidget(nothing);
    }
    // Cards follow the order of suggestions_.
    for (const auto& suggestion : suggestions_) column->addWidget(suggestionCard(suggestion, section));
    return section;
}

// tool() may find no tool, so the icon falls back to the overview's style and no open button is
// added.
QWidget* OverviewView::suggestionCard(const Suggestion& suggestion, QWidget* parent) {
    auto* card = new GlassPanel(14, parent);
    card->setObjectName(nameFor("suggestion.", suggestion.id));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(14);
    const auto opens = tool(suggestion);
    row->addWidget(new IconTile(ToolRegistry::styleOf(opens ? *opens : ToolRegistry::key(ScreenId::overview)), 34, card),
                   0, Qt::AlignVCenter);
    QLabel* sentence = label(qshown(text(suggestion)), TextStyle::body, card);
    sentence->setObjectName(nameFor("suggestionText.", suggestion.id));
    sentence->setWordWrap(true);
    // A floor on the sentence's width keeps the buttons from squeezing it to a few letters a line.
    sentence->setMinimumWidth(160);
    row->addWidget(sentence, 1, Qt::AlignVCenter);

    auto* buttons = new GlassGroup(card);
    buttons->row()->setSpacing(8);
    // The action is generic, so each button's lambda carries its own captures.
    auto addButton = [&](const char* prefix, std::string_view caption, bool prominent, auto action) {
        auto* button = new QPushButton(qshown(caption), buttons);
        button->setObjectName(nameFor(prefix, suggestion.id));
        glassButton(*button, prominent);
        connect(button, &QPushButton::clicked, this, action);
        buttons->row()->addWidget(button);
    };
    if (opens)
        addButton("open.", S::openTool, true, [this, id = *opens] { context_.state.state().setSelectedScreen(id); });
    // "Not now" hides the suggestion for Suggestion::hideForDays. "Don't show again" passes no
    // duration.
    addButton("notNow.", S::notNow, false, [this, suggestion] { hide(suggestion, Suggestion::hideForDays); });
    addButton("dontShowAgain.", S::dontShowAgain, false, [this, suggestion] { hide(suggestion, std::nullopt); });
    row->addWidget(buttons, 0, Qt::AlignVCenter);
    return card;
}

// A header holds the link to every tool, above a grid of one clickable cell per tool. The cells
// are kept in cellList_ so that placeCells can reflow them and showLastRuns can update their
// captions.
QWidget* OverviewView::toolGrid() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("toolGrid"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(heading(S::toolsHeader, section));
    top->addStretch(1);
    // The way to the catalogue of every tool, with its search and favourites.
    auto* every = new QPushButton(qshown(S::allTools), section);
    every->setObjectName(QStringLiteral("allToolsLink"));
    // A flat button in the accent colour serves as a text link.
    every->setFlat(true);
    every->setCursor(Qt::PointingHandCursor);
    every->setFont(textFont(TextStyle::callout, QFont::DemiBold));
    QPalette linkColour = every->palette();
    linkColour.setColor(QPalette::ButtonText, SystemColor::accent());
    every->setPalette(linkColour);
    connect(every, &QPushButton::clicked, this,
            [this] { context_.state.state().setSelectedScreen(std::string(ToolRegistry::key(ScreenId::allTools))); });
    top->addWidget(every, 0, Qt::AlignVCenter);
    column->addLayout(top);
    // The holder and its grid stay as members, so that placeCells can lay the cells out again on
    // later resizes.
    cells_ = new QWidget(section);
    cellGrid_ = new QGridLayout(cells_);
    cellGrid_->setContentsMargins(0, 0, 0, 0);
    cellGrid_->setHorizontalSpacing(cellSpacing);
    cellGrid_->setVerticalSpacing(cellSpacing);
    column->addWidget(cells_);

    // The list is emptied before filling, so it holds only the cells made here.
    cellList_.clear();
    for (const auto& tool : context_.state.state().tools()) {
        auto* cell = new ToolCell(cells_);
        cell->setObjectName(nameFor("cell.", tool.id));
        cell->setAccessibleName(qshown(tool.title));
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        auto* tile = new IconTile(ToolRegistry::styleOf(tool.id), 40, cell);
        // Parts inside the cell let mouse events through, so a click anywhere reaches the cell's
        // button.
        tile->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(tile, 0, Qt::AlignVCenter);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        // A title longer than the cell ends in an ellipsis, never cut mid-letter.
        auto* title = new ClampedLabel(qshown(tool.title), 1, cell);
        title->setObjectName(nameFor("cellTitle.", tool.id));
        title->setFont(textFont(TextStyle::headline, QFont::DemiBold));
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        lines->addWidget(title);
        QLabel* last = secondaryLabel(QString(), false, cell);
        last->setObjectName(nameFor("cellLastRun.", tool.id));
        last->setFont(textFont(TextStyle::caption));
        last->setAttribute(Qt::WA_TransparentForMouseEvents);
        lines->addWidget(last);
        row->addLayout(lines, 1);
        connect(cell, &QAbstractButton::clicked, this, [this, id = tool.id] { context_.state.state().setSelectedScreen(id); });
        cellList_.push_back({tool.id, cell, last});
    }
    // Columns are never below 1, so resetting to 0 makes the next placeCells lay out in full.
    columns_ = 0;
    placeCells(width() - 48);
    showLastRuns();
    return section;
}

// Each cell gets the last-run caption with "never", or its run's abbreviated date.
void OverviewView::showLastRuns() {
    for (const Cell& cell : cellList_) {
        const auto found = stats_.lastRun.find(lastRunKey(cell.id));
        const std::string line = found == stats_.lastRun.end()
                                     ? std::string(S::lastRun) + ": " + std::string(S::never)
                                     : S::lastRunLine(platform::abbreviatedDate(found->second));
        cell.lastRun->setText(qshown(line));
    }
}

// pageWidth_ is updated even when the column count is unchanged, because hero reads it.
void OverviewView::placeCells(int width) {
    if (!cellGrid_) return;
    pageWidth_ = width + 48;
    // Example: 400 px gives 412 / 222 = 1 column, and 100 px gives 0, raised to 1.
    const int columns = std::max(1, (width + cellSpacing) / (cellMinimumWidth + cellSpacing));
    if (columns == columns_) return;
    columns_ = columns;
    while (cellGrid_->count() > 0) delete cellGrid_->takeAt(0);
    // The grid keeps its old column count, so stretches left on columns now unused would still
    // take width.
    for (int c = 0; c < cellGrid_->columnCount(); ++c) cellGrid_->setColumnStretch(c, 0);
    for (std::size_t i = 0; i < cellList_.size(); ++i)
        cellGrid_->addWidget(cellList_[i].widget, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    for (int c = 0; c < columns; ++c) cellGrid_->setColumnStretch(c, 1);
    // The page's layout learns the new number of rows at once, not at its next pass.
    cellGrid_->activate();
    // The holder's minimum height follows the new number of rows at once.
    cells_->setMinimumHeight(cellGrid_->minimumSize().height());
}

// The page's viewport is watched for resizes. The cells reflow, and when the page width changes,
// the hero is rebuilt so its figures can switch between one row and two.
bool OverviewView::eventFilter(QObject* watched, QEvent* event) {
    // The page's width less its margins is what the cells share.
    if (event->type() == QEvent::Resize)
        if (auto* viewport = qobject_cast<QWidget*>(watched)) {
            const int before = pageWidth_;
            placeCells(viewport->width() - 48);
            // The hero is only replaced once it has been placed. orderTabs then runs again, since
            // the new hero's button is a new widget.
            if (pageWidth_ != before && hero_.holder) {
                replace(hero_, hero());
                orderTabs();
            }
        }
    // The event goes on to the base filter, so the resize is never swallowed.
    return QWidget::eventFilter(watched, event);
}

} // namespace orvo

/*
 * Builds the All Tools catalogue. The constructor reads last-run times once from the action log,
 * then lays out a note, a search field and a scrolling grid. buildCards makes one glass card per
 * tool, with a star and a last-run line, and one per non-scan screen. placeCards puts the matching
 * cards into as many columns of at least minimumColumn as fit, and skips the work when the column
 * count has not changed; filter forces a placement by zeroing columns_. A change to the tools
 * rebuilds the cards, a change to the favourites restyles the stars, and Return in the search
 * field opens the first matching tool.
 */
#include "OrvoCleanApp/AllTools/AllToolsView.hpp"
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
#include "OrvoCore/System/Overview.hpp"
#include "OrvoCore/Text/Fixed/AllTools.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/DateText.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {
// This is the narrowest a card may get. With 12 between cards, 2 columns need (width + 12) / 332 ≥
// 2: a width of 652 gives 2 columns, 651 gives 1.
constexpr int minimumColumn = 320;
constexpr int spacing = 12;
constexpr int margin = 24;
// How far back the log is read for the last-run lines: 90 days.
constexpr double lastRunWindow = 7776000;

// For example, the prefix "card." and the id "x" give "card.x".
QString cardName(const char* prefix, const std::string& id) {
    return QString::fromLatin1(prefix) + QString::fromStdString(id);
}
} // namespace

AllToolsView::AllToolsView(const ScreenContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("allToolsView"));

    // The figures are read once, as the screen is shown; an unreadable log counts
    // as empty and says nothing.
    AppState& state = context_.state.state();
    try {
        Date now = Date::now();
        // The result is keyed by module name, which buildCards looks up with each tool's scanner
        // name or title.
        auto stats = OverviewStats::read(*state.log(), now, lastRunWindow, platform::Calendar::current());
        // Each time is stored as seconds since the reference date, so the map holds plain doubles
        // that buildCards turns back into Dates.
        for (const auto& [module, date] : stats.lastRun) lastRun_[module] = date.secondsSinceReferenceDate;
    } catch (...) {
        // Clearing here means a failure partway through the copy leaves no half-filled map behind.
        lastRun_.clear();
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(14);

    QLabel* note = secondaryLabel(qshown(S::allToolsNote), true, this);
    note->setObjectName(QStringLiteral("allToolsNote"));
    column->addWidget(note);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("toolSearch"));
    search_->setPlaceholderText(qshown(S::searchTools));
    search_->setClearButtonEnabled(true);
    // The filter catches Return in the search field to open a tool.
    search_->installEventFilter(this);
    // Each keystroke filters again and re-places the cards.
    connect(search_, &QLineEdit::textChanged, this, [this] { filter(); });
    column->addWidget(search_);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("toolGrid"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    grid_ = new QWidget(scroll);
    grid_->setAutoFillBackground(false);
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    gridLayout_->setSpacing(spacing);
    scroll->setWidget(grid_);
    // The columns follow the width the cards get, which the viewport knows.
    scroll->viewport()->installEventFilter(this);
    column->addWidget(scroll, 1);

    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setObjectName(QStringLiteral("findShortcut"));
    // Find works only while the focus is somewhere in this view, so other screens keep their own
    // Find.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { search_->setFocus(Qt::ShortcutFocusReason); });

    connect(&context_.state, &AppStateObject::changed, this, [this](AppState::Field field) {
        // A favourites change only restyles the stars; a tools change rebuilds every card, which
        // also restyles the stars.
        if (field == AppState::Field::favourites) showFavourites();
        if (field == AppState::Field::tools) buildCards();
    });
    buildCards();
}

AllToolsView::~AllToolsView() = default;

void AllToolsView::buildCards() {
    // The old panels are deleted, and columns_ is reset so the next placement runs even at the
    // same width.
    for (Card& card : cards_) delete card.widget;
    cards_.clear();
    columns_ = 0;
    AppState& state = context_.state.state();

    auto makeCard = [&](const std::string& id, const std::string& title, const std::string& note,
                        std::optional<std::string> lastRunLine) {
        // isTool comes from whether a last-run line was passed: tools always get one and screens
        // never do, so only tools get a star.
        Card card{id, qshown(title), qshown(note), lastRunLine.has_value()};
        auto* panel = new GlassPanel(18, grid_);
        panel->setObjectName(cardName("card.", id));
        auto* rows = new QVBoxLayout(panel);
        rows->setContentsMargins(16, 16, 16, 16);
        rows->setSpacing(10);

        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        top->addWidget(new IconTile(ToolRegistry::styleOf(id), 44, panel), 0, Qt::AlignVCenter);
        auto* name = new QLabel(card.title, panel);
        name->setObjectName(cardName("title.", id));
        name->setTextFormat(Qt::PlainText);
        name->setFont(textFont(TextStyle::headline, QFont::DemiBold));
        top->addWidget(name, 1, Qt::AlignVCenter);
        if (card.isTool) {
            card.star = new QToolButton(panel);
            card.star->setObjectName(cardName("favourite.", id));
            card.star->setAutoRaise(true);
            card.star->setIconSize(QSize(18, 18));
            // The id is captured by value, so the lambda does not depend on the loop's strings
            // after they are gone.
            connect(card.star, &QToolButton::clicked, this,
                    [this, id] { context_.state.state().toggleFavourite(id); });
            top->addWidget(card.star, 0, Qt::AlignVCenter);
        }
        rows->addLayout(top);

        // Room for the longest note beside the narrowest window: a cut note
        // would hide what the tool does.
        auto* text = new ClampedLabel(card.note, 8, panel);
        text->setObjectName(cardName("note.", id));
        text->setFont(textFont(TextStyle::callout));
        text->setColour(SystemColor::secondaryLabel());
        rows->addWidget(text);
        rows->addStretch(1);

        auto* bottom = new QHBoxLayout;
        if (lastRunLine) {
            QLabel* last = secondaryLabel(qshown(*lastRunLine), false, panel);
            last->setObjectName(cardName("lastRun.", id));
            last->setFont(textFont(TextStyle::caption));
            bottom->addWidget(last, 0, Qt::AlignVCenter);
        }
        bottom->addStretch(1);
        auto* open = new QPushButton(qshown(S::openTool), panel);
        open->setObjectName(cardName("open.", id));
        glassButton(*open, false);
        // Open only sets the selected screen in the state; nothing here switches the window
        // directly.
        connect(open, &QPushButton::clicked, this, [this, id] { context_.state.state().setSelectedScreen(id); });
        bottom->addWidget(open);
        rows->addLayout(bottom);

        card.widget = panel;
        cards_.push_back(std::move(card));
    };

    for (const auto& tool : state.tools()) {
        // The log key is the session's scanner name when the tool has a session, and its title
        // otherwise.
        std::string module = tool.session ? tool.session->scanner()->name() : tool.title;
        auto found = lastRun_.find(module);
        // A module missing from the 90-day read gets S::lastRun and S::never joined by ": ".
        std::string line = found == lastRun_.end()
                               ? std::string(S::lastRun) + ": " + std::string(S::never)
                               : S::lastRunLine(platform::abbreviatedDateShortTime(Date{found->second}));
        makeCard(tool.id, tool.title, tool.note, line);
    }
    // Screens are added after tools, so tool cards come first in cards_, in the grid and in
    // shownIDs.
    for (const auto& screen : state.screens()) makeCard(screen.id, screen.title, screen.note, std::nullopt);
    showFavourites();
    // The stars are styled before filter places the cards.
    filter();
}

bool AllToolsView::matches(const Card& card, const QString& search) {
    // Exactly as typed: a search of one space matches every text with a space.
    return search.isEmpty() || card.title.contains(search, Qt::CaseInsensitive) ||
           card.note.contains(search, Qt::CaseInsensitive);
}

void AllToolsView::filter() {
    columns_ = 0; // placed again whatever the width
    placeCards();
}

void AllToolsView::placeCards() {
    // After setWidget, grid_'s parent is the scroll area's viewport, so its width is used. Only
    // without a parent does the view's width less both margins stand in.
    int width = grid_->parentWidget() ? grid_->parentWidget()->width() : this->width() - 2 * margin;
    int columns = std::max(1, (width + spacing) / (minimumColumn + spacing));
    // A resize that keeps the same column count does nothing; a change of search must go through
    // filter to be applied.
    if (columns == columns_) return;
    columns_ = columns;
    while (gridLayout_->count() > 0) delete gridLayout_->takeAt(0);
    const QString search = search_->text();
    int index = 0;
    for (const Card& card : cards_) {
        bool shown = matches(card, search);
        card.widget->setVisible(shown);
        if (!shown) continue;
        // index counts only the shown cards, so hidden ones leave no gap. With 2 columns, the
        // fifth shown card goes to row 2, column 0.
        gridLayout_->addWidget(card.widget, index / columns, index % columns);
        ++index;
    }
    // columnCount can stay larger after an earlier, wider placement. Those extra columns get
    // stretch 0 and take no room.
    for (int c = 0; c < gridLayout_->columnCount(); ++c) gridLayout_->setColumnStretch(c, c < columns ? 1 : 0);
    // A stretching row after the last one keeps the cards packed at the top when they are fewer
    // than the height.
    gridLayout_->setRowStretch(gridLayout_->rowCount(), 1);
}

void AllToolsView::showFavourites() {
    const auto& favourites = context_.state.state().get(Settings::favourites);
    for (Card& card : cards_) {
        if (!card.star) continue;
        // This is a linear search of the favourites list for each card.
        bool favourite = std::find(favourites.begin(), favourites.end(), card.id) != favourites.end();
        card.star->setIcon(Symbols::icon(favourite ? "star.fill" : "star", 18,
                                         favourite ? SystemColor::yellow() : SystemColor::secondaryLabel()));
        QString text = qshown(favourite ? S::removeFavourite : S::addFavourite);
        card.star->setToolTip(text);
        card.star->setAccessibleName(text);
        card.star->setChecked(favourite);
        card.star->setProperty("favourite", favourite);
    }
}

// The ids come from the search text alone, not from the widgets' visibility, so they are right
// even before any placement.
std::vector<std::string> AllToolsView::shownIDs() const {
    std::vector<std::string> ids;
    const QString search = search_->text();
    for (const Card& card : cards_)
        if (matches(card, search)) ids.push_back(card.id);
    return ids;
}

bool AllToolsView::eventFilter(QObject* watched, QEvent* event) {
    // grid_'s parent is the viewport filtered in the constructor.
    if (watched == grid_->parentWidget() && event->type() == QEvent::Resize) placeCards();
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Only tools count; with none matching the key goes on as usual.
            const QString search = search_->text();
            for (const Card& card : cards_) {
                // Because tools come first in cards_, this opens the first matching tool in
                // display order; screen cards are skipped.
                if (!card.isTool || !matches(card, search)) continue;
                context_.state.state().setSelectedScreen(card.id);
                return true;
            }
        }
    }
    // Every other event, and Return with no matching tool, goes on as usual.
    return QWidget::eventFilter(watched, event);
}

void AllToolsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole view is washed in the All Tools screen's style, honouring reduce transparency.
    Wash::paint(painter, QRectF(rect()), ToolRegistry::styleOf(ToolRegistry::key(ScreenId::allTools)),
                DisplaySettings::current().reduceTransparency);
}

void AllToolsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The view's own resize places the cards as well as the viewport's.
    placeCards();
}

void registerAllToolsScreen(ScreenFactory& screens) {
    // Each screen the factory asks for is a new view without a parent.
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::allTools)),
                           [](const ScreenContext& context) -> QWidget* { return new AllToolsView(context); });
}

} // namespace orvo

/*
 * Draws the check-up screen: a card per tool with its status, and a bar to start or stop the
 * check-up and run its safe cleanup. The view observes the check-up and every tool session; any
 * change queues one redraw for the next turn of the event loop, and each redraw builds the whole
 * page anew and swaps it in. While the junk tool's session is acting, or has completed after a
 * finished check-up, that tool's own step page replaces the cards. After each redraw followPlan
 * opens the confirmation sheet when the junk session holds a plan and the run note is showing.
 */
#include "OrvoCleanApp/Checkup/CheckupView.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/Admin/AdminParts.hpp"
#include "OrvoCleanApp/Checkup/CheckupStatus.hpp"
#include "OrvoCleanApp/Shell/StopQuestion.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Checkup.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <numeric>

namespace orvo {

// Builds the card's line from its state; counts of zero are left out. Example: found with 5 items,
// 2 not checked, none in use and 3 auto-safe gives three parts joined by " · ".
std::string checkupCardStatus(const Checkup::Card& card) {
    using Case = Checkup::CardState::Case;
    const auto& state = card.state;
    switch (state.kind) {
    case Case::scanning: return S::checkupScanning(state.examined, state.found);
    case Case::found: {
        std::vector<std::string> parts{S::checkupFound(state.count, platform::formatByteCount(state.size))};
        if (state.notChecked >= 1) parts.push_back(S::checkupNotChecked(state.notChecked));
        if (state.inUse >= 1) parts.push_back(S::checkupInUse(state.inUse));
        if (card.autoSafe >= 1) parts.push_back(S::checkupCardSafe(card.autoSafe));
        return platform::joined(parts, " · ");
    }
    case Case::nothing:
        // A card that found nothing still reports items it could not check, as one extra part.
        if (state.notChecked > 0) return std::string(S::checkupNothingFound) + " · " + S::checkupNotChecked(state.notChecked);
        return std::string(S::checkupNothingFound);
    case Case::skipped: return std::string(S::checkupSkipped) + " · " + state.reason;
    case Case::waiting: return std::string(S::checkupWaiting);
    case Case::stopped: return std::string(S::checkupStopped);
    }
    // Reached only by a state value outside the listed cases.
    return {};
}

namespace {

// Linear search of the state's tools by id; null when no tool has that id.
const AppState::Tool* toolOf(const AppState& state, const std::string& id) {
    for (const auto& tool : state.tools())
        if (tool.id == id) return &tool;
    return nullptr;
}

// Object names are the prefix followed by the card id, e.g. "status." and the id, so each card's
// parts can be found by name.
QString named(const char* prefix, const std::string& id) { return QString::fromLatin1(prefix) + QString::fromStdString(id); }

// `startAgain`: set when the card's results no longer match the disk; the
// card then says so and offers a new check-up. `putBack`: items were put back
// since the check-up.
QWidget* cardView(const Checkup::Card& card, const std::string& junkToolID, std::function<void()> review,
                  std::function<void()> startAgain, bool putBack, QWidget* parent) {
    using Case = Checkup::CardState::Case;
    auto* panel = new GlassPanel(14, parent);
    panel->setObjectName(named("card.", card.id));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(new IconTile(ToolRegistry::styleOf(card.id), 40, panel), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(qshown(card.title), panel);
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::headline, QFont::DemiBold));
    texts->addWidget(title);
    // Being out of date is signalled only by a startAgain callback having been given.
    const bool outdated = static_cast<bool>(startAgain);
    std::string statusText = checkupCardStatus(card);
    // The put-back note comes before the out-of-date note when both apply.
    if (putBack) statusText += " · " + std::string(S::checkupPutBackSince);
    if (outdated) statusText += " · " + std::string(S::outOfDate);
    QLabel* status = secondaryLabel(qshown(statusText), true, panel);
    status->setObjectName(named("status.", card.id));
    status->setFont(textFont(TextStyle::callout));
    texts->addWidget(status);
    // Found cards other than the junk tool's say their items are for review only; only the junk
    // tool's card feeds the run.
    if (card.state.kind == Case::found && card.id != junkToolID) {
        QLabel* only = secondaryLabel(qshown(S::checkupReviewOnly), false, panel);
        only->setObjectName(named("reviewOnly.", card.id));
        only->setFont(textFont(TextStyle::caption));
        texts->addWidget(only);
    }
    row->addLayout(texts, 1);
    // The panel's accessible name joins the title and the full status line, suffixes included.
    QString summary = title->text() + QStringLiteral(", ") + status->text();
    panel->setAccessibleName(summary);

    // Every button made here opens the review callback; at most one is made per card, since one
    // state case calls it.
    auto button = [&](std::string_view text, const char* prefix) {
        auto* made = new QPushButton(qshown(text), panel);
        made->setObjectName(named(prefix, card.id));
        glassButton(*made, false);
        QObject::connect(made, &QPushButton::clicked, panel, std::move(review));
        row->addWidget(made, 0, Qt::AlignVCenter);
    };
    // The rescan button is styled as the primary action and sits before the state-specific
    // control.
    if (startAgain) {
        auto* again = new QPushButton(qshown(S::rescan), panel);
        again->setObjectName(named("rescan.", card.id));
        glassButton(*again, true);
        QObject::connect(again, &QPushButton::clicked, panel, std::move(startAgain));
        row->addWidget(again, 0, Qt::AlignVCenter);
    }
    switch (card.state.kind) {
    case Case::scanning: {
        auto* ring = new ScanRing(ToolRegistry::styleOf(card.id), 36, panel);
        ring->setObjectName(named("ring.", card.id));
        row->addWidget(ring, 0, Qt::AlignVCenter);
        break;
    }
    case Case::found: button(S::checkupReview, "review."); break;
    case Case::skipped:
        // Only a card skipped for lacking a scope offers Add Folder, which leads to the tool's own
        // screen; other skip reasons offer nothing.
        if (card.state.reason == S::checkupNoScope) button(S::addFolder, "choose.");
        break;
    case Case::nothing: {
        if (outdated) break; // no tick for results that no longer hold
        auto* done = new QLabel(panel);
        done->setObjectName(named("done.", card.id));
        done->setPixmap(Symbols::pixmap("checkmark.circle.fill", 22, SystemColor::green(), panel->devicePixelRatioF()));
        row->addWidget(done, 0, Qt::AlignVCenter);
        break;
    }
    case Case::waiting:
    case Case::stopped: break;
    }
    return panel;
}

} // namespace

CheckupView::CheckupView(const ScreenContext& context, CheckupServices services, QWidget* parent)
    : QWidget(parent), context_(context), services_(std::move(services)), checkup_(context.state.state().checkup()) {
    setObjectName(QStringLiteral("checkupView"));
    frame_ = new QVBoxLayout(this);
    frame_->setContentsMargins(0, 0, 0, 0);

    keepListKeysInOpenPickers();
    // Escape works within this view and its children and asks to stop only while the check-up
    // scans.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("checkupStopShortcut"));
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (checkup_ && checkup_->isScanning()) askStop();
    });

    // Redrawn from the check-up and from every session (any busy one disables
    // Start; the junk session's phase chooses the page), once per turn of the loop.
    auto later = [guard = QPointer<CheckupView>(this)] {
        // The guard drops calls after the view is gone; the flag folds many notifications in one
        // turn of the loop into a single redraw.
        if (!guard || guard->redrawQueued_) return;
        guard->redrawQueued_ = true;
        // The view is the timer's context object, so Qt drops the queued redraw if the view is
        // destroyed first.
        QTimer::singleShot(0, guard.data(), [view = guard.data()] {
            view->redrawQueued_ = false;
            view->redraw();
        });
    };
    // Tokens are kept so the destructor can remove exactly these observers.
    if (checkup_) checkupToken_ = checkup_->observe([later](Checkup::Field) { later(); });
    for (const auto& tool : context_.state.state().tools())
        if (tool.session) sessionTokens_.emplace_back(tool.session, tool.session->observe([later](Session::Field) { later(); }));
    redraw();
}

// Removes each observer added in the constructor.
CheckupView::~CheckupView() {
    if (checkup_) checkup_->removeObserver(checkupToken_);
    for (auto& [session, token] : sessionTokens_) session->removeObserver(token);
}

void CheckupView::redraw() {
    // Chooses the page: the junk tool's acting step whoever started the action, its completion
    // only once a check-up is done, else the cards.
    QWidget* next = nullptr;
    auto junk = checkup_ ? checkup_->junkSession() : nullptr;
    const AppState::Tool* junkTool = checkup_ ? toolOf(context_.state.state(), checkup_->junkToolID()) : nullptr;
    // Whoever started the junk tool's action, it is shown here while it runs;
    // its outcome only after a check-up.
    if (junk && junkTool && junk->phase() == Session::Phase::acting)
        next = context_.screens.makeStep(ToolStep::acting, context_, *junkTool);
    else if (junk && junkTool && junk->phase() == Session::Phase::completed && checkup_->phase() == Checkup::Phase::done)
        next = context_.screens.makeStep(ToolStep::completion, context_, *junkTool);
    if (next) {
        // A step page without its own name is named checkupStep; a named one keeps its name.
        next->setObjectName(next->objectName().isEmpty() ? QStringLiteral("checkupStep") : next->objectName());
    } else {
        next = checkupPage();
    }
    // The old page leaves the layout and is hidden at once, then deleted when the event loop next
    // runs.
    if (page_) {
        frame_->removeWidget(page_);
        page_->deleteLater();
        page_->hide();
    }
    page_ = next;
    page_->setParent(this);
    frame_->addWidget(page_);
    page_->show();
    update();
    // Checked after every redraw, so the sheet opens as soon as a plan and the run note appear
    // together.
    followPlan();
}

// The run note shows only after a finished check-up that has a junk session and at least one
// auto-safe item.
bool CheckupView::runNoteShown() const {
    return checkup_ && checkup_->phase() == Checkup::Phase::done && checkup_->junkSession() &&
           !checkup_->autoSafeItems().empty();
}

void CheckupView::followPlan() {
    // The confirmation belongs to the run note: it is offered while the junk
    // session has a plan and the note is on screen, once, and closes itself when
    // the plan goes (cancelled, or confirmed and acting).
    auto junk = checkup_ ? checkup_->junkSession() : nullptr;
    // At most one sheet at a time, and none while the view is hidden or no confirmPlan service was
    // given.
    if (sheet_ || !junk || !junk->plan() || !runNoteShown() || !isVisible() || !services_.confirmPlan) return;
    sheet_ = services_.confirmPlan(junk, this);
}

QWidget* CheckupView::checkupPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("checkupPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    AppState& state = context_.state.state();

    column->addWidget(pageHeader(ToolRegistry::key(ScreenId::checkup), S::checkupNote, "checkupNote", page, S::checkupTool));
    // Without a check-up the page holds only its header.
    if (!checkup_) return page;

    // No included tools: a banner says so, and Start is disabled below.
    bool noTools = checkup_->includedTools().empty();
    if (noTools) {
        auto* panel = new GlassPanel(12, page);
        panel->setObjectName(QStringLiteral("checkupNoTools"));
        auto* row = new QHBoxLayout(panel);
        row->setContentsMargins(14, 10, 14, 10);
        auto* symbol = new QLabel(panel);
        symbol->setPixmap(Symbols::pixmap("slider.horizontal.3", 18, palette().color(QPalette::WindowText), devicePixelRatioF()));
        row->addWidget(symbol);
        auto* text = new QLabel(qshown(S::checkupNoTools), panel);
        text->setObjectName(QStringLiteral("checkupNoToolsText"));
        text->setTextFormat(Qt::PlainText);
        row->addWidget(text, 1);
        column->addWidget(panel);
    }

    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("checkupCards"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* cards = new QWidget(scroll);
    auto* list = new QVBoxLayout(cards);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    // Each card is copied because recountJunkCard may rewrite its state before it is drawn.
    for (Checkup::Card card : checkup_->cards()) {
        std::string id = card.id;
        std::function<void()> startAgain;
        const bool putBack = recountJunkCard(card, startAgain);
        list->addWidget(cardView(card, checkup_->junkToolID(),
                                 [this, id] { context_.state.state().setSelectedScreen(id); }, std::move(startAgain),
                                 putBack, cards));
    }
    list->addStretch(1);
    scroll->setWidget(cards);
    // The scroll area fills the widget it is given; the wash shows through instead.
    cards->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto* bar = new GlassPanel(14, page);
    bar->setObjectName(QStringLiteral("checkupActions"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    // While scanning, Stop takes Start's place and asks before stopping.
    if (checkup_->isScanning()) {
        auto* stop = new QPushButton(qshown(S::stop), bar);
        stop->setObjectName(QStringLiteral("checkupStop"));
        glassButton(*stop, false);
        connect(stop, &QPushButton::clicked, this, &CheckupView::askStop);
        row->addWidget(stop);
    } else {
        auto* startButton = new QPushButton(qshown(S::checkupStart), bar);
        startButton->setObjectName(QStringLiteral("checkupStart"));
        // Start is the primary button until a check-up has finished; it is disabled with no tools
        // or while any session is busy.
        glassButton(*startButton, checkup_->phase() != Checkup::Phase::done);
        startButton->setEnabled(!noTools && !state.busySession());
        connect(startButton, &QPushButton::clicked, this, &CheckupView::start);
        row->addWidget(startButton);
    }
    auto safe = checkup_->autoSafeItems();
    if (runNoteShown()) {
        // The note's size adds allocated sizes, e.g. two items of 4096 and 8192 bytes give 12288,
        // formatted for display.
        int64_t size = std::accumulate(safe.begin(), safe.end(), int64_t{0},
                                       [](int64_t sum, const ScanItem& item) { return sum + item.allocatedSize; });
        QLabel* runNote = secondaryLabel(
            qshown(S::checkupAutoSafe(static_cast<int64_t>(safe.size()), platform::formatByteCount(size)) + ". " +
                   std::string(S::checkupRunNote)),
            true, bar);
        runNote->setObjectName(QStringLiteral("checkupRunNote"));
        runNote->setFont(textFont(TextStyle::caption));
        row->addWidget(runNote, 1);
    } else {
        row->addStretch(1);
    }
    bool canRun = checkup_->canRun();
    // When the check-up can't run, the button says there is nothing to run and is disabled.
    auto* run = new QPushButton(qshown(canRun ? S::checkupRun : S::checkupNothingToRun), bar);
    run->setObjectName(QStringLiteral("checkupRun"));
    glassButton(*run, canRun);
    run->setEnabled(canRun);
    // The sheet follows the junk session's plan (see followPlan), not the button.
    connect(run, &QPushButton::clicked, this, [this] { checkup_->prepareRun(); });
    row->addWidget(run);
    column->addWidget(bar);
    return page;
}

// Rewrites only the junk tool's card after a finished check-up whose card says found or nothing,
// and only while the junk session has a result and isn't busy. Returns whether items were put back
// since the scan.
bool CheckupView::recountJunkCard(Checkup::Card& card, std::function<void()>& startAgain) {
    using Case = Checkup::CardState::Case;
    if (card.id != checkup_->junkToolID() || checkup_->phase() != Checkup::Phase::done) return false;
    if (card.state.kind != Case::found && card.state.kind != Case::nothing) return false;
    auto junk = checkup_->junkSession();
    if (!junk || !junk->result() || junk->isBusy()) return false;
    // An action or a Put Back since the check-up changed the junk results: the
    // card counts what is on the disk now, what came back included.
    card.state = Checkup::cardState(*junk, false);
    // The auto-safe count is recounted to match the recounted state.
    card.autoSafe = static_cast<int64_t>(checkup_->autoSafeItems().size());
    // What came back is on the disk again but in no result: only a new scan knows.
    // (Out of date at the scan's own moment: only a known change makes it so.)
    if (junk->review() && junk->review()->mayBeOutOfDate(junk->review()->finishedAt()))
        startAgain = [guard = QPointer<CheckupView>(this)] {
            // Rescan starts only while the view lives and no session is busy.
            if (guard && !guard->context_.state.state().busySession()) guard->start();
        };
    return !junk->putBackSinceScan().empty();
}

void CheckupView::start() {
    // The run's end is recorded and the reminder re-armed by the state, which
    // outlives this page.
    std::weak_ptr<AppState> state = context_.state.sharedState();
    // The callback holds the state weakly: when it fires after the state is gone, nothing is
    // recorded.
    checkup_->start([state] {
        auto alive = state.lock();
        if (!alive) return;
        alive->set(Settings::lastCheckup, Date::now());
        alive->applyReminder();
    });
}

void CheckupView::askStop() {
    // On confirmation the check-up is stopped; askStop_ is passed along to askToStop with the
    // names and texts of this question.
    askToStop(this, askStop_, {"checkupStopConfirm", "confirmCheckupStop", S::checkupStopTitle, S::checkupStopBody},
              [this] { checkup_->stop(); });
}

void CheckupView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The wash follows the check-up screen's style and the display's reduce-transparency setting,
    // read at each paint.
    Wash::paint(painter, QRectF(rect()), ToolRegistry::styleOf(ToolRegistry::key(ScreenId::checkup)),
                DisplaySettings::current().reduceTransparency);
}

void registerCheckupScreen(ScreenFactory& screens, CheckupServices services) {
    // Each time the factory makes the screen it gets a new view holding its own copy of the
    // services.
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::checkup)),
                           [services = std::move(services)](const ScreenContext& context) -> QWidget* {
                               return new CheckupView(context, services);
                           });
}

} // namespace orvo

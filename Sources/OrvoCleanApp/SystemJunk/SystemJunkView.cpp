#include "OrvoCleanApp/SystemJunk/SystemJunkView.hpp"

#include "OrvoCleanApp/Admin/AdminParts.hpp"
#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Shell/HelperStatusCard.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/NameCheckBox.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/SystemJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/TextServices.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>

namespace orvo {

namespace {

using Kind = HelperClient::State::Kind;

std::string_view screenKey() { return ToolRegistry::key(ScreenId::systemJunk); }

constexpr std::array<std::string_view, 3> categories{SystemJunkCatalog::cachesCategory, SystemJunkCatalog::logsCategory,
                                                     SystemJunkCatalog::rotatedCategory};

// Only items of the three categories are shown, so only they can be ticked or counted.
bool shownItem(const SystemJunkItem& item) {
    return std::find(categories.begin(), categories.end(), item.category) != categories.end();
}

// The helper's sizes are summed as sizes, never past the largest figure.
int64_t sizeOf(const std::vector<SystemJunkItem>& items) {
    return std::accumulate(items.begin(), items.end(), int64_t{0}, [](int64_t sum, const SystemJunkItem& item) {
        return SystemJunkActions::addBytes(sum, item.size);
    });
}

QString bytes(int64_t size) { return QString::fromStdString(platform::formatByteCount(size)); }

QLabel* plain(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A small indicator that turns while something runs.
QProgressBar* busyIndicator(const char* name, QWidget* parent) {
    auto* busy = new QProgressBar(parent);
    busy->setObjectName(QString::fromLatin1(name));
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(60, 8);
    return busy;
}

// What a busy bar beside a Put Back waits for.
QLabel* puttingBackWord(const QString& name, QWidget* parent) {
    QLabel* word = secondaryLabel(qshown(S::systemJunkPuttingBack), false, parent);
    word->setObjectName(name);
    word->setFont(textFont(TextStyle::callout));
    return word;
}

// What a Put Back did, counted; where it put back one item, that item by its
// path. `back` tells an item put back.
std::string putBackSaid(const std::vector<HoldOutcome>& outcomes, bool (*back)(const HoldOutcome&)) {
    const auto count = std::count_if(outcomes.begin(), outcomes.end(), back);
    const auto failed = static_cast<int64_t>(outcomes.size()) - count;
    if (count != 1) return S::putBackResult(count, failed);
    return S::putBackOne(std::find_if(outcomes.begin(), outcomes.end(), back)->path, failed);
}

bool isOK(const HoldOutcome& outcome) { return outcome.ok; }

// A move whose Put Back didn't bring its items back, also while they are
// asked back again: its row says so, never that its move was confirmed late.
bool notPutBack(const HelperActions::Unconfirmed& action) {
    return action.held && (action.putBack.notBack || (action.putBack.out() && action.putBack.again));
}

// That the list holds the largest items only, and what the scan left out
// where; null when it left nothing out. A folder's name is whatever its owner
// chose: escaped, it stays on its line and shows every character it holds.
QLabel* leftOutLine(const std::vector<SystemJunkLeftOut>& leftOut, QWidget* parent) {
    if (leftOut.empty()) return nullptr;
    QString text = qshown(S::systemJunkLargestOnly);
    for (const auto& where : leftOut) {
        const std::optional<std::string> folder =
            where.folder ? std::optional(diagnostics::escapedForLog(*where.folder)) : std::nullopt;
        const std::string size = platform::formatByteCount(where.size);
        text += QStringLiteral("\n") +
                qshown(S::systemJunkLeftOut(folder, where.items, size, where.notExamined, where.unread,
                                            where.unmeasured));
    }
    QLabel* line = secondaryLabel(text, true, parent);
    line->setObjectName(QStringLiteral("systemJunkLeftOut"));
    line->setFont(textFont(TextStyle::callout));
    // A long folder name, which has no space to wrap at, never widens the page.
    line->setMinimumWidth(1);
    return line;
}

} // namespace

SystemJunkView::SystemJunkView(const ScreenContext& context, AdminServices services, QWidget* parent)
    : QWidget(parent), context_(context), services_(std::move(services)),
      actions_(context.state.state().helperActions()), jobs_(services_.main) {
    if (!actions_) throw std::invalid_argument("SystemJunkView: the application has no helper actions");
    setObjectName(QStringLiteral("systemJunkView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(pageHeader(screenKey(), S::systemJunkNote, "systemJunkNote", this));
    card_ = new HelperStatusCard(services_.helper, this);
    column->addWidget(card_);
    auto* failure = new FailureLabel("systemJunkError", this);
    column->addWidget(failure);
    bodyFrame_ = new QVBoxLayout;
    bodyFrame_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bodyFrame_, 1);

    QPointer<SystemJunkView> guard(this);
    helperToken_ = services_.helper->observe([guard](HelperClient::Field field) {
        if (!guard) return;
        // A helper that is on answers: a message that it didn't is past.
        if (field == HelperClient::Field::state) {
            const bool on = guard->services_.helper->state().kind == Kind::on;
            if (on && guard->errorIsReach_) guard->succeeded(false);
            const bool cameOn = on && !guard->helperWasOn_;
            guard->helperWasOn_ = on;
            if (cameOn) guard->askHolding();
        }
        guard->redraw();
    });
    // A move or put back that ends, whichever page started it, is drawn; the
    // owner measures what is held after each answer.
    heldAnswersSeen_ = actions_->systemJunk().heldAnswers;
    movesConfirmedLateSeen_ = actions_->systemJunk().movesConfirmedLate;
    actionsToken_ = actions_->observe([guard](HelperActions::Field field) {
        if (!guard || field != HelperActions::Field::systemJunk) return;
        // The helper measured the holding area: a message that it didn't answer is past.
        const uint64_t answers = guard->actions_->systemJunk().heldAnswers;
        if (answers != guard->heldAnswersSeen_) {
            guard->heldAnswersSeen_ = answers;
            guard->succeeded(false);
        }
        // A move the helper confirmed only later took items the list still
        // shows in their places, ticked: the list is what is there now.
        const uint64_t confirmedLate = guard->actions_->systemJunk().movesConfirmedLate;
        if (confirmedLate != guard->movesConfirmedLateSeen_) {
            guard->movesConfirmedLateSeen_ = confirmedLate;
            if (!guard->items_.empty() && !guard->scanning_) guard->scan();
        }
        guard->redraw();
    });
    helperWasOn_ = services_.helper->state().kind == Kind::on;
    services_.helper->refresh();
    redraw();
    askHolding();
}

void SystemJunkView::askHolding() {
    // Held actions past their seven days go now, before the user looks at the holding area.
    actions_->expire();
}

SystemJunkView::~SystemJunkView() {
    services_.helper->removeObserver(helperToken_);
    actions_->removeObserver(actionsToken_);
}

std::vector<SystemJunkItem> SystemJunkView::ticked() const {
    std::vector<SystemJunkItem> ticked;
    for (const auto& item : items_)
        if (shownItem(item) && selected_.contains(item.path)) ticked.push_back(item);
    return ticked;
}

Date SystemJunkView::now() const { return services_.now ? services_.now() : Date::now(); }

QString SystemJunkView::asItStands(const SystemJunkActions::Said& said) {
    const double ago = now().secondsSinceReferenceDate - said.at.secondsSinceReferenceDate;
    if (const auto left = MaintenanceTasks::waitLeft(said.words, ago); left && *left > 0)
        nextWaitEnd_ = std::min(nextWaitEnd_.value_or(*left), *left);
    return qshown(said.asOf(now()));
}

QString SystemJunkView::putBackWhy(const HoldOutcome& outcome, Date said) {
    if (!outcome.reason) return qshown(S::outcome(Outcome::putBackFailed));
    return asItStands({*outcome.reason, said});
}

void SystemJunkView::redraw() {
    // Words of a wait shown below change to "now" the moment it ends: the
    // page is drawn again then.
    nextWaitEnd_.reset();
    const uint64_t drawing = ++drawings_;
    redrawParts();
    if (!nextWaitEnd_ || !services_.main) return;
    QPointer<SystemJunkView> guard(this);
    // A little past the end, so that it has passed by any clock's reading.
    services_.main->postAfter(*nextWaitEnd_ + 0.05, [guard, drawing] {
        if (guard && guard->drawings_ == drawing) guard->redraw();
    });
}

void SystemJunkView::redrawParts() {
    if (auto* failure = findChild<FailureLabel*>(QStringLiteral("systemJunkError")))
        failure->setFailure(error() ? qshown(*error()) : QString());
    footer_ = nullptr;
    holdButton_ = nullptr;
    if (body_) {
        bodyFrame_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
        body_ = nullptr;
    }
    // What the helper is doing or did for the user shows whatever the card
    // says: a move on its way, or its answer, came from the helper itself.
    QWidget* part = nullptr;
    if (acting())
        part = moving();
    else if (outcome())
        part = completion(*outcome());
    else if (services_.helper->state().kind == Kind::on)
        part = listView();
    else {
        part = new QWidget(this);
        part->setObjectName(QStringLiteral("systemJunkWaiting"));
    }
    QWidget* open = unconfirmedList(this);
    const auto& putBackReport = actions_->systemJunk().unconfirmedPutBack;
    const auto& putBackNote = actions_->systemJunk().putBackNote;
    if (open || putBackReport || putBackNote) {
        body_ = new QWidget(this);
        auto* stacked = new QVBoxLayout(body_);
        stacked->setContentsMargins(0, 0, 0, 0);
        stacked->setSpacing(12);
        if (putBackReport) {
            const auto back = std::count_if(putBackReport->begin(), putBackReport->end(), &isOK);
            const auto failed = static_cast<int64_t>(putBackReport->size()) - back;
            // Above another move's completion it says which move it was of.
            const bool ofAnother = outcome() && actions_->systemJunk().unconfirmedPutBackOf != lastAction();
            const std::string said =
                ofAnother ? S::earlierMovePutBack(back, failed, putBackReport->empty() ? "" : putBackReport->front().path)
                          : putBackSaid(*putBackReport, &isOK);
            QLabel* result = secondaryLabel(qshown(said), true, body_);
            result->setObjectName(QStringLiteral("systemJunkUnconfirmedPutBackResult"));
            stacked->addWidget(result);
            // Each item that stayed where it was says why, in the log's words.
            const Date at = actions_->systemJunk().unconfirmedPutBackAt;
            for (const auto& o : *putBackReport) {
                if (o.ok) continue;
                QLabel* line = secondaryLabel(
                    oneLine(o.path) + QStringLiteral(": ") + putBackWhy(o, at), true, body_);
                line->setObjectName(QStringLiteral("unconfirmedPutBackFailure.") + QString::fromStdString(o.path));
                line->setFont(textFont(TextStyle::callout));
                stacked->addWidget(line);
            }
        }
        if (putBackNote) {
            QLabel* note = secondaryLabel(qshown(*putBackNote), true, body_);
            note->setObjectName(QStringLiteral("systemJunkUnconfirmedPutBackNote"));
            stacked->addWidget(note);
        }
        if (open) stacked->addWidget(open);
        part->setParent(body_);
        stacked->addWidget(part, 1);
    } else {
        body_ = part;
    }
    bodyFrame_->addWidget(body_);
    body_->show();
    update();
}

QWidget* SystemJunkView::listView() {
    auto* list = new QWidget(this);
    list->setObjectName(QStringLiteral("systemJunkList"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(listTopRow(list));
    if (QLabel* leftOut = leftOutLine(leftOut_, list)) column->addWidget(leftOut);
    column->addWidget(listSections(list), 1);
    column->addWidget(listFooter(list));
    updateFooter();
    return list;
}

// Scan, its progress, and the holding area with its emptying.
QHBoxLayout* SystemJunkView::listTopRow(QWidget* list) {
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* scanButton = new QPushButton(qshown(items_.empty() ? S::scan : S::rescan), list);
    scanButton->setObjectName(QStringLiteral("systemJunkScan"));
    glassButton(*scanButton, items_.empty());
    scanButton->setEnabled(!scanning_);
    connect(scanButton, &QPushButton::clicked, this, &SystemJunkView::scan);
    top->addWidget(scanButton);
    if (scanning_) top->addWidget(busyIndicator("systemJunkScanning", list), 0, Qt::AlignVCenter);
    top->addStretch(1);
    const auto& heldNow = held();
    if (!heldNow) {
        // Not known is not nothing: something may still be held.
        QLabel* heldLabel = secondaryLabel(qshown(S::holdingNotKnown), false, list);
        heldLabel->setObjectName(QStringLiteral("systemJunkHeld"));
        top->addWidget(heldLabel);
        auto* askAgain = new QPushButton(qshown(S::holdingAskAgain), list);
        askAgain->setObjectName(QStringLiteral("systemJunkHeldAgain"));
        glassButton(*askAgain, false);
        connect(askAgain, &QPushButton::clicked, this, [this] { recomputeHeld(); });
        top->addWidget(askAgain);
    } else if (*heldNow >= 1) {
        QLabel* heldLabel = secondaryLabel(qshown(S::holdingSize(platform::formatByteCount(*heldNow))), false, list);
        heldLabel->setObjectName(QStringLiteral("systemJunkHeld"));
        top->addWidget(heldLabel);
        auto* emptyButton = new QPushButton(qshown(S::holdingEmpty), list);
        emptyButton->setObjectName(QStringLiteral("systemJunkEmpty"));
        glassButton(*emptyButton, false);
        connect(emptyButton, &QPushButton::clicked, this, &SystemJunkView::confirmEmpty);
        top->addWidget(emptyButton);
    }
    return top;
}

// One panel per category, in the catalog's order; other categories are not shown.
QScrollArea* SystemJunkView::listSections(QWidget* list) {
    auto* scroll = new QScrollArea(list);
    scroll->setObjectName(QStringLiteral("systemJunkSections"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* sections = new QWidget(scroll);
    sections->setAutoFillBackground(false);
    auto* sectionColumn = new QVBoxLayout(sections);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(10);
    for (std::string_view category : categories) {
        std::vector<SystemJunkItem> members;
        for (const auto& item : items_)
            if (item.category == category) members.push_back(item);
        if (!members.empty()) sectionColumn->addWidget(categoryPanel(category, members, sections));
    }
    sectionColumn->addStretch(1);
    scroll->setWidget(sections);
    sections->setAutoFillBackground(false); // setWidget turns it on; the wash shows through
    return scroll;
}

// The category's name and total, then a tickable row per item.
QWidget* SystemJunkView::categoryPanel(std::string_view category, const std::vector<SystemJunkItem>& members,
                                       QWidget* sections) {
    auto* panel = new GlassPanel(12, sections);
    panel->setObjectName(QStringLiteral("section.") + qtext(category));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(14, 10, 14, 10);
    rows->setSpacing(6);
    auto* head = new QHBoxLayout;
    QLabel* name = plain(qshown(category), panel);
    name->setFont(textFont(TextStyle::headline, QFont::DemiBold));
    head->addWidget(name, 1);
    QLabel* sum = secondaryLabel(bytes(sizeOf(members)), false, panel);
    sum->setObjectName(QStringLiteral("sectionSize.") + qtext(category));
    sum->setFont(monospacedDigits(sum->font()));
    head->addWidget(sum);
    rows->addLayout(head);
    for (const auto& item : members) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        const QString path = QString::fromStdString(item.path);
        // A name of any length leaves the size its place at the row's end.
        auto* tick = new NameCheckBox(oneLine(std::filesystem::path(item.path).filename().native()), panel);
        tick->setObjectName(QStringLiteral("item.") + path);
        tick->setChecked(selected_.contains(item.path));
        connect(tick, &QCheckBox::toggled, this, [this, path = item.path](bool on) { setTicked(path, on); });
        row->addWidget(tick);
        auto* where = new PathLabel(oneLine(item.path), panel);
        where->setFont(textFont(TextStyle::caption));
        QPalette palette = where->palette();
        palette.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
        where->setPalette(palette);
        row->addWidget(where, 1);
        QLabel* size = plain(bytes(item.size), panel);
        size->setObjectName(QStringLiteral("itemSize.") + path);
        size->setFont(monospacedDigits(size->font()));
        row->addWidget(size);
        rows->addLayout(row);
    }
    return panel;
}

// The ticked count and size, and the move; updateFooter keeps them current.
QWidget* SystemJunkView::listFooter(QWidget* list) {
    auto* bar = new GlassPanel(14, list);
    bar->setObjectName(QStringLiteral("systemJunkFooterBar"));
    auto* group = new GlassGroup(bar);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(14, 10, 14, 10);
    barRow->addWidget(group, 1);
    group->row()->addStretch(1);
    footer_ = plain(QString(), group);
    footer_->setObjectName(QStringLiteral("systemJunkFooter"));
    footer_->setFont(monospacedDigits(footer_->font()));
    group->row()->addWidget(footer_);
    holdButton_ = new QPushButton(qshown(S::systemJunkHoldEllipsis), group);
    holdButton_->setObjectName(QStringLiteral("systemJunkHold"));
    glassButton(*holdButton_, true);
    connect(holdButton_, &QPushButton::clicked, this, &SystemJunkView::confirmHold);
    group->row()->addWidget(holdButton_);
    return bar;
}

void SystemJunkView::updateFooter() {
    if (!footer_ || !holdButton_) return;
    auto chosen = ticked();
    footer_->setText(qshown(S::footer(static_cast<int64_t>(chosen.size()), platform::formatByteCount(sizeOf(chosen)))));
    holdButton_->setEnabled(!chosen.empty() && !acting());
}

const HelperActions::Unconfirmed* SystemJunkView::lastMoveEntry() const {
    const auto& junk = actions_->systemJunk();
    for (const auto& action : junk.unconfirmed)
        if (action.id == junk.lastAction) return &action;
    return nullptr;
}

SystemJunkView::StillHeld SystemJunkView::stillHeld(const std::vector<HoldOutcome>& outcomes) const {
    StillHeld held;
    // After a Put Back that didn't bring everything back: what the helper said it still holds.
    if (const auto* entry = lastMoveEntry(); entry && entry->held) {
        for (const auto& o : *entry->held) {
            held.size = SystemJunkActions::addBytes(held.size, o.size.value_or(0));
            ++held.count;
        }
        return held;
    }
    // Only what the helper reports as held counts, at the size it measured
    // (the size it was listed with, from a helper that doesn't say); what it
    // says is back, by this completion's Put Back or any other, counts no more.
    const auto& junk = actions_->systemJunk();
    std::set<std::string> back = junk.returned;
    if (const auto& done = putBackDone())
        for (const auto& o : *done)
            if (SystemJunkActions::isBack(o)) back.insert(o.path);
    for (const auto& o : outcomes) {
        if (!o.ok || back.contains(o.path)) continue;
        held.size = SystemJunkActions::addBytes(held.size, SystemJunkActions::sizeOf(o, junk.asked));
        ++held.count;
    }
    return held;
}

void SystemJunkView::completionFigure(const std::vector<HoldOutcome>& outcomes, QVBoxLayout* column, QWidget* view) {
    const StillHeld held = stillHeld(outcomes);
    const bool back = putBackDone() || !actions_->systemJunk().returned.empty();
    // The page's header carries the tool's tile: the figure stands on its own.
    const std::string caption = back ? S::systemJunkStillHeld(held.count) : S::systemJunkHeldCaption(held.count);
    auto* figure = new BigNumber(bytes(held.size), qshown(caption), view);
    figure->setObjectName(QStringLiteral("systemJunkHeldFigure"));
    column->addWidget(figure);
    // Once put back, the seven days concern only what stayed, which Put Back All can still return.
    if (back && held.count == 0) return;
    const std::string noteText = back ? S::systemJunkStillHeldNote(held.count) : S::systemJunkHeldNote(held.count);
    QLabel* note = secondaryLabel(qshown(noteText), true, view);
    note->setObjectName(QStringLiteral("systemJunkHeldNote"));
    column->addWidget(note);
}

QWidget* SystemJunkView::completion(const std::vector<HoldOutcome>& outcomes) {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("systemJunkCompletion"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    completionFigure(outcomes, column, view);
    for (const auto& o : outcomes) {
        if (o.ok) continue;
        QLabel* line = secondaryLabel(
            oneLine(o.path) + QStringLiteral(": ") +
                qshown(o.reason.value_or(S::outcome(Outcome::failed))),
            true, view);
        line->setObjectName(QStringLiteral("failure.") + QString::fromStdString(o.path));
        line->setFont(textFont(TextStyle::callout));
        column->addWidget(line);
    }
    if (const auto& back = putBackDone()) {
        // An item the helper says is back already is back: counted once, as put back.
        QLabel* result = secondaryLabel(qshown(putBackSaid(*back, &SystemJunkActions::isBack)), true, view);
        result->setObjectName(QStringLiteral("systemJunkPutBackResult"));
        column->addWidget(result);
        // Each item that stayed held says why (a link now on its way back, its place taken).
        const Date said = actions_->systemJunk().putBackDoneAt;
        for (const auto& o : *back) {
            if (SystemJunkActions::isBack(o)) continue;
            QLabel* line = secondaryLabel(
                oneLine(o.path) + QStringLiteral(": ") + putBackWhy(o, said), true, view);
            line->setObjectName(QStringLiteral("putBackFailure.") + QString::fromStdString(o.path));
            line->setFont(textFont(TextStyle::callout));
            column->addWidget(line);
        }
    }
    auto* row = new QHBoxLayout;
    auto* putBackButton = new QPushButton(qshown(S::putBackAll), view);
    putBackButton->setObjectName(QStringLiteral("systemJunkPutBack"));
    glassButton(*putBackButton, false);
    // On while the helper holds anything of the move, also after a Put Back
    // that didn't bring everything back (the helper paced it, or it failed);
    // off while a put back is on its way, so one press puts back once.
    const bool putBackTried = putBackDone() || !actions_->systemJunk().returned.empty();
    const auto* entry = lastMoveEntry();
    putBackButton->setEnabled(lastAction() && !puttingBack() && !(entry && entry->putBack.waits()) &&
                              (!putBackTried || stillHeld(outcomes).count > 0));
    connect(putBackButton, &QPushButton::clicked, this, &SystemJunkView::putBack);
    row->addWidget(putBackButton);
    if (puttingBack()) {
        row->addWidget(busyIndicator("systemJunkPuttingBack", view), 0, Qt::AlignVCenter);
        row->addWidget(puttingBackWord(QStringLiteral("systemJunkPuttingBackText"), view));
    }
    row->addStretch(1);
    auto* doneButton = new QPushButton(qshown(S::done), view);
    doneButton->setObjectName(QStringLiteral("systemJunkDone"));
    glassButton(*doneButton, true);
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, [this] {
        actions_->dismissOutcome();
        scan();
    });
    row->addWidget(doneButton);
    column->addLayout(row);
    column->addStretch(1);
    return view;
}

QWidget* SystemJunkView::moving() {
    auto* view = new GlassPanel(14, this);
    view->setObjectName(QStringLiteral("systemJunkMoving"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(10);
    const auto& items = actions_->systemJunk().moving;
    auto* row = new QHBoxLayout;
    row->addWidget(busyIndicator("systemJunkMovingBusy", view), 0, Qt::AlignVCenter);
    QLabel* what = plain(qshown(S::systemJunkMoving(static_cast<int64_t>(items.size()),
                                                    platform::formatByteCount(sizeOf(items)))),
                         view);
    what->setObjectName(QStringLiteral("systemJunkMovingText"));
    what->setFont(textFont(TextStyle::headline, QFont::DemiBold));
    row->addWidget(what, 1);
    column->addLayout(row);
    for (const auto& item : items) {
        auto* where = new PathLabel(QString::fromStdString(item.path), view);
        where->setFont(textFont(TextStyle::caption));
        column->addWidget(where);
    }
    column->addStretch(1);
    return view;
}

QWidget* SystemJunkView::unconfirmedList(QWidget* parent) {
    // Those whose Put Back the user asked for didn't bring the items back are
    // listed apart, as no answer of them is missing. The last move's own row
    // waits while its completion offers its Put Back All.
    std::vector<const HelperActions::Unconfirmed*> notConfirmed, notBack;
    for (const auto& action : actions_->systemJunk().unconfirmed) {
        // The completion's own move is offered there, by its Put Back All, once.
        if (outcome() && action.id == lastAction()) continue;
        // A Put Back of an earlier run that didn't bring its items back waits
        // for the helper to say it still holds them.
        if (!action.held && action.asked.empty() && !action.putBack.waits()) continue;
        (notPutBack(action) ? notBack : notConfirmed).push_back(&action);
    }
    if (notConfirmed.empty() && notBack.empty()) return nullptr;
    auto* list = new QWidget(parent);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto panelOf = [&](const char* name, std::string_view titleText,
                       const std::vector<const HelperActions::Unconfirmed*>& actions) {
        if (actions.empty()) return;
        auto* panel = new GlassPanel(12, list);
        panel->setObjectName(QString::fromLatin1(name));
        auto* rows = new QVBoxLayout(panel);
        rows->setContentsMargins(14, 10, 14, 10);
        rows->setSpacing(6);
        QLabel* title = plain(qshown(titleText), panel);
        title->setFont(textFont(TextStyle::headline, QFont::DemiBold));
        rows->addWidget(title);
        for (const auto* action : actions) unconfirmedRow(*action, panel, rows);
        column->addWidget(panel);
    };
    const bool allConfirmed = std::all_of(notConfirmed.begin(), notConfirmed.end(),
                                          [](const HelperActions::Unconfirmed* action) { return action->held; });
    panelOf("systemJunkUnconfirmed", allConfirmed ? S::systemJunkConfirmedLateTitle : S::systemJunkNotConfirmedTitle,
            notConfirmed);
    panelOf("systemJunkNotPutBack", S::systemJunkNotPutBackTitle, notBack);
    return list;
}

void SystemJunkView::unconfirmedRow(const HelperActions::Unconfirmed& action, QWidget* panel, QVBoxLayout* rows) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const QString id = QString::fromStdString(action.id.uuidString());
    std::string text;
    // Only put backs asked: it is spoken of as one.
    const bool putBackOnly = std::all_of(action.asked.begin(), action.asked.end(), [](const LogEntry& line) {
        return AskedAction::kindOf(line) == AskedAction::Kind::putBack;
    }) && (!action.asked.empty() || action.putBack.waits());
    if (action.held) {
        int64_t size = 0;
        for (const auto& o : *action.held) size = SystemJunkActions::addBytes(size, o.size.value_or(0));
        const auto count = static_cast<int64_t>(action.held->size());
        const std::string shownSize = platform::formatByteCount(size);
        text = notPutBack(action) ? S::systemJunkNotPutBack(count, shownSize)
                                  : S::systemJunkConfirmedLate(count, shownSize);
    } else if (putBackOnly) {
        text = S::systemJunkPutBackNotConfirmed(action.count(), platform::formatByteCount(action.size()));
    } else {
        text = S::systemJunkNotConfirmed(action.count(), platform::formatByteCount(action.size()));
    }
    QLabel* says = secondaryLabel(qshown(text), true, panel);
    says->setObjectName(QStringLiteral("unconfirmed.") + id);
    row->addWidget(says, 1);
    const bool waits = action.putBack.waits();
    if (action.putBack.out() || action.settling || waits)
        row->addWidget(busyIndicator("unconfirmedBusy", panel), 0, Qt::AlignVCenter);
    // Its Put Back is out: the bar says what it waits for.
    if (action.putBack.out()) row->addWidget(puttingBackWord(QStringLiteral("unconfirmedPuttingBack.") + id, panel));
    auto* button = new QPushButton(qshown(S::putBackAll), panel);
    button->setObjectName(QStringLiteral("putBackUnconfirmed.") + id);
    glassButton(*button, false);
    button->setEnabled(!action.putBack.out() && !waits && !puttingBack());
    connect(button, &QPushButton::clicked, this, [this, actionID = action.id] { putBackUnconfirmed(actionID); });
    row->addWidget(button);
    rows->addLayout(row);
    if (waits) {
        QLabel* note = secondaryLabel(
            qshown(S::putBackWaitsForMove(static_cast<int64_t>(action.putBack.lines.size()))), true, panel);
        note->setObjectName(QStringLiteral("unconfirmedWaits.") + id);
        note->setFont(textFont(TextStyle::callout));
        rows->addWidget(note);
    }
    // Each item its Put Back didn't bring back is named, with why in the
    // helper's words where it gave more than that it is still held: when it
    // can be tried again, counted from when it said so. While it is asked
    // back again, it is named alone.
    if (notPutBack(action))
        for (const auto& o : *action.held) {
            QString text = oneLine(o.path);
            const auto why = action.putBack.why.find(o.path);
            if (why != action.putBack.why.end() && !why->second.words.empty() && why->second.words != S::stillHeld)
                text += QStringLiteral(": ") + asItStands(why->second);
            QLabel* line = secondaryLabel(text, true, panel);
            line->setObjectName(QStringLiteral("notPutBackWhy.") + QString::fromStdString(o.path));
            line->setFont(textFont(TextStyle::callout));
            rows->addWidget(line);
        }
}

void SystemJunkView::setTicked(const std::string& path, bool on) {
    bool listed = std::any_of(items_.begin(), items_.end(), [&](const SystemJunkItem& item) { return item.path == path && shownItem(item); });
    if (on && listed)
        selected_.insert(path);
    else
        selected_.erase(path);
    updateFooter();
}

void SystemJunkView::recomputeHeld() { actions_->measureHeld(); }

void SystemJunkView::scan() {
    scanning_ = true;
    error_.reset();
    redraw();
    ++pendingCalls_;
    QPointer<SystemJunkView> guard(this);
    services_.helper->scanSystemJunk([guard](const HelperClient::Answer<SystemJunkList>& answer) {
        if (!guard) return;
        SystemJunkView& view = *guard;
        --view.pendingCalls_;
        if (answer.ok()) {
            view.succeeded(true);
            view.items_ = answer.value().items;
            view.leftOut_ = answer.value().leftOut;
            view.selected_.clear();
        } else {
            view.failed(answer.error(), answer.errorDescription());
        }
        view.scanning_ = false;
        view.redraw();
        view.actions_->measureHeld();
    });
}

void SystemJunkView::confirmHold() {
    auto chosen = ticked();
    if (chosen.empty() || acting() || confirming_) return;
    std::string message;
    for (const auto& item : chosen) message += item.path + "\n";
    message += "\n" + S::systemJunkConfirmBody(static_cast<int64_t>(chosen.size()));
    confirming_ = askToConfirm(this,
                               {"systemJunkConfirm",
                                S::systemJunkConfirmTitle(static_cast<int64_t>(chosen.size()),
                                                          platform::formatByteCount(sizeOf(chosen))),
                                message, std::string(S::systemJunkHoldButton), "systemJunkConfirmHold", false},
                               [this] { hold(); });
}

void SystemJunkView::hold() {
    auto chosen = ticked();
    QPointer<SystemJunkView> guard(this);
    // The move is the application's: logged whatever page is shown when the helper answers.
    actions_->hold(chosen, [guard](const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
        if (!guard) return;
        // The owner keeps a failure's message for the page, also for one opened later.
        if (answer.ok())
            guard->succeeded(true);
        else
            guard->reachLost(answer.error());
        guard->redraw();
    });
    updateFooter();
}

void SystemJunkView::putBack() {
    if (!lastAction() || puttingBack()) return;
    QPointer<SystemJunkView> guard(this);
    actions_->putBack([guard](const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
        if (!guard) return;
        if (answer.ok())
            guard->succeeded(true);
        else
            guard->reachLost(answer.error());
        guard->redraw();
    });
}

void SystemJunkView::putBackUnconfirmed(const UUID& id) {
    QPointer<SystemJunkView> guard(this);
    actions_->putBackUnconfirmed(id, [guard](const HelperClient::Answer<std::vector<HoldOutcome>>& answer) {
        if (!guard) return;
        // What came back is listed again: the list shows what is there now.
        if (answer.ok() && guard->actions_->systemJunk().unconfirmedPutBack)
            guard->scan();
        else if (!answer.ok())
            guard->reachLost(answer.error());
    });
}

void SystemJunkView::confirmEmpty() {
    if (confirmingEmpty_) return;
    confirmingEmpty_ = askToConfirm(this,
                                    {"holdingEmptyConfirm", S::holdingEmptyTitle(platform::formatByteCount(held().value_or(0))),
                                     std::string(S::holdingEmptyBody), std::string(S::permanentlyDelete),
                                     "holdingEmptyConfirmDelete", true},
                                    [this] { empty(); });
}

void SystemJunkView::empty() {
    QPointer<SystemJunkView> guard(this);
    actions_->emptyHolding([guard](const HelperClient::Answer<int64_t>& answer) {
        if (!guard) return;
        SystemJunkView& view = *guard;
        if (!answer.ok()) view.failed(answer.error(), answer.errorDescription());
        else view.succeeded(true);
        view.redraw();
    });
}

void SystemJunkView::reachLost(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HelperClient::Failure&) {
        services_.helper->refresh();
    } catch (...) {
    }
}

void SystemJunkView::failed(const std::exception_ptr& error, std::string description) {
    error_ = std::move(description);
    errorIsReach_ = false;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const HelperClient::Failure&) {
        errorIsReach_ = true;
    } catch (...) {
    }
    if (errorIsReach_) services_.helper->refresh();
}

bool SystemJunkView::succeeded(bool action) {
    if (!error_ || !(action || errorIsReach_)) return false;
    error_.reset();
    errorIsReach_ = false;
    return true;
}

void SystemJunkView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Wash::paint(painter, QRectF(rect()), ToolRegistry::styleOf(screenKey()), DisplaySettings::current().reduceTransparency);
}

void registerSystemJunkScreen(ScreenFactory& screens, std::function<AdminServices()> services) {
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::systemJunk)),
                           [services](const ScreenContext& context) -> QWidget* {
                               return new SystemJunkView(context, services());
                           });
}

} // namespace orvo

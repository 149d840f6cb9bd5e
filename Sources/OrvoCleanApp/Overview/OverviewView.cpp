#include "OrvoCleanApp/Overview/OverviewView.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/DisplaySettings.hpp"
#include "OrvoCore/System/SystemFacts.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/MainExecutor.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace orvo {

OverviewServices OverviewServices::live(std::shared_ptr<BackgroundWork> work) {
    OverviewServices services;
    services.main = MainExecutor::shared();
    // The page's reads stop when the application ends; their reports check the page themselves.
    services.background = [work = std::move(work)](std::function<void()> read) { work->start(std::move(read)); };
    services.statusFacts = [](const URL& home) {
        auto sources = StatusFacts::Sources::live();
        sources.trashSize = [](const URL&) { return std::optional<int64_t>(); };
        // Nothing on this system is cleared on demand, so there is no purgeable
        // space to show.
        return StatusFacts::read(URL("/"), home, false, sources);
    };
    services.trashSize = [](const URL& home) { return StatusFacts::Sources::live().trashSize(home); };
    services.systemFacts = [](const URL& home) {
        auto sources = SystemFactsReader::Sources::live();
        // The page measures every Trash itself; the reader would walk the home one again.
        sources.trashSize = [](const URL&) { return std::optional<int64_t>(); };
        return SystemFactsReader::read(home, 0, sources);
    };
    services.fullDiskAccessExists = false;
    return services;
}

OverviewView::OverviewView(const ScreenContext& context, OverviewServices services, QWidget* parent)
    : QWidget(parent), context_(context), services_(std::move(services)),
      self_(std::make_shared<OverviewView*>(this)) {
    setObjectName(QStringLiteral("overviewView"));

    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("overviewScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("overviewPage"));
    page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    auto holder = [&](Section& section, QBoxLayout* into, Qt::Alignment alignment = {}) {
        auto* box = new QWidget(page);
        section.holder = new QVBoxLayout(box);
        section.holder->setContentsMargins(0, 0, 0, 0);
        into->addWidget(box, 1, alignment);
    };
    auto* top = new QVBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    column->addLayout(top);
    holder(hero_, top);
    auto* side = new QHBoxLayout;
    side->setSpacing(16);
    column->addLayout(side);
    holder(gauges_, side, Qt::AlignTop);
    holder(status_, side, Qt::AlignTop);
    auto* rest = new QVBoxLayout;
    rest->setSpacing(20);
    column->addLayout(rest);
    holder(nextSteps_, rest);
    holder(toolGrid_, rest);
    column->addStretch(1);
    scroll->setWidget(page);
    whole->addWidget(scroll);

    // The grid's columns follow the width the page gets.
    scroll->viewport()->installEventFilter(this);

    // Coming back to the application counts as coming into view.
    // Only a return counts: the activation that comes with the window's first
    // show follows the page's own refresh.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            leftApplication_ = true;
            return;
        }
        if (!leftApplication_ || !isVisible()) return;
        leftApplication_ = false;
        refresh();
    });
    replace(toolGrid_, toolGrid());
    redraw();
}

OverviewView::~OverviewView() = default;

void OverviewView::refresh() {
    const uint64_t refresh = ++refreshes_;
    AppState& state = context_.state.state();
    const URL home = state.home();

    // The Trash is measured by the worker below; until it answers the last
    // measurement stands.
    const auto trash = facts_.trashSize;
    facts_ = services_.statusFacts(home);
    facts_.trashSize = trash;
    evaluate();
    redraw();

    std::weak_ptr<OverviewView*> weak = self_;
    auto main = services_.main;
    auto log = state.log();
    services_.background([weak, main, log, refresh] {
        const Date now = Date::now();
        const auto& calendar = platform::Calendar::current();
        OverviewStats stats;
        try {
            stats = OverviewStats::read(*log, now, log->retention(), calendar);
        } catch (...) {
            // An unreadable log counts as an empty one, without a word.
            stats = OverviewStats::make({}, now, log->retention(), calendar);
        }
        main->post([weak, refresh, stats = std::move(stats)]() mutable {
            auto alive = weak.lock();
            if (!alive) return;
            OverviewView& view = **alive;
            // A slower read of an earlier refresh never replaces a newer one.
            if (refresh < view.statsFrom_) return;
            view.statsFrom_ = refresh;
            view.stats_ = std::move(stats);
            view.statsRead_ = true;
            view.evaluate();
            view.redraw();
        });
    });
    services_.background([weak, main, home, refresh, system = services_.systemFacts, trash = services_.trashSize] {
        auto facts = system(home);
        main->post([weak, refresh, facts = std::move(facts)]() mutable {
            auto alive = weak.lock();
            if (!alive) return;
            OverviewView& view = **alive;
            if (refresh < view.systemFrom_) return;
            view.systemFrom_ = refresh;
            view.system_ = std::move(facts);
            view.redraw();
        });
        auto size = trash(home);
        main->post([weak, refresh, size] {
            auto alive = weak.lock();
            if (!alive) return;
            OverviewView& view = **alive;
            if (refresh < view.trashFrom_) return;
            view.trashFrom_ = refresh;
            view.facts_.trashSize = size;
            view.trashRead_ = true;
            view.evaluate();
            view.redraw();
        });
    });
}

void OverviewView::evaluate() {
    AppState& state = context_.state.state();
    // Before the log has been read every tool would look never run.
    std::vector<std::string> names;
    if (statsRead_)
        for (const auto& tool : state.tools()) names.push_back(lastRunKey(tool.id));
    suggestions_ = Suggestion::evaluate(facts_, stats_, names, state.get(Settings::overviewHidden), Date::now());
}

std::string OverviewView::lastRunKey(const std::string& toolID) const {
    for (const auto& tool : context_.state.state().tools())
        if (tool.id == toolID) return tool.session ? tool.session->scanner()->name() : tool.title;
    return toolID;
}

std::optional<std::string> OverviewView::tool(const Suggestion& suggestion) const {
    using Case = Suggestion::Kind::Case;
    switch (suggestion.kind.kind) {
    case Case::lowSpace:
        return std::string(ToolRegistry::key(ToolId::largeOld));
    case Case::neverRun:
        for (const auto& tool : context_.state.state().tools())
            if (lastRunKey(tool.id) == suggestion.kind.tool) return tool.id;
        return std::nullopt;
    case Case::bigTrash:
        // Emptying the Trash is what the Trash bins tool does here.
        return std::string(ToolRegistry::key(ToolId::trashBins));
    case Case::longUptime:
    case Case::noFullDiskAccess:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string OverviewView::text(const Suggestion& suggestion) const {
    using Case = Suggestion::Kind::Case;
    switch (suggestion.kind.kind) {
    case Case::lowSpace:
        return std::string(S::suggestLowSpace);
    case Case::neverRun:
        for (const auto& tool : context_.state.state().tools())
            if (lastRunKey(tool.id) == suggestion.kind.tool) return S::suggestNeverRun(tool.title);
        return S::suggestNeverRun(suggestion.kind.tool);
    case Case::longUptime:
        return std::string(S::suggestLongUptime);
    case Case::bigTrash:
        return std::string(S::suggestBigTrash);
    case Case::noFullDiskAccess:
        return std::string(S::suggestNoFDA);
    }
    return {};
}

void OverviewView::hide(const Suggestion& suggestion, std::optional<int> days) {
    AppState& state = context_.state.state();
    const Date until = days ? Date::now().addingSeconds(*days * 86400.0) : Date::distantFuture();
    auto hidden = state.get(Settings::overviewHidden);
    hidden[suggestion.id] = until;
    state.set(Settings::overviewHidden, std::move(hidden));
    refresh();
}

void OverviewView::startCheckup() {
    AppState& state = context_.state.state();
    state.setSelectedScreen(std::string(ToolRegistry::key(ScreenId::checkup)));
    const auto& checkup = state.checkup();
    if (!checkup || checkup->isScanning() || state.busySession() || checkup->includedTools().empty()) return;
    // The run outlives this page (the button has just left it): the state
    // records its end and re-arms the reminder.
    std::weak_ptr<AppState> weak = context_.state.sharedState();
    checkup->start([weak] {
        auto alive = weak.lock();
        if (!alive) return;
        alive->set(Settings::lastCheckup, Date::now());
        alive->applyReminder();
    });
}

void OverviewView::replace(Section& section, QWidget* content) {
    if (section.content) {
        // A button of the old content may be the one whose click got here.
        section.content->hide();
        section.holder->removeWidget(section.content);
        section.content->setParent(nullptr);
        section.content->deleteLater();
    }
    section.content = content;
    section.holder->addWidget(content);
}

void OverviewView::redraw() {
    replace(hero_, hero());
    replace(gauges_, gauges());
    replace(status_, statusPanel());
    replace(nextSteps_, nextSteps());
    showLastRuns();
    orderTabs();
}

void OverviewView::orderTabs() {
    // Sections are made anew as their facts arrive, and a widget that joins the
    // window later goes last in its tab chain: the chain follows the page instead.
    std::vector<QWidget*> chain;
    for (const Section* section : {&hero_, &gauges_, &status_, &nextSteps_, &toolGrid_}) {
        if (!section->content) continue;
        for (QAbstractButton* button : section->content->findChildren<QAbstractButton*>())
            if (button->focusPolicy() & Qt::TabFocus) chain.push_back(button);
    }
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void OverviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window system's own show of the window (mapping, restoring) is no
    // new appearance of the page; coming back to the application is told apart.
    if (!event->spontaneous()) refresh();
}

void OverviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Wash::paint(painter, QRectF(rect()), ToolRegistry::styleOf(ToolRegistry::key(ScreenId::overview)),
                DisplaySettings::current().reduceTransparency);
}

void registerOverviewScreen(ScreenFactory& screens, OverviewServices services) {
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::overview)),
                           [services = std::move(services)](const ScreenContext& context) -> QWidget* {
                               return new OverviewView(context, services);
                           });
}

} // namespace orvo

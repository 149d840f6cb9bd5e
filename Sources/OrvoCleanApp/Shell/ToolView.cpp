/*
 * Builds one scan tool's page: a header with the tool's tile, title and note, then an error banner
 * when the session has one, then the screen for the current step. It observes its session. A phase
 * change swaps the step screen and announces the outcome, a new result swaps the screen only when
 * the step differs, and a new error redraws the banner. The header and the tool's wash both show
 * only outside the results and storage-map steps.
 */
#include "OrvoCleanApp/Shell/ToolView.hpp"

#include "OrvoCleanApp/Shell/Announcer.hpp"
#include "OrvoCleanApp/Shell/Banner.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Style/ClampedLabel.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/DisplaySettings.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvo {

ToolView::ToolView(const ScreenContext& context, AppState::Tool tool, QWidget* parent)
    : QWidget(parent),
      context_(context),
      tool_(std::move(tool)),
      style_(ToolRegistry::styleOf(tool_.id)),
      phase_(tool_.session->phase()),
      step_(toolStep(*tool_.session)),
      page_(new QVBoxLayout(this)),
      header_(new QWidget(this)) {
    setObjectName(QString::fromStdString("tool." + tool_.id));
    setWindowTitle(qshown(tool_.title));
    page_->setContentsMargins(0, 0, 0, 0);
    page_->setSpacing(0);

    header_->setObjectName(QStringLiteral("toolHeader"));
    auto* row = new QHBoxLayout(header_);
    // The tile's widget is larger than the tile by its shadow's room: the tile
    // itself stands 24 from the side and 18 from the top, 14 before the texts.
    QMarginsF room = IconTile::shadowMargins(44);
    // The shadow room is taken off the side and top margins. If the room were 6 on the left, the
    // margin becomes 18 and the tile's drawn edge lands at 24.
    row->setContentsMargins(24 - static_cast<int>(room.left()), 18 - static_cast<int>(room.top()), 24, 0);
    // The right shadow room is taken off the gap, so the texts start 14 past the tile itself
    // rather than past its widget.
    row->setSpacing(14 - static_cast<int>(room.right()));
    auto* tile = new IconTile(style_, 44, header_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(qshown(tool_.title), header_);
    title->setObjectName(QStringLiteral("toolTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::title2, QFont::Bold));
    // Read whole: the longest note (the privacy tool's) takes four lines at the
    // window's least width; the cap only guards against a text no tool has.
    auto* note = new ClampedLabel(qshown(tool_.note), 6, header_);
    note->setObjectName(QStringLiteral("toolNote"));
    note->setFont(textFont(TextStyle::callout));
    note->setColour(SystemColor::secondaryLabel());
    // The texts' top margin adds back the top shadow room, so the title's top lines up with the
    // tile's drawn top at 18.
    texts->setContentsMargins(0, static_cast<int>(room.top()), 0, 0);
    texts->addWidget(title);
    texts->addWidget(note);
    row->addWidget(tile, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    page_->addWidget(header_);

    // The observer captures `this`, and its token is removed in the destructor. `phase_` was
    // already set from the session, so the phase seen at construction is never announced.
    token_ = tool_.session->observe([this](Session::Field field) { sessionChanged(field); });
    showBanner();
    showStep();
}

ToolView::~ToolView() { tool_.session->removeObserver(token_); }

// The header and the wash share this rule, since `showStep` sets the header's visibility from it.
bool ToolView::showsWash() const { return step_ != ToolStep::results && step_ != ToolStep::storageMap; }

void ToolView::sessionChanged(Session::Field field) {
    if (field == Session::Field::phase) {
        Session::Phase phase = tool_.session->phase();
        // The step is rebuilt on every phase report, but the outcome is spoken only when the phase
        // really moved.
        bool changed = phase != phase_;
        phase_ = phase;
        showStep();
        if (changed) announce(phase, *tool_.session);
    } else if (field == Session::Field::result) {
        // A new result can turn the results list into the storage map or back.
        if (toolStep(*tool_.session) != step_) showStep();
    } else if (field == Session::Field::lastError) {
        showBanner();
    }
}

void ToolView::announce(Session::Phase phase, const Session& session) {
    if (auto text = announcementText(phase, session.result(), session.report())) context_.announcer.announce(*text);
}

void ToolView::showBanner() {
    const auto& error = tool_.session->lastError();
    if (banner_) {
        // An unchanged error keeps its banner. A changed error or a cleared one removes it first.
        if (error && banner_->text() == qshown(*error)) return;
        banner_->hide();
        banner_->deleteLater();
        banner_ = nullptr;
    }
    if (!error) return;
    banner_ = new Banner(qshown(*error), "exclamationmark.triangle", this);
    banner_->setObjectName(QStringLiteral("errorBanner"));
    // Index 1 puts the banner right under the header, which is index 0, and above the step screen.
    page_->insertWidget(1, banner_);
}

void ToolView::showStep() {
    // The step is recomputed from the session, so `step_` also follows a result that turns the
    // list into the storage map.
    step_ = toolStep(*tool_.session);
    if (stepView_) {
        // Whatever called us may sit inside the old step: let it finish first.
        stepView_->hide();
        // The widget is taken out of the layout now, so only the new step screen takes the
        // layout's stretch.
        page_->removeWidget(stepView_);
        stepView_->deleteLater();
    }
    stepView_ = context_.screens.makeStep(step_, context_, tool_);
    // When the factory has no screen for this step, a placeholder fills the page instead.
    if (!stepView_) stepView_ = new Placeholder(qshown(S::toolsHeader), "sparkles");
    // Parented to the page, the step screen is deleted with it if it is never replaced.
    stepView_->setParent(this);
    page_->addWidget(stepView_, 1);
    stepView_->show();
    header_->setVisible(showsWash());
    update();
}

void ToolView::paintEvent(QPaintEvent*) {
    // Nothing is painted for the results and storage-map steps.
    if (!showsWash()) return;
    QPainter painter(this);
    // The transparency setting is read at each paint, so a change shows at the next repaint.
    Wash::paint(painter, QRectF(rect()), style_, DisplaySettings::current().reduceTransparency);
}

} // namespace orvo

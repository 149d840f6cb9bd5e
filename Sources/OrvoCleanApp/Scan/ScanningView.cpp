/*
 * Shows a tool's scan in progress: a ring in the tool's style, the examined count and, for tools
 * that count findings, the found count, the path being examined, and a Stop button. The
 * constructor subscribes to the session and calls showProgress once. After that, progress and
 * scanner changes call it again. The destructor removes the observer with the stored token. Stop
 * and Escape both go through askStop, which asks before the session is stopped.
 */
#include "OrvoCleanApp/Scan/ScanningView.hpp"
#include "OrvoCleanApp/Shell/StopQuestion.hpp"

#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "Platform/TextServices.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace orvo {

namespace {
// The first tool whose session is this very object gives the style; when no tool owns it, the
// overview key is used.
std::string styleOf(const AppState& state, const Session& session) {
    for (const auto& tool : state.tools())
        if (tool.session.get() == &session) return tool.id;
    return std::string(ToolRegistry::key(ScreenId::overview));
}

QString grouped(int64_t n) { return QString::fromStdString(platform::formatInteger(n)); }
} // namespace

ScanningView::ScanningView(const ScreenContext& context, std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), styleID_(styleOf(context.state.state(), *session_)) {
    setObjectName(QStringLiteral("scanningView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(16);
    column->addStretch(1);

    auto* ring = new ScanRing(ToolRegistry::styleOf(styleID_), 128, this);
    ring->setObjectName(QStringLiteral("scanRing"));
    column->addWidget(ring, 0, Qt::AlignHCenter);

    auto* title = new QLabel(qshown(S::scanning), this);
    title->setObjectName(QStringLiteral("scanningTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::title2, QFont::Bold));
    column->addWidget(title, 0, Qt::AlignHCenter);

    counters_ = new QWidget(this);
    auto* figures = new QHBoxLayout(counters_);
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(28);
    examined_ = new BigNumber(QString(), qshown(S::examinedCaption), counters_);
    examined_->setObjectName(QStringLiteral("examined"));
    figures->addWidget(examined_, 0, Qt::AlignVCenter);
    // found_ stays null for tools that do not count findings, and showProgress checks it before
    // use.
    if (ToolRegistry::screensOf(styleID_).countsFindings) {
        found_ = new BigNumber(QString(), qshown(S::foundCaption), counters_);
        found_->setObjectName(QStringLiteral("found"));
        figures->addWidget(found_, 0, Qt::AlignVCenter);
    }
    column->addWidget(counters_, 0, Qt::AlignHCenter);

    current_ = new PathLabel(QString(), this);
    current_->setObjectName(QStringLiteral("currentPath"));
    current_->setFont(textFont(TextStyle::caption));
    QPalette secondary = current_->palette();
    secondary.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
    current_->setPalette(secondary);
    current_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    column->addWidget(current_);

    stop_ = new QPushButton(qshown(S::stop), this);
    stop_->setObjectName(QStringLiteral("stopScan"));
    glassButton(*stop_, false);
    connect(stop_, &QPushButton::clicked, this, &ScanningView::askStop);
    column->addWidget(stop_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // Escape is a window-wide shortcut, so it reaches askStop from anywhere on the page.
    keepListKeysInOpenPickers();
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("stopScanShortcut"));
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &ScanningView::askStop);

    // Only progress and scanner changes redraw the figures; other session fields are ignored here.
    token_ = session_->observe([this](Session::Field field) {
        if (field == Session::Field::progress || field == Session::Field::scanner) showProgress();
    });
    // The first call shows any progress the session already has before the first report arrives.
    showProgress();
}

ScanningView::~ScanningView() {
    // An open question is a child of this screen and goes with it.
    session_->removeObserver(token_);
}

void ScanningView::showProgress() {
    const auto& progress = session_->progress();
    // The counters stay hidden until a first report exists, and the path stays hidden while there
    // is no current path.
    counters_->setVisible(progress.has_value());
    current_->setVisible(progress && progress->current);
    if (!progress) return;
    examined_->setValue(grouped(progress->examined));
    if (found_) found_->setValue(grouped(progress->found));
    if (progress->current) current_->setPath(QString::fromStdString(progress->current->string()));
}

// askStop_ is passed along with the question's keys and texts, and only a confirmed answer runs
// session_->stop().
void ScanningView::askStop() {
    // Stopping with no scan left running does nothing.
    askToStop(this, askStop_, {"stopScanConfirm", "confirmStop", S::stopScanTitle, S::stopScanBody},
              [this] { session_->stop(); });
}

} // namespace orvo

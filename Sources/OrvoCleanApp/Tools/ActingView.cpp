/*
 * Shows a running action's progress from the session and lets the user ask to stop it. The
 * constructor builds a bar, a count line, an inner-progress line and a Stop button. It then
 * subscribes to the session, so each actionProgress change redraws through showProgress. Stop and
 * Escape both lead to askStop, which keeps at most one non-modal question open; only that
 * question's Stop button calls the session's stop. The destructor removes the observer and deletes
 * any open question, so neither outlives the view.
 */
#include "OrvoCleanApp/Tools/ActingView.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace orvo {

namespace {
} // namespace

ActingView::ActingView(std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    setObjectName(QStringLiteral("acting"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(40, 40, 40, 40);
    stack->setSpacing(14);
    stack->addStretch(1);

    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("actingProgress"));
    bar_->setFixedWidth(320);
    bar_->setTextVisible(false);
    stack->addWidget(bar_, 0, Qt::AlignHCenter);

    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("actingCount"));
    count_->setTextFormat(Qt::PlainText);
    count_->setFont(monospacedDigits(textFont(TextStyle::body)));
    stack->addWidget(count_, 0, Qt::AlignHCenter);

    inside_ = new QLabel;
    inside_->setObjectName(QStringLiteral("actingInside"));
    inside_->setTextFormat(Qt::PlainText);
    inside_->setFont(monospacedDigits(textFont(TextStyle::callout)));
    QPalette quiet = inside_->palette();
    quiet.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
    inside_->setPalette(quiet);
    // Its room is kept while it is empty, so the Stop button stays where it is.
    QSizePolicy keep = inside_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    inside_->setSizePolicy(keep);
    // The whole row's width, centred: its text grows while the item is worked on.
    inside_->setAlignment(Qt::AlignHCenter);
    stack->addWidget(inside_);

    stop_ = new QPushButton(qshown(S::stop));
    stop_->setObjectName(QStringLiteral("stopAction"));
    glassButton(*stop_, false);
    connect(stop_, &QPushButton::clicked, this, &ActingView::askStop);
    stack->addWidget(stop_, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    keepListKeysInOpenPickers();
    // With this context, Escape fires only while focus is in this view or one of its children, so
    // Escape pressed on another screen asks nothing.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("stopActionShortcut"));
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &ActingView::askStop);

    // The observer is called for every session field, and only actionProgress redraws. The token
    // it returns is what the destructor hands back to removeObserver.
    token_ = session_->observe([this](Session::Field field) {
        if (field == Session::Field::actionProgress) showProgress();
    });
    // Drawn once at once: the session may already hold progress before any change is reported.
    showProgress();
}

ActingView::~ActingView() {
    session_->removeObserver(token_);
    // An open question goes with the view. Once the question is closed, the QPointer reads null
    // and the delete does nothing.
    delete confirmation_;
}

// Clamped into int's range. Example: a total of 0 gives 1, and a total of 5,000,000,000 gives
// INT_MAX.
int ActingView::barMaximum(int64_t total) { return static_cast<int>(std::clamp<int64_t>(total, 1, INT_MAX)); }

void ActingView::showProgress() {
    const auto progress = session_->actionProgress();
    bar_->setRange(0, barMaximum(progress.total));
    // The done count is kept inside the bar's range. Example: 7 done of a total of 5 draws the bar
    // full rather than passing its maximum.
    bar_->setValue(static_cast<int>(std::clamp<int64_t>(progress.done, 0, bar_->maximum())));
    count_->setText(qshown(S::acting(progress.done, progress.total)));
    // Inner progress exists only while one item is being worked through. The checking stage shows
    // only how many were checked; any other stage shows done of total.
    if (const auto& inside = progress.inside) {
        inside_->setText(qshown(inside->stage == Executor::Inside::Stage::checking
                                    ? S::actingInsideChecked(inside->done)
                                    : S::actingInsideRemoved(inside->done, inside->total)));
        inside_->setVisible(true);
    } else {
        // Cleared as well as hidden, so stale text never shows when it comes back.
        inside_->clear();
        inside_->setVisible(false);
    }
}

void ActingView::askStop() {
    // A second Stop or Escape brings the open question forward instead of stacking another.
    if (confirmation_) {
        confirmation_->raise();
        return;
    }
    // Parented to the top-level window. Being non-modal, it leaves the progress drawing and the
    // window usable while it waits.
    confirmation_ = new QMessageBox(QMessageBox::Warning, qshown(S::appName), qshown(S::stopActionTitle),
                                    QMessageBox::NoButton, window());
    confirmation_->setObjectName(QStringLiteral("stopActionConfirmation"));
    confirmation_->setInformativeText(qshown(S::stopActionBody));
    confirmation_->setTextFormat(Qt::PlainText);
    confirmation_->setWindowModality(Qt::NonModal);
    auto* stop = confirmation_->addButton(qshown(S::stop), QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("stopActionConfirm"));
    auto* keepGoing = confirmation_->addButton(qshown(S::keepGoing), QMessageBox::RejectRole);
    keepGoing->setObjectName(QStringLiteral("stopActionKeepGoing"));
    // Keep going is both the default and the escape button, so Return or Escape in the box never
    // stops the action.
    confirmation_->setDefaultButton(keepGoing);
    confirmation_->setEscapeButton(keepGoing);
    handBackActivationOnClose(*confirmation_);
    // A plain pointer is kept because the handler still needs the box after confirmation_ is
    // cleared.
    QMessageBox* shown = confirmation_.data();
    connect(confirmation_, &QMessageBox::finished, this, [this, shown, stop] {
        const bool stopping = shown->clickedButton() == stop;
        // Whatever closed it, the question is over.
        confirmation_ = nullptr;
        shown->deleteLater();
        // The session is told last, after the view's own pointer is cleared and the box is queued
        // for deletion.
        if (stopping) session_->stop();
    });
    confirmation_->show();
}

} // namespace orvo

/*
 * Builds the completion screen from the session's report and rebuilds it from scratch whenever the
 * report, the Put Back report or the Put Back state changes. rebuild gets what to show from
 * CompletionContent::of, then lays out the header, the log-failure lines, the outcome grid, the
 * Put Back results and the row of actions. Those buttons call back into the session or the
 * optional desktop services. askPutBack keeps at most one window-modal question and calls
 * putBackAll only from its confirm button. Done and Return reset the session unless a Put Back is
 * running.
 */
#include "OrvoCleanApp/Tools/CompletionView.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Tools/CompletionContent.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/CloudDownloads.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/Fixed/TrashBins.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace orvo {

namespace {


// Plain text, so a path or name that looks like markup shows exactly as written.
QLabel* plainLabel(const QString& text, const char* name = nullptr) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

void secondary(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
    label.setPalette(palette);
}

QPushButton* button(std::string_view title, const char* name, bool prominent = false) {
    auto* made = new QPushButton(qshown(title));
    made->setObjectName(QString::fromLatin1(name));
    glassButton(*made, prominent);
    return made;
}

// The header's tile: the check of an action done; for one that did nothing
// (every item skipped, failed or left unprocessed), the warning this screen
// gives its problems, so that no check stands over what failed.
ToolStyle headerStyle(const CompletionContent& shown) {
    // A screen where nothing was done gets an orange-to-red warning tile. Any other screen takes
    // the checkup tool's style.
    if (!shown.nothingDone) return ToolRegistry::styleOf(ToolRegistry::key(ScreenId::checkup));
    return {{SystemColor::orange(), SystemColor::red()}, "exclamationmark.triangle"};
}

} // namespace

CompletionView::CompletionView(std::shared_ptr<Session> session, ActionServices services, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), services_(std::move(services)) {
    setObjectName(QStringLiteral("completion"));
    // The view itself can hold focus, so the Return shortcut has a place to live when no child has
    // focus.
    setFocusPolicy(Qt::StrongFocus);
    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(0, 0, 0, 0);

    // Return is Done's key; it does nothing while Done is disabled.
    keepListKeysInOpenPickers();
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    returnKey->setObjectName(QStringLiteral("doneShortcut"));
    // Return fires only while focus is inside this view.
    returnKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(returnKey, &QShortcut::activated, this, &CompletionView::done);

    token_ = session_->observe([this](Session::Field field) {
        using Field = Session::Field;
        // Other session fields leave the screen as it is.
        if (field == Field::report || field == Field::putBackReport || field == Field::isPuttingBack) rebuild();
    });
    rebuild();
}

CompletionView::~CompletionView() {
    session_->removeObserver(token_);
    // Deletes a Put Back question still open when the view goes. If the question has closed, the
    // pointer is null and nothing is deleted.
    delete confirmation_.data();
}

void CompletionView::rebuild() {
    // The keys keep working when the control that had focus goes with the old content.
    QWidget* focused = QApplication::focusWidget();
    // The focus is taken before the old content goes. A focused control inside that content would
    // otherwise leave no trace of where focus was.
    const bool hadFocus = focused && (focused == this || isAncestorOf(focused));
    if (content_) {
        // Hidden at once, so the old content never draws beside the new while its deletion waits
        // for the event loop.
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    const auto& report = session_->report();
    // With no report the screen stays empty.
    if (!report) return;
    const auto shown = CompletionContent::of(*report, session_->putBackReport(), session_->isPuttingBack());

    content_ = new QWidget;
    outer_->addWidget(content_);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(30, 30, 30, 30);
    stack->setSpacing(14);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* tile = new IconTile(headerStyle(shown), 56);
    tile->setObjectName(QStringLiteral("completionTile"));
    header->addWidget(tile);
    auto* figure = new BigNumber(QString::fromStdString(shown.freed), qshown(shown.caption));
    figure->setObjectName(QStringLiteral("completionFigure"));
    header->addWidget(figure);
    header->addStretch(1);
    stack->addLayout(header);

    // Failures to write the log.
    for (const auto& problem : shown.logProblems) {
        auto* row = new QHBoxLayout;
        auto* symbol = new QLabel;
        // The icon is drawn at the widget's pixel ratio, so it stays sharp on high-density
        // screens.
        symbol->setPixmap(Symbols::pixmap("exclamationmark.triangle", 16, SystemColor::orange(), devicePixelRatioF()));
        row->addWidget(symbol);
        auto* text = plainLabel(qshown(problem), "logProblem");
        text->setWordWrap(true);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, SystemColor::orange());
        text->setPalette(palette);
        row->addWidget(text, 1);
        stack->addLayout(row);
    }

    // Summary.
    auto* panel = new GlassPanel(16);
    panel->setObjectName(QStringLiteral("completionSummary"));
    auto* summary = new QVBoxLayout(panel);
    summary->setContentsMargins(16, 16, 16, 16);
    summary->setSpacing(10);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(6);
    int line = 0;
    for (const auto& row : shown.rows) {
        auto* label = plainLabel(qshown(row.label), "summaryOutcome");
        auto* count = plainLabel(QString::fromStdString(row.count), "summaryCount");
        count->setFont(monospacedDigits(textFont(TextStyle::body)));
        auto* size = plainLabel(QString::fromStdString(row.size), "summarySize");
        secondary(*size);
        size->setFont(monospacedDigits(size->font()));
        grid->addWidget(label, line, 0, Qt::AlignLeft);
        grid->addWidget(count, line, 1, Qt::AlignLeft);
        grid->addWidget(size, line, 2, Qt::AlignLeft);
        ++line;
    }
    // The empty fourth column takes the spare width, keeping label, count and size packed to the
    // left.
    grid->setColumnStretch(3, 1);
    summary->addLayout(grid);
    if (shown.putBackLine) summary->addWidget(plainLabel(qshown(*shown.putBackLine), "putBackLine"));
    if (!shown.notPutBack.empty()) {
        // Each item by its path (cut in the middle, whole in its tooltip) and why it stayed.
        auto* problems = new QGridLayout;
        problems->setHorizontalSpacing(20);
        problems->setVerticalSpacing(4);
        int at = 0;
        for (const auto& item : shown.notPutBack) {
            auto* path = new PathLabel(oneLine(item.path));
            path->setObjectName(QStringLiteral("notPutBackPath"));
            auto* reason = plainLabel(qshown(item.reason), "notPutBackReason");
            reason->setWordWrap(true);
            secondary(*reason);
            problems->addWidget(path, at, 0);
            problems->addWidget(reason, at, 1);
            ++at;
        }
        // Each reason stands beside its path, as the rows above stand beside their counts.
        problems->setColumnStretch(1, 1);
        summary->addLayout(problems);
        if (shown.notPutBackMore) {
            auto* more = plainLabel(qshown(*shown.notPutBackMore), "notPutBackMore");
            secondary(*more);
            summary->addWidget(more);
        }
    }
    stack->addWidget(panel);

    // Actions.
    auto* group = new GlassGroup;
    group->setObjectName(QStringLiteral("completionActions"));
    auto* row = group->row();
    if (shown.nothingToPutBackNote) {
        auto* note = plainLabel(qshown(S::nothingToPutBack), "nothingToPutBack");
        secondary(*note);
        row->addWidget(note);
    }
    if (shown.evictNote) {
        auto* note = plainLabel(qshown(S::evictPutBackNote), "evictPutBackNote");
        secondary(*note);
        row->addWidget(note);
    }
    if (shown.showInTrash) {
        auto* trash = button(S::showInTrash, "showInTrash");
        connect(trash, &QPushButton::clicked, this, &CompletionView::showInTrash);
        row->addWidget(trash);
    }
    if (shown.putBackAll) {
        auto* putBack = button(S::putBackAll, "putBackAll");
        // The button stays visible after a Put Back, but disabled.
        putBack->setEnabled(shown.putBackEnabled);
        connect(putBack, &QPushButton::clicked, this, &CompletionView::askPutBack);
        row->addWidget(putBack);
    }
    auto* viewLog = button(S::viewLog, "viewLog");
    connect(viewLog, &QPushButton::clicked, this, [this] {
        // Without a log opener the button does nothing.
        if (services_.openLog) services_.openLog();
    });
    row->addWidget(viewLog);
    if (shown.copyProblems) {
        auto* copy = button(S::copyProblems, "copyProblems");
        connect(copy, &QPushButton::clicked, this, &CompletionView::copyProblems);
        row->addWidget(copy);
    }
    row->addStretch(1);
    auto* back = button(S::backToResults, "backToResults");
    back->setEnabled(shown.leaveEnabled);
    connect(back, &QPushButton::clicked, this, [this] { session_->backToResults(); });
    row->addWidget(back);
    auto* doneButton = button(S::done, "done", true);
    doneButton->setEnabled(shown.leaveEnabled);
    connect(doneButton, &QPushButton::clicked, this, &CompletionView::done);
    row->addWidget(doneButton);
    stack->addWidget(group);
    stack->addStretch(1);
    // Focus comes back to the view if it was inside before or nowhere at all. Focus held elsewhere
    // is left alone.
    if (hadFocus || !focused) setFocus(Qt::OtherFocusReason);
}

void CompletionView::done() {
    // Return reaches here even while the Done button is disabled, so this check keeps the screen
    // in place during a Put Back.
    if (session_->isPuttingBack()) return;
    session_->reset();
}

void CompletionView::askPutBack() {
    // The question belongs to the window it was asked in: modal to it, so the
    // desktop keeps it in front of that window; asked again, it comes forward.
    auto forward = [this] {
        // Showing, raising and activating together bring an already open question to the front.
        confirmation_->show();
        confirmation_->raise();
        confirmation_->activateWindow();
    };
    if (confirmation_) {
        forward();
        return;
    }
    confirmation_ = new QMessageBox(QMessageBox::Question, qshown(S::appName), qshown(S::putBackConfirm),
                                    QMessageBox::NoButton, window());
    confirmation_->setObjectName(QStringLiteral("putBackConfirmation"));
    confirmation_->setInformativeText(qshown(S::putBackNote));
    confirmation_->setWindowModality(Qt::WindowModal);
    auto* putBack = confirmation_->addButton(qshown(S::putBackAll), QMessageBox::AcceptRole);
    putBack->setObjectName(QStringLiteral("putBackConfirm"));
    auto* cancel = confirmation_->addButton(qshown(S::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("putBackCancel"));
    // Escape cancels. No default button is set.
    confirmation_->setEscapeButton(cancel);
    handBackActivationOnClose(*confirmation_);
    QMessageBox* shown = confirmation_.data();
    // finished fires however the box closes. Only a click on the Put Back button counts as
    // consent.
    connect(confirmation_, &QMessageBox::finished, this, [this, shown, putBack] {
        const bool confirmed = shown->clickedButton() == putBack;
        confirmation_ = nullptr;
        shown->deleteLater();
        // The session is told only after the pointer is cleared.
        if (confirmed) session_->putBackAll();
    });
    forward();
}

void CompletionView::showInTrash() {
    const auto& report = session_->report();
    // Nothing happens without a report or a revealer.
    if (!report || !services_.revealer) return;
    auto paths = trashPaths(*report);
    // The revealer is called only when some item has a Trash path.
    if (!paths.empty()) services_.revealer->reveal(paths);
}

void CompletionView::copyProblems() {
    const auto& report = session_->report();
    if (!report || !services_.clipboard) return;
    // The clipboard gets the report's whole problems text in one piece.
    services_.clipboard->setText(report->problemsText());
}

} // namespace orvo

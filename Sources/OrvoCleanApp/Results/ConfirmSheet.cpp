/*
 * Builds the dialog that lists a confirmation plan from the session and redraws it whenever the
 * session reports a change to the plan, the review or the include-no-trash choice. Each rebuild
 * throws away the previous content widget and lays out a title, a scroll area of sections (a
 * coloured header over a painted PlanRows list), an optional note about running apps, and a row of
 * buttons. PlanRows paints only the rows inside the repaint rectangle and answers tooltips with
 * the whole path of the row under the pointer. Confirming, cancelling and quit-and-continue all go
 * through the session, and the sheet closes itself once a rebuild finds no plan.
 */
#include "OrvoCleanApp/Results/ConfirmSheet.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCore/Text/Fixed/CloudDownloads.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// Handed to the session's quitAndContinue by every quit button, as the wait in seconds.
constexpr double quitTimeoutSeconds = 10;

// Sizes go through the platform's byte formatter, so they read like sizes elsewhere in the
// application.
QString sizeText(int64_t bytes) { return QString::fromStdString(platform::formatByteCount(bytes)); }

// Sections show items, not actions, so the actions are reduced to their items in the same order.
std::vector<ScanItem> itemsOf(const std::vector<PlannedAction>& actions) {
    std::vector<ScanItem> items;
    items.reserve(actions.size());
    for (const auto& action : actions) items.push_back(action.item);
    return items;
}

// Locked items are listed only where the user opted in to act on them.
std::vector<ScanItem> lockedIncluded(const ConfirmationPlan& plan) {
    // Fetched once outside the loop; each locked item is then looked up in it by URL.
    std::vector<PlannedAction> actions = plan.actions();
    std::vector<ScanItem> listed;
    for (const auto& item : plan.locked) {
        bool chosen = std::any_of(actions.begin(), actions.end(), [&](const PlannedAction& action) {
            // A locked item is listed only when some action has the same URL and includeLocked
            // set; every other locked item is left out of the sheet.
            return action.includeLocked && action.item.url == item.url;
        });
        if (chosen) listed.push_back(item);
    }
    return listed;
}

// The confirm buttons are made here with a null parent and adopted by the button bar in buttonRow.
QPushButton* plainButton(const QString& text, const char* name, bool prominent, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Return belongs to the shortcut of the sheet's main action alone.
    button->setAutoDefault(false);
    button->setDefault(false);
    // `prominent` picks the emphasised glass style; only the main confirm button of a
    // non-permanent plan asks for it.
    glassButton(*button, prominent);
    return button;
}

} // namespace

// --- PlanRows ----------------------------------------------------------------

PlanRows::PlanRows(std::vector<ScanItem> items, QWidget* parent, bool sizes)
    : QWidget(parent), items_(std::move(items)), sizes_(sizes) {
    setFont(textFont(TextStyle::callout));
    // A fixed vertical policy makes the height exactly sizeHint's, one row per item, so the
    // surrounding scroll area scrolls the whole list.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Six pixels of padding over the font's height: a 16-pixel font gives 22-pixel rows. Painting and
// tooltip hit-testing both divide by this value, so they always agree.
int PlanRows::rowHeight() const { return fontMetrics().height() + 6; }

// For example, 50 items at 22 pixels ask for 1100 pixels of height; the width of 200 is only a
// hint that the layout stretches.
QSize PlanRows::sizeHint() const { return {200, rowHeight() * static_cast<int>(items_.size())}; }

bool PlanRows::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Integer division maps the pointer's y to a row: y = 45 with 22-pixel rows is row 2.
        int row = help->pos().y() / rowHeight();
        // Below the last row, or with no rows, the tooltip is hidden so no stale path remains.
        if (row >= 0 && row < static_cast<int>(items_.size()))
            QToolTip::showText(help->globalPos(), oneLine(items_[static_cast<std::size_t>(row)].url.native()),
                               this);
        else
            QToolTip::hideText();
        // Returning true marks every tooltip event as handled, whether or not a path was shown.
        return true;
    }
    return QWidget::event(event);
}

void PlanRows::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFont digits = monospacedDigits(font());
    QFontMetrics digitMetrics(digits);
    int height = rowHeight();
    // Only rows touching the dirty rectangle are drawn: a rectangle from y 100 to 150 with
    // 22-pixel rows paints rows 4 to 6, clamped to the last item.
    int first = std::max(0, event->rect().top() / height);
    int last = std::min(static_cast<int>(items_.size()) - 1, event->rect().bottom() / height);
    for (int row = first; row <= last; ++row) {
        const ScanItem& item = items_[static_cast<std::size_t>(row)];
        // Room on the right so the scroll bar never covers a size.
        QRect line(0, row * height, width() - 8, height);
        // Without sizes the string is empty and its width zero, so the path gets all but the
        // 12-pixel gap.
        QString size = sizes_ ? sizeText(item.allocatedSize) : QString();
        int sizeWidth = digitMetrics.horizontalAdvance(size);
        // The path's box ends 12 pixels before the size, measured in the monospaced-digit font
        // that draws the size.
        QRect pathBox = line.adjusted(0, 0, -(sizeWidth + 12), 0);
        // Eliding in the middle keeps both the start of the path and the file name in view;
        // oneLine keeps a name with line breaks on a single row.
        QString path = fontMetrics().elidedText(oneLine(item.url.native()), Qt::ElideMiddle,
                                                pathBox.width());
        painter.setFont(font());
        painter.drawText(pathBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, path);
        painter.setFont(digits);
        painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, size);
    }
}

// --- ConfirmSheet ------------------------------------------------------------

ConfirmSheet::ConfirmSheet(std::shared_ptr<Session> session, QWidget* parent)
    : QDialog(parent), session_(std::move(session)), frame_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("confirmSheet"));
    // Window-modal: only the parent window is blocked while the sheet is open.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(560);
    frame_->setContentsMargins(0, 0, 0, 0);

    keepListKeysInOpenPickers();
    handBackActivationOnClose(*this);
    // Escape goes through reject, so it drops the plan just as Cancel does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("cancelShortcut"));
    connect(escape, &QShortcut::activated, this, &ConfirmSheet::reject);
    // Both Return keys lead to confirmByReturn, which refuses permanent deletions; the buttons'
    // autoDefault is off, so these shortcuts are the only way Return acts.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* confirm = new QShortcut(QKeySequence(key), this);
        confirm->setObjectName(QStringLiteral("confirmShortcut"));
        connect(confirm, &QShortcut::activated, this, &ConfirmSheet::confirmByReturn);
    }

    // The token is what the destructor uses to stop observing; only these three fields redraw the
    // sheet.
    token_ = session_->observe([this](Session::Field field) {
        using Field = Session::Field;
        if (field == Field::plan || field == Field::review || field == Field::includeNoTrashItems) rebuild();
    });
    // The first drawing happens here; every later one comes from the observer.
    rebuild();
}

ConfirmSheet::~ConfirmSheet() { session_->removeObserver(token_); }

ConfirmSheet* ConfirmSheet::present(std::shared_ptr<Session> session, QWidget* parent) {
    // With no plan there is nothing to confirm, and the caller gets null.
    if (!session->plan()) return nullptr;
    auto* sheet = new ConfirmSheet(std::move(session), parent);
    // The sheet deletes itself once closed, so the returned pointer must not be used after that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    return sheet;
}

void ConfirmSheet::reject() {
    // Cancelling drops the plan, and the sheet closes as the plan goes.
    if (session_->plan()) session_->cancelPlan();
    // When dropping the plan has already closed the sheet through rebuild, it is no longer visible
    // and the dialog is not rejected a second time.
    if (isVisible()) QDialog::reject();
}

void ConfirmSheet::confirmByReturn() {
    const auto& plan = session_->plan();
    // A permanent deletion is confirmed by its button only, never by Return.
    if (!plan || plan->needsPermanentConfirmation() || plan->actions().empty()) return;
    session_->confirm();
}

void ConfirmSheet::addSection(QVBoxLayout* into, const std::string& key, std::string_view title,
                              const std::vector<ScanItem>& items, std::string_view symbol, const QColor& colour,
                              bool sizes) {
    // An empty bucket adds nothing: no header and no rows.
    if (items.empty()) return;
    auto* header = new QWidget(into->parentWidget());
    // The key goes into both object names ("section.toTrash", "rows.toTrash"), so each bucket's
    // widgets can be found by name.
    header->setObjectName(QString::fromStdString("section." + key));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(header);
    icon->setPixmap(Symbols::pixmap(symbol, 16, colour, devicePixelRatioF()));
    auto* text = new QLabel(qshown(title), header);
    text->setObjectName(QStringLiteral("sectionTitle"));
    text->setTextFormat(Qt::PlainText);
    text->setFont(textFont(TextStyle::body, QFont::Bold));
    // A long heading (the quarantine's) wraps within the sheet's fixed width.
    text->setWordWrap(true);
    // A minimum width of 1 lets the label shrink below its text's width, which is what makes the
    // wrapping happen.
    text->setMinimumWidth(1);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, colour);
    text->setPalette(palette);
    // Aligned to the top, the icon stays beside the first line of a heading that wraps.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    into->addWidget(header);
    auto* rows = new PlanRows(items, into->parentWidget(), sizes);
    rows->setObjectName(QString::fromStdString("rows." + key));
    into->addWidget(rows);
}

void ConfirmSheet::rebuild() {
    // The old content is hidden and detached at once but deleted later, because rebuild can run
    // from inside the signal of one of its own widgets: toggling the include checkbox changes the
    // session, which redraws the sheet.
    if (content_) {
        content_->hide();
        frame_->removeWidget(content_);
        content_->deleteLater();
        content_ = nullptr;
    }
    const auto& planned = session_->plan();
    if (!planned) {
        // The plan is gone (confirmed, cancelled or quit-and-continued): close.
        if (isVisible()) QDialog::reject();
        return;
    }
    const ConfirmationPlan& plan = *planned;
    content_ = new QWidget(this);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);
    frame_->addWidget(content_);

    const QColor primary = palette().color(QPalette::WindowText);
    auto* title = new QLabel(content_);
    title->setObjectName(QStringLiteral("confirmTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::title3, QFont::Bold));
    stack->addWidget(title);

    auto* scroll = new QScrollArea(content_);
    scroll->setObjectName(QStringLiteral("planList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* sections = new QVBoxLayout(list);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(12);
    QPushButton* confirm = nullptr;

    // A plan of toggles is drawn on its own, with one section and an enable or disable button; the
    // direction comes from the first toggle alone.
    if (!plan.toggles.empty()) {
        bool enable = plan.toggles.front().destination == Destination::enable;
        const auto count = static_cast<int64_t>(plan.count());
        title->setText(qshown(S::toggleTitle(enable, count)));
        const std::string heading = enable ? S::enableHeader(count) : S::disableHeader(count);
        addSection(sections, "toggles", heading, itemsOf(plan.toggles), enable ? "play.circle" : "pause.circle", primary);
        confirm = plainButton(qshown(enable ? S::enable : S::disable), "confirmToggle", true, nullptr);
        scroll->setMinimumHeight(120);
    } else {
        // The title gives the item count and the plan's total size on disk.
        title->setText(qshown(
            S::confirmTitle(static_cast<int64_t>(plan.count()), platform::formatByteCount(plan.totalSize(SizeMeasure::onDisk)))));
        const auto toTrash = itemsOf(plan.toTrash);
        addSection(sections, "toTrash", S::toTrashHeader(static_cast<int64_t>(toTrash.size())), toTrash, "trash", primary);
        addSection(sections, "quarantine", S::quarantineHeader, itemsOf(plan.quarantine), "shield.lefthalf.filled",
                   SystemColor::orange());
        addSection(sections, "evict", S::evictHeader, itemsOf(plan.evict), "icloud.and.arrow.down",
                   SystemColor::blue());
        addSection(sections, "permanent", S::permanentHeader, itemsOf(plan.permanentlyDelete),
                   "exclamationmark.octagon.fill", SystemColor::red());
        // A path whose file an item above takes with it (a folder mounted
        // twice): its size is that item's, counted once in the title.
        addSection(sections, "goesWith", S::goesWithHeader,
                   session_->review() ? session_->review()->goingWithSelected() : std::vector<ScanItem>{}, "doc.on.doc",
                   primary, false);
        addSection(sections, "noTrash", S::noTrashHeader, plan.noTrashVolume, "externaldrive.badge.xmark",
                   SystemColor::orange());
        // The checkbox appears only when some item lies on a volume without a Trash, and it starts
        // from the session's current choice.
        if (!plan.noTrashVolume.empty()) {
            auto* include = new QCheckBox(qshown(S::includeNoTrash), list);
            include->setObjectName(QStringLiteral("includeNoTrash"));
            include->setChecked(session_->includeNoTrashItems());
            // The session rebuilds the plan; the sheet is drawn again from it.
            connect(include, &QCheckBox::toggled, this, [this](bool on) { session_->setIncludeNoTrashItems(on); });
            sections->addWidget(include);
        }
        addSection(sections, "kept", S::keptHeader,
                   session_->review() ? session_->review()->keptCopies() : std::vector<ScanItem>{},
                   "checkmark.shield", SystemColor::green());
        addSection(sections, "stays", S::staysHeader, plan.stays, "hand.raised", SystemColor::secondaryLabel());
        addSection(sections, "locked", S::lockedHeader, lockedIncluded(plan), "lock", primary);

        // A permanent deletion gets a plain, non-prominent button, and confirmByReturn ignores
        // Return for it.
        if (plan.needsPermanentConfirmation()) {
            confirm = plainButton(qshown(S::permanentlyDelete), "confirmPermanent", false, nullptr);
        } else {
            // The label is picked in order: any eviction makes it the evict label, otherwise any
            // quarantine, otherwise move to Trash. A plan with both evictions and quarantines gets
            // the evict label.
            std::string_view label = !plan.evict.empty()        ? S::evictButton
                                     : !plan.quarantine.empty() ? S::quarantineButton
                                                                : S::moveToTrash;
            confirm = plainButton(qshown(label), "confirmTrash", true, nullptr);
        }
        scroll->setMinimumHeight(160);
    }
    // The stretch keeps the sections packed at the top when they are shorter than the scroll area.
    sections->addStretch(1);
    scroll->setWidget(list);
    // Beyond 360 pixels the list scrolls; together with the minimum set above, the list area stays
    // between 120 (toggles) or 160 pixels and 360.
    scroll->setMaximumHeight(360);
    stack->addWidget(scroll, 1);

    const auto apps = session_->runningAppsInPlan();
    // The note about running apps belongs to deletion plans only, never to toggles.
    if (!apps.empty() && plan.toggles.empty()) {
        std::string names;
        // The names are joined with commas: two apps give "Mail, Notes".
        for (const auto& app : apps) names += (names.empty() ? "" : ", ") + app.name;
        auto* note = new QWidget(content_);
        note->setObjectName(QStringLiteral("runningNote"));
        auto* row = new QHBoxLayout(note);
        row->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(note);
        icon->setPixmap(Symbols::pixmap("exclamationmark.triangle", 16, SystemColor::orange(), devicePixelRatioF()));
        auto* text = new QLabel(qshown(S::runningNote(names)), note);
        text->setObjectName(QStringLiteral("runningNoteText"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, SystemColor::orange());
        text->setPalette(palette);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        stack->addWidget(note);
    }
    stack->addWidget(buttonRow(plan, confirm));
    // The width is fixed, so this only fits the dialog's height to the new content.
    adjustSize();
}

QWidget* ConfirmSheet::buttonRow(const ConfirmationPlan& plan, QAbstractButton* confirm) {
    auto* bar = new QWidget(content_);
    auto* lines = new QVBoxLayout(bar);
    lines->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    // A toggle plan gets no quit buttons, matching the note above.
    const auto apps = plan.toggles.empty() ? session_->runningAppsInPlan() : std::vector<Session::RunningApp>{};
    // Two or more quit buttons get a line of their own: beside Cancel they would not fit the sheet.
    QHBoxLayout* quitRow = row;
    // A single quit button shares the row with Cancel and sits before it; two or more get their
    // own row above.
    if (apps.size() > 1) {
        quitRow = new QHBoxLayout;
        lines->addLayout(quitRow);
    }
    lines->addLayout(row);
    {
        for (const auto& app : apps) {
            std::string label = plan.needsPermanentConfirmation() ? S::quitOnly(app.name) : S::quitAndContinue(app.name);
            auto* quit = plainButton(qshown(label), "quitAndContinue", false, bar);
            quit->setProperty("appID", QString::fromStdString(app.id));
            // The session confirms afterwards only if this very plan is still there
            // and deletes nothing at once; a second press finds nothing more to do.
            connect(quit, &QPushButton::clicked, this, [this] { session_->quitAndContinue(quitTimeoutSeconds); });
            quitRow->addWidget(quit);
        }
        // Only a separate quit row needs this stretch, to keep its buttons on the left.
        if (quitRow != row) quitRow->addStretch(1);
    }
    // The stretch pushes Cancel and the confirm button to the right edge.
    row->addStretch(1);
    auto* cancel = plainButton(qshown(S::cancel), "cancel", false, bar);
    connect(cancel, &QPushButton::clicked, this, &ConfirmSheet::reject);
    row->addWidget(cancel);
    // The confirm button built without a parent in rebuild is adopted here, so it is deleted along
    // with the bar.
    confirm->setParent(bar);
    // An empty plan leaves the button disabled.
    confirm->setEnabled(!plan.actions().empty());
    // The button confirms any plan, permanent deletions included, unlike the Return key.
    connect(confirm, &QAbstractButton::clicked, this, [this] { session_->confirm(); });
    row->addWidget(confirm);
    return bar;
}

} // namespace orvo

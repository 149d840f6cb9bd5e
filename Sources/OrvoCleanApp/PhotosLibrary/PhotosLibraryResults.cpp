// The photos page's results, its deletion and the deletion's report.

#include "OrvoCleanApp/PhotosLibrary/PhotosLibraryView.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/PhotosLibrary.hpp"
#include "OrvoCore/Text/Fixed/Removal.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/TextServices.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// Cards are built as the list scrolls near its end, this many in one turn of
// the event loop: a result can hold thousands of photos, and the window has to
// keep answering while they come.
constexpr int cardsPerTurn = 4;

// The page's tool style, used here only for the done view's icon tile.
ToolStyle pageStyle() { return ToolRegistry::styleOf(ToolRegistry::key(ScreenId::photosLibrary)); }

// A count turned into the platform's integer text, as the big figures show it.
QString grouped(int64_t n) { return QString::fromStdString(platform::formatInteger(n)); }

// A plain-text label, so that outside text is never read as markup; the object name lets the label
// be found by name.
QLabel* plain(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A small text on a faint capsule, painted rather than styled: a long list of
// style-sheeted labels is slow to show.
class Badge final : public QLabel {
public:
    // The caption font and side margins sit inside the label's rect, so the capsule painted under
    // the text covers the margins too.
    Badge(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setObjectName(QStringLiteral("photosBadge"));
        setTextFormat(Qt::PlainText);
        setFont(textFont(TextStyle::caption));
        setContentsMargins(6, 2, 6, 2);
        setAlignment(Qt::AlignCenter);
    }

protected:
    // The capsule is drawn in its own scope so this painter has ended before QLabel::paintEvent
    // opens one on the same widget; the text then lands on top. The half-pixel inset keeps the
    // antialiased edge inside the widget, and a radius of half the height rounds the ends: a 20 px
    // tall badge gets radius 10.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(SystemColor::quaternaryFill());
            const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

// Every set's members in one list, in set order, copied on each call; empty when there is no
// result.
std::vector<PhotoSetMember> PhotosLibraryView::members() const {
    std::vector<PhotoSetMember> all;
    if (!result_) return all;
    for (const auto& set : result_->sets) all.insert(all.end(), set.members.begin(), set.members.end());
    return all;
}

// The members whose asset id is in selected_, in set order. An id that appears in more than one
// set comes out once for each set it is in.
std::vector<PhotoSetMember> PhotosLibraryView::ticked() const {
    std::vector<PhotoSetMember> chosen;
    for (auto& member : members())
        if (selected_.count(member.asset.id)) chosen.push_back(std::move(member));
    return chosen;
}

// Builds the results phase's widget. A header holds the set count, the examined, not-downloaded
// and skipped lines, and the two selection buttons. Next comes either a placeholder or a scroll of
// cards filled a batch at a time, then a footer with Rescan, the selection text and Delete. redraw
// has cleared the card and footer pointers before calling this. Without a result, only a stretch
// and the footer are built.
QWidget* PhotosLibraryView::resultsView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("photosResults"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    if (result_) {
        auto* header = new QHBoxLayout;
        header->setSpacing(18);
        auto* sets = new BigNumber(grouped(static_cast<int64_t>(result_->sets.size())), qshown(S::photosSetsCaption), view);
        sets->setObjectName(QStringLiteral("photosSetCount"));
        header->addWidget(sets, 0, Qt::AlignVCenter);
        auto* counts = new QVBoxLayout;
        counts->setSpacing(2);
        auto line = [&](const std::string& text, const char* name) {
            QLabel* label = secondaryLabel(qshown(text), false, view);
            label->setObjectName(QString::fromLatin1(name));
            label->setFont(textFont(TextStyle::callout));
            counts->addWidget(label);
        };
        line(S::photosExamined(result_->examined), "photosExaminedLine");
        // The not-downloaded and skipped lines appear only when their count is at least one.
        if (result_->notDownloaded >= 1) line(S::photosNotDownloaded(result_->notDownloaded), "photosNotDownloaded");
        if (result_->skipped >= 1) line(S::photosSkipped(result_->skipped), "photosSkipped");
        header->addLayout(counts);
        header->addStretch(1);
        auto* allButSuggested = new QPushButton(qshown(S::photosSelectAllButSuggested), view);
        allButSuggested->setObjectName(QStringLiteral("photosSelectAllButSuggested"));
        glassButton(*allButSuggested, false);
        // With no sets there is nothing to select.
        allButSuggested->setEnabled(!result_->sets.empty());
        // Replaces the whole selection: every member not marked suggested is ticked, and suggested
        // ones are left unticked. showSelection then brings the cards built so far into line.
        connect(allButSuggested, &QPushButton::clicked, this, [this] {
            selected_.clear();
            for (const auto& member : members())
                if (!member.suggested) selected_.insert(member.asset.id);
            showSelection();
        });
        header->addWidget(allButSuggested, 0, Qt::AlignVCenter);
        selectNone_ = new QPushButton(qshown(S::selectNone), view);
        selectNone_->setObjectName(QStringLiteral("photosSelectNone"));
        glassButton(*selectNone_, false);
        connect(selectNone_, &QPushButton::clicked, this, [this] {
            selected_.clear();
            showSelection();
        });
        header->addWidget(selectNone_, 0, Qt::AlignVCenter);
        column->addLayout(header);

        if (result_->sets.empty()) {
            auto* nothing = new Placeholder(qshown(S::photosNothingFound), "photo.on.rectangle.angled", view);
            nothing->setObjectName(QStringLiteral("photosNothingFound"));
            column->addWidget(nothing, 1);
        } else {
            // The scroll area holds one column that ends in a stretch, and cards are inserted
            // before that stretch.
            cardsScroll_ = new QScrollArea(view);
            cardsScroll_->setObjectName(QStringLiteral("photosSets"));
            cardsScroll_->setWidgetResizable(true);
            cardsScroll_->setFrameShape(QFrame::NoFrame);
            cardsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            cardsScroll_->viewport()->setAutoFillBackground(false);
            auto* cards = new QWidget(cardsScroll_);
            cards->setAutoFillBackground(false);
            cardsColumn_ = new QVBoxLayout(cards);
            cardsColumn_->setContentsMargins(0, 0, 0, 0);
            cardsColumn_->setSpacing(10);
            // addCards inserts at count() - 1, so this stretch stays last and the cards stay
            // packed at the top.
            cardsColumn_->addStretch(1);
            cardsScroll_->setWidget(cards);
            cards->setAutoFillBackground(false); // the scroll area turns it on; the page's wash shows through
            column->addWidget(cardsScroll_, 1);
            QScrollBar* bar = cardsScroll_->verticalScrollBar();
            // valueChanged covers scrolling. rangeChanged fires when new cards change the
            // content's height, so batches keep coming until the viewport is full.
            connect(bar, &QScrollBar::valueChanged, this, &PhotosLibraryView::addCardsWhenNearEnd);
            connect(bar, &QScrollBar::rangeChanged, this, &PhotosLibraryView::addCardsWhenNearEnd);
            // The first batch is built at once; the rest come from addCardsWhenNearEnd, which
            // redraw also calls once the view is in place.
            addCards(cardsPerTurn);
        }
    } else {
        column->addStretch(1);
    }

    auto* group = new GlassGroup(view);
    auto* footer = new GlassPanel(14, group);
    footer->setObjectName(QStringLiteral("photosFooter"));
    group->row()->addWidget(footer);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    auto* again = new QPushButton(qshown(S::rescan), footer);
    again->setObjectName(QStringLiteral("photosRescan"));
    glassButton(*again, false);
    connect(again, &QPushButton::clicked, this, &PhotosLibraryView::backToForm);
    row->addWidget(again);
    row->addStretch(1);
    selectedText_ = plain(QString(), "photosSelected", footer);
    selectedText_->setFont(monospacedDigits(selectedText_->font()));
    row->addWidget(selectedText_);
    deleteButton_ = new QPushButton(qshown(S::photosDelete), footer);
    deleteButton_->setObjectName(QStringLiteral("photosDelete"));
    glassButton(*deleteButton_, true);
    connect(deleteButton_, &QPushButton::clicked, this, &PhotosLibraryView::confirmDelete);
    row->addWidget(deleteButton_);
    column->addWidget(group);
    // Sets the footer text and the buttons' enabled states for the selection as it now stands.
    showSelection();
    return view;
}

// Appends up to count cards starting at cardsBuilt_, which is both the next set's index and the
// card's number, and stops at the last set. With 10 sets, 8 built and count 4, only sets 8 and 9
// are built. It does nothing without a result or a cards column.
void PhotosLibraryView::addCards(int count) {
    if (!result_ || !cardsColumn_) return;
    const int total = static_cast<int>(result_->sets.size());
    QWidget* holder = cardsColumn_->parentWidget();
    for (int made = 0; made < count && cardsBuilt_ < total; ++made, ++cardsBuilt_) {
        // Before the closing stretch.
        cardsColumn_->insertWidget(cardsColumn_->count() - 1,
                                   setCard(result_->sets[std::size_t(cardsBuilt_)], cardsBuilt_, holder));
    }
}

// Queues one more batch when the distance left to scroll is at most one viewport height. With
// maximum 2000 and a 600 px viewport, a value of 1500 leaves 500 and a batch is queued; a value of
// 1000 leaves 1000 and nothing happens.
void PhotosLibraryView::addCardsWhenNearEnd() {
    if (!result_ || !cardsScroll_ || cardsBuilt_ >= static_cast<int>(result_->sets.size())) return;
    QScrollBar* bar = cardsScroll_->verticalScrollBar();
    // Not yet laid out, or the end in sight: more cards. The next layout pass
    // tells again through the range.
    if (cardsQueued_ || bar->maximum() - bar->value() > cardsScroll_->viewport()->height()) return;
    // cardsQueued_ allows only one pending batch however many signals fire in a turn; redraw
    // clears it.
    cardsQueued_ = true;
    // The batch is built on a later turn so the window handles events between batches. The
    // captured scroll area lets a batch queued for an earlier results view be dropped once redraw
    // has replaced or cleared cardsScroll_.
    QTimer::singleShot(0, this, [this, shown = cardsScroll_] {
        cardsQueued_ = false;
        if (cardsScroll_ == shown) addCards(cardsPerTurn);
    });
}

// One card per set: a title with the member count, then one row per member with a check box named
// after the photo, its badges, its pixel size, and its date when known. Each box is recorded in
// tickBoxes_ under the asset id so that showSelection can keep it in step.
QWidget* PhotosLibraryView::setCard(const PhotoSet& set, int index, QWidget* parent) {
    auto* card = new GlassPanel(16, parent);
    card->setObjectName(QStringLiteral("photosSet.%1").arg(index));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);
    QLabel* title = plain(qshown(S::photosSetTitle(static_cast<int64_t>(set.members.size()))), "photosSetTitle", card);
    title->setFont(textFont(TextStyle::headline, QFont::DemiBold));
    column->addWidget(title);
    for (const auto& member : set.members) {
        const std::string id = member.asset.id;
        auto* row = new QWidget(card);
        row->setObjectName(QString::fromStdString("photosMember." + id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        // The photo's name is outside text: a check box shows it as it is.
        auto* box = new QCheckBox(QString::fromStdString(member.asset.name), row);
        box->setObjectName(QString::fromStdString("photosTick." + id));
        // A card built after ticks were made starts with the ticks already held in selected_.
        box->setChecked(selected_.count(id) > 0);
        // The id is captured by value, because this loop's string is gone by the time the box
        // toggles.
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { tick(id, on); });
        tickBoxes_[id] = box;
        line->addWidget(box);
        for (const auto& text : member.badges()) line->addWidget(new Badge(qshown(text), row), 0, Qt::AlignVCenter);
        line->addStretch(1);
        // Width and height with a multiplication sign between them, such as "4032 × 3024".
        QLabel* pixels = secondaryLabel(QStringLiteral("%1 \u00D7 %2").arg(member.asset.width).arg(member.asset.height),
                                        false, row);
        pixels->setObjectName(QStringLiteral("photosPixels"));
        pixels->setFont(monospacedDigits(pixels->font()));
        line->addWidget(pixels);
        if (member.asset.date) {
            QLabel* date = secondaryLabel(QString::fromStdString(platform::abbreviatedDate(*member.asset.date)), false, row);
            date->setObjectName(QStringLiteral("photosDate"));
            line->addWidget(date);
        }
        column->addWidget(row);
    }
    return card;
}

// Called from a box's toggled signal. showSelection then sets every box with its signals blocked,
// so this does not run again for those boxes.
void PhotosLibraryView::tick(const std::string& id, bool on) {
    if (on)
        selected_.insert(id);
    else
        selected_.erase(id);
    showSelection();
}

// Brings every built box and the footer into line with selected_. Each box is set under a
// QSignalBlocker so that setChecked does not call tick. The footer pointers are null between
// redraws and are checked before use.
void PhotosLibraryView::showSelection() {
    for (auto& [id, box] : tickBoxes_) {
        const QSignalBlocker quiet(box);
        box->setChecked(selected_.count(id) > 0);
    }
    // Counts ticked members across the result's sets, the same way ticked does, so the figure
    // matches what Delete would remove.
    int64_t count = 0;
    if (result_)
        for (const auto& set : result_->sets)
            for (const auto& member : set.members) count += selected_.count(member.asset.id) ? 1 : 0;
    if (selectedText_) selectedText_->setText(qshown(S::photosSelected(count)));
    if (deleteButton_) deleteButton_->setEnabled(count > 0);
    // Select None follows selected_ itself, while Delete follows the count of ticked members.
    if (selectNone_) selectNone_->setEnabled(!selected_.empty());
}

// Drops the result, the ticks and the report. setPhase then closes any open confirmation and
// redraws the idle form.
void PhotosLibraryView::backToForm() {
    result_.reset();
    selected_.clear();
    outcome_.clear();
    setPhase(Phase::idle);
}

// ---- Deletion

void PhotosLibraryView::confirmDelete() {
    // Ignores a press outside the results phase or while a confirmation is already open, and asks
    // nothing when no member is ticked.
    if (phase_ != Phase::results || confirming_) return;
    const auto count = static_cast<int64_t>(ticked().size());
    if (count == 0) return;
    const QString title = qshown(S::photosConfirmTitle(count));
    auto* box = new QMessageBox(QMessageBox::Warning, qshown(S::appName), title, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("photosDeleteConfirm"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(qshown(S::photosConfirmBody));
    // Not modal, so the page stays usable; setPhase closes the box if the phase changes before it
    // is answered.
    box->setWindowModality(Qt::NonModal);
    auto* confirm = box->addButton(qshown(S::photosConfirmButton), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("photosConfirmDelete"));
    auto* cancel = box->addButton(qshown(S::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("photosConfirmCancel"));
    box->setEscapeButton(cancel);
    // Cancel is both the Escape answer and the default button, so a stray Return does not delete.
    box->setDefaultButton(cancel);
    handBackActivationOnClose(*box);
    confirming_ = box;
    // finished fires however the box closes, and only the confirm button deletes. confirming_ is
    // cleared before deleteTicked runs so that a later question can be asked.
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        const bool deleting = box->clickedButton() == confirm;
        confirming_ = nullptr;
        box->deleteLater();
        if (deleting) deleteTicked();
    });
    box->show();
}

void PhotosLibraryView::deleteTicked() {
    // The phase and the ticks are checked again, because either can change between the question
    // and its answer.
    if (phase_ != Phase::results) return;
    std::vector<PhotoSetMember> chosen = ticked();
    if (chosen.empty()) return;
    setPhase(Phase::deleting);
    AppState& state = context_.state.state();
    // Runs to its end and logs its entries even when the page is gone by then.
    inBackground([this, chosen = std::move(chosen), library = state.photosLibrary(), log = state.log()](const Post& post) {
        auto entries = PhotosSimilarity::delete_(chosen, *library, *log);
        post([this, entries = std::move(entries)]() mutable {
            // The entries are dropped unless the page is still in the deleting phase when they
            // arrive.
            if (phase_ != Phase::deleting) return;
            outcome_ = std::move(entries);
            setPhase(Phase::done);
        });
    }, BackgroundWork::AtEnd::finish);
}

// The done view. Its figure counts only entries moved to Recently Deleted, and entries with other
// outcomes are left out of it. Below come a note, the first failure if there is one, and the
// buttons.
QWidget* PhotosLibraryView::doneView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("photosDone"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(new IconTile(pageStyle(), 56, view), 0, Qt::AlignVCenter);
    const auto moved = std::count_if(outcome_.begin(), outcome_.end(), [](const LogEntry& entry) {
        return entry.outcome == Outcome::movedToRecentlyDeleted;
    });
    auto* figure = new BigNumber(grouped(static_cast<int64_t>(moved)), qshown(S::photosDoneCaption), view);
    figure->setObjectName(QStringLiteral("photosMovedCount"));
    top->addWidget(figure, 0, Qt::AlignVCenter);
    top->addStretch(1);
    column->addLayout(top);

    QLabel* note = secondaryLabel(qshown(S::photosRecentlyDeletedNote), true, view);
    note->setObjectName(QStringLiteral("photosRecentlyDeletedNote"));
    column->addWidget(note);

    // Only the first failed entry is shown; when it has no reason, the generic failed-outcome text
    // stands in for one.
    auto failed = std::find_if(outcome_.begin(), outcome_.end(),
                               [](const LogEntry& entry) { return entry.outcome == Outcome::failed; });
    if (failed != outcome_.end()) {
        auto* failure = new QWidget(view);
        failure->setObjectName(QStringLiteral("photosFailure"));
        auto* line = new QHBoxLayout(failure);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* symbol = new QLabel(failure);
        symbol->setPixmap(Symbols::pixmap("exclamationmark.triangle", 16, SystemColor::secondaryLabel(), devicePixelRatioF()));
        line->addWidget(symbol, 0, Qt::AlignTop);
        QLabel* reason = secondaryLabel(qshown(failed->reason ? *failed->reason : S::outcome(Outcome::failed)), true, failure);
        reason->setObjectName(QStringLiteral("photosFailureText"));
        line->addWidget(reason, 1);
        column->addWidget(failure);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // Open Photos appears only when the service provides it. View Log is always shown but does
    // nothing without openLog.
    if (services_.openPhotos) {
        auto* open = new QPushButton(qshown(S::openPhotos), view);
        open->setObjectName(QStringLiteral("photosOpenPhotos"));
        glassButton(*open, false);
        connect(open, &QPushButton::clicked, this, [this] { services_.openPhotos(); });
        buttons->addWidget(open);
    }
    auto* viewLog = new QPushButton(qshown(S::viewLog), view);
    viewLog->setObjectName(QStringLiteral("photosViewLog"));
    glassButton(*viewLog, false);
    connect(viewLog, &QPushButton::clicked, this, [this] {
        if (services_.openLog) services_.openLog();
    });
    buttons->addWidget(viewLog);
    buttons->addStretch(1);
    auto* doneButton = new QPushButton(qshown(S::done), view);
    doneButton->setObjectName(QStringLiteral("photosDoneButton"));
    glassButton(*doneButton, true);
    connect(doneButton, &QPushButton::clicked, this, &PhotosLibraryView::backToForm);
    buttons->addWidget(doneButton);
    column->addLayout(buttons);
    column->addStretch(1);
    // Called before the Return and Enter shortcuts are made, as the page's shortcut helper also
    // does.
    keepListKeysInOpenPickers();
    // Return and Enter both press Done from anywhere in the window. The shortcuts belong to this
    // view and go with it when redraw replaces it.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), view);
        enter->setObjectName(QStringLiteral("photosDoneShortcut"));
        enter->setContext(Qt::WindowShortcut);
        connect(enter, &QShortcut::activated, doneButton, &QPushButton::click);
    }
    return view;
}

} // namespace orvo

/*
 * Builds the action log's content: a toolbar whose search field and outcome picker feed their
 * filters straight into a LogTableModel, a stacked page that shows a Placeholder while the model
 * holds no entries and the table otherwise, and an export that hands the whole log to
 * ActionLog::exportCSV at a path the SaveDialog returns. Each showEvent reloads the model from the
 * log, so the page reflects the log as of its latest showing. LogWindow owns at most one top-level
 * window holding a LogView and tracks it with a QPointer that turns null once the closed window is
 * deleted, so the next open() builds a fresh one.
 */
#include "OrvoCleanApp/Log/LogView.hpp"

#include "OrvoCleanApp/Log/LogTableModel.hpp"
#include "OrvoCleanApp/Shell/FileDialog.hpp"
#include "OrvoCleanApp/Shell/MainMenu.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Style/Elide.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/ActionLog.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace orvo {

namespace {

// Paths keep their own names whole and give up folders from the middle: two
// launchers cut in their middle both read "…plash.desktop", whatever their
// names. Other texts are cut in their middle.
class LogCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base fills in the text first, and only cells the model marks with pathRole get the
    // path-aware elision; a cell with no width yet (not laid out) keeps the base text and the
    // table's middle elision.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->rect.width() <= 0 || !index.data(LogTableModel::pathRole).toBool()) return;
        option->text = elidePath(option->fontMetrics, option->text, textRoom(*option));
    }
};

} // namespace

// Built on the first call and kept for the program's life. The picker stores each outcome's
// integer value as its item data, so this order is the menu's order.
const std::vector<Outcome>& LogView::pickerOutcomes() {
    static const std::vector<Outcome> list{
        Outcome::movedToTrash,   Outcome::permanentlyDeleted, Outcome::quarantined,
        Outcome::evicted,        Outcome::disabled,           Outcome::enabled,
        Outcome::reset,          Outcome::movedToRecentlyDeleted, Outcome::skippedChangedSinceScan,
        Outcome::skippedInUse,   Outcome::skippedLocked,      Outcome::skippedNoTrash,
        Outcome::failed,         Outcome::notProcessed,       Outcome::putBack,
        Outcome::putBackFailed,  Outcome::asked,              Outcome::goneWithAnotherPath};
    return list;
}

// The dialog used in the running application, offering CSV files first; a caller can pass any
// other SaveDialog to the constructor instead.
LogView::SaveDialog LogView::liveSaveDialog() {
    return [](QWidget* parent, const QString& fileName) {
        return chooseFileToSave(parent, fileName, QStringLiteral("CSV (*.csv);;All Files (*)"));
    };
}

// model_ is parented to the view, so it is deleted with it; the widgets made below become children
// of the view once their layouts are installed.
LogView::LogView(std::shared_ptr<ActionLog> log, SaveDialog saveDialog, QWidget* parent)
    : QWidget(parent), log_(std::move(log)), saveDialog_(std::move(saveDialog)), model_(new LogTableModel(this)) {
    setObjectName(QStringLiteral("logView"));
    setMinimumSize(820, 360);
    auto* stack = new QVBoxLayout(this);

    auto* toolbar = new QHBoxLayout;
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("logSearch"));
    search_->setClearButtonEnabled(true);
    // Each change of the text refilters the model at once.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->setSearch(text); });
    toolbar->addWidget(search_, 1);

    auto* pickerTitle = new QLabel(qshown(S::logResult));
    toolbar->addWidget(pickerTitle);
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("logOutcome"));
    picker_->setAccessibleName(qshown(S::logResult));
    pickerTitle->setBuddy(picker_);
    // The -1 item data marks "All outcomes": the handler below maps any negative value to no
    // outcome filter, which relies on every real outcome casting to a non-negative int.
    picker_->addItem(qshown(S::allOutcomes), -1);
    for (Outcome outcome : pickerOutcomes())
        picker_->addItem(qshown(S::outcome(outcome)), static_cast<int>(outcome));
    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const int value = picker_->itemData(index).toInt();
        model_->setOutcome(value < 0 ? std::nullopt : std::optional<Outcome>(static_cast<Outcome>(value)));
    });
    toolbar->addWidget(picker_);

    export_ = new QPushButton(qshown(S::exportCSV));
    export_->setObjectName(QStringLiteral("exportCSV"));
    glassButton(*export_, false);
    connect(export_, &QPushButton::clicked, this, &LogView::exportCSV);
    toolbar->addWidget(export_);
    stack->addLayout(toolbar);

    pages_ = new QStackedWidget;
    // The placeholder is the stack's first page, so it is the page shown until the first reload
    // picks one.
    placeholder_ = new Placeholder(qshown(S::logEmpty), "list.bullet.rectangle");
    placeholder_->setObjectName(QStringLiteral("logEmpty"));
    pages_->addWidget(placeholder_);

    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("logTable"));
    table_->setModel(model_);
    // Rows are read-only records shown in the model's order: nothing can be selected and the
    // header does not sort.
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setSortingEnabled(false);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    // The delegate is parented to the table, which deletes it; setItemDelegate alone does not hand
    // over ownership.
    table_->setItemDelegate(new LogCellDelegate(table_));
    table_->verticalHeader()->hide();
    // Every row has the same height, so a long log never measures its rows.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    auto* header = table_->horizontalHeader();
    // Every column keeps a fixed width except item and details, which share what is left.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(LogTableModel::item, QHeaderView::Stretch);
    header->setSectionResizeMode(LogTableModel::details, QHeaderView::Stretch);
    // The design's 160 fits its own fonts; here the widest time of the locale
    // decides, so a time is never cut.
    const QString widestTime = LogTableModel::timeText(Date::fromUnix(1798498799)); // late December, two-digit hour
    // The measured time plus 16 px of padding, with 160 as the floor: a time measuring 170 px
    // gives 186, one measuring 120 px gives 160.
    table_->setColumnWidth(LogTableModel::time, std::max(160, table_->fontMetrics().horizontalAdvance(widestTime) + 16));
    table_->setColumnWidth(LogTableModel::tool, 110);
    table_->setColumnWidth(LogTableModel::size, 80);
    table_->setColumnWidth(LogTableModel::result, 200);
    pages_->addWidget(table_);
    stack->addWidget(pages_, 1);
}

bool LogView::showsPlaceholder() const { return pages_->currentWidget() == placeholder_; }

void LogView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reading on every show means re-showing the page picks up entries added since it was last
    // seen.
    reload();
}

void LogView::reload() {
    try {
        // A batch at a time: a long log never stands in memory whole.
        model_->load([&](const auto& each) {
            // With no log nothing is fed, so the model stays empty and the placeholder shows.
            if (log_) log_->readEntries(Date::now(), each);
        });
    } catch (const std::exception& error) {
        // The model is left empty: an unreadable log shows as an empty one.
        diagnostics::warning("log", std::string("the action log can't be read, so it shows empty: ") + error.what());
    }
    // Reached after a failed read too, so a log that could not be read lands on the placeholder.
    pages_->setCurrentWidget(model_->entryCount() == 0 ? static_cast<QWidget*>(placeholder_) : table_);
}

void LogView::exportCSV() {
    // Without a dialog or a log the button does nothing.
    if (!saveDialog_ || !log_) return;
    auto chosen = saveDialog_(this, qshown(S::logFileName));
    // A cancel gives no value; an empty path is treated as a cancel too.
    if (!chosen || chosen->empty()) return;
    try {
        log_->exportCSV(*chosen);
    } catch (const std::exception& error) {
        // A failed export says nothing on screen; the chosen file may be missing or unchanged.
        diagnostics::warning("log", std::string("exporting the action log failed: ") + error.what());
    }
}

// The QPointer nulls itself when the window, deleted on close, goes away; open() and window() use
// that to tell an open window from a closed one.
struct LogWindow::Open {
    QPointer<QWidget> window;
};

LogWindow::LogWindow(std::shared_ptr<ActionLog> log, LogView::SaveDialog saveDialog, std::function<void()> quit)
    : log_(std::move(log)), saveDialog_(std::move(saveDialog)), quit_(std::move(quit)),
      open_(std::make_unique<Open>()) {}

// Deletes a window still open; once it has closed, data() is null and deleting null does nothing.
LogWindow::~LogWindow() { delete open_->window.data(); }

QWidget* LogWindow::window() const { return open_->window.data(); }

void LogWindow::open() {
    // A window is built only when none is open; otherwise the existing one, with its filter and
    // search as the user left them, is only brought forward.
    if (!open_->window) {
        auto* made = new QWidget;
        made->setObjectName(QStringLiteral("log"));
        made->setWindowTitle(qshown(S::logTitle));
        // Closing deletes the window and the LogView inside it, so nothing of this content
        // survives to the next open().
        made->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(made);
        layout->setContentsMargins(0, 0, 0, 0);
        // The view shares the log with this object and gets its own copy of the save dialog.
        layout->addWidget(new LogView(log_, saveDialog_));
        made->resize(980, 520);
        // Quits from here as from the main window: the main menu's key does
        // not reach a window of its own.
        if (quit_) {
            auto* quit = new QShortcut(MainMenu::quitKeys, made);
            quit->setObjectName(QStringLiteral("logQuit"));
            // The lambda holds its own copy of quit_ and the connection is tied to made, so it
            // ends with the window.
            QObject::connect(quit, &QShortcut::activated, made, [quit = quit_] { quit(); });
        }
        open_->window = made;
    }
    // Show, raise and activate together bring a hidden, buried or unfocused window to the front.
    QWidget* shown = open_->window.data();
    shown->show();
    shown->raise();
    shown->activateWindow();
}

} // namespace orvo

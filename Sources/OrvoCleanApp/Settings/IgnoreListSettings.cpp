/*
 * Runs the ignore-list settings pane. It copies the list's rules into entries_ and shows them
 * through IgnoreRulesModel, IgnoreRulesFilter and a list view. The user's choice is kept in
 * picked_ as rule ids, so it survives searches and rebuilds. Every change (remove, add, undo,
 * reset, import) goes to the shared IgnoreList first; the pane then re-reads the entries and calls
 * rebuildList, which regroups the rules, restores the selection and updates the controls through
 * followState. Write failures land in saveFailure_ and show as the red note under the list. While
 * set, rebuilding_ makes the selection handler ignore selection changes the pane makes itself.
 */
#include "OrvoCleanApp/Settings/IgnoreListSettings.hpp"

#include "OrvoCleanApp/Settings/AddIgnoreSheet.hpp"
#include "OrvoCleanApp/Settings/SettingsPanes.hpp"
#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCore/Scan/IgnoreImportError.hpp"
#include "OrvoCore/Text/Fixed/ActionLog.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/Diagnostics.hpp"

#include "OrvoCleanApp/Services/BackgroundWork.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QUndoCommand>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

namespace orvo {

// The undo of one removal, in the window's Edit menu: it adds the rules back
// once; there is nothing to redo.
class IgnoreListSettings::UndoRemoval final : public QUndoCommand {
public:
    // Holds the list weakly, so a command left on the window's undo stack never keeps the list
    // alive. The pane is a QPointer, which turns null once the pane is deleted.
    UndoRemoval(std::weak_ptr<IgnoreList> list, std::vector<IgnoreEntry> entries, IgnoreListSettings* pane)
        : QUndoCommand(qshown(S::ignoreUndoName)), list_(std::move(list)), entries_(std::move(entries)), pane_(pane) {}
    // QUndoStack::push calls redo at once, and remove() has already removed the rules before
    // pushing, so redo must do nothing.
    void redo() override {}
    // Goes through the pane while it exists, so its rows, banner and failure note follow. Without
    // the pane, it re-adds straight to the list if the list is still alive, and logs a write
    // failure because no pane can show it.
    void undo() override {
        if (pane_) {
            pane_->undoRemoval(entries_);
        } else if (auto list = list_.lock()) {
            try {
                list->add(entries_);
            } catch (const std::exception& error) {
                diagnostics::warning("settings", std::string("re-adding ignore rules failed: ") + error.what());
            }
        }
        // An obsolete command is dropped by QUndoStack after this undo, so the removal can be
        // undone only once and never redone.
        setObsolete(true);
    }

private:
    // entries_ holds the removed rules as they were when removed, ids and dates included, so undo
    // restores them unchanged.
    std::weak_ptr<IgnoreList> list_;
    std::vector<IgnoreEntry> entries_;
    QPointer<IgnoreListSettings> pane_;
};

// With no ignore list in the state, only a placeholder is built and the constructor returns early,
// leaving every widget pointer null; for this reason the public operations first check
// ignoreList_.
IgnoreListSettings::IgnoreListSettings(AppStateObject& object, SettingsServices services, QWidget* parent)
    : QWidget(parent), object_(object), services_(std::move(services)), ignoreList_(object.state().ignoreList()) {
    setObjectName(QStringLiteral("ignoreListPane"));
    auto* column = new QVBoxLayout(this);
    if (!ignoreList_) {
        // Which file, and what to do about it, where start-up knows.
        const auto& unreadable = object.state().ignoreListUnreadable();
        // Names the unreadable file and the error from keeping it when start-up recorded one;
        // otherwise shows the plain unavailable text.
        const std::string why = unreadable ? S::ignoreListUnreadableNotKept(unreadable->file.string(),
                                                                             unreadable->keepError.value_or(std::string()))
                                           : std::string(S::ignoreUnavailable);
        column->addWidget(new Placeholder(qshown(why), "exclamationmark.triangle", this));
        return;
    }
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    // Sits above the search field and holds only the undo banner, which rebuildBanner clears and
    // refills.
    bannerArea_ = new QVBoxLayout;
    bannerArea_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bannerArea_);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("ignoreSearch"));
    search_->setPlaceholderText(qshown(S::ignoreSearch));
    search_->setClearButtonEnabled(true);
    column->addWidget(search_);

    // The model holds every rule grouped by section. The filter applies the search. The delegate
    // draws rows through the filter's indexes and reports clicks on a section's reset link.
    model_ = new IgnoreRulesModel(this);
    filter_ = new IgnoreRulesFilter(*model_, this);
    delegate_ = new IgnoreRowDelegate(*filter_, this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("ignoreList"));
    list_->setAccessibleName(qshown(S::ignoreListTab));
    list_->setModel(filter_);
    list_->setItemDelegate(delegate_);
    // Allows several rules to be chosen at once; the selection handler mirrors each change into
    // picked_.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setMouseTracking(true);
    column->addWidget(list_, 1);

    // The red save-failure note; followState shows it only while saveFailure_ holds a message.
    failure_ = settings::note(QString(), this, "ignoreSaveFailure");
    QPalette palette = failure_->palette();
    palette.setColor(QPalette::WindowText, SystemColor::red());
    failure_->setPalette(palette);
    failure_->hide();
    column->addWidget(failure_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("ignoreImportProgress"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    progress_->setAccessibleName(qshown(S::ignoreImport));
    progress_->hide();
    column->addWidget(progress_);
    // The worker thread only stores the fraction done, and this timer copies it into the bar on
    // the main thread every 50 ms. For example, a stored 0.37 sets the bar to 37.
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(50);
    connect(progressTimer_, &QTimer::timeout, this, [this] {
        if (importDone_) progress_->setValue(static_cast<int>(importDone_->load() * 100));
    });

    auto* bar = new QHBoxLayout;
    // Builds a tool button with a 16-point symbol icon, using the help text as both tooltip and
    // accessible name.
    auto symbolButton = [this](std::string_view symbol, std::string_view help, const char* name) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setIcon(Symbols::icon(symbol, 16, SystemColor::secondaryLabel()));
        button->setToolTip(qshown(help));
        button->setAccessibleName(qshown(help));
        return button;
    };
    add_ = symbolButton("plus", S::ignoreAddHelp, "ignoreAdd");
    minus_ = symbolButton("minus", S::ignoreRemoveHelp, "ignoreRemove");
    bar->addWidget(add_);
    bar->addWidget(minus_);
    bar->addStretch(1);
    import_ = settings::button(S::ignoreImport, QStringLiteral("ignoreImport"), this);
    export_ = settings::button(S::ignoreExport, QStringLiteral("ignoreExport"), this);
    resetAll_ = settings::button(S::ignoreResetAll, QStringLiteral("ignoreResetAll"), this);
    bar->addWidget(import_);
    bar->addWidget(export_);
    bar->addWidget(resetAll_);
    column->addLayout(bar);

    connect(search_, &QLineEdit::textChanged, this, &IgnoreListSettings::searchChanged);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& chosen, const QItemSelection& dropped) {
                // Without this check, rows hidden by a refilter would report as dropped and erase
                // their ids from picked_.
                if (rebuilding_) return;
                // Rules the search hides stay chosen; only what the user
                // changed among the rows shown changes.
                for (const QModelIndex& index : dropped.indexes())
                    if (auto id = UUID::fromString(index.data(IgnoreRulesModel::entryIdRole).toString().toStdString()))
                        picked_.erase(*id);
                // Rows whose id role doesn't parse as a UUID are skipped in both loops, so they
                // never enter or leave the choice.
                for (const QModelIndex& index : chosen.indexes())
                    if (auto id = UUID::fromString(index.data(IgnoreRulesModel::entryIdRole).toString().toStdString()))
                        picked_.insert(*id);
                minus_->setEnabled(!picked_.empty());
            });
    // The delegate's section number is checked against the model's sections before use, so an
    // out-of-range number does nothing.
    connect(delegate_, &IgnoreRowDelegate::resetRequested, this, [this](int section) {
        const auto& sections = model_->sections();
        if (section >= 0 && section < static_cast<int>(sections.size()))
            askToReset(IgnoreList::Section::module(sections[static_cast<std::size_t>(section)].module));
    });
    // Delete and Backspace both remove. WidgetShortcut limits them to the list having focus, so
    // deleting text in the search field removes no rule.
    for (const QKeySequence& keys : {QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)}) {
        auto* shortcut = new QShortcut(keys, list_);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, &IgnoreListSettings::remove);
    }
    connect(add_, &QToolButton::clicked, this, &IgnoreListSettings::pickToAdd);
    connect(minus_, &QToolButton::clicked, this, &IgnoreListSettings::remove);
    connect(import_, &QPushButton::clicked, this, &IgnoreListSettings::importFile);
    connect(export_, &QPushButton::clicked, this, &IgnoreListSettings::exportFile);
    connect(resetAll_, &QPushButton::clicked, this, [this] { askToReset(IgnoreList::Section::all()); });
    // The tools' titles name the sections.
    connect(&object_, &AppStateObject::changed, this, [this](AppState::Field field) {
        if (field == AppState::Field::tools) rebuildList();
    });
    reload();
}

// Each showing re-reads the list, picking up changes made to it while the pane was hidden.
void IgnoreListSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (ignoreList_) reload();
}

// Precondition: ignoreList_ is non-null. Every caller checks it, because the placeholder pane has
// no list.
void IgnoreListSettings::reload() {
    entries_ = ignoreList_->entries();
    rebuildList();
}

// Example: tools "a" and "b", and rules naming modules "b", "z" and "y", give [none, a, b, y, z].
// Modules of known tools appear once, and the std::set sorts the rest and drops duplicates.
std::vector<std::optional<std::string>> IgnoreListSettings::sections() const {
    std::vector<std::optional<std::string>> ids{std::nullopt};
    std::set<std::string> tools;
    for (const auto& tool : object_.state().tools()) {
        ids.emplace_back(tool.id);
        tools.insert(tool.id);
    }
    std::set<std::string> others;
    for (const auto& entry : entries_)
        if (entry.module && !tools.count(*entry.module)) others.insert(*entry.module);
    for (const auto& id : others) ids.emplace_back(id);
    return ids;
}

// The search is a case-insensitive substring test on the path or the bundle ID. A rule without a
// bundle ID is matched on its path alone, and an empty search returns every entry in order.
std::vector<IgnoreEntry> IgnoreListSettings::shown() const {
    const QString text = search_ ? search_->text() : QString();
    if (text.isEmpty()) return entries_;
    std::vector<IgnoreEntry> matching;
    for (const auto& entry : entries_) {
        const bool hit = QString::fromStdString(entry.path).contains(text, Qt::CaseInsensitive) ||
                         QString::fromStdString(entry.bundleID.value_or("")).contains(text, Qt::CaseInsensitive);
        if (hit) matching.push_back(entry);
    }
    return matching;
}

void IgnoreListSettings::rebuildList() {
    const AppState& state = object_.state();
    std::vector<IgnoreRulesModel::Section> sections;
    // Each section gets its title from the state's module title for its id, the all-tools group
    // included.
    for (const auto& id : this->sections()) sections.push_back({id, qshown(state.moduleTitle(id))});
    rebuilding_ = true;
    // The detail line reads kind, added date and source tool, joined by middle dots.
    model_->reset(std::move(sections), entries_, [this](const IgnoreEntry& entry) {
        return S::ignoreKind(entry.kind) + " \u00B7 " + std::string(S::ignoreAdded) + " " +
               platform::abbreviatedDate(entry.added) + " \u00B7 " + std::string(S::ignoreFrom) + " " +
               object_.state().moduleTitle(entry.addedFrom);
    });
    // rebuilding_ stays set across reset and refilter, so the view's dropped selection doesn't
    // empty picked_.
    filter_->refilter();
    rebuilding_ = false;
    // The choice keeps only rules still listed, whether the search shows them or not.
    std::erase_if(picked_, [this](const UUID& id) { return model_->rowOf(id) < 0; });
    reselect();
    followState();
}

// Refiltering drops the selection of hidden rows. The guard keeps picked_ whole, and reselect then
// selects the chosen rows still shown.
void IgnoreListSettings::searchChanged() {
    rebuilding_ = true;
    filter_->setSearch(search_->text());
    rebuilding_ = false;
    reselect();
}

// Shows the chosen rules the search lets through as selected.
void IgnoreListSettings::reselect() {
    // Maps each chosen id to its model row and then to a filter index. Rules the search hides map
    // to invalid indexes and are skipped, and ClearAndSelect replaces the view's whole selection.
    QItemSelection selection;
    for (const UUID& id : picked_) {
        const int row = model_->rowOf(id);
        if (row < 0) continue;
        const QModelIndex index = filter_->mapFromSource(model_->index(row));
        if (index.isValid()) selection.select(index, index);
    }
    rebuilding_ = true;
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    rebuilding_ = false;
    // Follows picked_, not the visible selection, so the minus button can still remove chosen
    // rules that the search currently hides.
    minus_->setEnabled(!picked_.empty());
}

void IgnoreListSettings::followState() {
    minus_->setEnabled(!picked_.empty());
    export_->setEnabled(!entries_.empty());
    resetAll_->setEnabled(!entries_.empty());
    // Import is disabled while one runs; importFile also checks importing_, for calls that don't
    // come from the button.
    import_->setEnabled(!importing_);
    failure_->setVisible(saveFailure_.has_value());
    failure_->setText(saveFailure_ ? qshown(S::ignoreSaveFailed(*saveFailure_)) : QString());
}

// `row` counts rows of the filter; a row that doesn't exist gives an empty rect.
QRect IgnoreListSettings::resetLink(int row) const {
    const QModelIndex index = filter_->index(row, 0);
    if (!index.isValid()) return {};
    return delegate_->resetLink(list_->visualRect(index), index);
}

void IgnoreListSettings::rebuildBanner() {
    settings::clear(bannerArea_);
    // No banner is built unless a removal is pending undo.
    if (!removed_) return;
    auto* banner = new GlassPanel(10, this);
    banner->setObjectName(QStringLiteral("ignoreUndoBanner"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(8, 8, 8, 8);
    auto* icon = new QLabel(banner);
    icon->setPixmap(Symbols::pixmap("arrow.uturn.backward", 16, SystemColor::secondaryLabel(), devicePixelRatioF()));
    row->addWidget(icon);
    auto* text = new QLabel(qshown(S::ignoreRemoved(static_cast<int64_t>(removed_->size()))), banner);
    text->setObjectName(QStringLiteral("ignoreUndoText"));
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text, 1);
    auto* undo = new QPushButton(qshown(S::undo), banner);
    undo->setObjectName(QStringLiteral("ignoreUndo"));
    row->addWidget(undo);
    // Captures a copy of removed_, so this button re-adds exactly the rules its banner counted,
    // even after removed_ changes.
    connect(undo, &QPushButton::clicked, this, [this, entries = *removed_] { undoRemoval(entries); });
    bannerArea_->addWidget(banner);
}

// Returns whether `change` ran without throwing. Success clears the failure note's message; a
// thrown exception's text becomes the note and is logged, and the caller must still call
// followState or rebuildList to show it.
bool IgnoreListSettings::saving(const std::function<void()>& change) {
    try {
        change();
        saveFailure_.reset();
        return true;
    } catch (const std::exception& error) {
        // The list keeps the change in memory; its next write carries it.
        saveFailure_ = error.what();
        diagnostics::warning("settings", std::string("saving the ignore list failed: ") + error.what());
        return false;
    }
}

void IgnoreListSettings::remove() {
    if (!ignoreList_ || picked_.empty()) return;
    std::vector<IgnoreEntry> gone;
    // Snapshot taken so the removed rules can be recovered if remove throws and never returns
    // them.
    const auto before = ignoreList_->entries();
    saving([&] { gone = ignoreList_->remove(picked_); });
    // A failed write still removed the rules from the list in memory, so what
    // was removed is worked out from the list, and stays undoable.
    if (gone.empty())
        for (const auto& entry : before)
            if (picked_.count(entry.id)) gone.push_back(entry);
    // Anything still in the list after the call was not removed and leaves gone. For example, if
    // three were chosen and one is still listed, the banner counts two and undo re-adds two.
    const auto after = ignoreList_->entries();
    std::unordered_set<UUID> kept;
    kept.reserve(after.size());
    for (const auto& entry : after) kept.insert(entry.id);
    std::erase_if(gone, [&](const IgnoreEntry& entry) { return kept.count(entry.id) > 0; });
    picked_.clear();
    entries_ = after;
    // When nothing was removed there is no banner and no undo command, only a refresh.
    if (gone.empty()) {
        rebuildList();
        return;
    }
    removed_ = gone;
    // Both the menu's undo and the banner's button lead to undoRemoval with the same rules.
    if (services_.undo) services_.undo->push(new UndoRemoval(ignoreList_, gone, this));
    if (services_.after) {
        // Removes the banner after ten seconds, but only if it still shows this removal, compared
        // by value.
        services_.after(10, this, [this, gone] {
            // A newer removal keeps its banner for its own ten seconds.
            if (removed_ && *removed_ == gone) {
                removed_.reset();
                rebuildBanner();
            }
        });
    }
    rebuildList();
    rebuildBanner();
}

void IgnoreListSettings::undoRemoval(const std::vector<IgnoreEntry>& entries) {
    // Rules already back are dropped by the list as duplicates.
    saving([&] { ignoreList_->add(entries); });
    // Re-read from the list, so the rows show what it actually holds even if the write failed.
    entries_ = ignoreList_->entries();
    removed_.reset();
    rebuildList();
    rebuildBanner();
}

void IgnoreListSettings::pickToAdd() {
    if (!ignoreList_ || !services_.chooseItems) return;
    // adding_ holds the picked items until the sheet finishes or addPicked runs; an empty pick
    // opens no sheet.
    adding_ = services_.chooseItems(this);
    if (adding_.empty()) return;
    auto* sheet = new AddIgnoreSheet(object_.state(), adding_,
                                     [this](IgnoreEntry::Kind kind, std::optional<std::string> module) {
                                         addPicked(kind, std::move(module));
                                     },
                                     this);
    // The sheet deletes itself on close, and sheet_ as a QPointer then reads null; finished clears
    // adding_ so a cancelled sheet leaves nothing behind.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { adding_.clear(); });
    sheet_ = sheet;
    sheet->open();
}

void IgnoreListSettings::addPicked(IgnoreEntry::Kind kind, std::optional<std::string> module) {
    std::vector<IgnoreEntry> made;
    for (const URL& url : adding_) {
        // The sheet listed why; no rule names such a place.
        if (AddIgnoreSheet::refusal(url)) continue;
        // A folder rule on an app turns into an app rule; other kinds stay as chosen.
        const auto ruleKind =
            kind == IgnoreEntry::Kind::folder && AddIgnoreSheet::isApp(url) ? IgnoreEntry::Kind::app : kind;
        // Records the settings screen as the rule's source, which the detail line names after
        // "from".
        made.push_back(IgnoreEntry::make(ruleKind, url, module, std::string(ToolRegistry::key(ScreenId::settings))));
    }
    // When every picked item was refused, nothing is written.
    if (!made.empty()) saving([&] { ignoreList_->add(made); });
    adding_.clear();
    if (sheet_) sheet_->close();
    entries_ = ignoreList_->entries();
    rebuildList();
}

// Nothing is cleared until the user confirms; the question box is kept in question_.
void IgnoreListSettings::askToReset(IgnoreList::Section section) {
    if (!ignoreList_) return;
    const std::string title = section.kind == IgnoreList::Section::Kind::all
                                  ? std::string(S::ignoreResetAllTitle)
                                  : S::ignoreResetSectionTitle(object_.state().moduleTitle(section.moduleID));
    question_ = askToConfirm(this,
                             Confirmation{"ignoreResetDialog", title, std::string(S::ignoreResetNote),
                                          std::string(S::ignoreResetConfirm), "ignoreResetConfirm", true},
                             [this, section] { reset(section); });
}

void IgnoreListSettings::reset(const IgnoreList::Section& section) {
    const auto before = ignoreList_->entries();
    // The backup goes into the folder holding the action log's file.
    const URL folder = object_.state().log()->file.parent_path();
    try {
        const URL backup = ignoreList_->reset(section, folder);
        saveFailure_.reset();
        entries_ = ignoreList_->entries();
        rebuildList();
        showMessage(S::ignoreResetDone(backup.string()));
    } catch (const std::exception& error) {
        // The backup failed and nothing changed, or the list was cleared in
        // memory and its file wasn't written.
        if (ignoreList_->entries() != before) {
            saveFailure_ = error.what();
            entries_ = ignoreList_->entries();
            rebuildList();
        }
        showMessage(error.what());
    }
}

void IgnoreListSettings::importFile() {
    if (!ignoreList_ || !services_.chooseImport || importing_) return;
    const auto url = services_.chooseImport(this);
    if (!url) return;
    // Snapshot used after a failure to tell whether any rules reached the list.
    const auto before = ignoreList_->entries();
    importing_ = true;
    // A fresh counter for each import, shared between worker and timer so it outlives whichever
    // finishes last.
    importDone_ = std::make_shared<std::atomic<double>>(0.0);
    progress_->setValue(0);
    progress_->show();
    progressTimer_->start();
    followState();
    struct Outcome {
        std::optional<IgnoreList::ImportResult> result;
        std::optional<std::string> failure;
        bool unread = false;
    };
    // The list takes its own lock: the pane may go on changing it meanwhile.
    auto work = [list = ignoreList_, url = *url, done = importDone_]() {
        Outcome outcome;
        try {
            outcome.result = list->importEntries(url, [done](double part) { done->store(part); });
        } catch (const IgnoreImportUnreadable& error) {
            outcome.failure = error.what();
            outcome.unread = true;
        } catch (const std::exception& error) {
            outcome.failure = error.what();
        }
        return outcome;
    };
    auto finish = [this, before](Outcome outcome) {
        imported(before, std::move(outcome.result), std::move(outcome.failure), outcome.unread);
    };
    // With no background service, the import runs on the calling thread and finishes before
    // importFile returns.
    if (services_.work)
        services_.work->run<Outcome>(this, std::move(work), std::move(finish), BackgroundWork::AtEnd::finish);
    else
        finish(work());
}

void IgnoreListSettings::imported(const std::vector<IgnoreEntry>& before, std::optional<IgnoreList::ImportResult> result,
                                  std::optional<std::string> failure, bool unread) {
    importing_ = false;
    progressTimer_->stop();
    progress_->hide();
    if (result) {
        saveFailure_.reset();
        entries_ = ignoreList_->entries();
        rebuildList();
        // Reports the number added; each refused path is shown on one line and appended with its
        // count.
        std::string text = S::ignoreImported(result->added);
        if (!result->refused.empty()) {
            std::vector<std::string> refused;
            for (const auto& path : result->refused) refused.push_back(oneLine(path).toStdString());
            text += " " + S::ignoreImportRefused(static_cast<int64_t>(refused.size()), refused);
        }
        showMessage(text);
        return;
    }
    // Rules that reached the list stay there and are shown, with the failure to save them.
    if (ignoreList_->entries() != before) {
        saveFailure_ = failure;
        entries_ = ignoreList_->entries();
        rebuildList();
    } else {
        followState();
    }
    diagnostics::warning("settings", "importing ignore rules failed: " + failure.value_or(std::string()));
    // A file that couldn't be read says so and why; only one read is called no list.
    showMessage(unread && failure ? oneLine(*failure).toStdString() : std::string(S::ignoreImportFailed));
}

void IgnoreListSettings::exportFile() {
    if (!ignoreList_ || !services_.chooseExport) return;
    // Offers exportName as the file name. A cancelled chooser does nothing, and a success shows no
    // message.
    const auto url = services_.chooseExport(this, QString::fromLatin1(exportName));
    if (!url) return;
    try {
        ignoreList_->exportTo(*url);
    } catch (const std::exception& error) {
        showMessage(error.what());
    }
}

// Replaces any earlier message box. The new one is window-modal but opened without blocking, shows
// plain text so paths are never read as markup, and deletes itself on close.
void IgnoreListSettings::showMessage(const std::string& text) {
    if (message_) message_->deleteLater();
    auto* box = new QMessageBox(QMessageBox::NoIcon, qshown(S::appName), qshown(text), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("ignoreMessage"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* ok = box->addButton(qshown(S::ok), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ignoreMessageOK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    handBackActivationOnClose(*box);
    message_ = box;
    box->open();
}

} // namespace orvo

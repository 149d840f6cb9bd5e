#include "OrvoCleanApp/Settings/IgnoreListSettings.hpp"

#include "OrvoCleanApp/Settings/AddIgnoreSheet.hpp"
#include "OrvoCleanApp/Settings/SettingsPanes.hpp"
#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/Diagnostics.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoCommand>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

constexpr int entryRole = Qt::UserRole;

QString entryKey(const IgnoreEntry& entry) { return QString::fromStdString(entry.id.uuidString()); }

} // namespace

// The undo of one removal, in the window's Edit menu: it adds the rules back
// once; there is nothing to redo.
class IgnoreListSettings::UndoRemoval final : public QUndoCommand {
public:
    UndoRemoval(std::weak_ptr<IgnoreList> list, std::vector<IgnoreEntry> entries, IgnoreListSettings* pane)
        : QUndoCommand(qshown(S::ignoreUndoName)), list_(std::move(list)), entries_(std::move(entries)), pane_(pane) {}
    void redo() override {}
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
        setObsolete(true);
    }

private:
    std::weak_ptr<IgnoreList> list_;
    std::vector<IgnoreEntry> entries_;
    QPointer<IgnoreListSettings> pane_;
};

IgnoreListSettings::IgnoreListSettings(AppStateObject& object, SettingsServices services, QWidget* parent)
    : QWidget(parent), object_(object), services_(std::move(services)), ignoreList_(object.state().ignoreList()) {
    setObjectName(QStringLiteral("ignoreListPane"));
    auto* column = new QVBoxLayout(this);
    if (!ignoreList_) {
        column->addWidget(new Placeholder(qshown(S::ignoreUnavailable), "exclamationmark.triangle", this));
        return;
    }
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    bannerArea_ = new QVBoxLayout;
    bannerArea_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bannerArea_);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("ignoreSearch"));
    search_->setPlaceholderText(qshown(S::ignoreSearch));
    search_->setClearButtonEnabled(true);
    column->addWidget(search_);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("ignoreList"));
    list_->setHeaderHidden(true);
    list_->setColumnCount(1);
    list_->setRootIsDecorated(false);
    list_->setIndentation(0);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setUniformRowHeights(false);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(list_, 1);

    failure_ = settings::note(QString(), this, "ignoreSaveFailure");
    QPalette palette = failure_->palette();
    palette.setColor(QPalette::WindowText, SystemColor::red());
    failure_->setPalette(palette);
    failure_->hide();
    column->addWidget(failure_);

    auto* bar = new QHBoxLayout;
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
    QPushButton* import = settings::button(S::ignoreImport, QStringLiteral("ignoreImport"), this);
    export_ = settings::button(S::ignoreExport, QStringLiteral("ignoreExport"), this);
    resetAll_ = settings::button(S::ignoreResetAll, QStringLiteral("ignoreResetAll"), this);
    bar->addWidget(import);
    bar->addWidget(export_);
    bar->addWidget(resetAll_);
    column->addLayout(bar);

    connect(search_, &QLineEdit::textChanged, this, [this] { rebuildList(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (rebuilding_) return;
        picked_.clear();
        for (QTreeWidgetItem* item : list_->selectedItems()) {
            const QVariant key = item->data(0, entryRole);
            if (!key.isValid()) continue;
            if (auto id = UUID::fromString(key.toString().toStdString())) picked_.insert(*id);
        }
        minus_->setEnabled(!picked_.empty());
    });
    for (const QKeySequence& keys : {QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)}) {
        auto* shortcut = new QShortcut(keys, list_);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, &IgnoreListSettings::remove);
    }
    connect(add_, &QToolButton::clicked, this, &IgnoreListSettings::pickToAdd);
    connect(minus_, &QToolButton::clicked, this, &IgnoreListSettings::remove);
    connect(import, &QPushButton::clicked, this, &IgnoreListSettings::importFile);
    connect(export_, &QPushButton::clicked, this, &IgnoreListSettings::exportFile);
    connect(resetAll_, &QPushButton::clicked, this, [this] { askToReset(IgnoreList::Section::all()); });
    // The tools' titles name the sections.
    connect(&object_, &AppStateObject::changed, this, [this](AppState::Field field) {
        if (field == AppState::Field::tools) rebuildList();
    });
    reload();
}

void IgnoreListSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (ignoreList_) reload();
}

void IgnoreListSettings::reload() {
    entries_ = ignoreList_->entries();
    rebuildList();
}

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
    rebuilding_ = true;
    list_->clear();
    const AppState& state = object_.state();
    const auto rules = shown();
    for (const auto& id : sections()) {
        auto* section = new QTreeWidgetItem(list_);
        section->setFlags(Qt::ItemIsEnabled);
        auto* header = new QWidget;
        header->setObjectName(QStringLiteral("ignoreSection"));
        header->setProperty("module", id ? QString::fromStdString(*id) : QString());
        auto* line = new QHBoxLayout(header);
        line->setContentsMargins(2, 8, 2, 2);
        auto* title = new QLabel(qshown(state.moduleTitle(id)), header);
        title->setObjectName(QStringLiteral("ignoreSectionTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setFont(textFont(TextStyle::subheadline, QFont::DemiBold));
        line->addWidget(title, 1);
        std::vector<const IgnoreEntry*> inSection;
        for (const auto& entry : rules)
            if (entry.module == id) inSection.push_back(&entry);
        if (!inSection.empty()) {
            auto* reset = new QPushButton(qshown(S::ignoreResetSection), header);
            reset->setObjectName(QStringLiteral("ignoreResetSection"));
            reset->setFlat(true);
            reset->setFont(textFont(TextStyle::caption));
            reset->setCursor(Qt::PointingHandCursor);
            QPalette link = reset->palette();
            link.setColor(QPalette::ButtonText, Brand::accent());
            reset->setPalette(link);
            connect(reset, &QPushButton::clicked, this, [this, id] { askToReset(IgnoreList::Section::module(id)); });
            line->addWidget(reset);
        }
        list_->setItemWidget(section, 0, header);
        if (inSection.empty()) {
            auto* empty = new QTreeWidgetItem(section);
            empty->setFlags(Qt::ItemIsEnabled);
            auto* label = secondaryLabel(qshown(S::ignoreSectionEmpty), false);
            label->setObjectName(QStringLiteral("ignoreSectionEmpty"));
            label->setContentsMargins(8, 2, 8, 2);
            list_->setItemWidget(empty, 0, label);
        }
        for (const IgnoreEntry* entry : inSection) {
            auto* item = new QTreeWidgetItem(section);
            item->setData(0, entryRole, entryKey(*entry));
            item->setToolTip(0, QString::fromStdString(entry->path));
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("ignoreRow"));
            auto* lines = new QVBoxLayout(row);
            lines->setContentsMargins(8, 4, 8, 4);
            lines->setSpacing(2);
            const bool byIdentifier = entry->kind == IgnoreEntry::Kind::app && entry->bundleID;
            auto* first = new PathLabel(QString::fromStdString(byIdentifier ? *entry->bundleID : entry->path), row);
            first->setObjectName(QStringLiteral("ignoreRowTitle"));
            first->setToolTip(QString::fromStdString(entry->path));
            lines->addWidget(first);
            const std::string second = S::ignoreKind(entry->kind) + " \u00B7 " + std::string(S::ignoreAdded) + " " +
                                       platform::abbreviatedDate(entry->added) + " \u00B7 " + std::string(S::ignoreFrom) +
                                       " " + state.moduleTitle(entry->addedFrom);
            QLabel* detail = settings::note(qshown(second), row, "ignoreRowDetail");
            detail->setWordWrap(false);
            lines->addWidget(detail);
            list_->setItemWidget(item, 0, row);
            item->setSizeHint(0, row->sizeHint());
            if (picked_.count(entry->id)) item->setSelected(true);
        }
    }
    list_->expandAll();
    rebuilding_ = false;
    // The selection keeps only rules still listed.
    std::set<UUID> still;
    for (QTreeWidgetItem* item : list_->selectedItems())
        if (auto id = UUID::fromString(item->data(0, entryRole).toString().toStdString())) still.insert(*id);
    for (const auto& id : picked_)
        if (std::none_of(entries_.begin(), entries_.end(), [&](const IgnoreEntry& e) { return e.id == id; }))
            continue;
        else if (!still.count(id))
            still.insert(id); // hidden by the search, still chosen
    picked_ = std::move(still);
    minus_->setEnabled(!picked_.empty());
    export_->setEnabled(!entries_.empty());
    resetAll_->setEnabled(!entries_.empty());
    failure_->setVisible(saveFailure_.has_value());
    failure_->setText(saveFailure_ ? qshown(S::ignoreSaveFailed(*saveFailure_)) : QString());
}

void IgnoreListSettings::rebuildBanner() {
    settings::clear(bannerArea_);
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
    connect(undo, &QPushButton::clicked, this, [this, entries = *removed_] { undoRemoval(entries); });
    bannerArea_->addWidget(banner);
}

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
    const auto before = ignoreList_->entries();
    saving([&] { gone = ignoreList_->remove(picked_); });
    // A failed write still removed the rules from the list in memory, so what
    // was removed is worked out from the list, and stays undoable.
    if (gone.empty())
        for (const auto& entry : before)
            if (picked_.count(entry.id)) gone.push_back(entry);
    const auto after = ignoreList_->entries();
    std::erase_if(gone, [&](const IgnoreEntry& entry) {
        return std::any_of(after.begin(), after.end(), [&](const IgnoreEntry& kept) { return kept.id == entry.id; });
    });
    picked_.clear();
    entries_ = after;
    if (gone.empty()) {
        rebuildList();
        return;
    }
    removed_ = gone;
    if (services_.undo) services_.undo->push(new UndoRemoval(ignoreList_, gone, this));
    if (services_.after) {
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
    entries_ = ignoreList_->entries();
    removed_.reset();
    rebuildList();
    rebuildBanner();
}

void IgnoreListSettings::pickToAdd() {
    if (!ignoreList_ || !services_.chooseItems) return;
    adding_ = services_.chooseItems(this);
    if (adding_.empty()) return;
    auto* sheet = new AddIgnoreSheet(object_.state(), adding_,
                                     [this](IgnoreEntry::Kind kind, std::optional<std::string> module) {
                                         addPicked(kind, std::move(module));
                                     },
                                     this);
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
        const auto ruleKind =
            kind == IgnoreEntry::Kind::folder && AddIgnoreSheet::isApp(url) ? IgnoreEntry::Kind::app : kind;
        made.push_back(IgnoreEntry::make(ruleKind, url, module, std::string(ToolRegistry::key(ScreenId::settings))));
    }
    if (!made.empty()) saving([&] { ignoreList_->add(made); });
    adding_.clear();
    if (sheet_) sheet_->close();
    entries_ = ignoreList_->entries();
    rebuildList();
}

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
    if (!ignoreList_ || !services_.chooseImport) return;
    const auto url = services_.chooseImport(this);
    if (!url) return;
    const auto before = ignoreList_->entries();
    try {
        const int count = ignoreList_->importEntries(*url);
        saveFailure_.reset();
        entries_ = ignoreList_->entries();
        rebuildList();
        showMessage(S::ignoreImported(count));
    } catch (const std::exception& error) {
        // Rules that reached the list stay there and are shown, with the failure to save them.
        if (ignoreList_->entries() != before) {
            saveFailure_ = error.what();
            entries_ = ignoreList_->entries();
            rebuildList();
        }
        showMessage(std::string(S::ignoreImportFailed));
    }
}

void IgnoreListSettings::exportFile() {
    if (!ignoreList_ || !services_.chooseExport) return;
    const auto url = services_.chooseExport(this, QString::fromLatin1(exportName));
    if (!url) return;
    try {
        ignoreList_->exportTo(*url);
    } catch (const std::exception& error) {
        showMessage(error.what());
    }
}

void IgnoreListSettings::showMessage(const std::string& text) {
    if (message_) message_->deleteLater();
    auto* box = new QMessageBox(QMessageBox::NoIcon, qshown(S::appName), qshown(text), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("ignoreMessage"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* ok = box->addButton(qshown(S::ok), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ignoreMessageOK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    message_ = box;
    box->open();
}

} // namespace orvo

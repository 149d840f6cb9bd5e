// The frame of the settings forms, their small controls, and the General and
// Exclusions forms.
#include "OrvoCleanApp/Settings/SettingsPanes.hpp"

#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/ActionLog.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/Fixed/Settings.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Paths.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace orvo {

// The page takes its style from the registry's entry for the settings screen, and its object name
// is the given text decoded as Latin-1.
SettingsPane::SettingsPane(AppStateObject& state, const char* objectName, QWidget* parent)
    : FormPage(ToolRegistry::styleOf(ToolRegistry::key(ScreenId::settings)), parent), object_(state) {
    setObjectName(QString::fromLatin1(objectName));
}

// Derived panes call this last in their constructors, once the widgets `refresh` fills exist.
// After the first fill, a change to any state field redraws the whole pane; the connection is
// bound to this pane, so it ends when the pane is destroyed.
void SettingsPane::follow() {
    refresh();
    connect(&object_, &AppStateObject::changed, this, [this](AppState::Field) { refresh(); });
}

// `shown` runs once now and then only on changes to `field`. The connection is bound to `control`,
// so it stops when that widget is destroyed.
void SettingsPane::keepShown(QWidget* control, AppStateField field, std::function<void()> shown) {
    shown();
    connect(&object_, &AppStateObject::changed, control, [field, shown = std::move(shown)](AppState::Field changed) {
        if (changed == field) shown();
    });
}

void SettingsPane::showChecked(QCheckBox* box, bool on) {
    // Blocking the box's signals means showing a stored value is not taken as the user's choice,
    // so it is not written back to the state.
    QSignalBlocker quiet(box);
    box->setChecked(on);
}

void SettingsPane::showRow(QComboBox* picker, int row) {
    QSignalBlocker quiet(picker);
    picker->setCurrentIndex(row);
}

namespace settings {

// Doubling each ampersand makes Qt show it as text rather than as a shortcut mark. For example,
// "Logs & caches" becomes "Logs && caches".
QString withoutMnemonic(std::string_view text) { return qshown(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

QCheckBox* toggle(std::string_view label, const QString& objectName, QWidget* parent) {
    auto* box = new QCheckBox(withoutMnemonic(label), parent);
    box->setObjectName(objectName);
    return box;
}

// Both paths are normalized before comparing. With home "/home/u", "/home/u/.config/x" is shown as
// "~/.config/x", and home itself is shown as "~". An empty home or "/" is never replaced, since
// every path would lie under it.
std::string shownPlace(const std::filesystem::path& place, const std::filesystem::path& home) {
    const std::string text = place.lexically_normal().string();
    const std::string base = home.lexically_normal().string();
    if (!base.empty() && base != "/" && isAtOrUnder(text, base)) return "~" + text.substr(base.size());
    return text;
}

QComboBox* picker(QVBoxLayout* rows, std::string_view label, const char* objectName) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* title = new QLabel(qshown(label));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    auto* box = new QComboBox;
    if (objectName) box->setObjectName(QString::fromLatin1(objectName));
    // Announced with its label: the label is its buddy, and its name for the
    // accessibility bridge is the label's text.
    box->setAccessibleName(title->text());
    title->setBuddy(box);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The label takes the spare width (stretch 1), and the box keeps the width of its contents.
    row->addWidget(title, 1);
    row->addWidget(box, 0);
    rows->addLayout(row);
    return box;
}

// Selects the row that holds `value` without sending signals. If no row holds it and `label` is
// given, a row for it is added and marked in `extraRole`. It goes before the first row whose data
// is not less than `value`: with rows 1, 7 and 30, the value 14 lands at row 2. With an empty
// label and no match, the index is -1 and nothing is selected.
void choose(QComboBox* picker, const QVariant& value, const QString& label) {
    constexpr int extraRole = Qt::UserRole + 1;
    QSignalBlocker quiet(picker);
    // Any row added by an earlier call is removed first, so there is at most one added row, and
    // only for the value shown now.
    if (const int extra = picker->findData(true, extraRole); extra >= 0) picker->removeItem(extra);
    int row = picker->findData(value);
    if (row < 0 && !label.isEmpty()) {
        row = 0;
        while (row < picker->count() && QVariant::compare(picker->itemData(row), value) == QPartialOrdering::Less) ++row;
        picker->insertItem(row, label, value);
        picker->setItemData(row, true, extraRole);
    }
    picker->setCurrentIndex(row);
}

QLabel* note(const QString& text, QWidget* parent, const char* objectName) {
    QLabel* label = secondaryLabel(text, true, parent);
    label->setFont(textFont(TextStyle::caption));
    if (objectName) label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

QPushButton* button(std::string_view title, const QString& objectName, QWidget* parent) {
    auto* made = new QPushButton(withoutMnemonic(title), parent);
    made->setObjectName(objectName);
    // A fixed size policy keeps the button at its natural size instead of stretching across the
    // row.
    made->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return made;
}

void clear(QVBoxLayout* layout) {
    // Rows are taken from the front until the layout is empty.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Each widget is hidden at once but deleted later, because the widget being cleared
            // may hold the Remove button whose click started this rebuild.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace settings

// --- General ------------------------------------------------------------------

GeneralPane::GeneralPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "generalPane", parent) {
    auto* section = new FormSection(QString(), this);
    QVBoxLayout* rows = section->rows();
    auto* permanent = settings::toggle(S::permanentToggle, QStringLiteral("permanentCachesToggle"), section);
    bind(permanent, Settings::permanentCaches);
    rows->addWidget(permanent);
    rows->addWidget(settings::note(qshown(S::permanentNote), section, "permanentNote"));
    // A value of 0 is shown as "forever"; any other count is worded through `S::count`, for
    // example 30 as "30 days".
    bind(settings::picker(rows, S::logRetention, "logRetention"), Settings::retentionDays, [](int64_t days) {
        return qshown(days == 0 ? std::string(S::forever) : S::count(static_cast<int>(days), "day", "days"));
    });
    sections()->addWidget(section);
    // About results, not the log: in a group of its own, apart from the
    // retention picker it would otherwise seem to explain.
    auto* results = new FormSection(QString(), this);
    results->rows()->addWidget(settings::note(qshown(S::freshnessNote), results, "freshnessNote"));
    sections()->addWidget(results);
    // Called last, so the first refresh sees the toggle and the picker that were just bound.
    follow();
}

// --- Exclusions -------------------------------------------------------------------


std::vector<std::string> ExclusionsPane::builtInLines() {
    // Exclusions::builtIn() also holds the other system's places (the scanners
    // share one layout); every entry of it that can exist here lies in one of
    // this system's own folders, so those folders are the whole list.
    std::vector<std::string> lines(Exclusions::platformSystem().begin(), Exclusions::platformSystem().end());
    // Our own data where this desktop keeps it, and where the XDG variables of
    // this session move it.
    const auto current = platform::Paths::current();
    // The first set of paths is what this home would use by default, and the second follows this
    // session's XDG variables. When both give the same places, each line is listed once.
    for (const auto& paths : {platform::Paths::forHome(current.home), current})
        for (const auto& place : {paths.appDataFolder(), paths.settingsFile()}) {
            std::string line = settings::shownPlace(place, current.home);
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
        }
    return lines;
}

// The toggle lambda keeps a reference to `showBuiltIn`, so that flag must outlive this pane.
ExclusionsPane::ExclusionsPane(AppStateObject& object, SettingsServices services, bool& showBuiltIn, QWidget* parent)
    : SettingsPane(object, "exclusionsPane", parent), services_(std::move(services)) {
    auto* yours = new FormSection(qshown(S::yourExclusions), this);
    yours->setObjectName(QStringLiteral("yourExclusions"));
    // These rows are rebuilt by `refresh`, one per stored exclusion.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(6);
    yours->rows()->addLayout(rows_);
    QPushButton* add = settings::button(S::addExclusion, QStringLiteral("addExclusion"), yours);
    yours->rows()->addWidget(add);
    connect(add, &QPushButton::clicked, this, &ExclusionsPane::add);
    sections()->addWidget(yours);

    auto* builtIn = new FormSection(QString(), this);
    auto* disclosure = new QToolButton(builtIn);
    disclosure->setObjectName(QStringLiteral("builtInExclusions"));
    disclosure->setText(qshown(S::builtInExclusions));
    disclosure->setCheckable(true);
    disclosure->setAutoRaise(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    builtIn->rows()->addWidget(disclosure);
    auto* list = new QWidget(builtIn);
    list->setObjectName(QStringLiteral("builtInList"));
    auto* lines = new QVBoxLayout(list);
    lines->setContentsMargins(18, 0, 0, 0);
    lines->setSpacing(2);
    for (const auto& line : builtInLines()) {
        QLabel* label = secondaryLabel(QString::fromStdString(line), false, list);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(label);
    }
    builtIn->rows()->addWidget(list);
    auto show = [disclosure, list](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        list->setVisible(open);
    };
    // The saved open state is set before the handler is connected, so this first `setChecked` does
    // not write it back. `show` is then called directly to match it.
    disclosure->setChecked(showBuiltIn);
    show(showBuiltIn);
    connect(disclosure, &QToolButton::toggled, this, [&showBuiltIn, show](bool open) {
        showBuiltIn = open;
        show(open);
    });
    sections()->addWidget(builtIn);
    follow();
}

void ExclusionsPane::refresh() {
    // Every row is rebuilt in the stored order whenever any state field changes.
    settings::clear(rows_);
    for (const URL& folder : state().get(Settings::userExclusions)) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("exclusionRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* path = new PathLabel(QString::fromStdString(settings::shownPlace(folder, state().home())), row);
        path->setObjectName(QStringLiteral("exclusionPath"));
        line->addWidget(path, 1);
        QPushButton* remove = settings::button(S::removeLocation, QStringLiteral("removeExclusion"), row);
        line->addWidget(remove);
        // `folder` is captured by value, because the row holding this button is deleted by the
        // rebuild that storing the shorter list triggers. Every entry equal to it is removed.
        connect(remove, &QPushButton::clicked, this, [this, folder] {
            std::vector<URL> kept;
            for (const URL& entry : state().get(Settings::userExclusions))
                if (entry != folder) kept.push_back(entry);
            state().set(Settings::userExclusions, std::move(kept));
        });
        rows_->addWidget(row);
    }
}

void ExclusionsPane::add() {
    // No chooser function, or an empty or cancelled choice, returns without storing anything.
    const std::vector<URL> chosen = services_.chooseFolders ? services_.chooseFolders(this) : std::vector<URL>{};
    if (chosen.empty()) return;
    std::vector<URL> list = state().get(Settings::userExclusions);
    // New folders are added at the end in the chosen order, and any folder already in the list is
    // skipped.
    for (const URL& url : chosen)
        if (std::find(list.begin(), list.end(), url) == list.end()) list.push_back(url);
    // Stored and applied again even when every choice was listed already.
    state().set(Settings::userExclusions, std::move(list));
}

} // namespace orvo

// The forms of the six scan tools that have options, and of the check-up.
#include "OrvoCleanApp/Settings/SettingsPanes.hpp"

#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/Checkup.hpp"
#include "OrvoCore/Text/Fixed/Downloads.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/Fixed/Reminder.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "OrvoCore/Text/Fixed/UserJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Files/JunkScanner.hpp"
#include "Platform/TextServices.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

// The platform's wording of a byte count, used for the size rows below.
QString bytes(int64_t count) { return QString::fromStdString(platform::formatByteCount(count)); }

} // namespace

// --- Duplicates ---------------------------------------------------------------

DuplicatesPane::DuplicatesPane(AppStateObject& object, QWidget* parent)
    : SettingsPane(object, "duplicatesPane", parent) {
    // A size of 0 reads as any size and every other row as a byte count; bind fills the rows from
    // the line's choices and keeps the shown row in step with the stored value.
    auto* sizes = new FormSection(qshown(S::dupTool), this);
    bind(settings::picker(sizes->rows(), S::dupMinimum, "dupMinimum"), Settings::dupMinimumSize,
         [](int64_t size) { return size == 0 ? qshown(S::anySize) : bytes(size); });
    sizes->rows()->addWidget(settings::note(qshown(S::dupMinimumNote), sizes));
    sections()->addWidget(sizes);

    auto* skip = new FormSection(qshown(S::dupSkipHeader), this);
    // One toggle per built-in folder name, each bound to that name as an element of the set:
    // checking inserts it, unchecking erases it, and names the set holds without a toggle here
    // stay.
    for (std::string_view name : DuplicateOptions::builtInFolderNames) {
        QCheckBox* box = settings::toggle(S::dupSkipFolder(name), QStringLiteral("dupSkip.") + qtext(name), skip);
        bind(box, Settings::dupExcludedFolders, std::string(name));
        skip->rows()->addWidget(box);
    }
    QCheckBox* hidden = settings::toggle(S::dupSkipHidden, QStringLiteral("dupSkipHidden"), skip);
    bind(hidden, Settings::dupSkipHidden);
    skip->rows()->addWidget(hidden);
    skip->rows()->addWidget(settings::note(qshown(S::dupAlwaysSkipped), skip));
    sections()->addWidget(skip);
    // Last, once every control is bound, as the frame requires.
    follow();
}

// --- Large & old files -----------------------------------------------------------

LargeOldPane::LargeOldPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "largeOldPane", parent) {
    auto* section = new FormSection(qshown(S::largeTool), this);
    QVBoxLayout* rows = section->rows();
    // The byte-count wording serves as the label as it is.
    bind(settings::picker(rows, S::largeThreshold, "largeThreshold"), Settings::largeThreshold, bytes);
    // Any source other than last opened reads as modified.
    bind(settings::picker(rows, S::largeAgeSource, "largeAgeSource"), Settings::largeAgeSource,
         [](LargeOldOptions::AgeSource source) {
             return qshown(source == LargeOldOptions::AgeSource::lastOpened ? S::ageLastOpened : S::ageModified);
         });
    rows->addWidget(settings::note(qshown(S::largeAgeNote), section));
    // The line holds an optional, so bind puts an empty value first; it reads as any age, and each
    // month count after it by its own wording.
    bind(settings::picker(rows, S::largeAgeFilter, "largeAgeFilter"), Settings::largeMinAgeMonths,
         [](std::optional<int> months) { return months ? qshown(S::months(*months)) : qshown(S::anyAge); });
    sections()->addWidget(section);
    follow();
}

// --- Apps ---------------------------------------------------------------------------

AppsPane::AppsPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "appsPane", parent) {
    auto* section = new FormSection(qshown(S::appsTool), this);
    // The label already says "for at least": the rows give the span alone.
    bind(settings::picker(section->rows(), S::appsUnused, "appsUnusedMonths"), Settings::appsUnusedMonths,
         [](int months) {
             // Whole years where the months divide by 12: 24 gives a count of 2 in years, 12 gives
             // 1, and 18 stays 18 in months.
             return qshown(months % 12 == 0 ? S::count(months / 12, "year", "years")
                                            : S::count(months, "month", "months"));
         });
    sections()->addWidget(section);
    follow();
}

// --- User junk ----------------------------------------------------------------------

JunkPane::JunkPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "junkPane", parent) {
    // Shows each bundled junk location with nothing to change: a path under home, then its name
    // and badge. No control is bound here.
    auto* section = new FormSection(qshown(S::junkLocationsHeader), this);
    section->setObjectName(QStringLiteral("junkLocations"));
    for (const JunkLocation& location : JunkCatalog::bundled().locations) {
        auto* entry = new QWidget(section);
        entry->setObjectName(QStringLiteral("junkLocation.") + QString::fromStdString(location.id));
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(1);
        // Plain text, so a path is shown exactly as written, and selectable so it can be copied.
        auto* path = new QLabel(QString::fromStdString("~/" + location.path), entry);
        path->setTextFormat(Qt::PlainText);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(path);
        // A location without a name is known by its category.
        const std::string name = location.name.value_or(location.category);
        // The same badge the junk scanner gives its findings of this class.
        const std::string badge(JunkScanner::badge(location.junkClass));
        // Name and badge joined by a middle dot.
        lines->addWidget(settings::note(qshown(name + " \u00B7 " + badge), entry));
        section->rows()->addWidget(entry);
    }
    sections()->addWidget(section);
}

// --- Similar photos ----------------------------------------------------------------

SimilarPane::SimilarPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "similarPane", parent) {
    auto* section = new FormSection(qshown(S::similarTool), this);
    bind(settings::picker(section->rows(), S::similarStrictness, "similarStrictness"), Settings::similarStrictness,
         [](SimilarStrictness value) { return qshown(S::strictness(value)); });
    section->rows()->addWidget(settings::note(qshown(S::similarStrictnessNote), section));
    sections()->addWidget(section);
    follow();
}

// --- Downloads ---------------------------------------------------------------------

std::string DownloadsPane::shownSource(std::string source) {
    // Every occurrence of each prefix goes, not only a leading one, and the search resumes where
    // the text was cut: "site:site:a" loses both and gives "a", and "app:site:b" becomes "b".
    for (std::string_view prefix : {std::string_view("site:"), std::string_view("app:")})
        for (auto at = source.find(prefix); at != std::string::npos; at = source.find(prefix, at))
            source.erase(at, prefix.size());
    return source;
}

// The section starts empty; refresh fills its rows once the form is built and again after each
// change.
DownloadsPane::DownloadsPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "downloadsPane", parent) {
    auto* section = new FormSection(qshown(S::downloadsIgnoredSources), this);
    rows_ = section->rows();
    sections()->addWidget(section);
    follow();
}

void DownloadsPane::refresh() {
    // The list is built anew each time; clear deletes the old rows later, so a remove button can
    // end its own row from its click.
    settings::clear(rows_);
    const auto& sources = state().get(Settings::downloadsIgnoredSources);
    // An empty list shows a single secondary note, named downloadsNoSources, and no rows.
    if (sources.empty()) {
        rows_->addWidget(secondaryLabel(qshown(S::downloadsNoIgnoredSources), true));
        rows_->itemAt(0)->widget()->setObjectName(QStringLiteral("downloadsNoSources"));
        return;
    }
    for (const std::string& source : sources) {
        // Made without a parent; adding it to the layout gives it one.
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("downloadSource"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // The row shows the source without its prefixes, but the remove button keeps the stored
        // text, so removal matches the entry exactly as stored.
        auto* text = new QLabel(QString::fromStdString(shownSource(source)), row);
        text->setTextFormat(Qt::PlainText);
        line->addWidget(text, 1);
        QPushButton* remove = settings::button(S::removeLocation, QStringLiteral("removeSource"), row);
        line->addWidget(remove);
        connect(remove, &QPushButton::clicked, this, [this, source] {
            // std::erase drops every entry equal to the stored source, duplicates included.
            state().change(Settings::downloadsIgnoredSources,
                           [&](std::vector<std::string>& list) { std::erase(list, source); });
        });
        rows_->addWidget(row);
    }
}

// --- Check-up -----------------------------------------------------------------------

CheckupPane::CheckupPane(AppStateObject& object, SettingsServices services, QWidget* parent)
    : SettingsPane(object, "checkupPane", parent), services_(std::move(services)) {
    auto* included = new FormSection(qshown(S::checkupIncluded), this);
    included->setObjectName(QStringLiteral("checkupIncluded"));
    // Toggles exist only when the state has a check-up, and without one the section stays empty;
    // each tool id is an element of the included set.
    if (const auto& checkup = state().checkup()) {
        for (const auto& tool : checkup->tools()) {
            QCheckBox* box = settings::toggle(tool.title, QStringLiteral("checkupTool.") + QString::fromStdString(tool.id),
                                              included);
            bind(box, Settings::checkupIncluded, tool.id);
            included->rows()->addWidget(box);
        }
    }
    sections()->addWidget(included);

    auto* reminder = new FormSection(QString(), this);
    reminder_ = settings::picker(reminder->rows(), S::reminderTitle, "reminderInterval");
    // The reminder picker is filled by hand rather than bound: each interval's row carries its raw
    // value as data, which choose and the handler below read.
    for (ReminderInterval interval : allCases<ReminderInterval>())
        reminder_->addItem(qshown(S::reminderInterval(interval)), rawValue(interval));
    denied_ = settings::note(qshown(S::reminderDenied), reminder, "reminderDenied");
    reminder->rows()->addWidget(denied_);
    // Without a service manager of the user's the application keeps the timer itself.
    if (state().reminders() && state().reminders()->onlyWhileRunning())
        reminder->rows()->addWidget(settings::note(qshown(S::reminderOnlyWhileRunning), reminder, "reminderOnlyWhileRunning"));
    // Where the desktop has no program for its notification settings, there is
    // nothing to open and no button.
    if (services_.places.placeOf && services_.places.placeOf(SystemPane::notifications)) {
        // The button exists only when placeOf names a place while the form is built; a click asks
        // again and opens only a place found then, and only when open is given.
        openSettings_ = settings::button(S::openNotificationSettings, QStringLiteral("openNotificationSettings"),
                                         reminder);
        reminder->rows()->addWidget(openSettings_);
        connect(openSettings_, &QPushButton::clicked, this, [this] {
            if (auto place = services_.places.placeOf(SystemPane::notifications); place && services_.places.open)
                services_.places.open(*place);
        });
    }
    sections()->addWidget(reminder);

    // The row's data turns back into an interval; a value no interval has gives none, and then
    // nothing is asked of the state.
    connect(reminder_, &QComboBox::activated, this, [this](int index) {
        // The picker keeps showing the interval in force until the answer sets
        // a new one; the state, not this form, waits for it.
        const auto interval = reminderIntervalFromRawValue(reminder_->itemData(index).toInt());
        settings::choose(reminder_, rawValue(state().get(Settings::reminder)));
        if (interval) state().setReminder(*interval);
    });
    follow();
}

void CheckupPane::refresh() {
    // Puts the picker on the stored interval's row, found by its raw value among the rows' data.
    settings::choose(reminder_, rawValue(state().get(Settings::reminder)));
    const bool denied = state().reminderDenied();
    // The denied note and the button that opens the notification settings show only while
    // reminders are denied; the button is null where the desktop has none.
    denied_->setVisible(denied);
    if (openSettings_) openSettings_->setVisible(denied);
}

} // namespace orvo

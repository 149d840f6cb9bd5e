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

QString bytes(int64_t count) { return QString::fromStdString(platform::formatByteCount(count)); }

} // namespace

// --- Duplicates ---------------------------------------------------------------

DuplicatesPane::DuplicatesPane(AppStateObject& object, QWidget* parent)
    : SettingsPane(object, "duplicatesPane", parent) {
    auto* sizes = new FormSection(qshown(S::dupTool), this);
    minimum_ = settings::picker(sizes->rows(), S::dupMinimum, "dupMinimum");
    for (int64_t size : Settings::dupMinimumSize.choices)
        minimum_->addItem(size == 0 ? qshown(S::anySize) : bytes(size), QVariant::fromValue<qlonglong>(size));
    sizes->rows()->addWidget(settings::note(qshown(S::dupMinimumNote), sizes));
    sections()->addWidget(sizes);

    auto* skip = new FormSection(qshown(S::dupSkipHeader), this);
    for (std::string_view name : DuplicateOptions::builtInFolderNames) {
        QCheckBox* box = settings::toggle(S::dupSkipFolder(name), QStringLiteral("dupSkip.") + qtext(name), skip);
        skip->rows()->addWidget(box);
        folders_.push_back(box);
        connect(box, &QCheckBox::clicked, this, [this, name = std::string(name)](bool on) {
            // Names the form has no toggle for stay in the set as they are.
            state().changeDuplicateOptions([&](DuplicateOptions& options) {
                if (on)
                    options.excludedFolderNames.insert(name);
                else
                    options.excludedFolderNames.erase(name);
            });
        });
    }
    hidden_ = settings::toggle(S::dupSkipHidden, QStringLiteral("dupSkipHidden"), skip);
    skip->rows()->addWidget(hidden_);
    skip->rows()->addWidget(settings::note(qshown(S::dupAlwaysSkipped), skip));
    sections()->addWidget(skip);

    connect(minimum_, &QComboBox::activated, this, [this](int index) {
        DuplicateOptions options = state().duplicateOptions();
        options.minimumSize = minimum_->itemData(index).toLongLong();
        state().setDuplicateOptions(std::move(options));
    });
    connect(hidden_, &QCheckBox::clicked, this, [this](bool on) {
        DuplicateOptions options = state().duplicateOptions();
        options.skipHiddenFiles = on;
        state().setDuplicateOptions(std::move(options));
    });
    follow();
}

void DuplicatesPane::refresh() {
    const DuplicateOptions& options = state().duplicateOptions();
    settings::choose(minimum_, QVariant::fromValue<qlonglong>(options.minimumSize));
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        QSignalBlocker quiet(folders_[i]);
        folders_[i]->setChecked(options.excludedFolderNames.count(std::string(DuplicateOptions::builtInFolderNames[i])) > 0);
    }
    QSignalBlocker quiet(hidden_);
    hidden_->setChecked(options.skipHiddenFiles);
}

// --- Large & old files -----------------------------------------------------------

LargeOldPane::LargeOldPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "largeOldPane", parent) {
    auto* section = new FormSection(qshown(S::largeTool), this);
    QVBoxLayout* rows = section->rows();
    threshold_ = settings::picker(rows, S::largeThreshold, "largeThreshold");
    for (int64_t size : Settings::largeThreshold.choices)
        threshold_->addItem(bytes(size), QVariant::fromValue<qlonglong>(size));
    source_ = settings::picker(rows, S::largeAgeSource, "largeAgeSource");
    source_->addItem(qshown(S::ageLastOpened), static_cast<int>(LargeOldOptions::AgeSource::lastOpened));
    source_->addItem(qshown(S::ageModified), static_cast<int>(LargeOldOptions::AgeSource::modified));
    rows->addWidget(settings::note(qshown(S::largeAgeNote), section));
    age_ = settings::picker(rows, S::largeAgeFilter, "largeAgeFilter");
    age_->addItem(qshown(S::anyAge), -1);
    for (int months : Settings::largeMinAgeMonths.choices) age_->addItem(qshown(S::months(months)), months);
    sections()->addWidget(section);

    auto write = [this](const std::function<void(LargeOldOptions&)>& change) {
        LargeOldOptions options = state().largeOldOptions();
        change(options);
        state().setLargeOldOptions(options);
    };
    connect(threshold_, &QComboBox::activated, this, [this, write](int index) {
        write([&](LargeOldOptions& options) { options.threshold = threshold_->itemData(index).toLongLong(); });
    });
    connect(source_, &QComboBox::activated, this, [this, write](int index) {
        write([&](LargeOldOptions& options) {
            options.ageSource = static_cast<LargeOldOptions::AgeSource>(source_->itemData(index).toInt());
        });
    });
    connect(age_, &QComboBox::activated, this, [this, write](int index) {
        const int months = age_->itemData(index).toInt();
        write([&](LargeOldOptions& options) {
            options.minimumAgeMonths = months < 0 ? std::nullopt : std::optional<int>(months);
        });
    });
    follow();
}

void LargeOldPane::refresh() {
    const LargeOldOptions& options = state().largeOldOptions();
    settings::choose(threshold_, QVariant::fromValue<qlonglong>(options.threshold));
    settings::choose(source_, static_cast<int>(options.ageSource));
    settings::choose(age_, options.minimumAgeMonths.value_or(-1));
}

// --- Apps ---------------------------------------------------------------------------

AppsPane::AppsPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "appsPane", parent) {
    auto* section = new FormSection(qshown(S::appsTool), this);
    months_ = settings::picker(section->rows(), S::appsUnused, "appsUnusedMonths");
    for (int months : Settings::appsUnusedMonths.choices) months_->addItem(qshown(S::months(months)), months);
    sections()->addWidget(section);
    connect(months_, &QComboBox::activated, this,
            [this](int index) { state().setAppsUnusedMonths(months_->itemData(index).toInt()); });
    follow();
}

void AppsPane::refresh() { settings::choose(months_, state().appsUnusedMonths()); }

// --- User junk ----------------------------------------------------------------------

JunkPane::JunkPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "junkPane", parent) {
    auto* section = new FormSection(qshown(S::junkLocationsHeader), this);
    section->setObjectName(QStringLiteral("junkLocations"));
    for (const JunkLocation& location : JunkCatalog::bundled().locations) {
        auto* entry = new QWidget(section);
        entry->setObjectName(QStringLiteral("junkLocation.") + QString::fromStdString(location.id));
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(1);
        auto* path = new QLabel(QString::fromStdString("~/" + location.path), entry);
        path->setTextFormat(Qt::PlainText);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(path);
        const std::string name = location.name.value_or(location.category);
        // The same badge the junk scanner gives its findings of this class.
        const std::string badge(JunkScanner::badge(location.junkClass));
        lines->addWidget(settings::note(qshown(name + " \u00B7 " + badge), entry));
        section->rows()->addWidget(entry);
    }
    sections()->addWidget(section);
}

// --- Similar photos ----------------------------------------------------------------

SimilarPane::SimilarPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "similarPane", parent) {
    auto* section = new FormSection(qshown(S::similarTool), this);
    strictness_ = settings::picker(section->rows(), S::similarStrictness, "similarStrictness");
    for (SimilarStrictness value : {SimilarStrictness::strict, SimilarStrictness::normal, SimilarStrictness::loose})
        strictness_->addItem(qshown(S::strictness(value)), static_cast<int>(value));
    section->rows()->addWidget(settings::note(qshown(S::similarStrictnessNote), section));
    sections()->addWidget(section);
    connect(strictness_, &QComboBox::activated, this, [this](int index) {
        state().setSimilarStrictness(static_cast<SimilarStrictness>(strictness_->itemData(index).toInt()));
    });
    follow();
}

void SimilarPane::refresh() { settings::choose(strictness_, static_cast<int>(state().similarStrictness())); }

// --- Downloads ---------------------------------------------------------------------

std::string DownloadsPane::shownSource(std::string source) {
    for (std::string_view prefix : {std::string_view("site:"), std::string_view("app:")})
        for (auto at = source.find(prefix); at != std::string::npos; at = source.find(prefix, at))
            source.erase(at, prefix.size());
    return source;
}

DownloadsPane::DownloadsPane(AppStateObject& object, QWidget* parent) : SettingsPane(object, "downloadsPane", parent) {
    auto* section = new FormSection(qshown(S::downloadsIgnoredSources), this);
    rows_ = section->rows();
    sections()->addWidget(section);
    follow();
}

void DownloadsPane::refresh() {
    settings::clear(rows_);
    const auto& sources = state().downloadsIgnoredSources();
    if (sources.empty()) {
        rows_->addWidget(secondaryLabel(qshown(S::downloadsNoIgnoredSources), true));
        rows_->itemAt(0)->widget()->setObjectName(QStringLiteral("downloadsNoSources"));
        return;
    }
    for (const std::string& source : sources) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("downloadSource"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(QString::fromStdString(shownSource(source)), row);
        text->setTextFormat(Qt::PlainText);
        line->addWidget(text, 1);
        QPushButton* remove = settings::button(S::removeLocation, QStringLiteral("removeSource"), row);
        line->addWidget(remove);
        connect(remove, &QPushButton::clicked, this, [this, source] {
            state().changeDownloadsIgnoredSources(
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
    if (const auto& checkup = state().checkup()) {
        for (const auto& tool : checkup->tools()) {
            QCheckBox* box = settings::toggle(tool.title, QStringLiteral("checkupTool.") + QString::fromStdString(tool.id),
                                              included);
            included->rows()->addWidget(box);
            tools_.emplace_back(tool.id, box);
            connect(box, &QCheckBox::clicked, this, [this, id = tool.id](bool on) {
                // Ids the form has no toggle for stay in the set as they are.
                std::set<std::string> ids = state().checkupIncluded();
                if (on)
                    ids.insert(id);
                else
                    ids.erase(id);
                state().setCheckupIncluded(std::move(ids));
            });
        }
    }
    sections()->addWidget(included);

    auto* reminder = new FormSection(QString(), this);
    reminder_ = settings::picker(reminder->rows(), S::reminderTitle, "reminderInterval");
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
        openSettings_ = settings::button(S::openNotificationSettings, QStringLiteral("openNotificationSettings"),
                                         reminder);
        reminder->rows()->addWidget(openSettings_);
        connect(openSettings_, &QPushButton::clicked, this, [this] {
            if (auto place = services_.places.placeOf(SystemPane::notifications); place && services_.places.open)
                services_.places.open(*place);
        });
    }
    sections()->addWidget(reminder);

    connect(reminder_, &QComboBox::activated, this, [this](int index) {
        // The picker keeps showing the interval in force until the answer sets
        // a new one; the state, not this form, waits for it.
        const auto interval = reminderIntervalFromRawValue(reminder_->itemData(index).toInt());
        settings::choose(reminder_, rawValue(state().reminder()));
        if (interval) state().setReminder(*interval);
    });
    follow();
}

void CheckupPane::refresh() {
    const auto& ids = state().checkupIncluded();
    for (auto& [id, box] : tools_) {
        QSignalBlocker quiet(box);
        box->setChecked(ids.count(id) > 0);
    }
    settings::choose(reminder_, rawValue(state().reminder()));
    const bool denied = state().reminderDenied();
    denied_->setVisible(denied);
    if (openSettings_) openSettings_->setVisible(denied);
}

} // namespace orvo

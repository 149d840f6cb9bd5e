/*
 * Builds the menu-bar settings pane: the menu bar switch, open at login and the security watch,
 * then alert settings (a master switch, one box per alert kind, two size thresholds and a snooze
 * reset), then a privacy note. Switches tied to a setting key go through bind. The other controls
 * write through the menu-bar model or the app state and then call refresh, which sets every
 * control from them with signals blocked. The model's observer calls refresh on login-item,
 * trash-watch and security-watch changes, and the destructor removes it.
 */
#include "OrvoCleanApp/Settings/MenuBarSettings.hpp"

#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/Reminder.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {
// Decimal gigabytes: a choice of 5 is labelled "5 GB" and stores 5,000,000,000 bytes.
constexpr int64_t gigabyte = 1'000'000'000;

QString gigabytes(int64_t count) { return QString::number(count) + QStringLiteral(" GB"); }
} // namespace

MenuBarSettings::MenuBarSettings(AppStateObject& object, std::shared_ptr<MenuBarModel> model,
                                 std::function<bool()> trusted, QWidget* parent)
    : SettingsPane(object, "menuBarPane", parent), model_(std::move(model)), trusted_(std::move(trusted)) {
    auto* bar = new FormSection(QString(), this);
    QVBoxLayout* rows = bar->rows();
    shown_ = settings::toggle(S::showInMenuBar, QStringLiteral("menuBarToggle"), bar);
    bind(shown_, Settings::menuBarShown);
    login_ = settings::toggle(S::openAtLogin, QStringLiteral("openAtLogin"), bar);
    loginError_ = settings::note(QString(), bar, "openAtLoginRefused");
    trashOff_ = settings::note(qshown(S::trashWatchOff), bar, "trashWatchOff");
    watch_ = settings::toggle(S::securityWatch, QStringLiteral("securityWatch"), bar);
    bind(watch_, Settings::securityWatch);
    watchOff_ = settings::note(qshown(S::securityWatchOff), bar, "securityWatchOff");
    // The rows appear in this order, with the watch notes added after the watch switch.
    for (QWidget* row : std::initializer_list<QWidget*>{shown_, login_, loginError_, trashOff_, watch_})
        rows->addWidget(row);
    rows->addWidget(settings::note(qshown(S::securityWatchNote), bar, "securityWatchNote"));
    // The watch speaks only through notifications, which the alerts switch
    // below holds back (off by default): say so rather than promise one.
    watchSilent_ = settings::note(qshown(S::securityWatchSilent), bar, "securityWatchSilent");
    rows->addWidget(watchSilent_);
    rows->addWidget(watchOff_);
    sections()->addWidget(bar);

    auto* alerts = new FormSection(qshown(S::alertsHeader), this);
    rows = alerts->rows();
    alertsOn_ = settings::toggle(S::alertsOn, QStringLiteral("alertsOn"), alerts);
    rows->addWidget(alertsOn_);
    denied_ = settings::note(qshown(S::reminderDenied), alerts, "alertsDenied");
    rows->addWidget(denied_);
    // One box per alert kind, named "alertKind." plus the kind's raw value; kinds_ pairs each kind
    // with its box for refresh.
    for (AlertKind kind : allCases<AlertKind>()) {
        QCheckBox* box = settings::toggle(S::alertTitle(kind), QStringLiteral("alertKind.") + qtext(rawValue(kind)),
                                          alerts);
        rows->addWidget(box);
        kinds_.emplace_back(kind, box);
        // A click adds or removes only this kind from the enabled set; changeSettings then writes
        // the record and refreshes.
        connect(box, &QCheckBox::clicked, this, [this, kind](bool on) {
            changeSettings([&](AlertSettings& settings) {
                if (on)
                    settings.enabled.insert(kind);
                else
                    settings.enabled.erase(kind);
            });
        });
    }
    accessibility_ = settings::note(qshown(S::hungAppsNeedAccessibility), alerts, "hungAppsNeedAccessibility");
    rows->addWidget(accessibility_);
    lowDisk_ = settings::picker(rows, S::lowDiskThreshold, "lowDiskThreshold");
    // Each item's data is the byte count as qlonglong; the threshold handlers read it back.
    for (int64_t count : lowDiskChoices) lowDisk_->addItem(gigabytes(count), QVariant::fromValue<qlonglong>(count * gigabyte));
    trash_ = settings::picker(rows, S::trashThreshold, "trashThreshold");
    for (int64_t count : trashChoices) trash_->addItem(gigabytes(count), QVariant::fromValue<qlonglong>(count * gigabyte));
    QPushButton* snoozes = settings::button(S::resetSnoozes, QStringLiteral("resetSnoozes"), alerts);
    rows->addWidget(snoozes);
    sections()->addWidget(alerts);

    auto* privacy = new FormSection(QString(), this);
    privacy->rows()->addWidget(settings::note(qshown(S::menuBarPrivacy), privacy, "menuBarPrivacy"));
    sections()->addWidget(privacy);

    connect(login_, &QCheckBox::clicked, this, [this](bool on) {
        // Afterwards refresh shows what the login item reports, which may differ from what was
        // asked.
        model_->setOpenAtLogin(on);
        // The login item's own answer, whatever was asked.
        refresh();
    });
    connect(alertsOn_, &QCheckBox::clicked, this, [this](bool on) {
        // The switch shows what the state holds: turning it on waits for the answer.
        {
            QSignalBlocker quiet(alertsOn_);
            // Puts the box back to the stored value before asking, so it changes only when the
            // state does.
            alertsOn_->setChecked(state().get(Settings::alertsOn));
        }
        state().setAlertsOn(on);
    });
    // activated fires only on the user's choice, not on refresh's programmatic selection.
    connect(lowDisk_, &QComboBox::activated, this, [this](int index) {
        const int64_t value = lowDisk_->itemData(index).toLongLong();
        changeSettings([&](AlertSettings& settings) { settings.lowDiskBytes = value; });
    });
    connect(trash_, &QComboBox::activated, this, [this](int index) {
        const int64_t value = trash_->itemData(index).toLongLong();
        changeSettings([&](AlertSettings& settings) { settings.trashBytes = value; });
    });
    connect(snoozes, &QPushButton::clicked, this, [this] { model_->showSnoozedAgain(); });

    // The observer can outlive the widget, so it checks this pointer before each use.
    QPointer<MenuBarSettings> self(this);
    token_ = model_->observe([self](MenuBarModel::Field field) {
        if (!self) return;
        if (field == MenuBarModel::Field::loginItemError || field == MenuBarModel::Field::trashWatchOff ||
            field == MenuBarModel::Field::securityWatchPartial)
            self->refresh();
    });
    follow();
}

MenuBarSettings::~MenuBarSettings() { model_->removeObserver(token_); }

// Reads the whole record, changes one part and writes it back whole, so other fields keep their
// current values.
void MenuBarSettings::changeSettings(const std::function<void(AlertSettings&)>& change) {
    // Read afresh and written whole: the model's sampling reads the same record.
    AlertSettings settings = model_->settings();
    change(settings);
    model_->setSettings(settings);
    refresh();
}

void MenuBarSettings::refresh() {
    const AppState& app = state();
    const bool shown = app.get(Settings::menuBarShown);
    // Blocking signals keeps refresh's setChecked from reaching handlers of toggled and writing
    // back.
    const auto set = [](QCheckBox* box, bool on) {
        QSignalBlocker quiet(box);
        box->setChecked(on);
    };
    set(login_, model_->opensAtLogin());
    // Hidden, the panel can't be asked to start at login, but a start asked for
    // before can still be taken back.
    login_->setEnabled(shown || model_->opensAtLogin());
    const auto& error = model_->loginItemError();
    loginError_->setText(error ? qshown(S::openAtLoginRefused(*error)) : QString());
    loginError_->setVisible(error.has_value());
    trashOff_->setVisible(shown && model_->trashWatchOff());
    watch_->setEnabled(shown);
    watchOff_->setVisible(shown && app.get(Settings::securityWatch) && model_->securityWatchPartial());
    // The silent note shows only when the menu bar is shown, the watch is on and alerts are off.
    watchSilent_->setVisible(shown && app.get(Settings::securityWatch) && !app.get(Settings::alertsOn));

    set(alertsOn_, app.get(Settings::alertsOn));
    denied_->setVisible(app.alertsDenied());
    // An empty trusted_ counts as untrusted.
    const bool trusted = trusted_ && trusted_();
    const AlertSettings settings = model_->settings();
    for (auto& [kind, box] : kinds_) {
        set(box, settings.enabled.count(kind) > 0);
        // Kind boxes need alerts on; the app-not-responding box also needs trusted.
        box->setEnabled(app.get(Settings::alertsOn) && (kind != AlertKind::appNotResponding || trusted));
    }
    accessibility_->setVisible(!trusted);
    // Selects the stored byte value and passes its formatted size as the label.
    settings::choose(lowDisk_, QVariant::fromValue<qlonglong>(settings.lowDiskBytes),
                     QString::fromStdString(platform::formatByteCount(settings.lowDiskBytes)));
    settings::choose(trash_, QVariant::fromValue<qlonglong>(settings.trashBytes),
                     QString::fromStdString(platform::formatByteCount(settings.trashBytes)));
}

} // namespace orvo

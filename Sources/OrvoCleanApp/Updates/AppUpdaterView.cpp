/*
 * Builds the updates page. It has a card for the application's own update and a check for updates
 * to the other installed apps. On creation the page lists the installed apps in the background and
 * shows them in a table. A check starts only after the user confirms a non-modal question; it runs
 * in the background on a copy of the apps, and its result replaces the result sections.
 * SelfUpdateCard rebuilds its buttons and status line each time the self-updater reports a new
 * state. UpdaterServices::live supplies the real listing, checking, web opening and desktop
 * places.
 */
#include "OrvoCleanApp/Updates/AppUpdaterView.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/ClampedLabel.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/FormSection.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/AppUpdates.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Places/AppsOptions.hpp"
#include "Platform/Http.hpp"
#include "Platform/Tasks.hpp"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvo {

// Both tests must pass: a web address whose host is missing or empty is refused.
bool opensAsWebPage(std::string_view url) {
    if (!platform::isWebAddress(url)) return false;
    auto host = platform::hostOfURL(url);
    return host && !host->empty();
}

namespace {

// Example: the prefix "update." and an app's id give the object name "update." followed by that
// id.
QString named(const char* prefix, const std::string& id) { return QString::fromLatin1(prefix) + QString::fromStdString(id); }

QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textFont(style));
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
        label->setPalette(palette);
    }
    return label;
}

// The store of an app Flatpak installed is Flatpak, not the package manager.
std::string_view sourceText(const InstalledApp& app, std::optional<UpdateSource> source) {
    // No source gives the no-source text, and a feed gives the feed text. Any other source reads
    // as Flatpak for a Flatpak app, else the app store.
    if (!source) return S::updaterNoSource;
    if (*source == UpdateSource::feed) return S::updaterSourceFeed;
    return app.flatpak ? S::badgeFlatpak : S::updaterSourceAppStore;
}

} // namespace

// The installed apps as rows of name, version and update source, without
// actions. A table rather than a widget per app: a few hundred apps draw at once.
class InstalledAppsModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The rows are converted to display strings once here, so data() only reads them.
    void setApps(const std::vector<InstalledApp>& apps) {
        beginResetModel();
        rows_.clear();
        rows_.reserve(apps.size());
        for (const auto& app : apps)
            rows_.push_back({QString::fromStdString(app.name), QString::fromStdString(app.version),
                             qshown(sourceText(app, app.source())), QString::fromStdString(app.id())});
        endResetModel();
    }
    // A flat table: any valid parent has no rows or columns beneath it.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        // An index past the rows gives an empty value, which draws nothing.
        if (!index.isValid() || index.row() >= int(rows_.size())) return {};
        const Row& row = rows_[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return index.column() == 0 ? row.name : index.column() == 1 ? row.version : row.source;
        // Only the name column has a tooltip. It shows the row's path field, which setApps fills
        // from the app's id().
        case Qt::ToolTipRole: return index.column() == 0 ? row.path : QVariant();
        case Qt::FontRole:
            if (index.column() == 1) return monospacedDigits(textFont(TextStyle::body));
            if (index.column() == 2) return textFont(TextStyle::caption);
            return textFont(TextStyle::body);
        case Qt::ForegroundRole:
            // The name keeps the default colour; version and source are drawn secondary.
            return index.column() == 0 ? QVariant() : QVariant(SystemColor::secondaryLabel());
        case Qt::TextAlignmentRole:
            // The source is right-aligned against the table's far edge; the name and version are
            // left-aligned.
            return QVariant(int(Qt::AlignVCenter | (index.column() == 2 ? Qt::AlignRight : Qt::AlignLeft)));
        default: return {};
        }
    }

private:
    struct Row {
        QString name, version, source, path;
    };
    std::vector<Row> rows_;
};

UpdaterServices UpdaterServices::live(std::shared_ptr<BackgroundWork> work) {
    return UpdaterServices{
        .installed = [] { return AppUpdater::installed(AppsOptions::live(6).appRoots); },
        .check =
            [](const std::vector<InstalledApp>& apps) {
                // A check asked to stop (the application quits) fetches nothing more.
                UpdateCheck::Fetch fetch = [](const std::string& url) {
                    checkCancellation();
                    return UpdateCheck::live(url);
                };
                // Every fetch the check makes goes through the wrapper above, with the store
                // lookup beside it.
                return AppUpdater::check(apps, fetch, AppUpdater::StoreLookup::live());
            },
        .openWebPage =
            [](const std::string& url) {
                // The check is repeated here, so any caller of openWebPage is held to the same
                // rule. Strict parsing refuses a malformed address rather than repairing it.
                if (!opensAsWebPage(url)) return;
                QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
            },
        .places = DesktopPlaces::live(),
        .work = std::move(work),
    };
}

// --- The application's own update -------------------------------------------

SelfUpdateCard::SelfUpdateCard(std::shared_ptr<SelfUpdateManager> updater,
                               std::function<void(const std::string&)> openWebPage, QWidget* parent)
    : QWidget(parent), updater_(std::move(updater)), openWebPage_(std::move(openWebPage)) {
    setObjectName(QStringLiteral("selfUpdateCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new IconTile(ToolRegistry::styleOf("overview"), 40, this), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel* app = plainLabel(qshown(S::appName), TextStyle::headline, this);
    app->setFont(textFont(TextStyle::headline, QFont::DemiBold));
    names->addWidget(app);
    // The updater reads "0" for a build that carries no version: one made from source.
    const std::string version = updater_ ? updater_->currentVersion() : std::string("0");
    QLabel* current = plainLabel(
        qshown(version != "0" ? S::updateCurrentVersion(version) : std::string(S::updateDevelopmentBuild)), TextStyle::callout,
        this, true);
    current->setFont(monospacedDigits(textFont(TextStyle::callout)));
    current->setObjectName(QStringLiteral("selfUpdateVersion"));
    names->addWidget(current);
    header->addLayout(names, 1);
    // Holds one controls widget at a time, replaced by showState.
    controls_ = new QHBoxLayout;
    controls_->setSpacing(8);
    header->addLayout(controls_);
    column->addLayout(header);
    // Holds the one status line that showState puts in and takes away.
    statusSlot_ = new QVBoxLayout;
    statusSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(statusSlot_);

    if (updater_) {
        // Only state changes redraw; other updater fields are ignored.
        token_ = updater_->observe([this](SelfUpdateManager::Field field) {
            if (field == SelfUpdateManager::Field::state) showState(updater_->state());
        });
        showState(updater_->state());
    } else {
        // With no updater, the card shows only a Check button, and its click does nothing.
        showState(SelfUpdateManager::State::idle());
    }
}

SelfUpdateCard::~SelfUpdateCard() {
    // The observer is removed only when there was an updater to add it to.
    if (updater_) updater_->removeObserver(token_);
}

void SelfUpdateCard::showState(const SelfUpdateManager::State& state) {
    using Kind = SelfUpdateManager::State::Kind;
    // Each state replaces the controls and status wholesale. On the first call both pointers are
    // null and the deletes do nothing.
    delete controlsWidget_;
    controlsWidget_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(controlsWidget_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    controls_->addWidget(controlsWidget_, 0, Qt::AlignVCenter);
    delete status_;
    status_ = nullptr;

    auto checkButton = [&] {
        auto* button = new QPushButton(qshown(S::updateCheckNow), controlsWidget_);
        button->setObjectName(QStringLiteral("selfUpdateCheck"));
        glassButton(*button, true);
        connect(button, &QPushButton::clicked, this, [this] {
            if (updater_) updater_->check();
        });
        buttons->addWidget(button);
    };
    auto spinner = [&] {
        QProgressBar* busy = smallSpinner(controlsWidget_);
        busy->setObjectName(QStringLiteral("selfUpdateSpinner"));
        buttons->addWidget(busy, 0, Qt::AlignVCenter);
    };
    auto status = [&](std::string_view symbol, const QString& text, bool primary) {
        auto* line = new SymbolLabel(symbol, text, primary ? palette().color(QPalette::WindowText) : SystemColor::secondaryLabel(), this);
        line->textLabel()->setFont(textFont(TextStyle::callout));
        line->setObjectName(QStringLiteral("selfUpdateStatus"));
        status_ = line;
        statusSlot_->addWidget(line);
    };

    switch (state.kind) {
    case Kind::upToDate:
        checkButton();
        status("checkmark.circle.fill", qshown(S::upToDate(state.text)), false);
        break;
    case Kind::available: {
        // The release is copied, so the Install click installs the release shown even after the
        // state moves on.
        const auto release = state.release;
        // Install appears only for a release that can install itself, and the page button only for
        // a web address. An available release can thus show either, both or neither.
        if (release.canAutoInstall()) {
            auto* install = new QPushButton(qshown(S::installUpdate), controlsWidget_);
            install->setObjectName(QStringLiteral("selfUpdateInstall"));
            glassButton(*install, true);
            connect(install, &QPushButton::clicked, this, [this, release] {
                if (updater_) updater_->install(release);
            });
            buttons->addWidget(install);
        }
        if (opensAsWebPage(release.page)) {
            auto* page = new QPushButton(qshown(S::openDownloadPage), controlsWidget_);
            page->setObjectName(QStringLiteral("selfUpdatePage"));
            glassButton(*page, false);
            connect(page, &QPushButton::clicked, this, [this, url = release.page] {
                // The address is checked again at click time before it is opened.
                if (openWebPage_ && opensAsWebPage(url)) openWebPage_(url);
            });
            buttons->addWidget(page);
        }
        status("arrow.down.circle.fill", qshown(S::updateAvailable(release.version)), true);
        break;
    }
    case Kind::downloading: {
        spinner();
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("selfUpdateStatus"));
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        lines->addWidget(plainLabel(qshown(S::updateDownloading), TextStyle::callout, box));
        auto* bar = new QProgressBar(box);
        bar->setObjectName(QStringLiteral("selfUpdateProgress"));
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setFixedHeight(8);
        // A fraction that is not finite draws as 0. Others are clamped to 0–1 and scaled to tenths
        // of a percent. Example: 0.4567 gives 457 of 1000.
        const double fraction = std::isfinite(state.fraction) ? std::clamp(state.fraction, 0.0, 1.0) : 0.0;
        bar->setValue(int(fraction * 1000 + 0.5));
        lines->addWidget(bar);
        status_ = box;
        statusSlot_->addWidget(box);
        break;
    }
    case Kind::manualDrag:
        checkButton();
        status("info.circle", qshown(state.text), false);
        break;
    case Kind::failed:
        checkButton();
        status("exclamationmark.triangle", qshown(state.text), false);
        break;
    case Kind::idle: checkButton(); break;
    case Kind::checking:
        spinner();
        // Checking has no symbol. Its text is the Check Now label followed by an ellipsis.
        status("", qshown(std::string(S::updateCheckNow) + "…"), false);
        break;
    case Kind::verifying:
        spinner();
        status("checkmark.shield", qshown(S::updateVerifying), false);
        break;
    case Kind::installing:
        spinner();
        status("arrow.triangle.2.circlepath", qshown(S::updateInstalling), true);
        break;
    }
}

// --- The page ------------------------------------------------------------------

AppUpdaterView::AppUpdaterView(const ScreenContext& context, UpdaterServices services, QWidget* parent)
    : QWidget(parent), context_(context), services_(std::move(services)) {
    setObjectName(QStringLiteral("updaterView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new FormPage(ToolRegistry::styleOf(ToolRegistry::key(ScreenId::updater)), this);
    outer->addWidget(page);

    // 1. The application's own update.
    auto* selfSection = new FormSection(qshown(S::updateSelfHeader), page);
    selfSection->setObjectName(QStringLiteral("selfUpdateSection"));
    selfSection->rows()->addWidget(
        new SelfUpdateCard(context_.state.state().selfUpdater(), services_.openWebPage, selfSection));
    page->sections()->addWidget(selfSection);

    // 2. The other apps: what the check does, and its buttons.
    auto* intro = new FormSection(QString(), page);
    intro->setObjectName(QStringLiteral("updaterIntro"));
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(new IconTile(ToolRegistry::styleOf(ToolRegistry::key(ScreenId::updater)), 44, intro), 0,
                   Qt::AlignVCenter);
    QLabel* note = secondaryLabel(qshown(S::updaterNote), true, intro);
    note->setObjectName(QStringLiteral("updaterNote"));
    top->addWidget(note, 1, Qt::AlignVCenter);
    intro->rows()->addLayout(top);
    auto* buttons = new QHBoxLayout;
    checkButton_ = new QPushButton(qshown(S::updaterCheckApps), intro);
    checkButton_->setObjectName(QStringLiteral("updaterCheck"));
    glassButton(*checkButton_, true);
    // The button asks first; the check itself starts only from the question's confirm button.
    connect(checkButton_, &QPushButton::clicked, this, [this] { askConsent(); });
    buttons->addWidget(checkButton_, 0, Qt::AlignVCenter);
    // Where this desktop has no settings of its own for the system's updates,
    // there is no button.
    if (auto place = services_.places.placeOf ? services_.places.placeOf(SystemPane::softwareUpdate) : std::nullopt) {
        auto* settings = new QPushButton(qshown(S::updaterOpenSoftwareUpdate), intro);
        settings->setObjectName(QStringLiteral("updaterOpenSoftwareUpdate"));
        glassButton(*settings, false);
        connect(settings, &QPushButton::clicked, this, [this, place = *place] {
            if (services_.places.open) services_.places.open(place);
        });
        buttons->addWidget(settings, 0, Qt::AlignVCenter);
    }
    // Visible only while a check runs; showChecking switches it.
    checkSpinner_ = smallSpinner(intro);
    checkSpinner_->setObjectName(QStringLiteral("updaterChecking"));
    buttons->addWidget(checkSpinner_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    intro->rows()->addLayout(buttons);
    page->sections()->addWidget(intro);

    // 3 and 4. The latest check's result.
    resultColumn_ = new QVBoxLayout;
    resultColumn_->setSpacing(18);
    page->sections()->addLayout(resultColumn_);

    // 5. The installed apps.
    appsSection_ = new FormSection(qshown(S::updaterAppsHeader(0)), page);
    appsSection_->setObjectName(QStringLiteral("updaterAppsSection"));
    appsLoading_ = smallSpinner(appsSection_);
    appsLoading_->setObjectName(QStringLiteral("updaterAppsLoading"));
    appsLoading_->setFixedWidth(160);
    appsSection_->rows()->addWidget(appsLoading_, 0, Qt::AlignHCenter);
    noApps_ = plainLabel(qshown(S::updaterNoApps), TextStyle::body, appsSection_, true);
    noApps_->setObjectName(QStringLiteral("updaterNoApps"));
    appsSection_->rows()->addWidget(noApps_);
    appsModel_ = new InstalledAppsModel(this);
    appsTable_ = new QTableView(appsSection_);
    appsTable_->setObjectName(QStringLiteral("updaterApps"));
    appsTable_->setModel(appsModel_);
    appsTable_->horizontalHeader()->hide();
    appsTable_->verticalHeader()->hide();
    appsTable_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The fixed row height is also what showApps uses to size the table.
    appsTable_->verticalHeader()->setDefaultSectionSize(26);
    // The name, its version beside it, and the source at the far end.
    appsTable_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    appsTable_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    appsTable_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    appsTable_->setShowGrid(false);
    appsTable_->setFrameShape(QFrame::NoFrame);
    appsTable_->setSelectionMode(QAbstractItemView::NoSelection);
    appsTable_->setFocusPolicy(Qt::NoFocus);
    appsTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The table is made exactly as tall as its rows, so it never scrolls itself.
    appsTable_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    appsTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    appsTable_->viewport()->setAutoFillBackground(false);
    appsTable_->setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    appsSection_->rows()->addWidget(appsTable_);
    page->sections()->addWidget(appsSection_);

    // Until the apps arrive the list is empty, so the check button starts disabled.
    showChecking();
    loadApps();
}

AppUpdaterView::~AppUpdaterView() {
    // A question still open when the page goes is deleted later, along with its handler.
    if (consent_) consent_->deleteLater();
}

void AppUpdaterView::loadApps() {
    // The flag shows the spinner and hides the count and the empty note until the list arrives.
    loading_ = true;
    showApps();
    // The list asks the package manager: never on the main thread. An earlier
    // result stays as it is.
    services_.work->run<std::vector<InstalledApp>>(
        this, [installed = services_.installed] { return installed ? installed() : std::vector<InstalledApp>{}; },
        [this](std::vector<InstalledApp> apps) {
            apps_ = std::move(apps);
            loading_ = false;
            showApps();
            // The check button is enabled again now that apps may be known.
            showChecking();
        });
}

void AppUpdaterView::showApps() {
    appsSection_->header()->setText(qshown(S::updaterAppsHeader(int64_t(apps_.size()))));
    // No count until the apps are known: "0 apps" under a spinner would say something untrue.
    appsSection_->header()->setVisible(!loading_);
    appsLoading_->setVisible(loading_);
    noApps_->setVisible(!loading_ && apps_.empty());
    appsModel_->setApps(apps_);
    appsTable_->setVisible(!apps_.empty());
    // Example: 10 apps at 26 pixels a row give 262 pixels.
    appsTable_->setFixedHeight(int(apps_.size()) * appsTable_->verticalHeader()->defaultSectionSize() + 2);
}

void AppUpdaterView::showChecking() {
    // A check can start only when none is running and at least one app is known.
    checkButton_->setEnabled(!checking_ && !apps_.empty());
    checkSpinner_->setVisible(checking_);
}

void AppUpdaterView::askConsent() {
    // A second click brings the open question forward.
    if (consent_) {
        consent_->raise();
        return;
    }
    const QString title = qshown(S::updaterConfirmTitle);
    consent_ = new QMessageBox(QMessageBox::Question, qshown(S::appName), title, QMessageBox::NoButton, window());
    consent_->setObjectName(QStringLiteral("updaterConsent"));
    consent_->setTextFormat(Qt::PlainText);
    consent_->setInformativeText(qshown(S::updaterConfirmBody));
    consent_->setWindowModality(Qt::NonModal);
    auto* confirm = consent_->addButton(qshown(S::updaterConfirmButton), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("updaterConsentConfirm"));
    auto* cancel = consent_->addButton(qshown(S::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("updaterConsentCancel"));
    consent_->setEscapeButton(cancel);
    handBackActivationOnClose(*consent_);
    QMessageBox* shown = consent_.data();
    connect(shown, &QMessageBox::finished, this, [this, shown, confirm] {
        const bool confirmed = shown->clickedButton() == confirm;
        // The pointer is cleared only if it still names this box.
        if (consent_ == shown) consent_ = nullptr;
        shown->deleteLater();
        // A check starts only when the confirm button closed the box.
        if (confirmed) check();
    });
    consent_->show();
}

void AppUpdaterView::check() {
    // A second call while a check runs does nothing.
    if (checking_) return;
    checking_ = true;
    showChecking();
    // The apps of this moment: a later reload doesn't change what this check asks.
    services_.work->run<UpdateCheckResult>(
        this,
        [check = services_.check, apps = apps_] { return check ? check(apps) : UpdateCheckResult{}; },
        [this](UpdateCheckResult result) {
            // A new result replaces the one before, and the result sections are rebuilt from it.
            result_ = std::move(result);
            checking_ = false;
            showResult();
            showChecking();
        });
}

void AppUpdaterView::openPage(const std::string& url) {
    if (services_.openWebPage && opensAsWebPage(url)) services_.openWebPage(url);
}

QWidget* AppUpdaterView::updateRow(const AppUpdate& update, QWidget* parent) {
    auto* line = new QWidget(parent);
    // Named by the app's id, so each row and its button can be found by id.
    line->setObjectName(named("update.", update.id()));
    auto* items = new QHBoxLayout(line);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    QLabel* name = plainLabel(QString::fromStdString(update.app.name), TextStyle::headline, line);
    name->setFont(textFont(TextStyle::headline, QFont::DemiBold));
    title->addWidget(name, 0, Qt::AlignVCenter);
    QLabel* tag = capsuleLabel(
        qshown(sourceText(update.app, update.source)), line);
    tag->setObjectName(QStringLiteral("updateSource"));
    title->addWidget(tag, 0, Qt::AlignVCenter);
    title->addStretch(1);
    texts->addLayout(title);
    // Example line: the installed label and version, a dot, then the available label and version.
    QLabel* versions = plainLabel(qshown(std::string(S::updaterInstalled) + " " + update.app.version + " · " +
                                         std::string(S::updaterAvailable) + " " + update.available),
                                  TextStyle::callout, line, true);
    versions->setFont(monospacedDigits(textFont(TextStyle::callout)));
    versions->setObjectName(QStringLiteral("updateVersions"));
    texts->addWidget(versions);
    if (update.notes && !update.notes->empty()) {
        // Notes appear only when present and not empty, clamped by a label given 3.
        auto* notes = new ClampedLabel(QString::fromStdString(*update.notes), 3, line);
        notes->setObjectName(QStringLiteral("updateNotes"));
        notes->setFont(textFont(TextStyle::caption));
        notes->setColour(SystemColor::secondaryLabel());
        texts->addWidget(notes);
    }
    items->addLayout(texts, 1);
    // A page that is no web address (a file, a share, another program's
    // handler) came from whoever wrote the feed: it gets no button.
    if (update.page && opensAsWebPage(*update.page)) {
        auto* open = new QPushButton(qshown(S::updaterOpenPage), line);
        open->setObjectName(named("updateOpen.", update.id()));
        glassButton(*open, false);
        connect(open, &QPushButton::clicked, this, [this, url = *update.page] { openPage(url); });
        items->addWidget(open, 0, Qt::AlignTop);
    }
    return line;
}

void AppUpdaterView::showResult() {
    // The previous result goes first. Until a check finishes there is nothing to show.
    delete resultWidget_;
    resultWidget_ = nullptr;
    if (!result_) return;
    resultWidget_ = new QWidget(this);
    auto* column = new QVBoxLayout(resultWidget_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* updates = new FormSection(qshown(S::updaterUpdatesHeader(int64_t(result_->updates.size()))), resultWidget_);
    updates->setObjectName(QStringLiteral("updaterUpdates"));
    // With no updates, the section shows a note instead of rows.
    if (result_->updates.empty()) {
        QLabel* none = plainLabel(qshown(S::updaterNoUpdates), TextStyle::body, updates, true);
        none->setObjectName(QStringLiteral("updaterNoUpdates"));
        updates->rows()->addWidget(none);
    }
    for (const auto& update : result_->updates) updates->rows()->addWidget(updateRow(update, updates));
    column->addWidget(updates);

    auto* summary = new FormSection(QString(), resultWidget_);
    summary->setObjectName(QStringLiteral("updaterSummary"));
    QLabel* upToDate =
        plainLabel(qshown(S::updaterUpToDate(int64_t(result_->upToDate.size()))), TextStyle::body, summary, true);
    upToDate->setObjectName(QStringLiteral("updaterUpToDate"));
    summary->rows()->addWidget(upToDate);
    // Each app the check couldn't reach gets its own wrapped line, with its name and reason.
    for (const auto& [app, reason] : result_->failed) {
        QLabel* failed =
            plainLabel(qshown(app.name + ": " + S::updaterCouldntCheck(reason)), TextStyle::callout, summary, true);
        failed->setWordWrap(true);
        failed->setObjectName(named("updaterFailed.", app.id()));
        summary->rows()->addWidget(failed);
    }
    column->addWidget(summary);
    resultColumn_->addWidget(resultWidget_);
}

QMessageBox* AppUpdaterView::consentDialog() const { return consent_.data(); }

void registerUpdaterScreen(ScreenFactory& screens, UpdaterServices services) {
    // Registered under the updater key. Each view built gets a copy of the services held by the
    // closure.
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::updater)),
                           [services = std::move(services)](const ScreenContext& context) -> QWidget* {
                               return new AppUpdaterView(context, services);
                           });
}

} // namespace orvo

/*
 * Builds the app permissions page: an introduction with a Refresh button and a slot for the last
 * error, then a listing that is rebuilt from scratch each time a read arrives. A refresh runs the
 * store read and the app name lookups on a worker, and only the newest read's result is drawn. The
 * listing shows a spinner until a first read arrives, then the store's reason when it can't be
 * read, a note when nothing is granted, or one section per store table with a row per grant. A
 * row's Reset button asks for confirmation in a non-modal dialog. The reset and its log entry then
 * run on a worker while Refresh and every Reset button stay disabled, and the page refreshes when
 * the worker answers.
 */
#include "OrvoCleanApp/Permissions/AppPermissionsView.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/FormSection.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/AppPermissions.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/InstalledApps.hpp"
#include "Platform/UUID.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <set>

namespace orvo {

namespace {

// Joins a fixed prefix and an id into an object name; reset() finds every Reset button by the
// "reset." prefix made here, so that prefix must stay in step with its pattern.
QString named(const char* prefix, const std::string& id) { return QString::fromLatin1(prefix) + QString::fromStdString(id); }

// Plain text format, so names and identifiers from the store are shown as written and not read as
// rich text.
QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textFont(style));
    return label;
}

// Returns the same label so it can wrap plainLabel in one expression.
QLabel* tinted(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The secondary label colour at 60% of its alpha: an alpha of 0.8 becomes 0.48.
QColor tertiaryLabel() {
    QColor colour = SystemColor::secondaryLabel();
    colour.setAlphaF(colour.alphaF() * 0.6);
    return colour;
}

// What a read brings back: the listing, and the names of the apps it lists.
struct Read {
    PermissionReader::Listing listing;
    // Bundle id to application name, filled only for bundle-id clients whose lookup answered;
    // name() falls back to the identifier for the rest.
    std::map<std::string, std::string> names;
};

} // namespace

PermissionsServices PermissionsServices::live(std::shared_ptr<BackgroundWork> work) {
    return PermissionsServices{
        .source = PermissionSource::live(),
        .appName = [](const std::string& bundleID) { return platform::applicationName(bundleID); },
        .places = DesktopPlaces::live(),
        .work = std::move(work),
    };
}

// The listing is drawn once before the first refresh, so the spinner shows while that read runs.
AppPermissionsView::AppPermissionsView(const ScreenContext& context, PermissionsServices services, QWidget* parent)
    : QWidget(parent), context_(context), services_(std::move(services)) {
    setObjectName(QStringLiteral("permissionsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    page_ = new FormPage(ToolRegistry::styleOf(ToolRegistry::key(ScreenId::permissions)), this);
    outer->addWidget(page_);

    // The introduction, the Refresh button and the last error.
    auto* intro = new FormSection(QString(), page_);
    intro->setObjectName(QStringLiteral("permissionsIntro"));
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(new IconTile(ToolRegistry::styleOf(ToolRegistry::key(ScreenId::permissions)), 44, intro), 0,
                   Qt::AlignVCenter);
    QLabel* note = secondaryLabel(qshown(S::permissionsNote), true, intro);
    note->setObjectName(QStringLiteral("permissionsNote"));
    top->addWidget(note, 1, Qt::AlignVCenter);
    intro->rows()->addLayout(top);
    QLabel* systemWide = secondaryLabel(qshown(S::permSystemWideNote), true, intro);
    systemWide->setObjectName(QStringLiteral("permSystemWideNote"));
    systemWide->setFont(textFont(TextStyle::caption));
    intro->rows()->addWidget(systemWide);
    auto* actions = new QHBoxLayout;
    refresh_ = new QPushButton(qshown(S::refresh), intro);
    refresh_->setObjectName(QStringLiteral("permissionsRefresh"));
    glassButton(*refresh_, false);
    connect(refresh_, &QPushButton::clicked, this, [this] { refresh(); });
    actions->addWidget(refresh_, 0, Qt::AlignVCenter);
    // Holds at most one error label, which showError replaces each time.
    errorSlot_ = new QWidget(intro);
    auto* errorRow = new QHBoxLayout(errorSlot_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    actions->addWidget(errorSlot_, 1, Qt::AlignVCenter);
    intro->rows()->addLayout(actions);
    page_->sections()->addWidget(intro);

    // The listing, drawn again whenever a read arrives.
    listingColumn_ = new QVBoxLayout;
    listingColumn_->setSpacing(18);
    page_->sections()->addLayout(listingColumn_);

    showListing();
    refresh();
}

// The dialog's parent is window(), not this page, so it would otherwise outlive the page.
AppPermissionsView::~AppPermissionsView() {
    if (resetDialog_) resetDialog_->deleteLater();
}

// Clients that are not bundle ids are shown as they are; bundle ids show their looked-up name when
// one was found.
std::string AppPermissionsView::name(const PermissionGrant& grant) const {
    if (!grant.isBundleID) return grant.client;
    auto found = names_.find(grant.client);
    return found != names_.end() ? found->second : grant.client;
}

void AppPermissionsView::refresh() {
    // Clearing the error here means a failure shown by an earlier reset disappears on the next
    // refresh.
    lastError_.reset();
    showError();
    services_.work->run<Read>(
        this,
        [source = services_.source, appName = services_.appName] {
            // The source and the name lookup are captured by copy, so the worker reads no member
            // of the page.
            Read read{source.read(), {}};
            if (appName) {
                for (const auto& grant : read.listing.grants) {
                    // Each bundle id is looked up once, even when it has several grants.
                    if (!grant.isBundleID || read.names.contains(grant.client)) continue;
                    if (auto name = appName(grant.client)) read.names.emplace(grant.client, *name);
                }
            }
            return read;
        },
        [this, asked = ++reads_](Read read) {
            // An older read that ends after a newer one changes nothing.
            if (asked != reads_) return;
            showRead(std::move(read.listing), std::move(read.names));
        });
}

void AppPermissionsView::showRead(PermissionReader::Listing listing, std::map<std::string, std::string> names) {
    listing_ = std::move(listing);
    names_ = std::move(names);
    showListing();
}

// Deletes the previous error label each time; with no error the slot is left empty.
void AppPermissionsView::showError() {
    delete error_;
    error_ = nullptr;
    if (!lastError_) return;
    error_ = new SymbolLabel("exclamationmark.triangle", qshown(*lastError_), SystemColor::secondaryLabel(), errorSlot_);
    error_->setObjectName(QStringLiteral("permissionsError"));
    errorSlot_->layout()->addWidget(error_);
}

// The pane asked for is always the permissions pane, whatever the service; the service only names
// the button, and caption picks the smaller font used in section headers.
QPushButton* AppPermissionsView::settingsButton(const PermissionService& service, QWidget* parent, bool caption) {
    // A permission this desktop has no settings page for gets no button: one that
    // did nothing would mislead.
    auto place = services_.places.placeOf ? services_.places.placeOf(SystemPane::permissions) : std::nullopt;
    if (!place) return nullptr;
    auto* button = new QPushButton(qshown(S::permOpenSettings), parent);
    button->setObjectName(named("permOpenSettings.", service.id));
    if (caption) button->setFont(textFont(TextStyle::caption));
    glassButton(*button, false);
    connect(button, &QPushButton::clicked, this, [this, place = *place] {
        if (services_.places.open) services_.places.open(place);
    });
    return button;
}

// Because refresh() never clears listing_, the spinner shows only until the first read; later
// refreshes keep the old rows until the new read arrives.
void AppPermissionsView::showListing() {
    delete listingWidget_;
    listingWidget_ = new QWidget(page_);
    listingWidget_->setObjectName(QStringLiteral("permissionsListing"));
    auto* column = new QVBoxLayout(listingWidget_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    listingColumn_->addWidget(listingWidget_);

    if (!listing_) {
        QProgressBar* progress = smallSpinner(listingWidget_);
        progress->setObjectName(QStringLiteral("permissionsProgress"));
        progress->setFixedWidth(160);
        column->addWidget(progress, 0, Qt::AlignHCenter);
        return;
    }

    if (listing_->kind == PermissionReader::Listing::Kind::fallback) {
        // The store can't be read: the page says why, and lists nothing in its place.
        auto* section = new FormSection(qshown(S::permStoreHeader), listingWidget_);
        section->setObjectName(QStringLiteral("permissionsFallback"));
        QLabel* why = secondaryLabel(qshown(listing_->reason), true, section);
        why->setObjectName(QStringLiteral("permFallbackReason"));
        section->rows()->addWidget(why);
        column->addWidget(section);
        return;
    }

    if (listing_->grants.empty()) {
        QLabel* none = secondaryLabel(qshown(S::permNone), true, listingWidget_);
        none->setObjectName(QStringLiteral("permissionsNone"));
        none->setContentsMargins(4, 0, 4, 0);
        column->addWidget(none);
        return;
    }
    // One section per table of the store, in the listing's order, under the store's own name for it.
    struct Section {
        PermissionService kind; // the table: its name as id and pane
        std::string title;
    };
    std::vector<Section> kinds;
    // The set keeps each table's first appearance, so grants in tables A, B, A give sections A
    // then B, with both A grants under the first section.
    std::set<std::string> tables;
    for (const auto& grant : listing_->grants) {
        if (!tables.insert(grant.service.pane).second) continue;
        const std::string& table = grant.service.pane;
        // Only the id of this service is read below, to match grants and to name the section and
        // its settings button.
        kinds.push_back({PermissionService{table, table, {}, table, false}, PortalPermissions::tableTitle(table)});
    }
    for (const auto& [kind, title] : kinds) {
        FormSection* section = nullptr;
        for (const auto& grant : listing_->grants) {
            // Each table's section is made on its first matching grant, so the rows inside a
            // section keep the listing's order.
            if (grant.service.pane != kind.id) continue;
            if (!section) {
                section = new FormSection(qshown(title), listingWidget_);
                section->setObjectName(named("permSection.", kind.id));
                if (QPushButton* open = settingsButton(kind, section, true))
                    section->headerRow()->addWidget(open, 0, Qt::AlignVCenter);
            }
            section->rows()->addWidget(row(grant, section));
        }
        if (section) column->addWidget(section);
    }
}

// Lays out the name and identifier on the left, a stretch, then the table entry, the answer, the
// change date when known, and either a Reset button or the no-bundle note.
QWidget* AppPermissionsView::row(const PermissionGrant& grant, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(named("permRow.", grant.id()));
    auto* items = new QHBoxLayout(line);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(12);

    auto* who = new QVBoxLayout;
    who->setSpacing(2);
    const std::string shownName = name(grant);
    QLabel* appName = plainLabel(QString::fromStdString(shownName), TextStyle::body, line);
    appName->setObjectName(QStringLiteral("permName"));
    who->addWidget(appName);
    // The identifier under the name, unless it is the name already.
    if (shownName != grant.client) {
        QLabel* client = tinted(plainLabel(QString::fromStdString(grant.client), TextStyle::caption, line),
                                SystemColor::secondaryLabel());
        client->setObjectName(QStringLiteral("permClient"));
        client->setTextInteractionFlags(Qt::TextSelectableByMouse);
        who->addWidget(client);
    }
    items->addLayout(who, 0);
    items->addStretch(1);

    // Which entry of the store's table ("camera", "microphone").
    QLabel* object = plainLabel(QString::fromStdString(grant.service.title), TextStyle::body, line);
    object->setObjectName(QStringLiteral("permObject"));
    items->addWidget(object, 0, Qt::AlignVCenter);
    // A known allowed flag gives Allowed or Denied; without one, the store's own answer text is
    // shown, and with neither the row reads Limited.
    const QString answer = grant.allowed ? qshown(*grant.allowed ? S::permAllowed : S::permDenied)
                           : grant.answer ? QString::fromStdString(*grant.answer)
                                          : qshown(S::permLimited);
    QLabel* answerLabel = tinted(plainLabel(answer, TextStyle::body, line), SystemColor::secondaryLabel());
    answerLabel->setObjectName(QStringLiteral("permAnswer"));
    items->addWidget(answerLabel, 0, Qt::AlignVCenter);
    if (grant.modified) {
        QLabel* date = tinted(plainLabel(QString::fromStdString(platform::abbreviatedDate(*grant.modified)),
                                         TextStyle::caption, line),
                              SystemColor::secondaryLabel());
        date->setObjectName(QStringLiteral("permModified"));
        items->addWidget(date, 0, Qt::AlignVCenter);
    }
    if (grant.isBundleID) {
        auto* reset = new QPushButton(qshown(S::permReset), line);
        reset->setObjectName(named("reset.", grant.id()));
        glassButton(*reset, false);
        // Rows built while a reset is running start disabled; the rebuild after the reset brings
        // them back enabled.
        reset->setEnabled(!resetRunning_);
        // The grant is captured by copy, so the click still works after listing_ has been replaced
        // by a newer read.
        connect(reset, &QPushButton::clicked, this, [this, grant] { askReset(grant); });
        items->addWidget(reset, 0, Qt::AlignVCenter);
    } else {
        QLabel* noBundle = tinted(plainLabel(qshown(S::permNoBundle), TextStyle::caption, line), tertiaryLabel());
        noBundle->setObjectName(QStringLiteral("permNoBundle"));
        items->addWidget(noBundle, 0, Qt::AlignVCenter);
    }
    // Pins the row to its natural height so the section's layout can't squeeze it.
    line->setMinimumHeight(line->sizeHint().height());
    return line;
}

// Only one dialog exists at a time: a new ask drops the previous one and takes over resetting_.
void AppPermissionsView::askReset(const PermissionGrant& grant) {
    if (resetDialog_) resetDialog_->deleteLater();
    resetting_ = grant;
    const QString title = qshown(S::permResetTitle(name(grant), grant.service.title));
    resetDialog_ = new QMessageBox(QMessageBox::Warning, qshown(S::appName), title, QMessageBox::NoButton, window());
    resetDialog_->setObjectName(QStringLiteral("permResetDialog"));
    resetDialog_->setTextFormat(Qt::PlainText);
    resetDialog_->setInformativeText(qshown(S::permResetBody));
    resetDialog_->setWindowModality(Qt::NonModal);
    auto* confirm = resetDialog_->addButton(qshown(S::permResetButton), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("permResetConfirm"));
    auto* cancel = resetDialog_->addButton(qshown(S::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("permResetCancel"));
    resetDialog_->setDefaultButton(cancel);
    resetDialog_->setEscapeButton(cancel);
    handBackActivationOnClose(*resetDialog_);
    // The raw pointer lets the handler tell its own dialog apart: resetDialog_ is cleared only
    // when it still points at this dialog and not at a newer one.
    QMessageBox* shown = resetDialog_.data();
    connect(shown, &QMessageBox::finished, this, [this, shown, confirm] {
        const bool confirmed = shown->clickedButton() == confirm;
        // resetting_ is cleared whether the user confirmed or cancelled, and only a confirmed
        // pending grant goes on to reset.
        auto pending = std::exchange(resetting_, std::nullopt);
        if (resetDialog_ == shown) resetDialog_ = nullptr;
        shown->deleteLater();
        if (confirmed && pending) reset(*pending);
    });
    resetDialog_->show();
}

// A second reset while one runs is ignored; Refresh and every Reset button, found by the "reset."
// name prefix, stay disabled until the worker answers.
void AppPermissionsView::reset(const PermissionGrant& grant) {
    resetting_.reset();
    if (resetRunning_) return;
    resetRunning_ = true;
    refresh_->setEnabled(false);
    for (auto* button : findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^reset\\."))))
        button->setEnabled(false);
    // The store's tool and the log's write both wait on the disk or another
    // process: neither runs on the main thread.
    services_.work->run<std::optional<std::string>>(
        this,
        [source = services_.source, log = context_.state.state().log(), grant]() -> std::optional<std::string> {
            // The entry is written as a success and is switched to failed, with the exception's
            // message, if the store's reset throws.
            LogEntry entry(UUID::random(), Date::now(), std::string(S::permissionsTool), Destination::reset,
                           grant.client, 0, grant.service.title, Outcome::reset, std::nullopt, std::nullopt);
            std::optional<std::string> failure;
            try {
                source.reset(grant.service, grant.client);
            } catch (const std::exception& e) {
                failure = e.what();
                entry.outcome = Outcome::failed;
                entry.reason = failure;
            }
            // A log that can't be written to doesn't undo the reset, and says nothing.
            try {
                // With no log, the reset still runs and nothing is recorded.
                if (log) log->append({entry});
            } catch (...) {
            }
            // Carries the failure message back to the main thread, or nothing on success.
            return failure;
        },
        [this](std::optional<std::string> failure) {
            resetRunning_ = false;
            refresh_->setEnabled(true);
            // refresh() clears lastError_, so the failure is set after it; the other order would
            // erase it at once.
            refresh();
            if (failure) {
                lastError_ = std::move(failure);
                showError();
            }
            // Rebuilds the rows from the current listing so their Reset buttons come back enabled
            // while the new read runs.
            showListing();
        });
}

// Null once the dialog has finished or been replaced.
QMessageBox* AppPermissionsView::resetDialog() const { return resetDialog_.data(); }

// Each screen the factory makes gets its own copy of the services.
void registerPermissionsScreen(ScreenFactory& screens, PermissionsServices services) {
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::permissions)),
                           [services = std::move(services)](const ScreenContext& context) -> QWidget* {
                               return new AppPermissionsView(context, services);
                           });
}

} // namespace orvo

/*
 * Builds the page where a tool's scan places are chosen and a scan is started. The whole page is
 * rebuilt by rebuild whenever any tool's phase changes, this tool's scope or scanner changes, or
 * the ClamAV setting or tool list changes. Each rebuild lays out, in turn, either a note pointing
 * to another tool, or the places panel, any sections for startup or security, and the Scan row.
 * ScopeServices supplies the folder chooser, the existence test, the clamscan lookup and desktop
 * places; live wires in the real ones. Every observer token is kept in watched_ and removed in the
 * destructor.
 */
#include "OrvoCleanApp/Scan/ScopeView.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Shell/FolderDialog.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Apps.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/Fixed/UserJunk.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"
#include "Platform/TextServices.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>

namespace orvo {

namespace {

// A filesystem error counts as the place not existing.
bool existsAt(const URL& url) {
    std::error_code error;
    return std::filesystem::exists(url, error);
}

// rows receives the new panel's layout through the out-parameter. The title label, named after the
// panel plus "Title", is added only for a non-empty header.
QWidget* sectionPanel(QVBoxLayout* into, QWidget* parent, const QString& header, const char* name,
                      QVBoxLayout** rows) {
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, parent);
        title->setObjectName(QString::fromLatin1(name) + QStringLiteral("Title"));
        title->setTextFormat(Qt::PlainText);
        title->setFont(textFont(TextStyle::headline, QFont::Bold));
        into->addWidget(title);
    }
    auto* panel = new GlassPanel(12, parent);
    panel->setObjectName(QString::fromLatin1(name));
    *rows = new QVBoxLayout(panel);
    (*rows)->setContentsMargins(14, 12, 14, 12);
    (*rows)->setSpacing(8);
    into->addWidget(panel);
    return panel;
}

QLabel* caption(const QString& text, const char* name, QWidget* parent) {
    auto* label = secondaryLabel(text, true, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(textFont(TextStyle::caption));
    return label;
}

} // namespace

// The existence test here is the same one the places list, canScan and the Scan row all use.
ScopeServices ScopeServices::live() {
    ScopeServices made;
    made.chooseFolders = orvo::chooseFolders;
    made.exists = existsAt;
    // The one the security check runs, so the switch offers nothing it would not.
    made.installedClamscan = []() -> std::optional<std::string> {
        if (auto program = SecurityOptions::installedClamscan()) return program->string();
        return std::nullopt;
    };
    made.places = DesktopPlaces::live();
    return made;
}

ScopeView::ScopeView(const ScreenContext& context, AppState::Tool tool, ScopeServices services, QWidget* parent)
    : QWidget(parent), context_(context), tool_(std::move(tool)), services_(std::move(services)),
      frame_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("scopeView"));
    frame_->setContentsMargins(0, 0, 0, 0);

    // Scan is off while any tool is busy: every tool's phase counts.
    for (const auto& entry : context_.state.state().tools()) {
        auto token = entry.session->observe([this, session = entry.session.get()](Session::Field field) {
            using Field = Session::Field;
            if (field == Field::phase ||
                (session == tool_.session.get() && (field == Field::scope || field == Field::scanner)))
                rebuild();
        });
        watched_.emplace_back(entry.session, token);
    }
    // If this tool's session is not among the state's tools, it is watched separately for phase,
    // scope and scanner changes.
    if (std::none_of(watched_.begin(), watched_.end(), [&](const auto& w) { return w.first == tool_.session; })) {
        auto token = tool_.session->observe([this](Session::Field field) {
            using Field = Session::Field;
            if (field == Field::phase || field == Field::scope || field == Field::scanner) rebuild();
        });
        watched_.emplace_back(tool_.session, token);
    }
    // A change to the ClamAV setting or to the tool list also rebuilds the page.
    connect(&context_.state, &AppStateObject::changed, this, [this](AppState::Field field) {
        using Field = AppState::Field;
        if (field == Field::securityClamAV || field == Field::tools)
            rebuild();
    });

    keepListKeysInOpenPickers();
    // Return and Enter, the keypad key, both start a scan.
    auto* ret = new QShortcut(QKeySequence(Qt::Key_Return), this);
    ret->setObjectName(QStringLiteral("scanShortcut"));
    connect(ret, &QShortcut::activated, this, &ScopeView::startScan);
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    connect(enter, &QShortcut::activated, this, &ScopeView::startScan);
    rebuild();
}

ScopeView::~ScopeView() {
    for (auto& [session, token] : watched_) session->removeObserver(token);
}

// Scanning needs a non-empty scope, no busy session anywhere, and every place present. For
// example, a scope of two folders with one deleted gives false.
bool ScopeView::canScan(const Session& session, const AppState& state, const std::function<bool(const URL&)>& exists) {
    if (session.scope().empty()) return false;
    if (state.busySession()) return false;
    return std::all_of(session.scope().begin(), session.scope().end(), exists);
}

// The shortcuts reach this even while the Scan button is disabled, so the same checks are repeated
// here.
void ScopeView::startScan() {
    if (!canScan(*tool_.session, context_.state.state(), services_.exists)) return;
    tool_.session->startScan();
}

// A cancelled chooser (nullopt) changes nothing. A single-location scanner replaces the scope with
// the first chosen place, or clears it on an empty choice. Otherwise new places are appended in
// order, and any already in the scope are skipped.
void ScopeView::choose() {
    const ModuleScanner& scanner = *tool_.session->scanner();
    bool single = scanner.singleLocation();
    auto chosen = services_.chooseFolders(this, !single);
    if (!chosen) return;
    if (single) {
        tool_.session->setScope(chosen->empty() ? std::vector<URL>{} : std::vector<URL>{chosen->front()});
        return;
    }
    std::vector<URL> scope = tool_.session->scope();
    for (const auto& url : *chosen)
        if (std::find(scope.begin(), scope.end(), url) == scope.end()) scope.push_back(url);
    tool_.session->setScope(std::move(scope));
}

// The old content is hidden and removed at once but deleted only later, so widgets whose own click
// handler changes the scope are not destroyed while that handler runs.
void ScopeView::rebuild() {
    if (content_) {
        content_->hide();
        frame_->removeWidget(content_);
        content_->deleteLater();
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Paths are cut to fit, so the page never scrolls sideways; the tool's wash shows through.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(10);
    content_ = scroll;

    // A tool with a notHere entry shows only the pointer to the other tool, with no places and no
    // Scan button.
    const ToolScreens& screens = ToolRegistry::screensOf(tool_.id);
    const ScopeKind kind = screens.scope;
    if (screens.notHere) {
        buildNotHere(column, *screens.notHere);
    } else {
        buildPlaces(column, kind);
        if (kind == ScopeKind::startup) buildLoginItems(column);
        if (kind == ScopeKind::security) buildSecurity(column);
        buildScan(column);
    }
    column->addStretch(1);
    scroll->setWidget(body);
    body->setAutoFillBackground(false); // setWidget turns it on
    frame_->addWidget(scroll);
}

void ScopeView::buildPlaces(QVBoxLayout* into, ScopeKind kind) {
    QWidget* parent = into->parentWidget();
    const ModuleScanner& scanner = *tool_.session->scanner();
    const auto& scope = tool_.session->scope();
    QVBoxLayout* rows = nullptr;
    sectionPanel(into, parent, qshown(kind == ScopeKind::apps ? S::appsScopeTitle : S::scopeTitle), "places", &rows);
    // The panel is the widget that owns the rows layout sectionPanel just created.
    QWidget* panel = rows->parentWidget();

    if (scope.empty()) {
        auto* none = secondaryLabel(qshown(S::noScope), true, panel);
        none->setObjectName(QStringLiteral("noScope"));
        rows->addWidget(none);
    }
    for (const auto& url : scope) {
        auto* line = new QWidget(panel);
        line->setObjectName(QStringLiteral("scopeRow"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(line);
        icon->setPixmap(Symbols::pixmap("folder", 16, palette().color(QPalette::WindowText), devicePixelRatioF()));
        icon->setAccessibleName(QString());
        row->addWidget(icon);
        auto* path = new PathLabel(oneLine(url.native()), line);
        path->setObjectName(QStringLiteral("scopePath"));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(path);
        // A missing place stays listed with an unavailable marker, and it keeps Scan off.
        if (!services_.exists(url)) {
            auto* missing = secondaryLabel(qshown(S::unavailable), false, line);
            missing->setObjectName(QStringLiteral("unavailable"));
            row->addWidget(missing);
        }
        row->addStretch(1);
        // With a scope that can be edited, each place gets its own remove button. The button
        // captures the place by value and erases every equal entry from the current scope.
        if (!scanner.fixedScope()) {
            auto* remove = new QPushButton(qshown(S::removeLocation), line);
            remove->setObjectName(QStringLiteral("removeLocation"));
            remove->setAutoDefault(false);
            glassButton(*remove, false);
            connect(remove, &QPushButton::clicked, this, [this, url] {
                std::vector<URL> kept = tool_.session->scope();
                std::erase(kept, url);
                tool_.session->setScope(std::move(kept));
            });
            row->addWidget(remove);
        }
        rows->addWidget(line);
    }
    // A fixed scope gets a note chosen by kind instead of an add button.
    if (scanner.fixedScope()) {
        std::string_view note = kind == ScopeKind::startup    ? S::startupFixedScope
                                : kind == ScopeKind::security ? S::securityFixedScope
                                                              : S::fixedScope;
        rows->addWidget(caption(qshown(note), "fixedScopeNote", panel));
    } else {
        auto* add = new QPushButton(qshown(scanner.singleLocation() ? S::chooseDiskOrFolder : S::addFolder), panel);
        add->setObjectName(QStringLiteral("addFolder"));
        add->setAutoDefault(false);
        glassButton(*add, false);
        connect(add, &QPushButton::clicked, this, &ScopeView::choose);
        rows->addWidget(add, 0, Qt::AlignLeft);
    }
    // What the tool leaves out wherever it looks: files below the size its settings set.
    const auto& floorOf = ToolRegistry::screensOf(tool_.id).sizeFloor;
    // The size-floor note appears only when the tool has a floor function and that function
    // returns a value for this scanner.
    if (const auto floor = floorOf ? floorOf(scanner) : std::nullopt)
        rows->addWidget(caption(qshown(S::largeSizeFloor(platform::formatByteCount(*floor))), "sizeFloorNote", panel));
}

void ScopeView::buildLoginItems(QVBoxLayout* into) {
    QVBoxLayout* rows = nullptr;
    QWidget* panel = sectionPanel(into, into->parentWidget(), QString(), "loginItemsCard", &rows);
    auto* line = new QWidget(panel);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(line);
    icon->setPixmap(Symbols::pixmap("person.badge.clock", 16, palette().color(QPalette::WindowText), devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* note = new QLabel(qshown(S::loginItemsNote), line);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    row->addWidget(note, 1);
    rows->addWidget(line);
    // The button to open the system pane appears only when a place is found for it and an opener
    // is present.
    auto place = services_.places.placeOf ? services_.places.placeOf(SystemPane::loginItems) : std::nullopt;
    if (!place || !services_.places.open) return;
    auto* open = new QPushButton(qshown(S::openLoginItems), panel);
    open->setObjectName(QStringLiteral("openLoginItems"));
    open->setAutoDefault(false);
    connect(open, &QPushButton::clicked, this, [this, place = *place] { services_.places.open(place); });
    rows->addWidget(open, 0, Qt::AlignLeft);
}

void ScopeView::buildNotHere(QVBoxLayout* into, const ToolScreens::NotHere& notHere) {
    QVBoxLayout* rows = nullptr;
    QWidget* panel = sectionPanel(into, into->parentWidget(), QString(), "notHere", &rows);
    auto* line = new QWidget(panel);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(line);
    icon->setPixmap(Symbols::pixmap("nosign", 16, SystemColor::secondaryLabel(), devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    QLabel* why = secondaryLabel(qshown(notHere.why), true, line);
    why->setObjectName(QStringLiteral("notHereReason"));
    row->addWidget(why, 1);
    rows->addWidget(line);
    const ToolRow& onward = ToolRegistry::tool(notHere.onward);
    // "&" in a tool's title ("Large & old files") is a letter here, not a keyboard mnemonic.
    QString title = qshown(S::openToolNamed(S::shown(onward.title)));
    // Each "&" is doubled so the button shows it literally.
    auto* open = new QPushButton(title.replace(QLatin1Char('&'), QStringLiteral("&&")), panel);
    open->setObjectName(QStringLiteral("notHereOnward"));
    open->setAutoDefault(false);
    glassButton(*open, true);
    // Clicking switches the selected screen to the other tool's key, which is copied into the
    // lambda.
    connect(open, &QPushButton::clicked, this,
            [this, key = std::string(onward.key)] { context_.state.state().setSelectedScreen(key); });
    rows->addWidget(open, 0, Qt::AlignLeft);
}

void ScopeView::buildSecurity(QVBoxLayout* into) {
    AppState& state = context_.state.state();
    QWidget* parent = into->parentWidget();

    // No revocation switch: programs here are vouched for by the package
    // manager's records, and there is no certificate service to ask.
    QVBoxLayout* rows = nullptr;
    QWidget* panel = sectionPanel(into, parent, QString(), "rulesCreditSection", &rows);
    rows->addWidget(caption(qshown(S::rulesCredit), "rulesCredit", panel));

    panel = sectionPanel(into, parent, QString(), "clamSection", &rows);
    // The switch is offered only when clamscan is found. Toggling it stores the setting, and that
    // setting change rebuilds this page.
    if (auto program = services_.installedClamscan()) {
        auto* clam = new QCheckBox(qshown(S::clamSwitch(*program)), panel);
        clam->setObjectName(QStringLiteral("clamAV"));
        clam->setChecked(state.get(Settings::securityClamAV));
        connect(clam, &QCheckBox::toggled, this,
                [this](bool on) { context_.state.state().set(Settings::securityClamAV, on); });
        rows->addWidget(clam);
        rows->addWidget(caption(qshown(S::clamNote), "clamNote", panel));
    } else {
        // The stored choice is kept; without the program nothing runs it.
        rows->addWidget(caption(qshown(S::clamMissing), "clamMissing", panel));
    }
}

void ScopeView::buildScan(QVBoxLayout* into) {
    QWidget* parent = into->parentWidget();
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 6, 0, 0);
    auto* scan = new QPushButton(qshown(S::scan), line);
    scan->setObjectName(QStringLiteral("scan"));
    scan->setToolTip(qshown(S::scanHelp));
    scan->setAutoDefault(false);
    glassButton(*scan, true);
    // The enabled state is computed once per rebuild; any change that could alter it triggers a
    // rebuild.
    scan->setEnabled(canScan(*tool_.session, context_.state.state(), services_.exists));
    connect(scan, &QPushButton::clicked, this, &ScopeView::startScan);
    row->addWidget(scan);
    // Scan off says why: another tool busy, or a place of the scope gone (an
    // empty scope says so in the places above).
    const auto& scope = tool_.session->scope();
    // "Other task running" appears only when some session is busy and it is not this tool's own.
    if (context_.state.state().busySession() && !tool_.session->isBusy()) {
        auto* other = secondaryLabel(qshown(S::otherTaskRunning), false, line);
        other->setObjectName(QStringLiteral("otherTaskRunning"));
        row->addWidget(other);
    } else if (!tool_.session->scanner()->fixedScope() && !std::all_of(scope.begin(), scope.end(), services_.exists)) {
        auto* missing = secondaryLabel(qshown(S::scanPlaceMissing), true, line);
        missing->setObjectName(QStringLiteral("scanPlaceMissing"));
        row->addWidget(missing, 1);
    }
    row->addStretch(1);
    into->addWidget(line);
}

} // namespace orvo

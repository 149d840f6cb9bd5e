#include "OrvoCleanApp/Snapshots/SnapshotsView.hpp"

#include "OrvoCleanApp/Services/LogWrites.hpp"
#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Shell/HelperStatusCard.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/VolumeSource.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <filesystem>

namespace orvo {

namespace {

using Kind = HelperClient::State::Kind;

constexpr const char* backupTool = "/usr/bin/deja-dup";

std::string_view screenKey() { return ToolRegistry::key(ScreenId::snapshots); }

QLabel* secondary(const QString& text, TextStyle style, QWidget* parent) {
    QLabel* label = secondaryLabel(text, true, parent);
    label->setFont(textFont(style));
    return label;
}

std::string shownDate(const LocalSnapshot& snapshot) {
    return snapshot.date ? platform::abbreviatedDateShortTime(*snapshot.date) : std::string(S::snapshotDateUnknown);
}

// What a volume whose listing failed says: a tool this system lacks is a
// facility it does not have.
std::string listingError(const std::exception& error) {
    if (auto* start = dynamic_cast<const ToolStartError*>(&error); start && start->toolIsMissing())
        return std::string(S::snapshotsNotAvailable);
    return error.what();
}

} // namespace

SnapshotServices SnapshotServices::live(std::shared_ptr<HelperClient> helper) {
    SnapshotServices services;
    services.helper = std::move(helper);
    services.main = MainExecutor::shared();
    services.volumes = [] { return SnapshotLister::volumes(); };
    services.run = SnapshotLister::toolRunner();
    // Nothing on this system's volumes is purgeable (no snapshots, no space the
    // system frees by itself), so the line is left out rather than read "Zero KB".
    services.purgeable = [](const URL&) -> std::optional<int64_t> { return std::nullopt; };
    services.volumeName = [](const URL& volume) -> std::optional<std::string> {
        auto held = platform::VolumeSource::live().holding(volume.string());
        if (!held || held->name.empty()) return std::nullopt;
        return held->name;
    };
    services.hasBackupSettings = [] {
        std::error_code ec;
        return std::filesystem::exists(backupTool, ec);
    };
    services.openBackupSettings = [] { QProcess::startDetached(QString::fromLatin1(backupTool), {}); };
    return services;
}

std::optional<std::string> SnapshotsView::date(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (!part.empty()) {
            const QString text = QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size()));
            const auto points = text.toUcs4();
            if (points.size() == 17) {
                int numeric = 0;
                for (char32_t point : points)
                    if (QChar::isNumber(point)) ++numeric;
                if (numeric == 14) return std::string(part);
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

SnapshotsView::SnapshotsView(const ScreenContext& context, SnapshotServices services, QWidget* parent)
    : QWidget(parent), context_(context), services_(std::move(services)), jobs_(services_.main) {
    setObjectName(QStringLiteral("snapshotsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The card stands above the form, inset on three sides; it hides itself while the helper is on.
    auto* cardRow = new QVBoxLayout;
    cardRow->setContentsMargins(16, 16, 16, 0);
    auto* card = new HelperStatusCard(services_.helper, this);
    card->setObjectName(QStringLiteral("snapshotsHelperCard"));
    cardRow->addWidget(card);
    column->addLayout(cardRow);
    formFrame_ = new QVBoxLayout;
    formFrame_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(formFrame_, 1);

    QPointer<SnapshotsView> guard(this);
    helperToken_ = services_.helper->observe([guard](HelperClient::Field) {
        if (guard) guard->redraw();
    });
    services_.helper->refresh();
    refresh();
}

SnapshotsView::~SnapshotsView() { services_.helper->removeObserver(helperToken_); }

void SnapshotsView::refresh() {
    loading_ = true;
    redraw();
    auto services = services_;
    jobs_.run<std::vector<Volume>>(
        this,
        [services] {
            std::vector<Volume> listed;
            std::vector<URL> urls;
            try {
                urls = services.volumes();
            } catch (...) {
            }
            for (const URL& url : urls) {
                Volume volume{url, {}, std::nullopt, std::nullopt, std::nullopt};
                try {
                    volume.snapshots = SnapshotLister::list(url, services.run);
                } catch (const std::exception& error) {
                    volume.error = listingError(error);
                } catch (...) {
                    volume.error = std::string(S::snapshotsToolFailed);
                }
                try {
                    volume.purgeable = services.purgeable(url);
                    volume.name = services.volumeName(url);
                } catch (...) {
                }
                listed.push_back(std::move(volume));
            }
            return listed;
        },
        [this](std::vector<Volume> listed) {
            volumes_ = std::move(listed);
            loading_ = false;
            redraw();
        });
}

void SnapshotsView::redraw() {
    if (form_) {
        formFrame_->removeWidget(form_);
        form_->hide();
        form_->deleteLater();
    }
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("snapshotsForm"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(24, 16, 24, 24);
    sections->setSpacing(14);

    auto section = [&](const QString& name, const QString& title) {
        auto* header = new QLabel(title, content);
        header->setTextFormat(Qt::PlainText);
        header->setFont(textFont(TextStyle::headline, QFont::DemiBold));
        header->setObjectName(QStringLiteral("title.") + name);
        sections->addWidget(header);
        auto* panel = new GlassPanel(12, content);
        panel->setObjectName(name);
        auto* rows = new QVBoxLayout(panel);
        rows->setContentsMargins(14, 10, 14, 10);
        rows->setSpacing(6);
        sections->addWidget(panel);
        return std::pair{panel, rows};
    };

    // The intro.
    auto [intro, introRows] = section(QStringLiteral("snapshotsIntro"), qshown(S::snapshotsTool));
    QLabel* note = secondary(qshown(S::snapshotsNote), TextStyle::body, intro);
    note->setObjectName(QStringLiteral("snapshotsNote"));
    introRows->addWidget(note);
    QLabel* how = secondary(qshown(S::snapshotsHowFreed), TextStyle::caption, intro);
    how->setObjectName(QStringLiteral("snapshotsHowFreed"));
    introRows->addWidget(how);
    if (lastResult_) {
        QLabel* result = secondary(qshown(*lastResult_), TextStyle::caption, intro);
        result->setObjectName(QStringLiteral("snapshotsLastResult"));
        introRows->addWidget(result);
    }
    auto* buttons = new QHBoxLayout;
    auto* refreshButton = new QPushButton(qshown(S::snapshotsRefresh), intro);
    refreshButton->setObjectName(QStringLiteral("snapshotsRefresh"));
    glassButton(*refreshButton, false);
    refreshButton->setEnabled(!loading_);
    connect(refreshButton, &QPushButton::clicked, this, &SnapshotsView::refresh);
    buttons->addWidget(refreshButton);
    auto* settingsButton = new QPushButton(qshown(S::openTimeMachineSettings), intro);
    settingsButton->setObjectName(QStringLiteral("snapshotsOpenSettings"));
    glassButton(*settingsButton, false);
    // Where the desktop has no backup settings there is nothing to open.
    settingsButton->setEnabled(services_.hasBackupSettings && services_.hasBackupSettings());
    connect(settingsButton, &QPushButton::clicked, this, [this] {
        if (services_.openBackupSettings) services_.openBackupSettings();
    });
    buttons->addWidget(settingsButton);
    buttons->addStretch(1);
    introRows->addLayout(buttons);

    const bool helperOn = services_.helper->state().kind == Kind::on;
    for (const Volume& volume : volumes_) {
        const QString path = QString::fromStdString(volume.url.string());
        QString title;
        if (volume.url.filename().empty())
            title = qshown(S::startupDisk);
        else
            title = QString::fromStdString(volume.name.value_or(volume.url.string()));
        auto [panel, rows] = section(QStringLiteral("volume.") + path, title);
        if (volume.error) {
            auto* line = new QHBoxLayout;
            auto* symbol = new QLabel(panel);
            symbol->setPixmap(Symbols::pixmap("exclamationmark.triangle", 16, SystemColor::secondaryLabel(),
                                              devicePixelRatioF()));
            line->addWidget(symbol, 0, Qt::AlignTop);
            QLabel* text = secondary(qshown(*volume.error), TextStyle::body, panel);
            text->setObjectName(QStringLiteral("volumeError.") + path);
            line->addWidget(text, 1);
            rows->addLayout(line);
        } else if (volume.snapshots.empty()) {
            QLabel* none = secondary(qshown(S::snapshotsNone), TextStyle::body, panel);
            none->setObjectName(QStringLiteral("volumeNone.") + path);
            rows->addWidget(none);
        }
        for (const LocalSnapshot& snapshot : volume.snapshots) {
            const QString name = QString::fromStdString(snapshot.name);
            auto* row = new QHBoxLayout;
            auto* when = new QLabel(QString::fromStdString(shownDate(snapshot)), panel);
            when->setTextFormat(Qt::PlainText);
            when->setObjectName(QStringLiteral("snapshotDate.") + name);
            row->addWidget(when);
            row->addStretch(1);
            auto* full = new QLabel(name, panel);
            full->setTextFormat(Qt::PlainText);
            full->setFont(textFont(TextStyle::caption));
            full->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QPalette palette = full->palette();
            palette.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
            full->setPalette(palette);
            row->addWidget(full);
            if (helperOn && date(snapshot.name)) {
                auto* deleteButton = new QPushButton(qshown(S::snapshotDelete), panel);
                deleteButton->setObjectName(QStringLiteral("snapshotDelete.") + name);
                glassButton(*deleteButton, false);
                connect(deleteButton, &QPushButton::clicked, this,
                        [this, url = volume.url, snapshot] { confirmDelete(url, snapshot); });
                row->addWidget(deleteButton);
            }
            rows->addLayout(row);
        }
        if (volume.purgeable) {
            QLabel* purgeable =
                secondary(qshown(S::snapshotsPurgeable(platform::formatByteCount(*volume.purgeable))), TextStyle::caption, panel);
            purgeable->setObjectName(QStringLiteral("volumePurgeable.") + path);
            rows->addWidget(purgeable);
        }
    }
    sections->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turns it on; the wash shows through
    form_ = scroll;
    formFrame_->addWidget(form_);
    update();
}

void SnapshotsView::confirmDelete(const URL& volume, const LocalSnapshot& snapshot) {
    if (deleting_) return;
    std::string moment = snapshot.date ? shownDate(snapshot) : snapshot.name;
    deleting_ = askToConfirm(this,
                             {"snapshotDeleteConfirm", S::snapshotDeleteTitle(moment), std::string(S::snapshotDeleteBody),
                              std::string(S::permanentlyDelete), "snapshotDeleteConfirmDelete", true},
                             [this, volume, snapshot] { remove(volume, snapshot); });
}

void SnapshotsView::remove(const URL& volume, const LocalSnapshot& snapshot) {
    auto token = date(snapshot.name);
    if (!token) return;
    ++pendingCalls_;
    QPointer<SnapshotsView> guard(this);
    services_.helper->deleteSnapshot(
        volume.string(), *token, [guard, volume, snapshot](const HelperClient::Answer<CommandResult>& answer) {
            if (!guard) return;
            SnapshotsView& view = *guard;
            --view.pendingCalls_;
            if (answer.ok()) {
                const CommandResult& result = answer.value();
                const bool done = result.status == 0;
                view.lastResult_ = done ? S::maintenanceOK(result.seconds) : S::maintenanceFailed(result.status, result.output);
                LogEntry record(UUID::random(), Date::now(), std::string(S::snapshotsTool), Destination::permanentlyDelete,
                                snapshot.name, 0, volume.string(), done ? Outcome::permanentlyDeleted : Outcome::failed,
                                done ? std::nullopt : std::optional<std::string>(result.output), std::nullopt);
                appendInBackground(view.jobs_, view.context_.state.state().log(), {record});
            } else {
                view.lastResult_ = answer.errorDescription();
            }
            view.refresh();
        });
}

void SnapshotsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Wash::paint(painter, QRectF(rect()), ToolRegistry::styleOf(screenKey()), DisplaySettings::current().reduceTransparency);
}

void registerSnapshotsScreen(ScreenFactory& screens, std::function<SnapshotServices()> services) {
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::snapshots)),
                           [services = std::move(services)](const ScreenContext& context) -> QWidget* {
                               return new SnapshotsView(context, services());
                           });
}

} // namespace orvo

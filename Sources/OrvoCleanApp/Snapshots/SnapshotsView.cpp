#include "OrvoCleanApp/Snapshots/SnapshotsView.hpp"

#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Shell/HelperStatusCard.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/FormSection.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/Overview.hpp"
#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/DateText.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/VolumeSource.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace orvo {

namespace {

using Kind = HelperClient::State::Kind;

// The snapshot tools' own settings programs, in the order they are offered:
// Timeshift's launcher (which asks for the administrator's password and starts
// timeshift-gtk, as the desktop's menu entry does), then snapper's front end.
constexpr std::array<std::pair<SnapshotTool, const char*>, 2> settingsPrograms{{
    {SnapshotTool::timeshift, "/usr/bin/timeshift-launcher"},
    {SnapshotTool::snapper, "/usr/bin/snapper-gui"},
}};

std::string_view screenKey() { return ToolRegistry::key(ScreenId::snapshots); }

QLabel* secondary(const QString& text, TextStyle style, QWidget* parent) {
    QLabel* label = secondaryLabel(text, true, parent);
    label->setFont(textFont(style));
    return label;
}

std::string shownDate(const LocalSnapshot& snapshot) {
    return snapshot.date ? platform::abbreviatedDateShortTime(*snapshot.date) : std::string(S::snapshotDateUnknown);
}

std::string_view toolName(SnapshotTool tool) {
    return tool == SnapshotTool::timeshift ? S::snapshotToolTimeshift : S::snapshotToolSnapper;
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A line with the warning symbol and a text, as failures are shown; `name` is the text's.
QWidget* warning(const std::string& text, const QString& name, QWidget* parent) {
    auto* line = new SymbolLabel("exclamationmark.triangle", qshown(text), SystemColor::secondaryLabel(), parent);
    line->textLabel()->setFont(textFont(TextStyle::body));
    line->textLabel()->setObjectName(name);
    return line;
}

} // namespace

SnapshotServices SnapshotServices::live(std::shared_ptr<HelperClient> helper) {
    SnapshotServices services;
    services.helper = std::move(helper);
    services.main = MainExecutor::shared();
    services.installedTools = [] { return SnapshotLister::installedTools(SnapshotPlaces::live()); };
    services.volumeName = [](const std::string& volume) -> std::optional<std::string> {
        // Only a mount point has a name of its own: a backup device mounted
        // nowhere (named by its device path) keeps its path as its title.
        auto held = platform::VolumeSource::live().holding(volume);
        if (!held || held->mountPoint != volume || held->name.empty()) return std::nullopt;
        return held->name;
    };
    services.settingsProgram = []() -> std::optional<std::string> {
        const auto installed = SnapshotLister::installedTools(SnapshotPlaces::live());
        for (const auto& [tool, program] : settingsPrograms)
            if (std::find(installed.begin(), installed.end(), tool) != installed.end() && isFile(program))
                return std::string(program);
        return std::nullopt;
    };
    services.openSettings = [](const std::string& program) {
        QProcess::startDetached(QString::fromStdString(program), {});
    };
    return services;
}

std::string SnapshotsView::fullName(const LocalSnapshot& snapshot) {
    std::string name(toolName(snapshot.tool));
    if (!snapshot.config.empty()) name += " " + snapshot.config;
    return name + " " + snapshot.name;
}

QString SnapshotsView::rowKey(const std::string& volume, const LocalSnapshot& snapshot) {
    return QString::fromStdString(volume + "#" + snapshot.name);
}

SnapshotsView::SnapshotsView(const ScreenContext& context, SnapshotServices services, QWidget* parent)
    : QWidget(parent), context_(context), services_(std::move(services)),
      actions_(context.state.state().helperActions()), jobs_(services_.main) {
    if (!actions_) throw std::invalid_argument("SnapshotsView: the application has no helper actions");
    setObjectName(QStringLiteral("snapshotsView"));
    // Made before the form, the card comes before it in the tab order too.
    auto* card = new HelperStatusCard(services_.helper, this);
    card->setObjectName(QStringLiteral("snapshotsHelperCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    page_ = new FormPage(ToolRegistry::styleOf(screenKey()), this);
    outer->addWidget(page_);
    // The card stands above the form, inset on three sides; it hides itself while the helper is on.
    auto* cardRow = new QVBoxLayout;
    cardRow->setContentsMargins(16, 16, 16, 0);
    cardRow->addWidget(card);
    page_->above()->addLayout(cardRow);

    QPointer<SnapshotsView> guard(this);
    helperToken_ = services_.helper->observe([guard](HelperClient::Field field) {
        if (!guard) return;
        const bool on = guard->services_.helper->state().kind == Kind::on;
        // The listing is the helper's: once it is on, a page that could not ask it yet does.
        if (field == HelperClient::Field::state && !guard->listed_ && !guard->tools_.empty() && on) {
            guard->refresh();
            return;
        }
        // Once the helper is off its card says so and how to bring it back; the
        // failure of a listing that couldn't reach it says nothing more.
        // It lists again once back on.
        if (field == HelperClient::Field::state && !on) {
            guard->listError_.reset();
            guard->listed_ = false;
        }
        guard->redraw();
    });
    // A deletion that ends, whichever page asked for it, changes the listing.
    deletionsSeen_ = actions_->snapshots().deleting;
    actionsToken_ = actions_->observe([guard](HelperActions::Field field) {
        if (!guard || field != HelperActions::Field::snapshots) return;
        const int deleting = guard->actions_->snapshots().deleting;
        const bool ended = deleting < guard->deletionsSeen_;
        guard->deletionsSeen_ = deleting;
        if (ended)
            guard->refresh();
        else
            guard->redraw();
    });
    services_.helper->refresh();
    refresh();
}

SnapshotsView::~SnapshotsView() {
    services_.helper->removeObserver(helperToken_);
    actions_->removeObserver(actionsToken_);
}

void SnapshotsView::refresh() {
    tools_ = services_.installedTools ? services_.installedTools() : std::vector<SnapshotTool>{};
    // Without a tool there is nothing to list; without the helper no one to list it.
    if (tools_.empty() || services_.helper->state().kind != Kind::on) {
        volumes_.clear();
        failures_.clear();
        listError_.reset();
        loading_ = false;
        redraw();
        return;
    }
    loading_ = true;
    listed_ = true;
    redraw();
    ++pendingCalls_;
    QPointer<SnapshotsView> guard(this);
    services_.helper->listSnapshots([guard](const HelperClient::Answer<SnapshotListing>& answer) {
        if (!guard) return;
        SnapshotsView& view = *guard;
        --view.pendingCalls_;
        view.volumes_.clear();
        view.failures_.clear();
        view.listError_.reset();
        if (answer.ok()) {
            for (const auto& volume : answer.value().volumes) {
                std::optional<std::string> name;
                try {
                    if (view.services_.volumeName) name = view.services_.volumeName(volume.path);
                } catch (...) {
                }
                view.volumes_.push_back({volume.path, volume.snapshots, std::move(name)});
            }
            view.failures_ = answer.value().failures;
        } else {
            view.listError_ = answer.errorDescription();
        }
        view.loading_ = false;
        view.redraw();
        // A listing that didn't reach the helper: it may have stopped, and its card says so at once.
        if (!answer.ok()) {
            try {
                std::rethrow_exception(answer.error());
            } catch (const HelperClient::Failure&) {
                view.services_.helper->refresh();
            } catch (...) {
            }
        }
    });
}

void SnapshotsView::redraw() {
    if (form_) {
        page_->sections()->removeWidget(form_);
        form_->hide();
        form_->deleteLater();
    }
    form_ = new QWidget(page_);
    form_->setObjectName(QStringLiteral("snapshotsForm"));
    auto* sections = new QVBoxLayout(form_);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(page_->sections()->spacing());
    const bool helperOn = services_.helper->state().kind == Kind::on;
    sections->addWidget(introSection(helperOn));
    // A tool that could not list its snapshots says why, under its own name.
    for (const SnapshotToolFailure& failure : failures_) sections->addWidget(failureSection(failure));
    for (const Volume& volume : volumes_) sections->addWidget(volumeSection(volume, helperOn));
    page_->sections()->addWidget(form_);
    // A form drawn again starts at its top, as a new listing does.
    page_->scrollArea()->verticalScrollBar()->setValue(0);
    update();
}

FormSection* SnapshotsView::namedSection(const QString& name, const QString& title) {
    auto* section = new FormSection(title, form_);
    section->setObjectName(name);
    if (QLabel* header = section->header()) header->setObjectName(QStringLiteral("title.") + name);
    return section;
}

// The notes, the last deletion's result, what keeps the page from listing, and the buttons.
FormSection* SnapshotsView::introSection(bool helperOn) {
    FormSection* intro = namedSection(QStringLiteral("snapshotsIntro"), qshown(S::snapshotsTool));
    QVBoxLayout* introRows = intro->rows();
    QLabel* note = secondary(qshown(S::snapshotsNote), TextStyle::body, intro);
    note->setObjectName(QStringLiteral("snapshotsNote"));
    introRows->addWidget(note);
    QLabel* how = secondary(qshown(S::snapshotsHowFreed), TextStyle::caption, intro);
    how->setObjectName(QStringLiteral("snapshotsHowFreed"));
    introRows->addWidget(how);
    // A deletion on its way shows, also on a page opened during it.
    for (const auto& name : actions_->snapshots().deletingNames) {
        auto* row = new QHBoxLayout;
        auto* busy = new QProgressBar(intro);
        busy->setObjectName(QStringLiteral("snapshotsDeletingBusy"));
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(60, 8);
        row->addWidget(busy, 0, Qt::AlignVCenter);
        QLabel* deleting = secondary(qshown(S::snapshotDeleting(name)), TextStyle::body, intro);
        deleting->setObjectName(QStringLiteral("snapshotsDeleting"));
        row->addWidget(deleting, 1);
        introRows->addLayout(row);
    }
    if (const auto& last = lastResult()) {
        QLabel* result = secondary(qshown(*last), TextStyle::caption, intro);
        result->setObjectName(QStringLiteral("snapshotsLastResult"));
        introRows->addWidget(result);
    }
    if (tools_.empty()) {
        introRows->addWidget(warning(std::string(S::snapshotsNoTool), QStringLiteral("snapshotsNoTool"), intro));
    } else if (!helperOn) {
        QLabel* needs = secondary(qshown(S::snapshotsNeedHelper), TextStyle::body, intro);
        needs->setObjectName(QStringLiteral("snapshotsNeedHelper"));
        introRows->addWidget(needs);
    } else if (listError_) {
        introRows->addWidget(warning(*listError_, QStringLiteral("snapshotsListError"), intro));
    } else if (listed_ && !loading_ && volumes_.empty() && failures_.empty()) {
        // Its tools answered with nothing: which were asked, and why they keep nothing.
        const auto has = [&](SnapshotTool tool) { return std::find(tools_.begin(), tools_.end(), tool) != tools_.end(); };
        QLabel* nothing = secondary(
            qshown(S::snapshotsNothingListed(has(SnapshotTool::timeshift), has(SnapshotTool::snapper))), TextStyle::body,
            intro);
        nothing->setObjectName(QStringLiteral("snapshotsNothingListed"));
        introRows->addWidget(nothing);
    }
    auto* buttons = new QHBoxLayout;
    // Refresh only where there is something to list and someone to list it.
    if (!tools_.empty() && helperOn) {
        auto* refreshButton = new QPushButton(qshown(S::snapshotsRefresh), intro);
        refreshButton->setObjectName(QStringLiteral("snapshotsRefresh"));
        glassButton(*refreshButton, false);
        refreshButton->setEnabled(!loading_);
        // The helper may have stopped since the page asked: its status first.
        connect(refreshButton, &QPushButton::clicked, this, [this] {
            services_.helper->refresh();
            refresh();
        });
        buttons->addWidget(refreshButton);
    }
    // The tool's own settings program, only where one is installed.
    if (auto program = services_.settingsProgram ? services_.settingsProgram() : std::nullopt) {
        auto* settingsButton = new QPushButton(qshown(S::openTimeMachineSettings), intro);
        settingsButton->setObjectName(QStringLiteral("snapshotsOpenSettings"));
        glassButton(*settingsButton, false);
        connect(settingsButton, &QPushButton::clicked, this, [this, program = *program] {
            if (services_.openSettings) services_.openSettings(program);
        });
        buttons->addWidget(settingsButton);
    }
    buttons->addStretch(1);
    introRows->addLayout(buttons);
    return intro;
}

FormSection* SnapshotsView::failureSection(const SnapshotToolFailure& failure) {
    const QString tool = QString::fromLatin1(rawValue(failure.tool).data());
    FormSection* failed = namedSection(QStringLiteral("tool.") + tool, qshown(toolName(failure.tool)));
    failed->rows()->addWidget(warning(failure.error, QStringLiteral("toolError.") + tool, failed));
    return failed;
}

// Titled by the volume's name, "Startup disk" or its path.
FormSection* SnapshotsView::volumeSection(const Volume& volume, bool helperOn) {
    const QString path = QString::fromStdString(volume.path);
    QString title;
    if (volume.path == "/")
        title = qshown(S::startupDisk);
    else
        title = QString::fromStdString(volume.name.value_or(volume.path));
    FormSection* listed = namedSection(QStringLiteral("volume.") + path, title);
    if (volume.snapshots.empty()) {
        QLabel* none = secondary(qshown(S::snapshotsNone), TextStyle::body, listed);
        none->setObjectName(QStringLiteral("volumeNone.") + path);
        listed->rows()->addWidget(none);
    }
    for (const LocalSnapshot& snapshot : volume.snapshots)
        listed->rows()->addLayout(snapshotRow(volume.path, snapshot, helperOn, listed));
    return listed;
}

// Its date, tool and (where measured) size; its full name; and Delete where it can be asked for.
QHBoxLayout* SnapshotsView::snapshotRow(const std::string& volume, const LocalSnapshot& snapshot, bool helperOn,
                                        QWidget* parent) {
    const QString key = rowKey(volume, snapshot);
    auto* row = new QHBoxLayout;
    auto* when = new QLabel(QString::fromStdString(shownDate(snapshot)), parent);
    when->setTextFormat(Qt::PlainText);
    when->setObjectName(QStringLiteral("snapshotDate.") + key);
    row->addWidget(when);
    QLabel* tool = secondary(qshown(toolName(snapshot.tool)), TextStyle::caption, parent);
    tool->setObjectName(QStringLiteral("snapshotTool.") + key);
    row->addWidget(tool);
    if (snapshot.size) {
        QLabel* holds =
            secondary(qshown(S::snapshotHolds(platform::formatByteCount(*snapshot.size))), TextStyle::caption, parent);
        holds->setObjectName(QStringLiteral("snapshotSize.") + key);
        row->addWidget(holds);
    }
    row->addStretch(1);
    std::string named = fullName(snapshot);
    if (!snapshot.description.empty()) named += " \u00B7 " + snapshot.description;
    auto* full = new QLabel(QString::fromStdString(named), parent);
    full->setTextFormat(Qt::PlainText);
    full->setFont(textFont(TextStyle::caption));
    full->setTextInteractionFlags(Qt::TextSelectableByMouse);
    full->setObjectName(QStringLiteral("snapshotName.") + key);
    QPalette palette = full->palette();
    palette.setColor(QPalette::WindowText, SystemColor::secondaryLabel());
    full->setPalette(palette);
    row->addWidget(full);
    // A snapper snapshot listed without a date can't be told from one
    // that took its number since, so the helper would refuse it.
    if (helperOn && SnapshotLister::canBeRequested(snapshot)) {
        auto* deleteButton = new QPushButton(qshown(S::snapshotDelete), parent);
        deleteButton->setObjectName(QStringLiteral("snapshotDelete.") + key);
        glassButton(*deleteButton, false);
        // One deletion at a time: the listing changes under the next one.
        deleteButton->setEnabled(actions_->snapshots().deleting == 0);
        connect(deleteButton, &QPushButton::clicked, this,
                [this, path = volume, snapshot] { confirmDelete(path, snapshot); });
        row->addWidget(deleteButton);
    }
    return row;
}

void SnapshotsView::confirmDelete(const std::string& volume, const LocalSnapshot& snapshot) {
    if (deleting_ || actions_->snapshots().deleting > 0) return;
    // Named as its row names it: several snapshots can share a minute.
    std::string named = fullName(snapshot);
    if (!snapshot.description.empty()) named += " \u00B7 " + snapshot.description;
    std::string moment = snapshot.date ? shownDate(snapshot) + " (" + named + ")" : named;
    deleting_ = askToConfirm(this,
                             {"snapshotDeleteConfirm", S::snapshotDeleteTitle(moment), std::string(S::snapshotDeleteBody),
                              std::string(S::permanentlyDelete), "snapshotDeleteConfirmDelete", true},
                             [this, volume, snapshot] { remove(volume, snapshot); });
}

void SnapshotsView::remove(const std::string& volume, const LocalSnapshot& snapshot) {
    if (!SnapshotLister::canBeRequested(snapshot)) return;
    // The date as listed goes with the name: the helper deletes the snapshot
    // only while its listing still gives it that date. The deletion is the
    // application's: its record is written whatever page is shown by then.
    actions_->deleteSnapshot(volume, SnapshotLister::requestText(snapshot), fullName(snapshot));
}

void registerSnapshotsScreen(ScreenFactory& screens, std::function<SnapshotServices()> services) {
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::snapshots)),
                           [services = std::move(services)](const ScreenContext& context) -> QWidget* {
                               return new SnapshotsView(context, services());
                           });
}

} // namespace orvo

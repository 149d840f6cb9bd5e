/*
 * Drives the maintenance page: five rows from items(), each able to start a run after a
 * confirmation. Which rows can run is decided once in the constructor (missing programs, tasks the
 * helper's table lacks) and, for the re-index, later when a background look for a search indexer
 * answers. Runs go through HelperActions, helper tasks via runTask and user-run ones via runAsUser
 * with a closure that fetches command lines and runs them one by one; the page keeps no run state
 * and reads the running task, results and error back from HelperActions. Observers on the helper
 * client and on HelperActions call redraw, which discards the rows and builds them anew from that
 * state.
 */
#include "OrvoCleanApp/Maintenance/MaintenanceView.hpp"

#include "OrvoCleanApp/Admin/AdminParts.hpp"
#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Shell/HelperStatusCard.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/FormSection.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Text/Fixed/Maintenance.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <stdexcept>

namespace orvo {

namespace {

std::string_view screenKey() { return ToolRegistry::key(ScreenId::maintenance); }

// The Open With row has no task, so its title and note come from fixed texts.
std::string titleOf(const MaintenanceView::Item& item) {
    return item.task ? S::maintenanceTitle(rawValue(*item.task)) : std::string(S::maintenanceOpenWith);
}
std::string noteOf(const MaintenanceView::Item& item) {
    return item.task ? S::maintenanceNoteFor(rawValue(*item.task)) : std::string(S::maintenanceOpenWithNote);
}

// A task that found nothing to act on answers so with status 0; it is no failure.
bool nothingToDo(const CommandResult& result) {
    // Only output equal to nothingToFlush counts; any other output with status 0 is a run that did
    // its work.
    return result.status == 0 && result.output == MaintenanceTasks::nothingToFlush;
}

// Order matters: a worded refusal is checked before the generic failure so it shows as the helper
// wrote it, and nothing-to-do is checked only once the status is 0.
std::string resultText(const CommandResult& result) {
    // The helper's refusal (a purge or the periodic scripts too soon or already running, a bound) says itself what to do.
    if (result.status != 0 && MaintenanceTasks::isWordedRefusal(result.output)) return result.output;
    if (result.status != 0) return S::maintenanceFailed(result.status, result.output);
    if (nothingToDo(result)) return std::string(S::maintenanceNothingToFlush);
    return S::maintenanceOK(result.seconds);
}

// One line for a task however many commands it ran: the time they took
// together when all did their work, else what failed (or found nothing to do).
std::string taskResultText(const std::vector<CommandResult>& results) {
    std::string line;
    double seconds = 0;
    // An empty result list is never "all done", so it gives an empty line rather than a
    // zero-second success.
    bool allDone = !results.empty();
    for (const auto& result : results) {
        // Seconds are summed over every result, failed ones included, but only shown when all
        // succeeded.
        seconds += result.seconds;
        if (result.status == 0 && !nothingToDo(result)) continue;
        allDone = false;
        std::string part = resultText(result);
        // A part already found in the line is skipped, so two commands refused with the same words
        // give one part, not "X · X".
        if (line.find(part) != std::string::npos) continue;
        if (!line.empty()) line += " · ";
        line += part;
    }
    return allDone ? S::maintenanceOK(seconds) : line;
}

// The line that says the first of `programs` that cannot start here is not installed.
std::optional<std::string> missingProgram(const std::vector<std::string>& programs,
                                          const std::function<bool(const std::string&)>& canStart) {
    // With no way to check, every program counts as present.
    if (!canStart) return std::nullopt;
    for (const auto& program : programs)
        if (!canStart(program))
            return S::maintenanceMissingProgram(std::filesystem::path(program).filename().string());
    return std::nullopt;
}

// Object names are the prefix plus the row key: "run." and the Open With row give "run.openWith".
QString named(const char* prefix, const MaintenanceView::Item& item) {
    return QString::fromLatin1(prefix) + QString::fromStdString(item.key());
}

} // namespace

std::string MaintenanceView::Item::key() const { return task ? std::string(rawValue(*task)) : "openWith"; }

// A fresh vector on each call; items are compared by value, so no caller depends on these
// instances.
std::vector<MaintenanceView::Item> MaintenanceView::items() {
    return {Item::helper(MaintenanceTask::flushDNS), Item::helper(MaintenanceTask::purgeMemory),
            Item::helper(MaintenanceTask::reindexSpotlight), Item::helper(MaintenanceTask::periodicScripts),
            Item::openWith()};
}

MaintenanceView::MaintenanceView(const ScreenContext& context, AdminServices services, QWidget* parent)
    : QWidget(parent), context_(context), services_(std::move(services)),
      actions_(context.state.state().helperActions()), jobs_(services_.main) {
    // A state without helper actions is refused before any widget is made.
    if (!actions_) throw std::invalid_argument("MaintenanceView: the application has no helper actions");
    setObjectName(QStringLiteral("maintenanceView"));
    // Made before the form, the header, the helper's card and the failure come
    // before the rows in the tab order too.
    QWidget* header = pageHeader(screenKey(), S::maintenanceNote, "maintenanceNote", this);
    auto* card = new HelperStatusCard(services_.helper, this);
    failure_ = new FailureLabel("maintenanceError", this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    page_ = new FormPage(ToolRegistry::styleOf(screenKey()), this);
    outer->addWidget(page_);
    // They stay in place; the tasks scroll below them.
    QVBoxLayout* above = page_->above();
    above->setContentsMargins(24, 24, 24, 0);
    above->setSpacing(14);
    above->addWidget(header);
    above->addWidget(card);
    above->addWidget(failure_);

    // Once per showing: a look on the search path and at a few files.
    for (const Item& item : items()) {
        std::optional<std::string> why;
        // For Open With the programs are the first words of its command lines, empty lines
        // skipped; for a helper task they come from the helper's live command table, and a task
        // absent from that table is unavailable outright. The re-index, run as the user, is left
        // to the indexer look below.
        if (!item.task) {
            std::vector<std::string> programs;
            if (services_.openWithCommands)
                for (const auto& line : services_.openWithCommands())
                    if (!line.empty()) programs.push_back(line.front());
            why = missingProgram(programs, services_.canStart);
        } else if (!item.runsAsUser()) {
            // The helper runs on this computer, from the same table of command lines.
            if (auto programs = MaintenanceCommands::live().programs(*item.task))
                why = missingProgram(*programs, services_.canStart);
            else
                why = std::string(S::maintenanceNotAvailable);
        }
        // Only items with a reason are stored; unavailable() reads this map first.
        if (why) unavailable_[item] = *why;
    }

    // The guard turns a callback that arrives after the page is deleted into a no-op.
    QPointer<MaintenanceView> guard(this);
    helperToken_ = services_.helper->observe([guard](HelperClient::Field) {
        if (guard) guard->redraw();
    });
    actionsToken_ = actions_->observe([guard](HelperActions::Field field) {
        // Only changes to the maintenance part of the helper actions redraw this page.
        if (guard && field == HelperActions::Field::maintenance) guard->redraw();
    });
    // Any change the helper client then reports reaches the page through the observer above.
    services_.helper->refresh();
    // Until this look answers, searchIndexer_ stays absent, the re-index row shows as being
    // checked and its Run… stays disabled.
    if (services_.searchIndexCommands)
        jobs_.run<bool>(
            this, [look = services_.searchIndexCommands] { return look().has_value(); },
            [this](bool found) {
                searchIndexer_ = found;
                redraw();
            });
    // The first draw comes before the look answers, so the re-index row starts in its checking
    // state.
    redraw();
}

// Both observers are removed here so neither source keeps a callback into this page.
MaintenanceView::~MaintenanceView() {
    services_.helper->removeObserver(helperToken_);
    actions_->removeObserver(actionsToken_);
}

// HelperActions holds the running run by key; this maps it back to an item, and a key no item has
// gives none.
std::optional<MaintenanceView::Item> MaintenanceView::running() const {
    const auto& key = actions_->maintenance().running;
    if (!key) return std::nullopt;
    for (const Item& item : items())
        if (item.key() == *key) return item;
    return std::nullopt;
}

// Only results under known items' keys are returned; any other key is left out.
std::map<MaintenanceView::Item, std::vector<CommandResult>> MaintenanceView::results() const {
    std::map<Item, std::vector<CommandResult>> shown;
    const auto& results = actions_->maintenance().results;
    for (const Item& item : items())
        if (auto found = results.find(item.key()); found != results.end()) shown[item] = found->second;
    return shown;
}

// A reason fixed at construction wins; otherwise only the re-index can be unavailable, and only
// once the look answered false. An absent answer is not a reason.
std::optional<std::string> MaintenanceView::unavailable(const Item& item) const {
    if (auto found = unavailable_.find(item); found != unavailable_.end()) return found->second;
    if (item.runsAsUser() && item.task && searchIndexer_ == false) return std::string(S::maintenanceNoIndexer);
    return std::nullopt;
}

void MaintenanceView::redraw() {
    // An empty QString clears the failure label.
    failure_->setFailure(error() ? qshown(*error()) : QString());
    // The old rows leave the layout and are hidden at once, but deleteLater defers their deletion
    // to the event loop rather than destroying widgets whose events may still be in progress.
    if (rows_) {
        page_->sections()->removeWidget(rows_);
        rows_->hide();
        rows_->deleteLater();
    }
    rows_ = new QWidget(page_);
    rows_->setObjectName(QStringLiteral("maintenanceRows"));
    auto* list = new QVBoxLayout(rows_);
    list->setContentsMargins(0, 0, 0, 0);
    // Spacing copied from the page's sections so the rows sit like its other sections.
    list->setSpacing(page_->sections()->spacing());
    // Read once per redraw and passed to every row: helper-run rows need the helper on.
    const bool helperOn = services_.helper->state().kind == HelperClient::State::Kind::on;
    for (const Item& item : items()) list->addWidget(taskSection(item, helperOn));
    page_->sections()->addWidget(rows_);
    // Rows drawn again start at the top, as new rows do.
    page_->scrollArea()->verticalScrollBar()->setValue(0);
    update();
}

// Its title, note, last results and why it can't run (or that it is being
// looked into); beside them its progress while it runs, and Run….
FormSection* MaintenanceView::taskSection(const Item& item, bool helperOn) {
    auto* section = new FormSection(QString(), rows_);
    section->setObjectName(named("row.", item));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(qshown(titleOf(item)), section);
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::headline, QFont::DemiBold));
    texts->addWidget(title);
    const std::optional<std::string> why = unavailable(item);
    QLabel* note = secondaryLabel(qshown(noteOf(item)), true, section);
    note->setObjectName(named("note.", item));
    note->setFont(textFont(TextStyle::callout));
    texts->addWidget(note);
    const auto& results = actions_->maintenance().results;
    // A results line appears only for an item with results; all of its last run's results join
    // into that one line.
    if (auto found = results.find(item.key()); found != results.end()) {
        std::string line = taskResultText(found->second);
        QLabel* results = secondaryLabel(qshown(line), true, section);
        results->setObjectName(named("results.", item));
        results->setFont(textFont(TextStyle::caption));
        texts->addWidget(results);
    }
    // The re-index until its look-up for an indexer has answered: neither
    // offered nor refused yet.
    const bool checking = !why && indexerUnknown(item);
    if (checking) {
        QLabel* line = secondaryLabel(qshown(S::maintenanceCheckingIndexer), true, section);
        line->setObjectName(named("checking.", item));
        line->setFont(textFont(TextStyle::callout));
        texts->addWidget(line);
    }
    // An unavailable row shows why in place of its Run… button.
    if (why) {
        // In place of Run…: nothing here could run it.
        QLabel* line = secondaryLabel(qshown(*why), true, section);
        line->setObjectName(named("unavailable.", item));
        line->setFont(textFont(TextStyle::callout));
        texts->addWidget(line);
    }
    row->addLayout(texts, 1);
    const std::optional<Item> runningNow = running();
    // Optional equality is false while nothing runs, so the spinner shows only on the running row.
    if (runningNow == item) {
        QProgressBar* busy = smallSpinner(section);
        busy->setObjectName(named("running.", item));
        row->addWidget(busy, 0, Qt::AlignTop);
    }
    // An unavailable row gets no button at all.
    if (!why) {
        auto* runButton = new QPushButton(qshown(S::maintenanceRun), section);
        runButton->setObjectName(named("run.", item));
        glassButton(*runButton, false);
        // Disabled while any task runs, while the indexer look is pending, or for a helper task
        // while the helper isn't on: flushDNS with the helper off is disabled, Open With with the
        // helper off is enabled.
        runButton->setEnabled(!runningNow && !checking && (item.runsAsUser() || helperOn));
        // item is captured by value, so a click confirms the row the button was made for.
        connect(runButton, &QPushButton::clicked, this, [this, item] { confirm(item); });
        row->addWidget(runButton, 0, Qt::AlignTop);
    }
    section->rows()->addLayout(row);
    return section;
}

void MaintenanceView::confirm(const Item& item) {
    // One confirmation at a time: a click while one is open is ignored.
    if (dialog_) return;
    confirming_ = item;
    QPointer<MaintenanceView> guard(this);
    // Confirming runs the item; the cancel path clears confirming_ only if the page still exists.
    dialog_ = askToConfirm(this, {"maintenanceConfirm", titleOf(item), noteOf(item), std::string(S::maintenanceConfirmRun),
                                  "maintenanceConfirmRun", false},
                           [this, item] { run(item); }, [guard] {
                               if (guard) guard->confirming_.reset();
                           });
}

bool MaintenanceView::indexerUnknown(const Item& item) const {
    // True only while a look was started and has not answered; with no searchIndexCommands no look
    // runs, and the re-index is never in this state.
    return item.task == MaintenanceTask::reindexSpotlight && services_.searchIndexCommands && !searchIndexer_;
}

void MaintenanceView::run(const Item& item) {
    // run can be called directly as well as from the confirmation, so it checks again: a call
    // while another runs, for an unavailable row, or before the look answers does nothing.
    if (running() || unavailable(item) || indexerUnknown(item)) return;
    if (!item.runsAsUser()) {
        // HelperActions records the results under the item's key, which results() maps back to the
        // row.
        actions_->runTask(item.key(), *item.task);
        return;
    }
    std::function<std::optional<AdminServices::CommandLines>()> commandLines;
    if (!item.task)
        commandLines = [openWith = services_.openWithCommands] {
            return openWith ? openWith() : AdminServices::CommandLines{};
        };
    else
        commandLines = services_.searchIndexCommands;
    // A development build only says what it would have run.
    const bool simulated = services_.helper->fakeRoot().has_value();
    // A command once started runs to its end, and is logged, page or no page.
    actions_->runAsUser(item.key(), [key = item.key(), commandLines, simulated, runCommand = services_.runCommand] {
        auto lines = commandLines ? commandLines() : std::nullopt;
        // No lines, or no source for them, gives one result with status -1 and the notAvailable
        // text, which resultText shows as a failure unless it is a worded refusal.
        if (!lines) return std::vector<CommandResult>{{key, -1, 0, std::string(MaintenanceTasks::notAvailable)}};
        std::vector<CommandResult> results;
        for (const auto& line : *lines) {
            if (isCancelled()) break; // the application is quitting: the lines not started stay so
            // In a development build each line is only simulated, never started.
            results.push_back(simulated ? HelperClient::simulatedRun(line) : runCommand(line));
        }
        // Zero lines give no results, which taskResultText shows as an empty line.
        return results;
    });
}

void registerMaintenanceScreen(ScreenFactory& screens, std::function<AdminServices()> services) {
    // Registered under the same key the page uses for its header and style.
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::maintenance)),
                           [services](const ScreenContext& context) -> QWidget* {
                               return new MaintenanceView(context, services());
                           });
}

} // namespace orvo

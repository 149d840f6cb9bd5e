// Ignoring findings: the rules go to the ignore list, the findings leave the
// table, and one undo (the banner's or the window's) brings them back.
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"

#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>
#include <QUndoCommand>

#include <set>

namespace orvo {

namespace {

// The screen whose Ctrl+Z runs the window's undo, while it runs. The stack is
// the window's, so a command can't tell which screen asked, and the screen that
// made the command may have been rebuilt since.
QPointer<ResultsView> askingScreen;

// Brings back what `undo` took away. A failure (the list's file can't be
// written) is logged, and its description returned for a screen to show.
std::optional<std::string> undone(Session& session, const Session::IgnoreUndo& undo) {
    try {
        session.undoIgnore(undo);
        return std::nullopt;
    } catch (const std::exception& error) {
        diagnostics::warning("results", std::string("undoing an ignore failed: ") + error.what());
        return std::string(error.what());
    }
}

} // namespace

// The undo of one ignore: it brings back the rules and findings once; there is
// nothing to redo.
class ResultsView::IgnoreCommand final : public QUndoCommand {
public:
    IgnoreCommand(std::weak_ptr<Session> session, Session::IgnoreUndo undo, ResultsView* screen)
        : QUndoCommand(qshown(S::ignoreUndoName)), session_(std::move(session)), undo_(std::move(undo)),
          screen_(screen) {}
    void redo() override {}
    void undo() override {
        if (auto session = session_.lock()) {
            if (auto failure = undone(*session, undo_)) {
                ResultsView* screen = askingScreen ? askingScreen.data() : screen_.data();
                if (screen) screen->setRefusal(std::move(failure));
            }
        }
        setObsolete(true);
    }

private:
    std::weak_ptr<Session> session_;
    Session::IgnoreUndo undo_;
    QPointer<ResultsView> screen_;
};

void ResultsView::ignore(const std::vector<URL>& urls, IgnoreEntry::Kind kind, bool all) {
    std::set<std::string> seen;
    std::vector<URL> unique;
    for (const auto& url : urls)
        if (seen.insert(url.native()).second) unique.push_back(url);
    std::optional<Session::IgnoreUndo> undo;
    try {
        undo = session_->ignore(unique, kind, all);
    } catch (const std::exception& error) {
        setRefusal(std::string(error.what()));
        return;
    }
    if (!undo) return;
    state_.ignored = *undo;
    state_.highlighted.clear();
    settingRows_ = true;
    table_->selectionModel()->clearSelection();
    settingRows_ = false;
    if (services_.undo) services_.undo->push(new IgnoreCommand(session_, *undo, this));
    if (services_.after) {
        services_.after(10, this, [this, entries = undo->entries] {
            // A newer ignore keeps its own banner for its own ten seconds.
            if (!state_.ignored || state_.ignored->entries != entries) return;
            state_.ignored.reset();
            rebuildBanners();
        });
    }
    rebuildBanners();
}

void ResultsView::undoIgnore(const Session::IgnoreUndo& undo) {
    if (auto failure = undone(*session_, undo)) setRefusal(std::move(failure));
}

void ResultsView::undoFromWindow() {
    if (!services_.undo) return;
    askingScreen = this;
    services_.undo->undo();
    askingScreen = nullptr;
}

} // namespace orvo

// Ignoring findings: the rules go to the ignore list, the findings leave the
// table, and one undo (the banner's or the window's) brings them back.
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Diagnostics.hpp"

#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>
#include <QUndoCommand>

#include <algorithm>
#include <set>

namespace orvo {

namespace {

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
                if (ResultsView* screen = teller(*session)) screen->setRefusal(std::move(failure));
            }
        }
        setObsolete(true);
    }

private:
    // The stack is the window's and its Undo is the window's menu: the screen
    // that made the command tells of its failure, or, once that one has been
    // rebuilt, the newest screen that shows the same tool.
    ResultsView* teller(const Session& session) const {
        if (screen_) return screen_.data();
        const auto& up = screensUp();
        auto showing = std::find_if(up.rbegin(), up.rend(), [&](ResultsView* view) { return view->session_.get() == &session; });
        return showing == up.rend() ? nullptr : *showing;
    }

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

std::vector<ResultsView*>& ResultsView::screensUp() {
    static std::vector<ResultsView*> up;
    return up;
}

} // namespace orvo

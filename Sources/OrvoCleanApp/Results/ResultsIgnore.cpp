// Ignoring findings: the rules go to the ignore list, the findings leave the
// table, and one undo (the banner's or the window's) brings them back.
#include "OrvoCleanApp/Results/ResultsView.hpp"

#include "OrvoCleanApp/Scan/ScanWidgets.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QItemSelectionModel>
#include <QTableView>
#include <QUndoCommand>

#include <set>

namespace orvo {

namespace {

// The undo of one ignore: it brings back the rules and findings once; there is
// nothing to redo.
class IgnoreCommand final : public QUndoCommand {
public:
    IgnoreCommand(std::weak_ptr<Session> session, Session::IgnoreUndo undo)
        : QUndoCommand(qtext(S::ignoreUndoName)), session_(std::move(session)), undo_(std::move(undo)) {}
    void redo() override {}
    void undo() override {
        if (auto session = session_.lock()) {
            try {
                session->undoIgnore(undo_);
            } catch (...) {
            }
        }
        setObsolete(true);
    }

private:
    std::weak_ptr<Session> session_;
    Session::IgnoreUndo undo_;
};

} // namespace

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
    if (services_.undo) services_.undo->push(new IgnoreCommand(session_, *undo));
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

} // namespace orvo

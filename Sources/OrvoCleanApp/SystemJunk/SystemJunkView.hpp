#pragma once
// The system junk page: what the helper finds outside the user's account, the
// ticks, the move into the helper's holding area after a confirmation, the
// outcome of that move with Put Back All, and emptying the holding area. The
// scan goes through the helper client; everything that changes or measures
// what the helper holds for the user (moves, put backs, emptying, the expiry,
// the holding area's size) is the application's helper actions
// (HelperActions): the page starts them and draws what they hold, so one the
// user leaves the page during is still logged, and a page opened later shows
// the move on its way, its outcome with Put Back All, or why it got none.
// Moves the helper never confirmed are listed with a Put Back each.
//
// Opening the page also asks the helper to remove the held actions older than
// the seven days the texts promise.

#include "OrvoCleanApp/Admin/AdminServices.hpp"
#include "OrvoCleanApp/Helper/HelperActions.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "Platform/UUID.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvo {

class HelperStatusCard;

class SystemJunkView : public QWidget {
    // No Q_OBJECT: moc can't read the helper's headers, and the page needs no signals of its own.
public:
    SystemJunkView(const ScreenContext& context, AdminServices services, QWidget* parent = nullptr);
    ~SystemJunkView() override;

    // --- State, as the page shows it ------------------------------------
    const std::vector<SystemJunkItem>& items() const { return items_; }
    // What the last scan found but left out of the list, and where.
    const std::vector<SystemJunkLeftOut>& leftOut() const { return leftOut_; }
    const std::set<std::string>& selected() const { return selected_; }
    bool scanning() const { return scanning_; }
    bool acting() const { return actions_->systemJunk().acting; }
    bool puttingBack() const { return actions_->systemJunk().puttingBack; }
    const std::optional<std::vector<HoldOutcome>>& outcome() const { return actions_->systemJunk().outcome; }
    const std::optional<UUID>& lastAction() const { return actions_->systemJunk().lastAction; }
    const std::optional<std::vector<HoldOutcome>>& putBackDone() const { return actions_->systemJunk().putBackDone; }
    // The page's own error (a scan's), else the last move's or put back's.
    const std::optional<std::string>& error() const { return error_ ? error_ : actions_->systemJunk().error; }
    // The holding area's size; absent while the helper, which alone can
    // measure it, didn't answer.
    const std::optional<int64_t>& held() const { return actions_->systemJunk().held; }
    // The ticked items, in list order.
    std::vector<SystemJunkItem> ticked() const;
    // Helper calls, helper actions (with their log writes) and background
    // jobs whose completion has not run yet.
    int pendingWork() const { return pendingCalls_ + jobs_.pending() + actions_->pending(); }

    // --- Operations ------------------------------------------------------
    void scan();
    void setTicked(const std::string& path, bool on);
    void hold();
    void putBack();
    // Puts back whatever the helper holds of an unconfirmed move.
    void putBackUnconfirmed(const UUID& id);
    void empty();
    // Asks the holding area's size again.
    void recomputeHeld();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Expires held actions past their days, then measures what is held: at
    // open, and again whenever the helper comes on (its status is read on a
    // worker, so a page opened meanwhile sees it come on after).
    void askHolding();
    void redraw();
    void redrawParts();
    // The time of day, as the services tell it.
    Date now() const;
    // The words of a wait (or any others) as they stand now; the end of a
    // wait shown is noted, for the page to be drawn again then.
    QString asItStands(const SystemJunkActions::Said& said);
    // Why a put back's item stayed where it was, in the words the helper
    // gave at `said`: those of a wait as they stand now.
    QString putBackWhy(const HoldOutcome& outcome, Date said);
    // The list of what a scan found, built from its parts, top to bottom.
    QWidget* listView();
    QHBoxLayout* listTopRow(QWidget* list);
    QScrollArea* listSections(QWidget* list);
    QWidget* categoryPanel(std::string_view category, const std::vector<SystemJunkItem>& members, QWidget* sections);
    QWidget* listFooter(QWidget* list);
    QWidget* completion(const std::vector<HoldOutcome>& outcomes);
    // The move on its way.
    QWidget* moving();
    // The moves the helper never confirmed, and those whose Put Back didn't
    // bring the items back, each with its Put Back; null when none.
    QWidget* unconfirmedList(QWidget* parent);
    // One row of that list, with its Put Back, into `rows` of `panel`.
    void unconfirmedRow(const HelperActions::Unconfirmed& action, QWidget* panel, QVBoxLayout* rows);
    // The last move's entry in the unconfirmed list, if it has one: its Put
    // Back got no answer, or didn't bring everything back.
    const HelperActions::Unconfirmed* lastMoveEntry() const;
    // What of the last move's outcomes is still held: neither put back from
    // its completion nor returned by any other Put Back; after a Put Back that
    // didn't bring everything back, what the helper said it still holds.
    struct StillHeld {
        int64_t count = 0;
        int64_t size = 0;
    };
    StillHeld stillHeld(const std::vector<HoldOutcome>& outcomes) const;
    // The figure, its caption and the note above the failures: what is held
    // now, after a put back too.
    void completionFigure(const std::vector<HoldOutcome>& outcomes, QVBoxLayout* column, QWidget* view);
    void updateFooter();
    void confirmHold();
    void confirmEmpty();
    // A call that failed: its message is kept for the page; one that did not
    // reach the helper has the helper's status read again, so that its card
    // says at once that the helper is off and how to bring it back.
    void failed(const std::exception_ptr& error, std::string description);
    // An action's call that didn't reach the helper: its status is read again.
    void reachLost(const std::exception_ptr& error);
    // A call that succeeded takes away a message whose cause it shows gone:
    // any helper that answers, the one that it didn't; an action that went
    // through, any earlier one's. True when a message went.
    bool succeeded(bool action);

    const ScreenContext context_;
    AdminServices services_;
    std::shared_ptr<HelperActions> actions_;
    BackgroundWork jobs_;
    uint64_t helperToken_ = 0;
    uint64_t actionsToken_ = 0;

    std::vector<SystemJunkItem> items_;
    std::vector<SystemJunkLeftOut> leftOut_;
    std::set<std::string> selected_;
    bool scanning_ = false;
    std::optional<std::string> error_;
    bool errorIsReach_ = false; // error_ says the helper couldn't be reached
    int pendingCalls_ = 0;
    uint64_t drawings_ = 0; // how often the page was drawn: a wait's end draws the latest again
    std::optional<double> nextWaitEnd_; // seconds from the last drawing to the first end of a wait it shows
    bool helperWasOn_ = false; // the helper's state was on when last seen
    uint64_t heldAnswersSeen_ = 0; // the owner's answered measures when last seen
    uint64_t movesConfirmedLateSeen_ = 0; // the owner's moves confirmed late when last seen

    HelperStatusCard* card_;
    QVBoxLayout* bodyFrame_;
    QWidget* body_ = nullptr;
    QLabel* footer_ = nullptr;
    QPushButton* holdButton_ = nullptr;
    QPointer<QMessageBox> confirming_;
    QPointer<QMessageBox> confirmingEmpty_;
};

// `services` is asked each time the screen is made.
void registerSystemJunkScreen(ScreenFactory& screens, std::function<AdminServices()> services);

} // namespace orvo

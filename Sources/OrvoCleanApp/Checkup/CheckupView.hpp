#pragma once
// The check-up page: one card per tool of the check-up, Start or Stop, and Run,
// which cleans up the junk tool's auto-safe items after the session's own
// confirmation. While the junk session acts, and when it has completed after a
// check-up, the page gives way to that session's acting and completion steps.
// It keeps no copy of the check-up: everything is drawn again from it.

#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCore/Session/Checkup.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMessageBox;
class QVBoxLayout;

namespace orvo {

class Checkup;
class Session;

struct CheckupServices {
    // Opens the confirmation of the session's plan over `parent`; the sheet
    // drops the plan when cancelled. Returns the sheet, or null.
    std::function<QWidget*(std::shared_ptr<Session> session, QWidget* parent)> confirmPlan;
};

class CheckupView : public QWidget {
    Q_OBJECT

public:
    CheckupView(const ScreenContext& context, CheckupServices services, QWidget* parent = nullptr);
    ~CheckupView() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    QWidget* checkupPage();
    void askStop();
    void start();
    // The junk card as the junk results stand now; `startAgain` is set when
    // they no longer match the disk. True when items were put back since.
    bool recountJunkCard(Checkup::Card& card, std::function<void()>& startAgain);
    bool runNoteShown() const;
    void followPlan();

    const ScreenContext context_;
    CheckupServices services_;
    std::shared_ptr<Checkup> checkup_;
    std::vector<std::pair<std::shared_ptr<Session>, uint64_t>> sessionTokens_;
    uint64_t checkupToken_ = 0;
    QVBoxLayout* frame_;
    QWidget* page_ = nullptr;
    QMessageBox* askStop_ = nullptr;
    QPointer<QWidget> sheet_;
    bool redrawQueued_ = false;
};

void registerCheckupScreen(ScreenFactory& screens, CheckupServices services);

} // namespace orvo

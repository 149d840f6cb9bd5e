#pragma once
// The page of one scan tool: its header, the session's last error, and the step
// its session's phase calls for, over the tool's wash (no header and no wash
// while results are shown). When the phase changes while the page is shown it
// announces the outcome of a scan or an action; the phase it first sees does
// not count.

#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCleanApp/Shell/ToolStep.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace orvo {

class Banner;

class ToolView : public QWidget {
    Q_OBJECT

public:
    ToolView(const ScreenContext& context, AppState::Tool tool, QWidget* parent = nullptr);
    ~ToolView() override;

    const AppState::Tool& tool() const { return tool_; }
    ToolStep step() const { return step_; }
    QWidget* stepView() const { return stepView_; }
    QWidget* header() const { return header_; }
    Banner* banner() const { return banner_; }
    bool showsWash() const;

    // Speaks the summary of `phase` for the session, if it has one.
    void announce(Session::Phase phase, const Session& session);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sessionChanged(Session::Field field);
    void showStep();
    void showBanner();

    ScreenContext context_;
    AppState::Tool tool_;
    ToolStyle style_;
    Session::Phase phase_;
    ToolStep step_;
    Session::Token token_ = 0;
    QVBoxLayout* page_;
    QWidget* header_;
    Banner* banner_ = nullptr;
    QWidget* stepView_ = nullptr;
};

} // namespace orvo

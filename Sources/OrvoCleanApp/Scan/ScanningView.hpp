#pragma once
// The page of a tool while its session scans: the turning ring in the tool's
// colours, the running counters and the path being looked at, and Stop, which
// asks before it stops. The figures follow the session's progress reports as
// they arrive; nothing here polls.

#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCore/Session/Session.hpp"

#include <QWidget>

#include <memory>

class QLabel;
class QMessageBox;
class QPushButton;

namespace orvo {

class BigNumber;
class PathLabel;
class ScanRing;

class ScanningView : public QWidget {
    Q_OBJECT

public:
    ScanningView(const ScreenContext& context, std::shared_ptr<Session> session, QWidget* parent = nullptr);
    ~ScanningView() override;

    // The tool whose colours the ring takes and whose counters the page shows:
    // the first tool of the state that owns this session, "overview" when none does.
    const std::string& styleID() const { return styleID_; }
    // The stop question while it is open, else null.
    QMessageBox* stopQuestion() const { return askStop_; }
    // Opens the stop question (what Stop and Escape do); an open one stays as it is.
    void askStop();

private:
    void showProgress();

    std::shared_ptr<Session> session_;
    std::string styleID_;
    Session::Token token_ = 0;
    QWidget* counters_;
    BigNumber* examined_;
    BigNumber* found_ = nullptr;
    PathLabel* current_;
    QPushButton* stop_;
    QMessageBox* askStop_ = nullptr;
};

} // namespace orvo

#pragma once
// The report after a tool's confirmed action: what it freed, any failure to
// write the action log, the items by outcome, the result of a later Put Back,
// and what the user can do next. Rebuilt from the session whenever its report,
// its Put Back report or its Put Back state change; Put Back runs here, so the
// screen stays while it runs.

#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCore/Session/Session.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace orvo {

class CompletionView : public QWidget {
    Q_OBJECT

public:
    CompletionView(std::shared_ptr<Session> session, ActionServices services, QWidget* parent = nullptr);
    ~CompletionView() override;

    // The Put Back confirmation while it is shown, else null.
    QMessageBox* confirmation() const { return confirmation_; }

private:
    void rebuild();
    void askPutBack();
    void showInTrash();
    void copyProblems();
    void done();

    std::shared_ptr<Session> session_;
    ActionServices services_;
    Session::Token token_ = 0;
    QVBoxLayout* outer_;
    QWidget* content_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

} // namespace orvo

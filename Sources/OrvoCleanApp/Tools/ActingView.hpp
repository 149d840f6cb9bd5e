#pragma once
// What a tool shows while its confirmed action runs: how many items are done,
// and Stop, which only asks; the session stops after the user confirms. The
// screen never changes the session's phase itself.

#include "OrvoCore/Session/Session.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvo {

class ActingView : public QWidget {
    Q_OBJECT

public:
    explicit ActingView(std::shared_ptr<Session> session, QWidget* parent = nullptr);
    ~ActingView() override;

    QProgressBar* bar() const { return bar_; }
    QLabel* countLabel() const { return count_; }
    // How far the item at hand has got inside, shown while it takes long.
    QLabel* insideLabel() const { return inside_; }
    QPushButton* stopButton() const { return stop_; }
    // The stop confirmation while it is shown, else null.
    QMessageBox* confirmation() const { return confirmation_; }

    // The bar's range for `total` items: never below one, so no items draws it empty.
    static int barMaximum(int64_t total);

private:
    void showProgress();
    void askStop();

    std::shared_ptr<Session> session_;
    Session::Token token_ = 0;
    QProgressBar* bar_;
    QLabel* count_;
    QLabel* inside_;
    QPushButton* stop_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace orvo

#pragma once
// What a confirmed plan will do, shown before anything on disk changes: the plan
// bucket by bucket, the running apps whose items would be skipped (with a
// button to quit each), the choice to include items that have no Trash, and
// Cancel beside a confirm button whose label and role follow the plan.
//
// The sheet keeps nothing of its own: it is drawn again from the session
// whenever the plan, the review or the include choice changes, and closes by
// itself when the plan is gone. Closing it any other way cancels the plan.

#include "OrvoCore/Session/Session.hpp"

#include <QColor>
#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace orvo {

// The rows of one bucket: path (cut in its middle, whole in its tooltip) and
// size on disk, where a row's size is its own. Painted, so only the rows in
// view cost anything, however long the plan.
class PlanRows : public QWidget {
    Q_OBJECT

public:
    explicit PlanRows(std::vector<ScanItem> items, QWidget* parent = nullptr, bool sizes = true);
    const std::vector<ScanItem>& items() const { return items_; }
    int rowHeight() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<ScanItem> items_;
    bool sizes_;
};

class ConfirmSheet : public QDialog {
    Q_OBJECT

public:
    explicit ConfirmSheet(std::shared_ptr<Session> session, QWidget* parent = nullptr);
    ~ConfirmSheet() override;

    // Opens a sheet over `parent` for the session's plan, deleted when closed;
    // null when the session has no plan.
    static ConfirmSheet* present(std::shared_ptr<Session> session, QWidget* parent);

    // Cancel, Escape and closing the window: the plan is dropped.
    void reject() override;

private:
    void rebuild();
    void confirmByReturn();
    void addSection(QVBoxLayout* into, const std::string& key, std::string_view title,
                    const std::vector<ScanItem>& items, std::string_view symbol, const QColor& colour,
                    bool sizes = true);
    QWidget* buttonRow(const ConfirmationPlan& plan, QAbstractButton* confirm);

    std::shared_ptr<Session> session_;
    Session::Token token_ = 0;
    QWidget* content_ = nullptr;
    QVBoxLayout* frame_;
};

} // namespace orvo

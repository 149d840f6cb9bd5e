#pragma once
// The card that screens working through the administrator helper put near their
// top: what is missing and the one step that gets the helper running. It keeps
// nothing of its own; it is drawn again whenever the client's state or last
// error changes, and while the helper is on it is hidden and takes no space.
//
// On this system approval is the administrator password prompt that polkit
// raises while the helper is set up, so the card's first button always runs the
// set-up: there is no settings pane to send the user to.

#include "OrvoCleanApp/Style/Glass.hpp"

#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;

namespace orvo {

class HelperClient;

class HelperStatusCard : public GlassPanel {
    Q_OBJECT

public:
    explicit HelperStatusCard(std::shared_ptr<HelperClient> helper, QWidget* parent = nullptr);
    ~HelperStatusCard() override;

    const std::shared_ptr<HelperClient>& helper() const { return helper_; }

private:
    void redraw();

    std::shared_ptr<HelperClient> helper_;
    uint64_t token_ = 0; // the client's observer
    bool hiddenWhileOn_ = false;
    QLabel* note_;
    QLabel* reason_;
    QLabel* lastError_;
    QPushButton* install_;
    QPushButton* refresh_;
};

} // namespace orvo

#pragma once
// Spoken announcements for assistive technology (a scan or an action that ended).
// The desktop's accessibility bridge has no announcement call of its own, so the
// live announcer raises an alert on a label no one sees; tests record instead.

#include <string>

class QLabel;
class QWidget;

namespace orvo {

class Announcer {
public:
    virtual ~Announcer() = default;
    virtual void announce(const std::string& text) = 0;
};

class AccessibleAnnouncer final : public Announcer {
public:
    // The label is made inside `host` (a window) and lives as long as it does.
    explicit AccessibleAnnouncer(QWidget* host);
    void announce(const std::string& text) override;
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

} // namespace orvo

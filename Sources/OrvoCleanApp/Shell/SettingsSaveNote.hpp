#pragma once
// A line that says the settings can't be saved, and why, shown in the windows
// where settings are changed while the last write of the settings file failed,
// and gone once a write succeeds. One line that stays, not an alert per change.

#include "OrvoCleanApp/State/AppStateObject.hpp"

#include <QLabel>

namespace orvo {

class SettingsSaveNote final : public QLabel {
    Q_OBJECT

public:
    explicit SettingsSaveNote(AppStateObject& state, QWidget* parent = nullptr);

private:
    void follow();

    AppStateObject& object_;
};

} // namespace orvo

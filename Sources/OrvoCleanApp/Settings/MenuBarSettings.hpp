#pragma once
// The "Menu bar" form of the settings window: the menu-bar extra, starting at
// login, the watch for new startup items and apps, and the alerts with their
// kinds, thresholds and snoozes. The application's switches go through the
// state; the alert settings and state are read from the menu-bar model afresh
// whenever the form shows them and written back whole at every change.

#include "OrvoCleanApp/Settings/SettingsPanes.hpp"
#include "OrvoCore/System/AlertRules.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace orvo {

class MenuBarModel;

class MenuBarSettings final : public SettingsPane {
    Q_OBJECT

public:
    // Decimal gigabytes the thresholds offer.
    static constexpr std::array<int64_t, 4> lowDiskChoices{5, 10, 20, 50};
    static constexpr std::array<int64_t, 4> trashChoices{1, 2, 5, 10};

    MenuBarSettings(AppStateObject& state, std::shared_ptr<MenuBarModel> model, std::function<bool()> trusted,
                    QWidget* parent = nullptr);
    ~MenuBarSettings() override;

private:
    void refresh() override;
    void changeSettings(const std::function<void(AlertSettings&)>& change);

    std::shared_ptr<MenuBarModel> model_;
    std::function<bool()> trusted_;
    uint64_t token_ = 0;
    QCheckBox* shown_;
    QCheckBox* login_;
    QLabel* loginError_;
    QLabel* trashOff_;
    QCheckBox* watch_;
    QLabel* watchOff_;
    QLabel* watchSilent_;
    QCheckBox* alertsOn_;
    QLabel* denied_;
    std::vector<std::pair<AlertKind, QCheckBox*>> kinds_;
    QLabel* accessibility_;
    QComboBox* lowDisk_;
    QComboBox* trash_;
};

} // namespace orvo

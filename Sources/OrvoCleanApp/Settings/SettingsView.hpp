#pragma once
// The settings window: a sidebar of eleven panes beside the chosen pane's form,
// 780 by 520 in all. The chosen pane is stored under "settingsTab" at once and
// chosen again when the window next opens, also after a restart. There is
// nothing to apply or cancel: each control writes its setting the moment it
// changes.

#include "OrvoCleanApp/Settings/SettingsServices.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"

#include <QPointer>
#include <QWidget>

#include <string_view>
#include <vector>

class QListWidget;
class QSplitter;
class QVBoxLayout;

namespace orvo {

class SettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr std::string_view tabKey = "settingsTab";
    static constexpr int width = 780;
    static constexpr int height = 520;
    static constexpr int sidebarMinimum = 190;
    static constexpr int sidebarMaximum = 230;
    static constexpr int sidebarDefault = 210;

    struct Pane {
        int id;
        std::string_view title;
        std::string_view symbol;
        friend bool operator==(const Pane&, const Pane&) = default;
    };
    // The sidebar's panes, in its order.
    static std::vector<Pane> panes();

    SettingsView(AppStateObject& state, SettingsServices services, QWidget* parent = nullptr);

    // The stored pane id; 1 when none is stored.
    int tab() const;
    // Stores `id` and shows its form.
    void setTab(int id);
    QListWidget* sidebar() const { return sidebar_; }
    QSplitter* splitter() const { return splitter_; }
    // The form shown now.
    QWidget* detail() const { return detail_.data(); }

private:
    void showPane();
    void selectRow();
    QWidget* makePane(int id);

    AppStateObject& object_;
    SettingsServices services_;
    bool showBuiltInExclusions_ = false;
    QSplitter* splitter_;
    QListWidget* sidebar_;
    QWidget* detailArea_;
    QVBoxLayout* detailLayout_;
    QPointer<QWidget> detail_;
};

// The one settings window ("settings"). Opening it while it is open brings it
// forward; closing it ends its content, so the next opening starts afresh on
// the stored pane.
class SettingsWindow {
public:
    SettingsWindow(AppStateObject& state, SettingsServices services);
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    void open();
    // The window while it is open, else null.
    QWidget* window() const { return window_.data(); }

private:
    AppStateObject& object_;
    SettingsServices services_;
    QPointer<QWidget> window_;
};

} // namespace orvo

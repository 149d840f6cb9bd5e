#pragma once
// The forms of the settings window that edit the application state: General,
// Exclusions, the six scan tools' options and the check-up. Each is a grouped
// form whose controls write their field at once (the state stores it and pushes
// it where it is used, also when it did not change) and which shows the field
// again whenever the state says it changed. A form keeps no value of its own;
// the choices a picker offers are its setting's, in the settings table.

#include "OrvoCleanApp/Settings/SettingsServices.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Style/FormSection.hpp"

#include <QComboBox>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvo {

// The frame every form of the window shares: a page over the settings wash that
// follows the state's changes.
class SettingsPane : public FormPage {
    Q_OBJECT

public:
    SettingsPane(AppStateObject& state, const char* objectName, QWidget* parent);

protected:
    AppState& state() const { return object_.state(); }
    AppStateObject& stateObject() const { return object_; }
    // Shows the fields again; called once built and after every change of a field.
    virtual void refresh() = 0;
    // Call at the end of the form's constructor.
    void follow();

private:
    AppStateObject& object_;
};

namespace settings {

// A text for a button's label: an ampersand stays an ampersand.
QString withoutMnemonic(std::string_view text);
// A place in the home as this desktop writes it ("~/..."), any other whole.
std::string shownPlace(const std::filesystem::path& place, const std::filesystem::path& home);
// A toggle of a form: a check box labelled `label`.
QCheckBox* toggle(std::string_view label, const QString& objectName, QWidget* parent);
// A picker row added to `rows`: the label, then the choices.
QComboBox* picker(QVBoxLayout* rows, std::string_view label, const char* objectName);
// Shows the row whose value is `value`; none when no row has it.
void choose(QComboBox* picker, const QVariant& value);
// A note under a control: caption font, secondary colour, wrapped.
QLabel* note(const QString& text, QWidget* parent, const char* objectName = nullptr);
// A button of a form, in this desktop's words.
QPushButton* button(std::string_view title, const QString& objectName, QWidget* parent);
// Deletes every widget of `layout` (later, so a button may remove its own row).
void clear(QVBoxLayout* layout);

} // namespace settings

// Pane 1, and any stored pane that names none.
class GeneralPane final : public SettingsPane {
    Q_OBJECT

public:
    GeneralPane(AppStateObject& state, QWidget* parent = nullptr);

private:
    void refresh() override;
    QCheckBox* permanent_;
    QComboBox* retention_;
};

// Pane 2. `showBuiltIn` is the window's: the built-in list stays open while the
// window does.
class ExclusionsPane final : public SettingsPane {
    Q_OBJECT

public:
    ExclusionsPane(AppStateObject& state, SettingsServices services, bool& showBuiltIn, QWidget* parent = nullptr);

    // The lines of the built-in list, in order.
    static std::vector<std::string> builtInLines();

private:
    void refresh() override;
    void add();
    SettingsServices services_;
    QVBoxLayout* rows_;
};

// Panes 3 to 8.
class DuplicatesPane final : public SettingsPane {
    Q_OBJECT

public:
    DuplicatesPane(AppStateObject& state, QWidget* parent = nullptr);

private:
    void refresh() override;
    QComboBox* minimum_;
    std::vector<QCheckBox*> folders_;
    QCheckBox* hidden_;
};

class LargeOldPane final : public SettingsPane {
    Q_OBJECT

public:
    LargeOldPane(AppStateObject& state, QWidget* parent = nullptr);

private:
    void refresh() override;
    QComboBox* threshold_;
    QComboBox* source_;
    QComboBox* age_;
};

class AppsPane final : public SettingsPane {
    Q_OBJECT

public:
    AppsPane(AppStateObject& state, QWidget* parent = nullptr);

private:
    void refresh() override;
    QComboBox* months_;
};

class JunkPane final : public SettingsPane {
    Q_OBJECT

public:
    JunkPane(AppStateObject& state, QWidget* parent = nullptr);

private:
    void refresh() override {}
};

class SimilarPane final : public SettingsPane {
    Q_OBJECT

public:
    SimilarPane(AppStateObject& state, QWidget* parent = nullptr);

private:
    void refresh() override;
    QComboBox* strictness_;
};

class DownloadsPane final : public SettingsPane {
    Q_OBJECT

public:
    DownloadsPane(AppStateObject& state, QWidget* parent = nullptr);
    // A source as the form shows it: "site:" and "app:" taken out wherever they stand.
    static std::string shownSource(std::string source);

private:
    void refresh() override;
    QVBoxLayout* rows_;
};

// Pane 9.
class CheckupPane final : public SettingsPane {
    Q_OBJECT

public:
    CheckupPane(AppStateObject& state, SettingsServices services, QWidget* parent = nullptr);

private:
    void refresh() override;
    SettingsServices services_;
    std::vector<std::pair<std::string, QCheckBox*>> tools_;
    QComboBox* reminder_;
    QLabel* denied_;
    QPushButton* openSettings_ = nullptr;
};

} // namespace orvo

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

#include <QCheckBox>
#include <QComboBox>
#include <QVariant>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvo {

// The frame every form of the window shares: a page over the settings wash that
// follows the state's changes.
//
// A control bound to a line of the settings table (`bind`) shows the line's
// value, again whenever the state tells its field changed, and what the user
// does with it assigns the line; a new setting with a control on a form is its
// line in the table plus the control and its `bind`. The lines are included
// where the forms are made (State/SettingsTable.hpp).
class SettingsPane : public FormPage {
    Q_OBJECT

public:
    SettingsPane(AppStateObject& state, const char* objectName, QWidget* parent);

protected:
    AppState& state() const { return object_.state(); }
    AppStateObject& stateObject() const { return object_; }
    // Shows what no bound control shows; called once built and after every
    // change of a field.
    virtual void refresh() {}
    // Call at the end of the form's constructor.
    void follow();

    // A toggle for a yes-or-no line.
    template <class Line>
    void bind(QCheckBox* box, const Line& line) {
        keepShown(box, line.field, [this, box, &line] { showChecked(box, state().get(line)); });
        connect(box, &QCheckBox::clicked, this, [this, &line](bool on) { state().set(line, on); });
    }
    // A toggle for one element of a line that holds a set: on while the set
    // holds it. Elements without a toggle stay in the set as they are.
    template <class Line, class Element>
    void bind(QCheckBox* box, const Line& line, Element element) {
        keepShown(box, line.field,
                  [this, box, &line, element] { showChecked(box, state().get(line).count(element) > 0); });
        connect(box, &QCheckBox::clicked, this, [this, &line, element](bool on) {
            auto set = state().get(line);
            if (on)
                set.insert(element);
            else
                set.erase(element);
            state().set(line, std::move(set));
        });
    }
    // A picker of the line's choices, in their order (first "none" where the
    // line may hold no value), each row worded by `label`. A stored value that
    // is none of them (written by hand, say) is in force all the same: it shows
    // as one more row, worded like the others, where it falls among them, until
    // another row is chosen.
    template <class Line, class Label>
    void bind(QComboBox* picker, const Line& line, const Label& label) {
        using Value = typename Line::Value;
        std::vector<Value> offered;
        if constexpr (!std::is_same_v<Value, typename Line::Choice>) offered.emplace_back();
        for (const auto& choice : line.choices) offered.emplace_back(choice);
        for (const Value& row : offered) picker->addItem(label(row));
        // The extra row's place and value while there is one.
        auto extra = std::make_shared<std::optional<std::pair<int, Value>>>();
        keepShown(picker, line.field, [this, picker, &line, label, offered, extra] {
            const Value value = state().get(line);
            if (*extra) picker->removeItem((*extra)->first);
            extra->reset();
            int row = static_cast<int>(std::find(offered.begin(), offered.end(), value) - offered.begin());
            if (row == static_cast<int>(offered.size())) {
                row = static_cast<int>(placeAmong(offered, value));
                picker->insertItem(row, label(value));
                *extra = std::pair{row, value};
            }
            showRow(picker, row);
        });
        connect(picker, &QComboBox::activated, this, [this, &line, offered, extra](int index) {
            if (*extra && index == (*extra)->first) return state().set(line, (*extra)->second);
            if (*extra && index > (*extra)->first) --index;
            if (index >= 0 && index < static_cast<int>(offered.size())) state().set(line, offered[index]);
        });
    }

    // Where `value` goes among `rows`: in order among those that ascend from
    // the first (a last row such as "Forever" stays last), else at the end.
    template <class Value>
    static std::size_t placeAmong(const std::vector<Value>& rows, const Value& value) {
        if constexpr (std::totally_ordered<Value>) {
            const auto ascending = std::is_sorted_until(rows.begin(), rows.end());
            return static_cast<std::size_t>(std::upper_bound(rows.begin(), ascending, value) - rows.begin());
        } else {
            return rows.size();
        }
    }

private:
    // Runs `shown` now and after every change of `field` while `control` lives.
    void keepShown(QWidget* control, AppStateField field, std::function<void()> shown);
    static void showChecked(QCheckBox* box, bool on);
    static void showRow(QComboBox* picker, int row);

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
// Shows the row whose value is `value`. When no row has it and `label` is
// given, the value is in force all the same: one more row, worded `label`,
// shows it among the others (in order of value) until another is chosen.
void choose(QComboBox* picker, const QVariant& value, const QString& label = {});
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
};

class LargeOldPane final : public SettingsPane {
    Q_OBJECT

public:
    LargeOldPane(AppStateObject& state, QWidget* parent = nullptr);
};

class AppsPane final : public SettingsPane {
    Q_OBJECT

public:
    AppsPane(AppStateObject& state, QWidget* parent = nullptr);
};

class JunkPane final : public SettingsPane {
    Q_OBJECT

public:
    JunkPane(AppStateObject& state, QWidget* parent = nullptr);
};

class SimilarPane final : public SettingsPane {
    Q_OBJECT

public:
    SimilarPane(AppStateObject& state, QWidget* parent = nullptr);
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
    QComboBox* reminder_;
    QLabel* denied_;
    QPushButton* openSettings_ = nullptr;
};

} // namespace orvo

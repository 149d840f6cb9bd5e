#pragma once
// The small sheet the ignore-list pane shows over its window once items have
// been picked: the items, how far the new rules reach (only the item, or the
// folder and everything inside) and for which tool (all, or one). It hands the
// two answers to its presenter and never touches the ignore list; the
// presenter makes the rules and closes it. An item no rule may name (the top
// of the disk, a path holding a NUL byte) is listed with the reason, and the
// presenter leaves it out.

#include "OrvoCleanApp/State/AppState.hpp"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace orvo {

class AddIgnoreSheet final : public QDialog {
    Q_OBJECT

public:
    using Add = std::function<void(IgnoreEntry::Kind kind, std::optional<std::string> module)>;

    // `urls` holds at least one item; `add` runs each time Add is pressed.
    AddIgnoreSheet(const AppState& state, std::vector<URL> urls, Add add, QWidget* parent = nullptr);

    // Why no rule may name `url`: it resolves to the top of the disk, or its
    // path holds a NUL byte (the system would end it there). Absent for any
    // other place.
    static std::optional<std::string> refusal(const URL& url);
    // Whether an item is an app folder: its extension is exactly ".app".
    static bool isApp(const URL& url);

    QComboBox* kindPicker() const { return kind_; }
    QComboBox* modulePicker() const { return module_; }
    QLabel* appNote() const { return appNote_; }

private:
    std::vector<URL> urls_;
    Add add_;
    QComboBox* kind_;
    QComboBox* module_;
    QLabel* appNote_ = nullptr;
};

} // namespace orvo

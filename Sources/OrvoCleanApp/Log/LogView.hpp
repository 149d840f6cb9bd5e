#pragma once
// The action log window's content: the retained entries in a table, with an
// outcome filter, a search over paths and an export of the whole log to CSV.
// The entries are read each time the content appears; filter and search start
// empty with every new content.

#include "OrvoCore/Removal/ActionLog.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace orvo {

class LogTableModel;
class Placeholder;

class LogView : public QWidget {
    Q_OBJECT

public:
    // Asks where to save, suggesting `fileName`; absent when the user cancels.
    using SaveDialog = std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& fileName)>;
    static SaveDialog liveSaveDialog();

    LogView(std::shared_ptr<ActionLog> log, SaveDialog saveDialog, QWidget* parent = nullptr);

    // Reads the log again: the entries within its retention as of now, or none
    // when it can't be read.
    void reload();

    LogTableModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    Placeholder* placeholder() const { return placeholder_; }
    QComboBox* outcomePicker() const { return picker_; }
    QLineEdit* searchField() const { return search_; }
    QPushButton* exportButton() const { return export_; }
    // Whether the placeholder shows in place of the table.
    bool showsPlaceholder() const;

    // The outcomes the picker offers after "All outcomes", in order.
    static const std::vector<Outcome>& pickerOutcomes();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void exportCSV();

    std::shared_ptr<ActionLog> log_;
    SaveDialog saveDialog_;
    LogTableModel* model_;
    QComboBox* picker_;
    QLineEdit* search_;
    QPushButton* export_;
    QStackedWidget* pages_;
    Placeholder* placeholder_;
    QTableView* table_;
};

// The one "log" window, titled "Action Log". Opening it while it is open
// brings it forward; closing it ends its content, so the next opening starts
// with the log as it is then and with filter and search empty.
class LogWindow {
public:
    // `quit` quits the application (Ctrl+Q in the window); absent, the window has no such key.
    LogWindow(std::shared_ptr<ActionLog> log, LogView::SaveDialog saveDialog, std::function<void()> quit = {});
    ~LogWindow();
    LogWindow(const LogWindow&) = delete;
    LogWindow& operator=(const LogWindow&) = delete;

    void open();
    // The window while it is open, else null.
    QWidget* window() const;

private:
    std::shared_ptr<ActionLog> log_;
    LogView::SaveDialog saveDialog_;
    std::function<void()> quit_;
    struct Open;
    std::unique_ptr<Open> open_;
};

} // namespace orvo
